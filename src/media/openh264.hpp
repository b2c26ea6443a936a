#pragma once
// OpenH264 loaded at run time: the library file, its seven exports, and a decoder on it.
// The library is never linked; only its published C API is used.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "media/video_decoder.hpp"

namespace vorlana {

// One line of the OpenH264 project's published SHA-256 list for the release 2.4.0 files.
struct PublishedDigest {
    std::string_view digest;  // 64 lower-case hexadecimal characters
    std::string_view file_name;
};

// The 13 published digests, in the order of the project's list.
std::span<const PublishedDigest> openh264_published_digests();

// A loaded library with its seven exports resolved; unloaded when its owner goes.
class OpenH264Library {
public:
    using Export = void (*)();

    OpenH264Library(OpenH264Library&& other) noexcept;
    OpenH264Library& operator=(OpenH264Library&& other) noexcept;
    OpenH264Library(const OpenH264Library&) = delete;
    OpenH264Library& operator=(const OpenH264Library&) = delete;
    ~OpenH264Library();

    const std::filesystem::path& path() const { return path_; }

    // WelsCreateSVCEncoder, WelsDestroySVCEncoder, WelsGetDecoderCapability, WelsCreateDecoder,
    // WelsDestroyDecoder, WelsGetCodecVersion, WelsGetCodecVersionEx, in this order.
    static constexpr size_t kExportCount = 7;
    static const char* const kExportNames[kExportCount];
    Export export_at(size_t index) const { return exports_[index]; }

private:
    friend Result<OpenH264Library> load_openh264(const std::filesystem::path& path);
    OpenH264Library() = default;

    std::filesystem::path path_;
    void* handle_ = nullptr;
    Export exports_[kExportCount] = {};
};

// Loads the file by its path without a digest check. An empty path is refused before the
// loader sees it (the loader would hand back the program itself).
Result<OpenH264Library> load_openh264(const std::filesystem::path& path);

// As load_openh264, after the file's SHA-256 was found among digests ("Invalid hash: {}").
Result<OpenH264Library> load_openh264_verified(const std::filesystem::path& path,
                                               std::span<const PublishedDigest> digests = openh264_published_digests());

// A decoder on the library, configured quiet, single-threaded and without error concealment;
// "çözücü açılamadı: {}" when it cannot be opened.
Result<std::unique_ptr<VideoDecoder>> wrap_openh264_decoder(OpenH264Library library);

// The units the library is fed: each begins two bytes before the 1 of its start code (so
// with 0, 0, 1) and ends where the next begins; bytes before the first start code are skipped.
// Found one at a time, so a chunk of many tiny units costs no memory beyond itself.
class AnnexBUnits {
public:
    explicit AnnexBUnits(std::span<const uint8_t> chunk);
    std::optional<std::span<const uint8_t>> next();

private:
    size_t find_start(size_t from) const;
    std::span<const uint8_t> chunk_;
    size_t start_;  // of the next unit; the chunk's size when there is none
};

// All of them at once (tests).
std::vector<std::span<const uint8_t>> split_annex_b_units(std::span<const uint8_t> chunk);

// "OpenH264 encountered an error. Native:{}. Decoding State:0. User Message:None", or with
// Some("message") for the program's own checks.
std::string openh264_error_text(long native, std::optional<std::string_view> message = std::nullopt);

}  // namespace vorlana
