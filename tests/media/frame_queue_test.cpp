/*
 * Checks how decoded pictures wait in a FrameQueue and when they come out. Fixture replaces the
 * queue's clock with a time the test sets, so arrival times are exact and no test sleeps. Pictures
 * go in through push_frame and come out through take_due, which is handed its own time and removes
 * what it returns or skips. Between the two, the tests change the delay and the privacy mode and
 * look at the entries left. Log text is caught in one stream shared by the whole program, so a
 * test that reads it has to empty it first.
 */
#include "media/frame_queue.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <sstream>

#include "common/log.hpp"
#include "common/log_sink.hpp"

namespace vorlana {
namespace {

using namespace std::chrono_literals;

// A queue whose arrival times come from a clock the test moves.
struct Fixture {
    FrameQueue queue;
    FrameClock::time_point t0 = FrameClock::time_point{} + 1000s;
    FrameClock::time_point now = t0;
    Fixture() {
        // The lambda holds this fixture's address and reads now at each call, so the fixture must
        // stay where it was built.
        queue.clock = [this] { return now; };
    }
    // The picture's width carries its number, so the test can tell pictures apart.
    void push(uint32_t id, uint64_t capture_ts = 0) {
        DecodedFrame f;
        f.width = id;
        f.height = 1;
        // One luma sample is enough here, since the tests look at width and not at planes.
        f.y.assign(1, static_cast<uint8_t>(id));
        push_frame(queue, capture_ts, std::move(f));
    }
    std::vector<uint64_t> queued_ts() const {
        std::vector<uint64_t> out;
        for (const auto& e : queue.entries) out.push_back(e.capture_ts);
        return out;
    }
};

// Log records of the whole test program; lives as long as the loggers hold its sink.
std::ostringstream& captured_log() {
    static auto* text = [] {
        // The stream is deliberately not deleted: the sink keeps a reference to it and may still
        // write while the program ends.
        auto* t = new std::ostringstream;
        log::set_sink(std::make_shared<spdlog::sinks::ostream_sink_mt>(*t));
        return t;
    }();
    return *text;
}

TEST(FrameQueue, WithoutDelayEachPushReplacesTheQueueAndIsDueAtOnce) {
    Fixture f;
    f.push(1);
    f.push(2);
    EXPECT_EQ(f.queue.entries.size(), 1u);
    auto due = take_due(f.queue, f.now);
    ASSERT_TRUE(due.frame);
    EXPECT_EQ(due.frame->width, 2u);
    EXPECT_FALSE(due.next_due);
    EXPECT_TRUE(f.queue.entries.empty());

    // The queue is now empty, so there is neither a picture nor a time to wait for.
    due = take_due(f.queue, f.now);
    EXPECT_FALSE(due.frame);
    EXPECT_FALSE(due.next_due);
}

TEST(FrameQueue, DelayedPicturesPlayWhenDueNewestFirstAndOlderDueOnesAreSkipped) {
    Fixture f;
    set_frame_delay(f.queue, 100);
    for (uint32_t id = 1; id <= 3; ++id) {
        // Arrivals at 0, 10 and 20 ms with a delay of 100 ms fall due at 100, 110 and 120 ms.
        f.now = f.t0 + (id - 1) * 10ms;
        f.push(id);
    }
    struct Step {
        std::chrono::milliseconds at;
        std::optional<uint32_t> picture;
        std::optional<std::chrono::milliseconds> next_due;
        size_t left;
    };
    const Step steps[] = {
        {99ms, std::nullopt, 100ms, 3},  // nothing due yet
        {115ms, 2, 120ms, 1},            // picture 1 skipped, picture 2 shown
        {119ms, std::nullopt, 120ms, 1},
        {120ms, 3, std::nullopt, 0},  // due exactly now counts as due
    };
    for (const auto& s : steps) {
        // Each step works on what the step before left, so their order matters. At 115 ms pictures
        // 1 and 2 are both due: 2 is returned, 1 is dropped and 3 remains.
        auto due = take_due(f.queue, f.t0 + s.at);
        EXPECT_EQ(due.frame ? std::optional<uint32_t>(due.frame->width) : std::nullopt, s.picture) << s.at.count();
        EXPECT_EQ(due.next_due, s.next_due ? std::optional(f.t0 + *s.next_due) : std::nullopt) << s.at.count();
        EXPECT_EQ(f.queue.entries.size(), s.left) << s.at.count();
    }
}

TEST(FrameQueue, HoldsAtMostFortyPicturesDroppingTheOldest) {
    Fixture f;
    // With this delay and a clock that stands still nothing falls due, so only the size limit can
    // remove a picture. The 41st push drives out number 1.
    set_frame_delay(f.queue, 65535);
    for (uint32_t id = 1; id <= 41; ++id) f.push(id);
    ASSERT_EQ(f.queue.entries.size(), 40u);
    EXPECT_EQ(f.queue.entries.front().frame.width, 2u);
    EXPECT_EQ(f.queue.entries.back().frame.width, 41u);
    EXPECT_EQ(f.queue.delay, 65535ms);
}

TEST(FrameQueue, PrivacyDropsPicturesCapturedNearOrAfterItsTimestamp) {
    struct Case {
        uint8_t mode;
        uint64_t timestamp;
        std::vector<uint64_t> kept;
        uint8_t indicator;
        std::string log;  // empty: no record
    };
    // The cutoff lies 150000 below the privacy timestamp, and pictures at or above it go. For
    // 1000000 it is 850000, so 849999 stays and 850000 is dropped. A timestamp below 150000 gives
    // cutoff 0 instead of wrapping round.
    const std::vector<uint64_t> queued = {1, 849999, 850000, 900000, 2000000};
    const Case cases[] = {
        {1, 1000000, {1, 849999}, 1, "Gizlilik: 3 kare gösterilmeden atıldı"},
        {2, 1000000, {1, 849999}, 2, "Gizlilik: 3 kare gösterilmeden atıldı"},
        {3, 1000000, {1, 849999}, 1, "Gizlilik: 3 kare gösterilmeden atıldı"},
        {1, 149999, {}, 1, "Gizlilik: 5 kare gösterilmeden atıldı"},  // cutoff 0: everything goes
        {1, 150002, {1}, 1, "Gizlilik: 4 kare gösterilmeden atıldı"},
        {2, 9000000, queued, 2, ""},  // nothing removed, nothing logged
        {0, 0, queued, 0, ""},        // mode 0 leaves the queue alone
    };
    for (const auto& c : cases) {
        // Clears the records of earlier cases, which would otherwise satisfy or spoil the search
        // below.
        captured_log().str("");
        Fixture f;
        set_frame_delay(f.queue, 1000);
        for (auto ts : queued) f.push(1, ts);
        set_privacy_mode(f.queue, c.mode, c.timestamp);
        const std::string where = std::to_string(c.mode) + "/" + std::to_string(c.timestamp);
        EXPECT_EQ(f.queued_ts(), c.kept) << where;
        // Mode 3 is expected to show indicator 1, the same as mode 1.
        EXPECT_EQ(privacy_indicator(f.queue), c.indicator) << where;
        if (c.log.empty()) {
            EXPECT_EQ(captured_log().str().find("Gizlilik"), std::string::npos) << where;
        } else {
            EXPECT_NE(captured_log().str().find(c.log), std::string::npos) << where << captured_log().str();
        }

        // While privacy is on nothing new is accepted; what stayed still plays when due.
        f.push(2, 5000000);
        EXPECT_EQ(f.queue.entries.size(), c.kept.size() + (c.mode == 0 ? 1 : 0)) << where;
        if (!c.kept.empty()) {
            // The kept pictures arrived at f.now with a delay of 1000 ms, so they are due exactly
            // one second later.
            EXPECT_TRUE(take_due(f.queue, f.now + 1s).frame) << where;
        }
    }
}

TEST(FrameQueue, PrivacyOffAcceptsPicturesAgainWithoutRestoringDroppedOnes) {
    Fixture f;
    set_frame_delay(f.queue, 1000);
    f.push(1, 900000);
    // The cutoff is 850000, so the picture captured at 900000 is dropped here. The one pushed next
    // is refused because privacy is on.
    set_privacy_mode(f.queue, 2, 1000000);
    EXPECT_TRUE(f.queue.privacy_stopped);
    f.push(2, 1100000);
    EXPECT_TRUE(f.queue.entries.empty());

    set_privacy_mode(f.queue, 0, 0);
    EXPECT_FALSE(f.queue.privacy_on);
    EXPECT_FALSE(f.queue.privacy_stopped);
    f.push(3, 1200000);
    EXPECT_EQ(f.queued_ts(), std::vector<uint64_t>{1200000});
}

TEST(FrameQueue, MirrorStopKeepsTheDelayAndSessionEndResetsIt) {
    Fixture f;
    set_frame_delay(f.queue, 500);
    f.push(1);
    // Timestamp 0 gives cutoff 0, so this already empties the queue. The clear that follows must
    // also end privacy, or the next push would be refused.
    set_privacy_mode(f.queue, 2, 0);
    clear_frame_queue(f.queue);
    EXPECT_TRUE(f.queue.entries.empty());
    EXPECT_EQ(privacy_indicator(f.queue), 0);
    EXPECT_EQ(f.queue.delay, 500ms);

    // The next mirroring still plays with the delay.
    f.push(2);
    // One millisecond early must give nothing and must leave the picture queued for the next call.
    EXPECT_FALSE(take_due(f.queue, f.now + 499ms).frame);
    EXPECT_TRUE(take_due(f.queue, f.now + 500ms).frame);

    f.push(3);
    set_privacy_mode(f.queue, 1, 0);
    // Unlike clear_frame_queue, this also puts the delay back to 0.
    reset_frame_queue(f.queue);
    EXPECT_TRUE(f.queue.entries.empty());
    EXPECT_EQ(privacy_indicator(f.queue), 0);
    EXPECT_EQ(f.queue.delay, 0ms);
}

}  // namespace
}  // namespace vorlana
