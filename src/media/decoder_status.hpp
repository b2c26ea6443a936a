#pragma once
// Where decoder preparation stands; shown on the idle screen.

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "media/decoder_kind.hpp"

namespace vorlana {

struct DecoderStatus {
    struct Preparing {};
    struct Downloading {};
    struct Ready {
        DecoderKind kind;
    };
    struct Failed {
        std::string text;
    };
    std::variant<Preparing, Downloading, Ready, Failed> value{Preparing{}};
};

inline constexpr std::string_view kDecoderDownloadingText =
    "Görüntü çözücü Cisco'dan indiriliyor (ilk açılışta bir kez)…";
inline constexpr std::string_view kOpenH264Attribution = "OpenH264 Video Codec provided by Cisco Systems, Inc.";

// The decoder line of the idle screen; none for Preparing and Ready.
struct DecoderStatusLine {
    std::string text;
    bool is_error = false;  // drawn in the error colour
};
std::optional<DecoderStatusLine> decoder_status_line(const DecoderStatus& status);

// Whether the codec vendor's attribution is due: Ready with the downloaded OpenH264.
bool decoder_needs_attribution(const DecoderStatus& status);

}  // namespace vorlana
