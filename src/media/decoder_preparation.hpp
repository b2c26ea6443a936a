#pragma once
// The decoder preparation thread "goruntu-cozucu": picks the decoder once per start-up,
// downloading OpenH264 when no system decoder works, and publishes where it stands.

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "app/board_state.hpp"
#include "app/user_event.hpp"
#include "media/decoder_selection.hpp"

namespace vorlana {

struct PreparationConfig {
    SelectionConfig selection;
    // Pause between failed download rounds.
    std::chrono::milliseconds retry_interval{60'000};
    // Waits out one pause; false ends the thread (the board's own never does).
    std::function<bool(std::chrono::milliseconds)> pause = [](std::chrono::milliseconds d) {
        std::this_thread::sleep_for(d);
        return true;
    };
};

// Stores the status under its mutex and posts DecoderStatusChanged.
void publish_decoder_status(BoardState& state, const EventProxy& proxy, DecoderStatus status);

// The thread body: returns after publishing Ready (or when config.pause says stop).
void prepare_decoder(const std::shared_ptr<BoardState>& state, const EventProxy& proxy,
                     const PreparationConfig& config = {});

// Starts the thread; a thread that cannot start ends the program. The returned owner ends it
// and waits for it when destroyed: the pause between rounds (config.pause is replaced by a wait
// of the same length) ends at once, a round in progress runs to its own end.
[[nodiscard]] std::jthread start_decoder_preparation(std::shared_ptr<BoardState> state, EventProxy proxy,
                                                     PreparationConfig config = {});

}  // namespace vorlana
