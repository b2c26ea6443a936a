/*
 * Turns the preparation status into what the idle screen needs: a progress line, an error line or
 * no line, and whether the codec attribution is due.
 */
#include "media/decoder_status.hpp"

#include <fmt/format.h>

namespace vorlana {

std::optional<DecoderStatusLine> decoder_status_line(const DecoderStatus& status) {
    if (std::holds_alternative<DecoderStatus::Downloading>(status.value)) {
        return DecoderStatusLine{std::string(kDecoderDownloadingText), false};
    }
    if (const auto* failed = std::get_if<DecoderStatus::Failed>(&status.value)) {
        // The failure text lands in mid-sentence with a full stop after it, so it reads best
        // without one of its own.
        return DecoderStatusLine{
            fmt::format("Görüntü çözücü indirilemedi: {}. Ekran yansıtma için tahtanın internete bir kez bağlanması "
                        "gerekir.",
                        failed->text),
            true};
    }
    return std::nullopt;
}

bool decoder_needs_attribution(const DecoderStatus& status) {
    const auto* ready = std::get_if<DecoderStatus::Ready>(&status.value);
    return ready && std::holds_alternative<DecoderKind::DownloadedOpenH264>(ready->kind.value);
}

}  // namespace vorlana
