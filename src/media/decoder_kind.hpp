#pragma once
// Which video decoder to build, with its display text and its self-test argument.

#include <filesystem>
#include <string>
#include <string_view>
#include <variant>

#include "common/error.hpp"

namespace vorlana {

struct DecoderKind {
    // The system decoder on the graphics hardware.
    struct MediaFoundationGpu {
        bool operator==(const MediaFoundationGpu&) const = default;
    };
    // The system decoder on the processor.
    struct MediaFoundationCpu {
        bool operator==(const MediaFoundationCpu&) const = default;
    };
    // An OpenH264 library file loaded without a digest check (self-test arguments only).
    struct SystemOpenH264 {
        std::string path;
        bool operator==(const SystemOpenH264&) const = default;
    };
    // The downloaded, digest-checked OpenH264; the path is the file found when the kind was
    // chosen and only travels in the self-test argument: creating the decoder looks again.
    struct DownloadedOpenH264 {
        std::filesystem::path path;
        bool operator==(const DownloadedOpenH264&) const = default;
    };

    using Value = std::variant<MediaFoundationGpu, MediaFoundationCpu, SystemOpenH264, DownloadedOpenH264>;
    Value value{MediaFoundationCpu{}};

    static DecoderKind media_foundation_gpu() { return {MediaFoundationGpu{}}; }
    static DecoderKind media_foundation_cpu() { return {MediaFoundationCpu{}}; }
    static DecoderKind system_openh264(std::string path) { return {SystemOpenH264{std::move(path)}}; }
    static DecoderKind downloaded_openh264(std::filesystem::path path) { return {DownloadedOpenH264{std::move(path)}}; }

    bool is_gpu() const { return std::holds_alternative<MediaFoundationGpu>(value); }
    bool operator==(const DecoderKind&) const = default;
};

inline constexpr std::string_view kUnknownCandidate = "bilinmeyen aday";

// "Windows Media Foundation (ekran kartı)", ..., "Cisco OpenH264".
std::string decoder_kind_label(const DecoderKind& kind);

// "mf-gpu", "mf", "sistem:<path>", "cisco:<path>".
std::string decoder_kind_argument(const DecoderKind& kind);

// The inverse of decoder_kind_argument, byte-wise and case-sensitive; "bilinmeyen aday" else.
Result<DecoderKind> parse_decoder_kind_argument(std::string_view text);

}  // namespace vorlana
