/*
 * Holds decoded pictures until their playout time and discards those that privacy covers.
 * push_frame stamps the arrival time, and take_due adds the current delay to it, so a changed
 * delay also moves pictures already queued. The sender's capture time serves only the privacy
 * cutoff.
 */
#include "media/frame_queue.hpp"

#include <algorithm>

#include "common/log.hpp"

namespace vorlana {
namespace {

constexpr std::string_view kLog = "vorlana::frames";

}  // namespace

void push_frame(FrameQueue& queue, uint64_t capture_ts, DecodedFrame frame) {
    if (queue.privacy_on) return;
    ++queue.arrived;
    if (queue.delay == std::chrono::nanoseconds::zero()) queue.entries.clear();
    queue.entries.push_back(QueuedFrame{std::move(frame), queue.clock(), capture_ts});
    while (queue.entries.size() > kMaxQueuedFrames) queue.entries.pop_front();
}

DueFrame take_due(FrameQueue& queue, FrameClock::time_point now) {
    DueFrame out;
    while (!queue.entries.empty()) {
        const auto due = queue.entries.front().received_at + queue.delay;
        if (due > now) {
            out.next_due = due;
            break;
        }
        // Each due picture overwrites the one before. With a 200 ms delay and arrivals at 0, 40
        // and 80 ms, a call at 250 ms returns the second picture and sets next_due to 280 ms.
        out.frame = std::move(queue.entries.front().frame);
        queue.entries.pop_front();
    }
    return out;
}

void set_privacy_mode(FrameQueue& queue, uint8_t mode, uint64_t timestamp) {
    if (mode == 0) {
        queue.privacy_on = false;
        queue.privacy_stopped = false;
        return;
    }
    queue.privacy_on = true;
    // Clamped because the unsigned subtraction would wrap to a huge cutoff and drop nothing. A
    // timestamp of 200000 gives 50000; 100000 gives 0, which empties the queue.
    const uint64_t cutoff = timestamp < kPrivacyLookBack ? 0 : timestamp - kPrivacyLookBack;
    const auto before = queue.entries.size();
    std::erase_if(queue.entries, [cutoff](const QueuedFrame& e) { return e.capture_ts >= cutoff; });
    const auto removed = before - queue.entries.size();
    if (removed > 0) log::info(kLog, "Gizlilik: {} kare gösterilmeden atıldı", removed);
    // Any nonzero mode other than 2 counts as paused.
    queue.privacy_stopped = mode == 2;
}

void set_frame_delay(FrameQueue& queue, uint16_t milliseconds) {
    queue.delay = std::chrono::milliseconds(milliseconds);
}

void clear_frame_queue(FrameQueue& queue) {
    queue.entries.clear();
    queue.privacy_on = false;
    queue.privacy_stopped = false;
}

void reset_frame_queue(FrameQueue& queue) {
    clear_frame_queue(queue);
    queue.delay = std::chrono::nanoseconds::zero();
}

uint8_t privacy_indicator(const FrameQueue& queue) {
    if (!queue.privacy_on) return 0;
    return queue.privacy_stopped ? 2 : 1;
}

}  // namespace vorlana
