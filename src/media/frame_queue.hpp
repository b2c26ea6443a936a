#pragma once
// The playout queue between the connection thread, which decodes mirrored video, and the main
// thread, which shows it: the teacher's playout delay and the two privacy rules. The queue
// sits behind the board state's own mutex; every operation below is called with it held.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>

#include "media/decoded_frame.hpp"

namespace vorlana {

using FrameClock = std::chrono::steady_clock;

struct QueuedFrame {
    DecodedFrame frame;
    FrameClock::time_point received_at;
    uint64_t capture_ts = 0;  // the sender's units; only compared
};

inline constexpr size_t kMaxQueuedFrames = 40;
// Subtracted from a privacy message's timestamp, in the sender's capture-timestamp units.
inline constexpr uint64_t kPrivacyLookBack = 150000;

struct FrameQueue {
    std::deque<QueuedFrame> entries;  // oldest first
    std::chrono::nanoseconds delay{0};
    bool privacy_on = false;
    bool privacy_stopped = false;
    uint64_t arrived = 0;  // pictures pushed since the queue was made (not those privacy kept out)
    // Where push_frame takes its arrival time; tests put their own clock here.
    std::function<FrameClock::time_point()> clock = [] { return FrameClock::now(); };
};

struct DueFrame {
    std::optional<DecodedFrame> frame;               // the newest due picture
    std::optional<FrameClock::time_point> next_due;  // when the next queued one falls due
};

// Queues a decoded picture (dropped while privacy is on; without a delay it replaces the queue).
void push_frame(FrameQueue& queue, uint64_t capture_ts, DecodedFrame frame);

// The newest picture due at now; older due pictures are dropped unseen.
DueFrame take_due(FrameQueue& queue, FrameClock::time_point now);

// Mode 0 ends privacy; any other mode starts it and drops the queued pictures captured at or
// after timestamp − 150000.
void set_privacy_mode(FrameQueue& queue, uint8_t mode, uint64_t timestamp);

// The teacher's playout delay, 0 ..= 65 535 ms.
void set_frame_delay(FrameQueue& queue, uint16_t milliseconds);

// Mirror stop: no pictures, privacy off; the delay stays.
void clear_frame_queue(FrameQueue& queue);

// Session end: as clear_frame_queue, and the delay back to 0.
void reset_frame_queue(FrameQueue& queue);

// 0 no privacy, 1 picture paused, 2 picture stopped.
uint8_t privacy_indicator(const FrameQueue& queue);

}  // namespace vorlana
