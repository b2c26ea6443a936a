/*
 * Finds the OpenH264 library on disk, fetches it when no valid copy exists, and hands it to the
 * loader. Lookups go through codec_dll_is_valid, which hashes the file each time, so a damaged or
 * half-written copy counts as absent. ensure_codec_dll looks first and then calls
 * download_codec_dll, which fetches, decompresses, checks the digest, writes a temporary file and
 * renames it, in that order. install_codec uses the same download for a folder the caller names.
 * Nothing is remembered between calls except the file itself.
 */
#include "media/codec.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "common/log.hpp"
#include "media/bzip2.hpp"
#include "media/decoder_status.hpp"
#include "media/sha256.hpp"
#include "platform/folders.hpp"
#include "platform/hidden_process.hpp"

namespace vorlana {
namespace {

constexpr std::string_view kLog = "vorlana::codec";

constexpr std::string_view kNotDownloaded = "görüntü çözücü henüz indirilmedi";
constexpr std::string_view kCannotLoad = "görüntü çözücü yüklenemedi: ";
constexpr std::string_view kNoUserFolder = "kullanıcı klasörü bulunamadı";
// The {} is filled through fmt::runtime, so a placeholder that does not fit its argument throws
// when the message is built and is not caught at compile time.
constexpr std::string_view kServerStatus = "Cisco sunucusu {} döndü";
constexpr std::string_view kNoInternet = "internete bağlanılamadı";
constexpr std::string_view kCutShort = "indirme yarıda kaldı: ";
constexpr std::string_view kCannotOpen = "indirilen dosya açılamadı";
constexpr std::string_view kDigestMismatch = "indirilen dosya doğrulanamadı (özet tutmuyor)";
constexpr std::string_view kNoFolder = "klasör oluşturulamadı: ";
constexpr std::string_view kCannotWrite = "dosya yazılamadı: ";

constexpr std::string_view kAlreadyInstalled = "Görüntü çözücü zaten kurulu: {}\n";
constexpr std::string_view kInstalling = "Görüntü çözücü (OpenH264) Cisco'dan indiriliyor…\n";
constexpr std::string_view kInstalled = "Kuruldu: {}\n";

// Nothing is put between the two parts, so each prefix constant carries its own trailing ": ".
std::unexpected<Error> fail_with(std::string_view prefix, const std::string& detail) {
    return fail(std::string(prefix) + detail);
}

// The whole of bytes as the file's content; the error is the system's text.
Result<void> write_whole_file(const std::filesystem::path& path, std::span<const uint8_t> bytes) {
    // O_TRUNC empties a leftover from an earlier failed attempt; a longer one would otherwise keep
    // its old tail and the digest would not match.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return fail(errno_text(errno));
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            // Interrupted before a byte was written: the same range is tried again.
            if (errno == EINTR) continue;
            // Saved first, because close may overwrite errno.
            const int err = errno;
            ::close(fd);
            return fail(errno_text(err));
        }
        // write may take fewer bytes than asked, so the next round starts after those accepted.
        done += static_cast<size_t>(n);
    }
    // On disk before the rename, so a power cut never leaves a named but empty library.
    if (::fsync(fd) != 0) {
        const int err = errno;
        ::close(fd);
        return fail(errno_text(err));
    }
    // Some file systems report a write error only at close, so its result counts too.
    if (::close(fd) != 0) return fail(errno_text(errno));
    return {};
}

}  // namespace

std::string_view published_digest_of(std::string_view file_name, std::span<const PublishedDigest> digests) {
    for (const auto& d : digests) {
        if (d.file_name == file_name) return d.digest;
    }
    return {};
}

std::optional<std::filesystem::path> CodecConfig::default_executable_dir() {
    auto exe = process::own_executable();
    if (!exe || !exe->has_parent_path()) return std::nullopt;
    return exe->parent_path();
}

std::optional<std::filesystem::path> CodecConfig::default_local_app_data() {
    return folders::local_app_data();
}

std::optional<std::filesystem::path> codec_dll_target_path(const CodecConfig& config) {
    if (!config.local_app_data) return std::nullopt;
    return *config.local_app_data / "Vorlana" / config.file_name;
}

bool codec_dll_is_valid(const std::filesystem::path& path, const CodecConfig& config) {
    const auto digest = sha256_hex_of_file(path);
    // 32 digest bytes make 64 characters. The length test also means that an empty expected
    // digest, which published_digest_of gives for an unlisted name, matches no file.
    return digest && digest->size() == 64 && *digest == config.expected_digest;
}

std::optional<std::filesystem::path> find_codec_dll(const CodecConfig& config) {
    if (config.executable_dir) {
        auto beside = *config.executable_dir / config.file_name;
        // A missing or mismatched file here is no error; the search moves on to the target path.
        if (codec_dll_is_valid(beside, config)) return beside;
    }
    if (auto target = codec_dll_target_path(config); target && codec_dll_is_valid(*target, config)) return target;
    return std::nullopt;
}

Result<OpenH264Library> load_downloaded_decoder(const CodecConfig& config) {
    auto path = find_codec_dll(config);
    if (!path) return fail(std::string(kNotDownloaded));
    // Finding the file used expected_digest, loading it uses published_digests. A configuration
    // that changes one must keep the other in step, or a file that is found is then refused.
    auto lib = load_openh264_verified(*path, config.published_digests);
    if (!lib) return fail_with(kCannotLoad, lib.error().chain());
    return lib;
}

Result<std::filesystem::path> ensure_codec_dll(const CodecConfig& config) {
    // This may be the copy beside the executable, so callers must use the returned path and not
    // assume the target path.
    if (auto found = find_codec_dll(config)) return *found;
    auto target = codec_dll_target_path(config);
    if (!target) return fail(std::string(kNoUserFolder));
    if (auto done = download_codec_dll(*target, config); !done) return std::unexpected(done.error());
    return *target;
}

Result<void> download_codec_dll(const std::filesystem::path& target, const CodecConfig& config) {
    const std::string url = config.server_root + config.file_name + ".bz2";
    log::info(kLog, "Görüntü çözücü Cisco'dan indiriliyor: {}", url);

    auto body = http_get(url, config.http);
    if (!body) {
        // Each case returns, and a new failure kind needs a returning case too: the code below
        // dereferences body.
        switch (body.error().kind) {
            case HttpFailure::Kind::Status:
                return fail(fmt::format(fmt::runtime(kServerStatus), body.error().status));
            case HttpFailure::Kind::NoResponse:
                log::debug(kLog, "{}", body.error().text);
                return fail(std::string(kNoInternet));
            case HttpFailure::Kind::BodyRead:
                return fail_with(kCutShort, body.error().text);
        }
    }
    auto library = bunzip2(*body, config.max_decompressed);
    // clear alone keeps the capacity; shrink_to_fit asks for the memory back before the
    // decompressed copy is written out.
    body->clear();
    body->shrink_to_fit();
    // A corrupt stream and one that expands past the ceiling both end here with the same message.
    if (!library) return fail(std::string(kCannotOpen));
    // The digest covers the decompressed library, not the .bz2 body. It is compared before any
    // folder or file is created.
    if (sha256_hex(*library) != config.expected_digest) return fail(std::string(kDigestMismatch));

    if (target.has_parent_path()) {
        std::error_code ec;
        std::filesystem::create_directories(target.parent_path(), ec);
        if (ec) return fail_with(kNoFolder, errno_text(ec.value()));
    }
    auto temp = target;
    // Only the last extension changes: "linux64.7.so" becomes "linux64.7.indiriliyor". The
    // temporary file shares the target's folder because rename cannot cross file systems.
    temp.replace_extension("indiriliyor");
    if (auto written = write_whole_file(temp, *library); !written)
        return fail_with(kCannotWrite, written.error().chain());
    if (::rename(temp.c_str(), target.c_str()) != 0) return fail_with(kCannotWrite, errno_text(errno));
    log::info(kLog, "Görüntü çözücü hazır: {}", target.string());
    return {};
}

Result<std::filesystem::path> install_codec(const std::filesystem::path& folder, std::ostream& out,
                                            const CodecConfig& config) {
    const auto path = folder / config.file_name;
    // Only the given folder counts here; a valid copy elsewhere does not stop the install.
    if (codec_dll_is_valid(path, config)) {
        out << fmt::format(fmt::runtime(kAlreadyInstalled), path.string()) << std::flush;
        return path;
    }
    // Flushed now so the line is visible while the download blocks.
    out << kInstalling << std::flush;
    if (auto done = download_codec_dll(path, config); !done) return std::unexpected(done.error());
    out << fmt::format(fmt::runtime(kInstalled), path.string()) << kOpenH264Attribution << "\n" << std::flush;
    return path;
}

}  // namespace vorlana
