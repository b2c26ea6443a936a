/*
 * Paints a snapshot on the CPU, packs it as a PNG, stores it under an unused name and offers the
 * same bytes to the teacher. save_snapshot runs the whole chain, from composing to sending. An
 * error up to the file write goes back to the caller, but once the file exists, trouble with
 * sending only changes the notice text.
 */
#include "screen/snapshot.hpp"

#include <fcntl.h>
#include <fmt/chrono.h>
#include <fmt/format.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <ctime>

#include "app/board_state.hpp"
#include "common/log.hpp"
#include "connection/frames.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "screen/png.hpp"

namespace vorlana {
namespace {

constexpr std::string_view kLog = "vorlana";
constexpr std::string_view kNoDocuments = "Belgeler klasörü bulunamadı";
constexpr std::string_view kCreateFailed = "{} oluşturulamadı";
constexpr std::string_view kWriteFailed = "{} yazılamadı";
constexpr std::string_view kSaved = "Kaydedildi: {}";
constexpr std::string_view kSavedAndSent = "Kaydedildi ve öğretmene gönderildi: {}";
// A second snapshot within the same second gets a number instead of replacing the first.
constexpr int kMaxNumberedNames = 1000;

// Clamps before the cast, because the colour conversion can leave 0..1 and casting an out-of-range
// float is undefined; 0.5 becomes 127.5 and rounds to 128.
uint8_t to_byte(float v) {
    return static_cast<uint8_t>(std::round(std::clamp(v, 0.0f, 1.0f) * 255.0f));
}

// The picture's colour at a window pixel, as the screen shows it (sampled to the nearest texel).
std::array<uint8_t, 3> picture_pixel(const DecodedFrame& f, float nx, float ny, uint8_t rotation) {
    float u = nx, v = ny;
    // Turns the position on screen back into one in the unrotated frame. With one clockwise turn
    // the shown top left corner (0, 0) gives u = 0, v = 1, the frame's bottom left.
    switch (rotation & 3) {
        case 1:
            u = ny, v = 1 - nx;
            break;
        case 2:
            u = 1 - nx, v = 1 - ny;
            break;
        case 3:
            u = 1 - ny, v = nx;
            break;
        default:
            break;
    }
    // A fraction of exactly 1 would land one past the end: 1.0 × 640 is 640, which the clamp
    // brings to 639.
    const auto texel = [](float t, uint32_t n) {
        const float scaled = std::trunc(t * static_cast<float>(n));
        const uint32_t i = scaled <= 0 ? 0 : static_cast<uint32_t>(std::min(scaled, static_cast<float>(n - 1)));
        return std::min(i, n - 1);
    };
    const uint32_t sx = texel(u, f.width);
    const uint32_t sy = texel(v, f.height);
    const float y = f.plane(0).at(sx, sy);
    // The chroma planes are read at half the luma coordinates, so pixel (5, 3) takes sample (2,
    // 1); 128 is the colourless middle.
    const float cu = (static_cast<float>(f.plane(1).at(sx / 2, sy / 2)) - 128.0f) / 255.0f;
    const float cv = (static_cast<float>(f.plane(2).at(sx / 2, sy / 2)) - 128.0f) / 255.0f;
    // Limited-range BT.601: luma 16 becomes 0 and 235 becomes 219 × 1.164 = 254.9, which rounds to
    // 255.
    const float c = (y / 255.0f - 16.0f / 255.0f) * 1.164f;
    return {to_byte(c + 1.596f * cv), to_byte(c - 0.392f * cu - 0.813f * cv), to_byte(c + 2.017f * cu)};
}

Error system_error(int err) {
    return Error(errno_text(err));
}

// Writes the bytes to a new temporary file beside the final names, then gives it the first free
// name without replacing anything, so that a failed write never leaves half a PNG behind.
Result<std::filesystem::path> write_new_file(const std::filesystem::path& folder, const std::string& file_name,
                                             std::span<const uint8_t> bytes) {
    const std::filesystem::path first = folder / file_name;
    // The temporary file sits in the target folder so that the rename stays within one file
    // system. mkostemp writes the real name over the X's, so tmp must be a modifiable string.
    std::string tmp = (folder / ("." + file_name + ".XXXXXX")).string();
    const int fd = mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0) return std::unexpected(with_write_context(system_error(errno), first));
    size_t done = 0;
    int err = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        // An interrupted call wrote nothing and is repeated; a short write moves done forward and
        // the loop writes the rest. A result of 0 counts as EIO, or the loop could spin forever.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            err = n < 0 ? errno : EIO;
            break;
        }
        done += static_cast<size_t>(n);
    }
    // mkostemp creates the file with mode 0600, which other users could not read; a failure here
    // is ignored because the contents are still complete.
    if (!err) (void)fchmod(fd, 0644);
    // Flushed before the rename, so that the final name does not appear ahead of its data. close
    // runs even after an error, and the first error is the one reported.
    if (!err && ::fsync(fd) != 0) err = errno;
    if (::close(fd) != 0 && !err) err = errno;
    if (err) {
        ::unlink(tmp.c_str());
        return std::unexpected(with_write_context(system_error(err), first));
    }

    const std::filesystem::path stem = std::filesystem::path(file_name).stem();
    const std::string ext = std::filesystem::path(file_name).extension().string();
    for (int i = 1; i <= kMaxNumberedNames; ++i) {
        const std::filesystem::path target =
            i == 1 ? first : folder / (stem.string() + " (" + std::to_string(i) + ")" + ext);
        // A taken name shows up as the rename's own result, which leaves no gap between testing
        // and renaming. "a.png" is followed by "a (2).png"; any error but EEXIST ends the search.
        const int renamed = platform::rename_no_replace(tmp, target);
        if (renamed == 0) return target;
        if (renamed == EEXIST) continue;
        ::unlink(tmp.c_str());
        return std::unexpected(with_write_context(system_error(renamed), target));
    }
    ::unlink(tmp.c_str());
    return std::unexpected(with_write_context(system_error(EEXIST), first));
}

}  // namespace

Error with_create_context(const Error& error, const std::filesystem::path& path) {
    return error.context(fmt::format(fmt::runtime(kCreateFailed), path.string()));
}

Error with_write_context(const Error& error, const std::filesystem::path& path) {
    return error.context(fmt::format(fmt::runtime(kWriteFailed), path.string()));
}

std::vector<uint8_t> compose_snapshot(const SnapshotRequest& r) {
    std::vector<uint8_t> out(size_t{3} * r.width * r.height);
    const DecodedFrame* frame = r.frame && r.frame->has_planes() ? &*r.frame : nullptr;
    // A request whose ink layer is not the window's size has nothing trustworthy to add.
    const bool ink = r.ink.size() == size_t{4} * r.width * r.height;
    for (uint32_t y = 0; y < r.height; ++y) {
        for (uint32_t x = 0; x < r.width; ++x) {
            std::array<uint8_t, 3> colour = r.background;
            if (frame) {
                // Samples at the pixel's centre. The upper bounds are exclusive, so a picture of
                // zero size matches no pixel and the divisions below never see 0.
                const float dx = static_cast<float>(x) + 0.5f - r.video_origin[0];
                const float dy = static_cast<float>(y) + 0.5f - r.video_origin[1];
                if (dx >= 0 && dx < r.video_size[0] && dy >= 0 && dy < r.video_size[1])
                    colour = picture_pixel(*frame, dx / r.video_size[0], dy / r.video_size[1], r.rotation);
            }
            const size_t i = size_t{y} * r.width + x;
            if (ink && r.ink[i * 4 + 3] > 0) {
                // Straight alpha: ink 200 with alpha 128 over 100 gives 200 × 0.502 + 100 × 0.498,
                // about 150.
                const float a = r.ink[i * 4 + 3] / 255.0f;
                for (int c = 0; c < 3; ++c)
                    colour[c] = static_cast<uint8_t>(
                        std::clamp(std::round(r.ink[i * 4 + c] * a + colour[c] * (1 - a)), 0.0f, 255.0f));
            }
            std::copy(colour.begin(), colour.end(), out.begin() + static_cast<std::ptrdiff_t>(i * 3));
        }
    }
    return out;
}

Result<std::vector<uint8_t>> encode_png(uint32_t width, uint32_t height, std::span<const uint8_t> rgb) {
    return encode_png_pixels(width, height, rgb, PngPixels::Rgb);
}

std::string snapshot_file_name(std::chrono::system_clock::time_point when) {
    const std::time_t t = std::chrono::system_clock::to_time_t(when);
    std::tm local{};
    localtime_r(&t, &local);
    return fmt::format("Tahta_{:%Y-%m-%d_%H-%M-%S}.png", local);
}

Result<std::filesystem::path> save_snapshot_file(const std::string& file_name, std::span<const uint8_t> png) {
    std::optional<std::filesystem::path> base = folders::documents();
    if (!base) base = folders::user_profile();
    if (!base) return fail(std::string(kNoDocuments));
    const std::filesystem::path folder = *base / kSnapshotFolder;
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec || !std::filesystem::is_directory(folder))
        return std::unexpected(with_create_context(system_error(ec ? ec.value() : ENOTDIR), folder));
    return write_new_file(folder, file_name, png);
}

// Layout: the byte 1, the name's length in two bytes with the low one first, the name, then the
// PNG up to the end. A name of 29 bytes gives 1, 29, 0 and a header of 32.
std::optional<std::vector<uint8_t>> snapshot_message(const std::string& file_name, std::span<const uint8_t> png) {
    const size_t header = 3 + file_name.size();
    if (file_name.size() > 0xFFFF || header + png.size() > kMaxEncryptedPayload) return std::nullopt;
    std::vector<uint8_t> payload;
    payload.reserve(header + png.size());
    payload.push_back(1);
    payload.push_back(static_cast<uint8_t>(file_name.size() & 0xFF));
    payload.push_back(static_cast<uint8_t>(file_name.size() >> 8));
    payload.insert(payload.end(), file_name.begin(), file_name.end());
    payload.insert(payload.end(), png.begin(), png.end());
    return payload;
}

Result<std::string> save_snapshot(SnapshotRequest request, BoardState& state) {
    const std::vector<uint8_t> rgb = compose_snapshot(request);
    auto png = encode_png(request.width, request.height, rgb);
    if (!png) return std::unexpected(png.error());
    auto path = save_snapshot_file(snapshot_file_name(), *png);
    if (!path) return std::unexpected(path.error());
    log::info(kLog, "Kaydedildi: {} ({} KB)", path->string(), png->size() / 1024);

    const std::string name = path->filename().string();
    const std::string saved = fmt::format(fmt::runtime(kSaved), name);
    // The lock is held for this test alone and released before the send. Should the link go in
    // between, a failed send still leaves the plain saved notice.
    if (!state.teacher_link.lock()->has_value()) return saved;

    auto payload = snapshot_message(name, *png);
    if (!payload) return saved;  // too large for one frame: it stays on the board
    if (!send_to_teacher(state, kind_byte(MessageKind::Snapshot), *payload)) return saved;
    return fmt::format(fmt::runtime(kSavedAndSent), name);
}

}  // namespace vorlana
