#pragma once
// The desktop magnifier as the rest of the board sees it: the teacher's commands going in, the
// 6-byte status report coming out. Everything else runs on the magnifier's own thread.

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "common/error.hpp"

namespace vorlana {

struct BoardState;

struct MagnifierCommand {
    enum class Kind : uint8_t {
        StatusRequest = 0,
        ZoomBy = 1,
        PanBy = 2,
        Reset = 3,
        SetPen = 4,
        SetColour = 5,
        Undo = 6,
        Clear = 7,
    };
    Kind kind = Kind::StatusRequest;
    float factor = 0.0f;  // ZoomBy: multiplies the target zoom
    float x = 0.0f;       // ZoomBy: focus as fractions 0..1 of the screen width and height
    float y = 0.0f;
    float dx = 0.0f;  // PanBy: fractions of the screen width and height, may be negative
    float dy = 0.0f;
    bool on = false;    // SetPen
    uint8_t index = 0;  // SetColour, as received (limited to 3 when applied)

    static MagnifierCommand status_request() { return {}; }
    static MagnifierCommand reset() { return {.kind = Kind::Reset}; }
    static MagnifierCommand zoom_by(float factor, float x, float y) {
        return {.kind = Kind::ZoomBy, .factor = factor, .x = x, .y = y};
    }
    static MagnifierCommand pan_by(float dx, float dy) { return {.kind = Kind::PanBy, .dx = dx, .dy = dy}; }
    static MagnifierCommand set_pen(bool on) { return {.kind = Kind::SetPen, .on = on}; }
    static MagnifierCommand set_colour(uint8_t index) { return {.kind = Kind::SetColour, .index = index}; }
    static MagnifierCommand undo() { return {.kind = Kind::Undo}; }
    static MagnifierCommand clear() { return {.kind = Kind::Clear}; }

    friend bool operator==(const MagnifierCommand&, const MagnifierCommand&) = default;
};

struct MagnifierStatus {
    uint16_t zoom_percent = 0;
    uint8_t pen_colour = 0;
    bool active = false;
    bool pen_on = false;
    bool undo_available = false;

    friend bool operator==(const MagnifierStatus&, const MagnifierStatus&) = default;
};

// The payload of the MagnifierReport message.
std::array<uint8_t, 6> encode_magnifier_status(const MagnifierStatus& status);

// Where status reports go. The first registration stays; later ones are dropped.
using MagnifierStatusSink = std::function<void(std::span<const uint8_t>)>;
void register_magnifier_status_sink(MagnifierStatusSink sink);

class X11MagnifierOverlay;

struct MagnifierConfig {
    std::chrono::milliseconds start_timeout{5000};
    std::string display;  // empty: $DISPLAY
    // Opens the window layer on the magnifier thread; empty: the X11 layer on `display`.
    std::function<Result<std::unique_ptr<X11MagnifierOverlay>>()> open_overlay;
};

// Registers a sink that sends reports to the connected teacher while the board state lives
// (it keeps only the weak reference), then starts the magnifier thread "buyutec" and waits up
// to start_timeout for it. Without an X display, or when the thread does not answer in time,
// the board runs without a magnifier.
void init_magnifier(std::weak_ptr<BoardState> board, const MagnifierConfig& config = {});

// The command a MagnifierControl payload holds; none (logged at debug level) when malformed.
std::optional<MagnifierCommand> decode_magnifier_command(std::span<const uint8_t> payload);

// The payload of a MagnifierControl message: a valid command goes to send_magnifier_command,
// anything else is logged at debug level and dropped.
void parse_magnifier_command(std::span<const uint8_t> payload);

// Queues a command for the magnifier thread; any thread. While no magnifier runs, a status
// request is answered at once with the all-zero report and everything else is dropped.
void send_magnifier_command(const MagnifierCommand& command);

// Puts the desktop's own transform back on the way out of the process (normal exit). Waits a
// bounded time for the magnifier thread; does nothing when no magnifier runs.
void shutdown_magnifier();

}  // namespace vorlana
