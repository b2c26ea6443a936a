/*
 * Picks a video decoder at start-up and publishes each stage to the board state, with an event to
 * announce it. prepare_decoder first tries what is already on the machine, then repeats rounds of
 * download, self-test and pause until a decoder works or the pause returns false.
 * start_decoder_preparation runs it on its own thread and ties the pause to that thread's stop
 * token.
 */
#include "media/decoder_preparation.hpp"

#include "common/log.hpp"
#include "common/thread.hpp"

namespace vorlana {
namespace {

constexpr std::string_view kLog = "vorlana";
constexpr std::string_view kDownloadedFailed = "indirilen çözücü çalışmadı";

// A valid library file whose self-test passes.
std::optional<DecoderKind> working_downloaded(const SelectionConfig& config) {
    auto path = find_codec_dll(config.codec);
    if (!path) return std::nullopt;
    auto kind = DecoderKind::downloaded_openh264(*path);
    // A matching digest does not show that the library runs on this machine; the self-test does.
    if (!run_decoder_self_test(kind, config)) return std::nullopt;
    return kind;
}

}  // namespace

void publish_decoder_status(BoardState& state, const EventProxy& proxy, DecoderStatus status) {
    // Logged before the move below, because ready points into status.
    if (const auto* ready = std::get_if<DecoderStatus::Ready>(&status.value)) {
        log::info(kLog, "Görüntü çözücü: {}", decoder_kind_label(ready->kind));
    }
    // Stored before the event is posted, so a handler woken by it finds the new status.
    state.decoder_status.set(std::move(status));
    proxy.post(UserEventKind::DecoderStatusChanged);
}

void prepare_decoder(const std::shared_ptr<BoardState>& state, const EventProxy& proxy,
                     const PreparationConfig& config) {
    const auto& sel = config.selection;
    std::optional<DecoderKind> chosen;
    if (decoder_override_from_env() == DecoderOverride::CiscoOnly) {
        chosen = working_downloaded(sel);
    } else {
        chosen = choose_system_decoder(sel);
        if (!chosen) chosen = working_downloaded(sel);
    }
    while (!chosen) {
        publish_decoder_status(*state, proxy, DecoderStatus{DecoderStatus::Downloading{}});
        std::string failure;
        if (auto ensured = ensure_codec_dll(sel.codec); !ensured) {
            failure = ensured.error().chain();
        } else {
            // A valid file that failed its self-test is not fetched again: ensure_codec_dll finds
            // it, and later rounds only repeat the test.
            chosen = working_downloaded(sel);
            if (chosen) break;
            failure = std::string(kDownloadedFailed);
        }
        log::warn(kLog, "Görüntü çözücü hazırlanamadı: {}", failure);
        publish_decoder_status(*state, proxy, DecoderStatus{DecoderStatus::Failed{failure}});
        // On false the last published status stays Failed.
        if (!config.pause(config.retry_interval)) return;
    }
    publish_decoder_status(*state, proxy, DecoderStatus{DecoderStatus::Ready{*chosen}});
}

std::jthread start_decoder_preparation(std::shared_ptr<BoardState> state, EventProxy proxy, PreparationConfig config) {
    return spawn_owned_or_exit("goruntu-cozucu", [state = std::move(state), proxy = std::move(proxy),
                                                  config = std::move(config)](std::stop_token stop) mutable {
        // Negated, because a stop request must become false to end the loop.
        config.pause = [stop](std::chrono::milliseconds d) { return !stop_requested_within(stop, d); };
        prepare_decoder(state, proxy, config);
    });
}

}  // namespace vorlana
