#pragma once
// The downloaded OpenH264 library: where it is looked for, how it is fetched and installed.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "media/http_fetch.hpp"
#include "media/openh264.hpp"

namespace vorlana {

inline constexpr std::string_view kCodecFileName = "libopenh264-2.4.0-linux64.7.so";
inline constexpr std::string_view kCodecServerRoot = "http://ciscobinary.openh264.org/";

// The published digest of a release file; empty when the list has no such file.
std::string_view published_digest_of(std::string_view file_name,
                                     std::span<const PublishedDigest> digests = openh264_published_digests());

// Where the library comes from and where it goes. The defaults are the board's own; tests
// serve the file from a loopback server and point the folders at scratch ones.
struct CodecConfig {
    // A plain-HTTP address ending with "/"; the file is fetched as root + file name + ".bz2".
    std::string server_root{kCodecServerRoot};
    std::string file_name{kCodecFileName};
    // SHA-256 of the decompressed file, 64 lower-case hexadecimal characters.
    std::string expected_digest{published_digest_of(kCodecFileName)};
    // The list a library file must be on to be loaded.
    std::span<const PublishedDigest> published_digests = openh264_published_digests();
    // The folder of the program's executable, searched first; none when unknown.
    std::optional<std::filesystem::path> executable_dir = default_executable_dir();
    // The local application-data folder; none when unknown.
    std::optional<std::filesystem::path> local_app_data = default_local_app_data();
    HttpLimits http;
    // A body expands to at most this much; the real library is a few MB.
    size_t max_decompressed = 64 * 1024 * 1024;

    static std::optional<std::filesystem::path> default_executable_dir();
    static std::optional<std::filesystem::path> default_local_app_data();
};

// The local application-data folder, then "Vorlana", then the file name.
std::optional<std::filesystem::path> codec_dll_target_path(const CodecConfig& config = {});

// The file's SHA-256 is the expected digest (any read error gives false).
bool codec_dll_is_valid(const std::filesystem::path& path, const CodecConfig& config = {});

// Beside the executable, then the target path: the first valid file.
std::optional<std::filesystem::path> find_codec_dll(const CodecConfig& config = {});

// Finds the valid library file again and loads it after its digest check.
// "görüntü çözücü henüz indirilmedi" when none is found.
Result<OpenH264Library> load_downloaded_decoder(const CodecConfig& config = {});

// A valid library found without network use, or one freshly downloaded to the target path.
Result<std::filesystem::path> ensure_codec_dll(const CodecConfig& config = {});

// One download attempt. Nothing is written before the body has been decompressed and its
// digest checked; the file then arrives by one rename, so a library at target is only ever
// replaced by a complete, checked one.
Result<void> download_codec_dll(const std::filesystem::path& target, const CodecConfig& config = {});

// --cozucu-indir: the library into folder, with progress lines on out.
Result<std::filesystem::path> install_codec(const std::filesystem::path& folder, std::ostream& out,
                                            const CodecConfig& config = {});

}  // namespace vorlana
