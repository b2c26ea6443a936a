// A device that stops reading while people at the board touch the mirrored picture and press its
// toolbar keys: the main thread never waits for it, and what the device reads once it reads
// again is whole (every press with its release, every key in order).

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <time.h>

#include <chrono>
#include <fstream>
#include <map>

#include "app/ink.hpp"
#include "app_fixture.hpp"

namespace vorlana::test {
namespace {

using namespace std::chrono_literals;

// Time this thread spent neither running nor ready to run: waiting on a lock, a socket, a sleep.
// A thread that waits gives the processor up of its own accord; a stretch without that did not
// wait, whatever the clocks of a loaded machine make of the time it was preempted. A wait for
// the disk (a page of the program read back in on a machine short of memory) is no wait for
// the device either.
class BlockedTime {
public:
    BlockedTime() { start_ = sample(); }
    std::chrono::nanoseconds elapsed() const {
        const Sample now = sample();
        if (now.gave_up == start_.gave_up || now.major_faults != start_.major_faults) return {};
        return std::chrono::nanoseconds((now.wall - start_.wall) - (now.run - start_.run) -
                                        (now.queued - start_.queued));
    }

private:
    struct Sample {
        int64_t wall = 0, run = 0, queued = 0;
        long gave_up = 0, major_faults = 0;
    };
    static int64_t ns(clockid_t clock) {
        timespec t{};
        clock_gettime(clock, &t);
        return int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec;
    }
    // The thread's own CPU clock counts the slice it runs in now; the scheduler's record of the
    // time spent ready in the run queue is complete once the thread runs.
    static Sample sample() {
        Sample s;
        int64_t run = 0;
        std::ifstream f("/proc/thread-self/schedstat");
        f >> run >> s.queued;
        s.run = ns(CLOCK_THREAD_CPUTIME_ID);
        rusage usage{};
        getrusage(RUSAGE_THREAD, &usage);
        s.major_faults = usage.ru_majflt;
        s.gave_up = usage.ru_nvcsw;
        s.wall = ns(CLOCK_MONOTONIC);
        return s;
    }
    Sample start_;
};

TEST(StalledLink, TheMainThreadNeverWaitsForADeviceThatStoppedReading) {
    AppFixture f;
    f.resume();
    f.set_status(ConnectionStatus::mirroring("Ayşe"), true);
    f.app->video_size = std::pair<uint32_t, uint32_t>{1280, 720};
    f.app->tools.toolbar_open = true;
    f.app->toolbar.rest_at(1.0f);
    f.app->paint();
    std::optional<HitRegion> key;
    for (const HitRegion& r : f.app->regions)
        if (r.action().kind == static_cast<uint8_t>(UiActionKind::PhoneNavKey)) key = r;
    ASSERT_TRUE(key) << "no toolbar key on the mirroring screen";
    const Rect pic = f.app->picture_rect;
    ASSERT_GT(pic.width, 0.0f);

    LinkedDevice device(*f.state);
    // The device stops reading: a large message fills the socket, and its writer waits there.
    const std::vector<uint8_t> filler(900 << 10, 0x55);
    post_to_teacher(f.state, 0x7E, filler);

    std::chrono::nanoseconds worst{0};
    const auto step = [&](const WindowEvent& e) {
        BlockedTime blocked;
        f.window_event(e);
        worst = std::max(worst, blocked.elapsed());
    };
    using window_event::Touch;
    constexpr int kTouches = 60;
    uint64_t id = 1;
    for (int i = 0; i < kTouches; ++i) {
        // A stroke on the picture (the touch tool drives the device) ...
        const double x = pic.x + pic.width * (0.2 + 0.01 * i), y = pic.y + pic.height * 0.5;
        step(Touch{id, TouchPhase::Started, x, y});
        for (int m = 1; m <= 20; ++m) step(Touch{id, TouchPhase::Moved, x + m, y + m});
        step(Touch{id, i % 7 == 6 ? TouchPhase::Cancelled : TouchPhase::Ended, x + 20, y + 20});
        ++id;
        // ... and a toolbar key, as a tap; touches that follow a touch come as touches.
        f.clock.advance(1s);
        const double kx = key->rect.x + key->rect.width / 2, ky = key->rect.y + key->rect.height / 2;
        step(Touch{id, TouchPhase::Started, kx, ky});
        step(Touch{id, TouchPhase::Ended, kx, ky});
        ++id;
        f.clock.advance(1s);
    }
    EXPECT_LE(worst, 5ms) << "the main thread waited for the stalled device";

    // The device reads again: the filler, then the board's messages.
    std::map<uint8_t, std::vector<uint8_t>> pointers;  // remote id → sub-kinds in order
    int keys = 0;
    bool filler_seen = false;
    while (keys < kTouches) {
        auto m = device.next();
        ASSERT_TRUE(m) << "the stream ended after " << keys << " keys";
        if (m->kind == 0x7E) {
            filler_seen = true;
        } else if (m->kind == kind_byte(MessageKind::PointerEvent)) {
            ASSERT_EQ(m->payload.size(), 14u);
            pointers[m->payload[1]].push_back(m->payload[0]);
        } else if (m->kind == kind_byte(MessageKind::NavigationKey)) {
            ASSERT_EQ(m->payload, std::vector<uint8_t>{key->action().arg});
            ++keys;
        }
    }
    EXPECT_TRUE(filler_seen);
    // Whole pairs: every press is followed by moves and then exactly one release or cancel.
    int presses = 0;
    for (const auto& [remote, kinds] : pointers) {
        bool down = false;
        for (uint8_t k : kinds) {
            switch (k) {
                case 0:
                    EXPECT_FALSE(down) << "a press without the release of the one before";
                    down = true;
                    ++presses;
                    break;
                case 1:
                    EXPECT_TRUE(down) << "a move outside a press";
                    break;
                case 2:
                case 3:
                    EXPECT_TRUE(down) << "a release without its press";
                    down = false;
                    break;
                default:
                    ADD_FAILURE() << "pointer sub-kind " << int{k};
            }
        }
        EXPECT_FALSE(down) << "pointer " << int{remote} << " was left pressed";
    }
    EXPECT_EQ(presses, kTouches);
}

}  // namespace
}  // namespace vorlana::test
