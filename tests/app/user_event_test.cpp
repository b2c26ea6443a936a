/*
 * Checks the inbox that carries events from worker threads to one consumer. Producers post through
 * copies of a proxy, an accepted post runs the wake callback given to the inbox, and the consumer
 * drains the queue in order with take_all(). Merging repeated signals is a separate step, run on
 * the vector after it was taken. The later tests cover the edges: posts after close() or after the
 * inbox is destroyed, a close() that meets a running wake, and the limit on waiting events of one
 * kind.
 */
#include "app/user_event.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace vorlana {
namespace {

TEST(UserEvents, PostsFromManyThreadsArriveWholeAndWake) {
    std::atomic<int> wakes{0};
    // The wake runs on the posting thread, so eight threads may count here and the counter is
    // atomic.
    EventInbox inbox([&] { ++wakes; });
    constexpr int kThreads = 8, kEach = 500;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([proxy = inbox.proxy(), t] {
            for (int i = 0; i < kEach; ++i) proxy.post(UserEvent::notice(std::to_string(t) + ":" + std::to_string(i)));
        });
    }
    for (auto& th : threads) th.join();
    auto events = inbox.take_all();
    // All 4000 notices wait at once, so raising kThreads or kEach could run into a per-kind limit
    // on pending events.
    ASSERT_EQ(events.size(), size_t{kThreads * kEach});
    // Wakes are not merged: 8 × 500 posts give 4000 calls, even while earlier events still wait.
    EXPECT_EQ(wakes.load(), kThreads * kEach);
    // Each thread's events keep their order.
    std::vector<int> next(kThreads, 0);
    // The text "3:17" gives t = 3 and i = 17, which passes only if next[3] has reached 17. Threads
    // may interleave freely.
    for (const auto& e : events) {
        ASSERT_EQ(e.kind, UserEventKind::Notice);
        int t = std::stoi(e.text.substr(0, e.text.find(':')));
        int i = std::stoi(e.text.substr(e.text.find(':') + 1));
        EXPECT_EQ(i, next[t]++);
    }
    EXPECT_TRUE(inbox.take_all().empty());
}

TEST(UserEvents, ATurnKeepsEveryEventWithDataAndTheFirstOfEachSignal) {
    using K = UserEventKind;
    std::vector<UserEvent> events = {UserEvent::of(K::ConnectionChanged),
                                     UserEvent::of(K::FilesChanged),
                                     UserEvent::notice("a"),
                                     UserEvent::of(K::ConnectionChanged),
                                     UserEvent::presentation_key(2),
                                     UserEvent::of(K::FrameReady),
                                     UserEvent::notice("a"),
                                     UserEvent::of(K::FilesChanged),
                                     UserEvent::timer_start({1, 1, true}),
                                     UserEvent::timer_start({1, 1, true}),
                                     UserEvent::presentation_key(2),
                                     UserEvent::of(K::FrameReady)};
    // Twelve events become nine: the second ConnectionChanged, FilesChanged and FrameReady go. The
    // equal notices, timer starts and keys stay, since each stands for a separate request.
    coalesce_signals(events);
    std::vector<K> kinds;
    for (const UserEvent& e : events) kinds.push_back(e.kind);
    EXPECT_EQ(kinds, (std::vector<K>{K::ConnectionChanged, K::FilesChanged, K::Notice, K::PresentationKey,
                                     K::FrameReady, K::Notice, K::TimerStart, K::TimerStart, K::PresentationKey}));
}

TEST(UserEvents, DataCarryingKinds) {
    EventInbox inbox([] {});
    auto proxy = inbox.proxy();
    proxy.post(UserEvent::presentation_key(4));
    proxy.post(UserEvent::timer_start({90000, 45000, true}));
    proxy.post(UserEventKind::RaiseWindow);
    auto events = inbox.take_all();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].key, 4);
    EXPECT_EQ(events[1].timer.total_ms, 90000u);
    EXPECT_EQ(events[1].timer.remaining_ms, 45000u);
    EXPECT_TRUE(events[1].timer.running);
    EXPECT_EQ(events[2].kind, UserEventKind::RaiseWindow);
    EXPECT_EQ(static_cast<int>(UserEventKind::RaiseWindow), 17);  // the kinds keep their numbers
}

TEST(UserEvents, PostingAfterTheLoopEndedIsANoOp) {
    int wakes = 0;
    // Declared outside the block so that it outlives the inbox it was taken from.
    EventProxy survivor;
    {
        EventInbox inbox([&] { ++wakes; });
        survivor = inbox.proxy();
        inbox.close();
        survivor.post(UserEventKind::FrameReady);
        EXPECT_TRUE(inbox.take_all().empty());
    }
    survivor.post(UserEventKind::FrameReady);  // the inbox is gone: still harmless
    EXPECT_EQ(wakes, 0);
    EventProxy{}.post(UserEventKind::FrameReady);  // a proxy that was never connected
}

TEST(UserEvents, CloseWaitsForAWakeInProgress) {
    // After close() the window layer is shut down; a worker still inside its wake call would
    // then touch a torn-down event queue.
    std::atomic<bool> entered{false}, finished{false};
    EventInbox inbox([&] {
        entered = true;
        // Long enough for close() to be called mid-wake; a close() that did not wait would return
        // with finished still false.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        finished = true;
    });
    std::thread poster([proxy = inbox.proxy()] { proxy.post(UserEventKind::FrameReady); });
    while (!entered) std::this_thread::yield();
    // Called only once the wake has been entered. Closing earlier could turn the post into a
    // no-op, and the loop above would never end.
    inbox.close();
    EXPECT_TRUE(finished);
    poster.join();
}

}  // namespace
}  // namespace vorlana

namespace vorlana {
namespace {

TEST(UserEvents, AFloodOfOneKindIsBoundedAndOthersStillGetThrough) {
    EventInbox inbox([] {});
    auto proxy = inbox.proxy();
    // The flood goes first, so the key posted after it shows that a full kind takes no room from
    // another.
    for (uint32_t i = 0; i < detail::kMaxPendingEventsPerKind + 500; ++i) proxy.post(UserEventKind::MirrorFlagsChanged);
    proxy.post(UserEvent::presentation_key(3));
    auto events = inbox.take_all();
    // The 500 posts past the limit are dropped, and the one extra event is the key.
    ASSERT_EQ(events.size(), size_t{detail::kMaxPendingEventsPerKind} + 1);
    EXPECT_EQ(events.back().kind, UserEventKind::PresentationKey);
    // Taken, the kind may wait again.
    proxy.post(UserEventKind::MirrorFlagsChanged);
    EXPECT_EQ(inbox.take_all().size(), 1u);
}

}  // namespace
}  // namespace vorlana
