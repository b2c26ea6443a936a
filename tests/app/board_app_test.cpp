// The application object's reactions to user events and its deadlines, on a window and a clock
// of the test's own.

#include "app/board_app.hpp"

#include <gtest/gtest.h>

#include "app/app_fixture.hpp"
#include "connection/hotspot_ssid.hpp"
#include "desktop/magnifier.hpp"
#include "media/audio_player.hpp"
#include "support/gl_window.hpp"
#include "support/own_process.hpp"
#include "support/private_xvfb.hpp"

namespace vorlana::test {
namespace {

using namespace std::chrono_literals;
using Kind = ConnectionStatus::Kind;

// Builds an I420-style picture of one flat colour. The chroma planes round odd sizes up, so 4 × 2
// gives 8 luma bytes and 2 in each chroma plane, while a 3 × 3 picture would need 2 × 2 chroma.
// The content carries no meaning in these tests: pictures are told apart by their width alone.
DecodedFrame frame_of(uint32_t w, uint32_t h) {
    DecodedFrame f;
    f.width = w;
    f.height = h;
    f.y.assign(size_t{w} * h, 16);
    f.u.assign(size_t{(w + 1) / 2} * ((h + 1) / 2), 128);
    f.v = f.u;
    return f;
}

// Each post() runs the handler and then paints if a repaint was marked, and redraw_asked() takes
// the request as it reads it. A false answer therefore covers exactly the span since the previous
// call, or since resume(), which takes the first request itself.
TEST(BoardAppEvents, ConnectionChangedActsOnlyOnANewStatusOrSession) {
    AppFixture f;
    f.resume();
    // A timer is planted by hand so that its disappearance can be seen. last_state is set to 0
    // because a dropped timer must leave it at 2, and a field that already held 2 would prove
    // nothing.
    f.app->timer.remaining = 60s;
    f.app->timer.last_state = 0;
    // Same status, no new session: nothing at all.
    f.post(UserEventKind::ConnectionChanged);
    EXPECT_FALSE(f.redraw_asked());
    EXPECT_TRUE(f.app->timer.remaining.has_value());

    // A new session with the status unchanged: its timer goes, nothing is repainted.
    f.state->session_counter.fetch_add(1);
    // The status is still equal to the stored one here, so only the session counter can trigger
    // the reaction. That is why the timer goes while no repaint is marked.
    f.post(UserEventKind::ConnectionChanged);
    EXPECT_FALSE(f.redraw_asked());
    EXPECT_FALSE(f.app->timer.remaining.has_value());
    EXPECT_EQ(f.app->timer.last_state, 2);
    EXPECT_EQ(f.app->last_session_counter, 1u);

    // A new name under the same kind is a change.
    f.clock.advance(2s);
    f.set_status(ConnectionStatus::connected("Ayşe"));
    EXPECT_TRUE(f.redraw_asked());
    f.set_status(ConnectionStatus::connected("Ayşe Öğretmen"));
    // The kind stays Connected and only the name differs, so the comparison has to cover the whole
    // status and not just its kind. A change keeps the animation running for 1650 ms from its
    // instant, the same span the window gets when it is created.
    EXPECT_EQ(f.app->status, ConnectionStatus::connected("Ayşe Öğretmen"));
    EXPECT_EQ(f.app->status_changed_at, f.now());
    EXPECT_EQ(f.app->animate_until, f.now() + std::chrono::milliseconds(1650));
}

// Fills everything that starting or stopping mirroring must put back.
void dirty_board(BoardApp& app, Instant now) {
    // Each value must differ from what the reset leaves behind, or expect_mirroring_reset() would
    // pass without a reset. When a field joins the reset, it needs a line in both helpers.
    app.tools.tool = InkTool::Eraser;
    app.tools.toolbar_open = true;
    // The slot is left in motion and half way at once, because a reset has to clear both the start
    // instant and the current value; clearing only one would let the toolbar jump or carry on.
    app.toolbar.start_toward(true, now);
    app.toolbar.current = 0.5f;
    app.picture_mode = PictureMode::Pinned;
    app.pending_frame = frame_of(4, 4);
    app.current_frame = frame_of(4, 4);
    app.saved_ink = Canvas(8, 8);
    // The braces are flattened: the first four numbers fill the rectangle and the inner list is
    // the pixel data, here one pixel of 4 bytes.
    app.undo.push_back(UndoEntry{0, 0, 1, 1, {1, 2, 3, 4}});
    app.saved_undo.push_back(UndoEntry{0, 0, 1, 1, {1, 2, 3, 4}});
    app.files_panel.start_toward(true, now);
    app.files_panel.current = 0.7f;
    // Refilling at the existing size keeps the pixel count in step with the canvas's width and
    // height, which the paint after the event relies on.
    app.ink.pixels.assign(app.ink.pixels.size(), 9);
    app.stroke_pointers[5] = PointF{1, 1};
    app.press.kind = PointerPress::Kind::Slider;
    app.active_touch = 3;
    app.mouse_pressed = true;
}

// Checked after the start and after the stop of mirroring alike, since both must end in the same
// state. The slot values are compared exactly because a reset puts them at rest instead of easing
// them there.
void expect_mirroring_reset(const BoardApp& app) {
    EXPECT_EQ(app.tools.tool, InkTool::Touch);
    EXPECT_FALSE(app.tools.toolbar_open);
    EXPECT_FALSE(app.toolbar.start.has_value());
    EXPECT_EQ(app.toolbar.current, 0.0f);
    EXPECT_EQ(app.picture_mode, PictureMode::Live);
    EXPECT_FALSE(app.pending_frame.has_value());
    EXPECT_FALSE(app.current_frame.has_value());
    // The saved ink goes back to a 1 × 1 canvas, not to an empty one, so 1 × 1 stands for nothing
    // saved.
    EXPECT_EQ(app.saved_ink.width, 1u);
    EXPECT_EQ(app.saved_ink.height, 1u);
    EXPECT_TRUE(app.undo.empty());
    EXPECT_TRUE(app.saved_undo.empty());
    EXPECT_FALSE(app.files_panel.start.has_value());
    EXPECT_EQ(app.files_panel.current, 0.0f);
    EXPECT_FALSE(app.files_panel.target);
    EXPECT_TRUE(std::all_of(app.ink.pixels.begin(), app.ink.pixels.end(), [](uint8_t b) { return b == 0; }));
    EXPECT_TRUE(app.stroke_pointers.empty());
    EXPECT_EQ(app.press.kind, PointerPress::Kind::None);
    EXPECT_FALSE(app.active_touch.has_value());
    EXPECT_FALSE(app.mouse_pressed);
}

// Walks through three changes: Connected to Mirroring, back to Connected, then to Idle. The window
// is minimised before the first two so that the restore is visible, and the board is dirtied anew
// each time because the previous change has already emptied it.
TEST(BoardAppEvents, MirroringStartAndStopSwitchTheWindowAndResetTheBoard) {
    AppFixture f;
    f.resume();
    f.set_status(ConnectionStatus::connected("Ayşe"), true);
    f.window().minimized = true;
    dirty_board(*f.app, f.now());
    f.set_status(ConnectionStatus::mirroring("Ayşe"));
    EXPECT_TRUE(f.window().fullscreen);
    EXPECT_FALSE(f.window().minimized);
    EXPECT_TRUE(f.window().focused);
    expect_mirroring_reset(*f.app);

    // No picture is decoded in this test, so the video size is set by hand. It belongs to one
    // mirroring run and must not outlive it.
    f.app->video_size = std::pair<uint32_t, uint32_t>{640, 360};
    dirty_board(*f.app, f.now());
    f.window().minimized = true;
    f.set_status(ConnectionStatus::connected("Ayşe"));
    EXPECT_FALSE(f.window().fullscreen);
    EXPECT_FALSE(f.window().minimized);
    EXPECT_FALSE(f.app->video_size.has_value());
    expect_mirroring_reset(*f.app);

    // Connected to Idle is no mirroring change: the ink layers are left as they are.
    f.app->undo.push_back(UndoEntry{});
    // These three do go on the way to Idle even though the ink stays. No new session is counted in
    // this step, so the timer is dropped by the status itself and not by the session counter as in
    // the first test.
    f.state->document_camera.store(true);
    f.state->rotation.store(3);
    f.app->timer.remaining = 60s;
    f.set_status(ConnectionStatus::idle());
    EXPECT_EQ(f.app->undo.size(), 1u);
    EXPECT_FALSE(f.state->document_camera.load());
    EXPECT_EQ(f.state->rotation.load(), 0);
    EXPECT_FALSE(f.app->timer.remaining.has_value());
}

TEST(BoardAppEvents, AStatusChangeCancelsForwardedPointersOnTheWire) {
    AppFixture f;
    f.resume();
    // The link must be up before the status changes, because the cancels are read from its far
    // end. The far end has a read timeout of 5 s, so a missing message fails the test instead of
    // hanging it.
    LinkedDevice device(*f.state);
    f.set_status(ConnectionStatus::mirroring("Ayşe"), true);
    // Nothing has painted a picture, so its rectangle is given by hand, as are the two forwarded
    // pointers. The map goes from local pointer id to remote id: 11 is remote 0 and 12 is remote
    // 1. They are set after mirroring starts, because that status change clears pointer state too.
    f.app->picture_rect = Rect{0, 0, 100, 100};
    f.app->remote_pointers = {{11, 0}, {12, 1}};
    f.app->press.kind = PointerPress::Kind::RemoteTouch;
    f.set_status(ConnectionStatus::connected("Ayşe"));
    // One cancel is expected for each remote pointer, in the order of the map. They must go out
    // although the status has already left Mirroring by then, or the phone would keep two fingers
    // pressed.
    for (uint8_t remote : {0, 1}) {
        auto m = device.next();
        ASSERT_TRUE(m);
        EXPECT_EQ(m->kind, 144);
        ASSERT_EQ(m->payload.size(), 14u);
        EXPECT_EQ(m->payload[0], 3);  // cancel
        EXPECT_EQ(m->payload[1], remote);
    }
    EXPECT_TRUE(f.app->remote_pointers.empty());
    EXPECT_EQ(f.app->press.kind, PointerPress::Kind::None);
}

TEST(Notices, AReplacementIsShownAtOnceAndGoesThreeSecondsAfterItsShownInstant) {
    AppFixture f;
    f.resume();
    f.post(UserEvent::notice("Birinci"));
    const Instant first = f.now();
    EXPECT_EQ(f.app->notice_shown_at, first);
    // A notice lives 3 s, and the animation runs 50 ms past that so that the last repaint falls
    // after it has gone.
    EXPECT_EQ(f.app->animate_until, first + std::chrono::milliseconds(3050));
    f.clock.advance(1s);
    f.post(UserEvent::notice("İkinci"));
    const Instant second = f.now();
    EXPECT_EQ(f.app->notice, "İkinci");
    // A notice that replaces a visible one is dated back by 250 ms, the length of the fade-in, so
    // it appears at full strength at once. It therefore leaves 2750 ms after its own event, not
    // 3000 ms.
    EXPECT_EQ(f.app->notice_shown_at, second - 250ms);

    // At 2749 ms the notice is 2999 ms old by its shifted instant, so 1 ms is left and it must
    // still be there.
    f.clock.advance(2749ms);
    auto wake = f.about_to_wait();
    ASSERT_TRUE(f.app->notice.has_value());
    // 200 ms from now, which lies later than the expiry.
    EXPECT_EQ(wake, f.now() + 200ms);
    f.clock.advance(1ms);
    // Drops the requests made so far, so that the last check sees only what the expiring pass
    // does. The fixture paints after events but not after a pass, which means the pass itself has
    // to repaint.
    f.redraw_asked();
    f.about_to_wait();
    EXPECT_FALSE(f.app->notice.has_value());
    EXPECT_TRUE(f.redraw_asked());
}

TEST(Notices, AHeldNoticeStaysAndIsPolledUntilANoticeEventArrives) {
    AppFixture f;
    f.resume();
    // The hold is set before the notice is shown. While it lasts, 10 s of age do not remove the
    // notice, and the loop wakes every 200 ms instead of sleeping until an expiry already past.
    f.app->notice_held = true;
    f.app->show_notice("Kaydediliyor…");
    f.clock.advance(10s);
    EXPECT_EQ(f.about_to_wait(), f.now() + 200ms);
    EXPECT_EQ(f.app->notice, "Kaydediliyor…");
    // A notice that arrives as an event ends the hold, whereas show_notice() above left it in
    // place. The 3 s that follow cover the new notice's life whether or not it was dated back.
    f.post(UserEvent::notice("Kaydedildi"));
    EXPECT_FALSE(f.app->notice_held);
    EXPECT_EQ(f.app->notice, "Kaydedildi");
    f.clock.advance(3s);
    f.about_to_wait();
    EXPECT_FALSE(f.app->notice.has_value());
}

// Each case sets up one reason to wake and expects its exact distance; -1 ns stands for no wake at
// all. Countdowns wake 5 ms after the displayed second changes: with 9300 ms left the display goes
// from 10 to 9 after 300 ms, which gives 305 ms.
TEST(Deadlines, EachWakeCandidateAlone) {
    struct Case {
        const char* name;
        std::function<void(AppFixture&)> arrange;
        std::chrono::nanoseconds expected;  // from now
    } cases[] = {
        {"nothing while mirroring", [](AppFixture&) {}, -1ns},
        {"next video frame",
         [](AppFixture& f) {
             // The queue gets the test's clock and its delay before the picture is pushed, so that
             // the due time is counted from the manual clock: now plus 40 ms.
             auto q = f.state->frames.lock();
             q->clock = f.clock.function();
             set_frame_delay(*q, 40);
             push_frame(*q, 1, frame_of(2, 2));
         },
         40ms},
        {"wifi busy", [](AppFixture& f) { f.app->pairing.wifi_busy_until = f.now() + 7s; }, 7s},
        {"short code",
         [](AppFixture& f) {
             // The code would run for 100 s, but its display is refreshed every quarter of a
             // second, and that nearer instant is the one returned.
             f.app->pairing.short_code = ShortCodeRequest{"Bilgisayar", f.now() + 100s, 1, nullptr, {}};
         },
         250ms},
        {"shutdown second", [](AppFixture& f) { f.app->pairing.shutdown_deadline = f.now() + 9300ms; }, 305ms},
        {"notice", [](AppFixture& f) { f.app->show_notice("x"); }, 3s},
        {"running timer",
         [](AppFixture& f) {
             // With 30400 ms left the shown second changes after 400 ms, and the 5 ms margin makes
             // it 405. The paused timer below has the same values but its display cannot change,
             // so it needs no wake.
             f.post(UserEvent::timer_start({60000, 30400, true}));
         },
         405ms},
        {"paused timer",
         [](AppFixture& f) {
             f.post(UserEvent::timer_start({60000, 30400, false}));
         },
         -1ns},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AppFixture f;
        f.resume();
        // This comes before the arrangement because a new session drops a running timer and a
        // mirroring start resets the board, which would undo what the case sets up.
        f.set_status(ConnectionStatus::mirroring("Ayşe"), true);  // no clock minute while mirroring
        c.arrange(f);
        auto wake = f.about_to_wait();
        if (c.expected < 0ns) {
            EXPECT_FALSE(wake.has_value());
        } else {
            ASSERT_TRUE(wake.has_value());
            EXPECT_EQ(*wake - f.now(), c.expected);
        }
    }
}

// The dispatcher posts FrameReady after a delay change while pictures wait: the loop's next wake
// is the new due time, not the old one.
TEST(Deadlines, ALoweredDelayTakesTheWaitingPicturesAtOnce) {
    AppFixture f;
    f.resume();
    f.set_status(ConnectionStatus::mirroring("Ayşe"), true);  // no clock minute while mirroring
    f.app->picture_mode = PictureMode::Pinned;                 // a taken picture waits in view
    {
        // The inner block releases the queue's lock before the event is posted, since the handler
        // takes pictures from the same queue.
        auto q = f.state->frames.lock();
        q->clock = f.clock.function();
        set_frame_delay(*q, 9000);
        push_frame(*q, 1, frame_of(4, 2));
        push_frame(*q, 2, frame_of(6, 2));
    }
    f.post(UserEventKind::FrameReady);
    // Neither picture is due for 9 s, so nothing is taken and the next wake is the first one's due
    // time.
    EXPECT_FALSE(f.app->pending_frame.has_value());
    EXPECT_EQ(f.about_to_wait(), f.now() + 9s);

    // The lock is a temporary that ends with this statement. Both waiting pictures become due at
    // once under the new delay, although they were pushed under the old one.
    set_frame_delay(*f.state->frames.lock(), 0);
    f.post(UserEventKind::FrameReady);
    ASSERT_TRUE(f.app->pending_frame.has_value());
    // Width 6 marks the second picture: of several due ones the newest is kept and the older is
    // passed over. With the queue empty, no wake is left.
    EXPECT_EQ(f.app->pending_frame->width, 6u);
    EXPECT_FALSE(f.about_to_wait().has_value());
}

TEST(Deadlines, TheEarliestCandidateWins) {
    AppFixture f;
    f.resume();
    // The board is idle, so the clock minute counts as a candidate. At second 59 it is 1 s away,
    // plus a 50 ms margin, while the Wi-Fi wait ends only after 7 s.
    f.local.tm_sec = 59;
    f.app->pairing.wifi_busy_until = f.now() + 7s;
    f.app->pairing.shutdown_deadline = f.now() + 9300ms;
    // The clock minute (1 s + 50 ms) is later than the shutdown second (305 ms).
    EXPECT_EQ(f.about_to_wait(), f.now() + 305ms);
    f.app->pairing.shutdown_deadline.reset();
    // Once the shutdown is gone the minute at 1050 ms is the nearest, still ahead of the 7 s.
    EXPECT_EQ(f.about_to_wait(), f.now() + 1050ms);
}

TEST(Deadlines, TheMinuteClockRereadsThePinOnlyWhileNotMirroring) {
    AppFixture f;
    f.resume();
    // The local time and the manual clock are separate here: the seconds to the next minute come
    // from the first, and the wake is expressed on the second. Setting tm_min or tm_sec moves no
    // deadline of another kind.
    f.local.tm_sec = 30;
    EXPECT_EQ(f.about_to_wait(), f.now() + 30s + 50ms);
    // The minute is kept as minutes since midnight, 10 × 60 + 15 = 615. The first pass finds it
    // changed and repaints.
    EXPECT_EQ(f.app->clock_minute, 10 * 60 + 15);
    EXPECT_TRUE(f.redraw_asked());
    // The same minute again: nothing to paint.
    f.about_to_wait();
    EXPECT_FALSE(f.redraw_asked());

    // The PIN is written after minute 615 was handled, so the board cannot have seen it yet. The
    // file is read again only when a pass notices a new minute.
    ASSERT_TRUE(set_pin("1234", f.app->config().pin_file));
    f.set_status(ConnectionStatus::mirroring("Ayşe"), true);
    f.local.tm_min = 16;
    f.redraw_asked();
    // The local minute has moved on to 16, but while mirroring the pass neither notes it nor asks
    // to be woken for the next one. The stale minute is what lets the first pass afterwards catch
    // up.
    EXPECT_FALSE(f.about_to_wait().has_value());
    EXPECT_EQ(f.app->clock_minute, 10 * 60 + 15);
    EXPECT_FALSE(f.app->pairing.pin_set);

    // The first pass after mirroring picks the minute and the PIN up.
    f.set_status(ConnectionStatus::connected("Ayşe"));
    f.about_to_wait();
    EXPECT_EQ(f.app->clock_minute, 10 * 60 + 16);
    EXPECT_TRUE(f.app->pairing.pin_set);
}

TEST(Deadlines, ShutdownCountsDownFromTheLastRequest) {
    AppFixture f;
    f.resume();
    f.window().minimized = true;
    // A request brings a minimised board to the front, because the countdown is of no use if
    // nobody at the screen can see it or cancel it.
    f.post(UserEventKind::ShutdownRequested);
    EXPECT_FALSE(f.window().minimized);
    EXPECT_TRUE(f.window().focused);
    f.about_to_wait();
    EXPECT_EQ(f.app->shutdown_seconds, 10u);
    f.clock.advance(5s);
    // The second request restarts the full 10 s. Had the first deadline been kept, the display
    // would show 5 at this instant.
    f.post(UserEventKind::ShutdownRequested);
    const Instant second = f.now();
    struct Step {
        std::chrono::milliseconds at;  // after the second request
        std::optional<uint32_t> shown;
    } steps[] = {{0ms, 10}, {1ms, 10}, {999ms, 10}, {1000ms, 9}, {9001ms, 1}, {9999ms, 1}};
    // The shown number is the remaining time rounded up: 999 ms after the request 9001 ms are left
    // and it reads 10, at 1000 ms exactly 9000 are left and it reads 9. At 9999 ms it still reads
    // 1, so 0 does not appear.
    for (const auto& s : steps) {
        // The clock moves only by differences, so each step advances from the current instant to
        // its own. The table has to stay in ascending order.
        f.clock.advance(second + s.at - f.now());
        f.about_to_wait();
        EXPECT_EQ(f.app->shutdown_seconds, s.shown) << s.at.count();
    }
    EXPECT_TRUE(f.spawned.empty());
    // Exactly at the deadline the countdown is cleared and one thread is asked for. Clearing the
    // deadline is what keeps the pass a second later from starting another.
    f.clock.advance(second + 10s - f.now());
    f.about_to_wait();
    EXPECT_EQ(f.app->notice, "Bilgisayar kapatılıyor…");
    EXPECT_TRUE(f.logs.contains("Bilgisayar kapatılıyor"));
    EXPECT_FALSE(f.app->shutdown_seconds.has_value());
    EXPECT_FALSE(f.app->pairing.shutdown_deadline.has_value());
    EXPECT_EQ(f.spawned.size(), 1u);
    f.clock.advance(1s);
    f.about_to_wait();
    EXPECT_EQ(f.spawned.size(), 1u);
    // The fixture only records the thread's body, so no command has run up to here. Calling the
    // body by hand runs it on the test's own thread, and its effect can be read straight away.
    EXPECT_EQ(f.shutdown.calls(), "");
    f.spawned[0]();
    EXPECT_EQ(f.shutdown.calls(), "poweroff\n");
    EXPECT_TRUE(f.events.kinds().empty()) << "a command that succeeded posts nothing";
}

// The application object is given the command to run; without one nothing can start, so a
// configuration that forgot it can never reach the machine's own.
TEST(Deadlines, WithoutAGivenCommandTheCountdownEndsInAFailureNotice) {
    // The fixture applies this change after it has filled the configuration, so it removes the
    // recorder's command. The countdown itself runs as usual and the failure shows only when the
    // body runs.
    AppFixture f([](BoardAppConfig& c) { c.shutdown_command.clear(); });
    f.resume();
    f.post(UserEventKind::ShutdownRequested);
    f.clock.advance(10s);
    f.about_to_wait();
    ASSERT_EQ(f.spawned.size(), 1u);
    f.spawned[0]();
    // The body reports through the event proxy and does not touch the application object, since it
    // would normally be on another thread. The recorder holds the event, and nothing delivers it
    // to the board here.
    const auto events = f.events.history();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, UserEventKind::Notice);
    EXPECT_TRUE(events[0].text.starts_with("Bilgisayar kapatılamadı: ")) << events[0].text;
}

TEST(Deadlines, CancellingOnTheBoardStopsTheCountdownAndNothingRuns) {
    using namespace window_event;
    AppFixture f;
    f.window().size = {960, 640};  // the dialog's button lies below a small window's edge
    f.resume();
    f.post(UserEventKind::ShutdownRequested);
    f.clock.advance(4s);
    f.about_to_wait();
    std::optional<Rect> cancel;
    // The regions are those of the last repaint, so this finds the button where it was really
    // drawn. The test goes through a pointer press at its centre, which exercises the hit test as
    // well as the action.
    for (const HitRegion& r : f.app->regions)
        if (r.kind == static_cast<uint8_t>(UiActionKind::CancelShutdown)) cancel = r.rect;
    ASSERT_TRUE(cancel);
    f.window_event(CursorMoved{cancel->x + cancel->width / 2, cancel->y + cancel->height / 2});
    f.window_event(MouseButton{true});
    f.window_event(MouseButton{false});
    EXPECT_FALSE(f.app->pairing.shutdown_deadline.has_value());
    EXPECT_EQ(f.app->notice, "Kapatma iptal edildi");
    EXPECT_TRUE(f.logs.contains("info vorlana Bilgisayarı kapatma tahtadan iptal edildi")) << f.logs.text();
    // This brings the clock to 14 s after the request, well past the original deadline of 10 s, so
    // a deadline that was only hidden would fire now.
    f.clock.advance(10s);
    f.about_to_wait();
    EXPECT_FALSE(f.app->shutdown_seconds.has_value());
    EXPECT_TRUE(f.spawned.empty());
    EXPECT_EQ(f.shutdown.calls(), "");
    // The dialog is gone: its button no longer stands where it stood.
    for (const HitRegion& r : f.app->regions) EXPECT_NE(r.kind, static_cast<uint8_t>(UiActionKind::CancelShutdown));
}

TEST(Deadlines, AShortCodeRepaintsFourTimesASecondNotAtEveryPass) {
    AppFixture f;
    f.resume();
    // The request is placed in the shared state first and then announced; the event carries no
    // data of its own. It expires 1 s from now.
    f.state->short_code_request.set(ShortCodeRequest{"Bilgisayar", f.now() + 1s, 1, nullptr, {}});
    f.window().minimized = true;
    f.post(UserEventKind::ShortCodeChanged);
    EXPECT_FALSE(f.window().minimized);
    EXPECT_TRUE(f.window().focused);
    f.redraw_asked();
    int repaints = 0;
    // Passes every 10 ms for 900 ms, as a loop busy with other wakes would run them.
    for (int i = 0; i < 90; ++i) {
        f.about_to_wait();
        if (f.redraw_asked()) ++repaints;
        f.clock.advance(10ms);
    }
    EXPECT_GE(repaints, 3);
    EXPECT_LE(repaints, 4);
    // The loop left the clock at 900 ms, so this reaches the expiry at exactly 1000 ms. The code
    // goes and one more repaint takes it off the screen.
    f.clock.advance(100ms);
    f.about_to_wait();
    EXPECT_FALSE(f.app->pairing.short_code.has_value());
    EXPECT_TRUE(f.redraw_asked());
}

TEST(Deadlines, TheTimerEndsOnceAndTimerStartKeepsWithinItsTotal) {
    AppFixture f;
    f.resume();
    f.set_status(ConnectionStatus::connected("Ayşe"), true);
    // The values are the total, the time left and whether it runs. 90 s left of a total of 60 s is
    // cut to the total, so the deadline is 60 s away.
    f.post(UserEvent::timer_start({60000, 90000, true}));
    EXPECT_EQ(f.app->timer.deadline, f.now() + 60s);
    f.clock.advance(60s);
    f.about_to_wait();
    // The end of the timer starts 400 ms of animation. The pass 1 s later must not report the end
    // again while the ended timer is still on show.
    EXPECT_EQ(f.app->animate_until, f.now() + 400ms);
    f.clock.advance(1s);
    f.about_to_wait();
    EXPECT_EQ(f.logs.count("Sayaç bitti"), 1u);
    // A total of 0 leaves nothing to count, so no timer is kept. It also takes away the ended one,
    // which would otherwise stay for 5 s after its end.
    f.post(UserEvent::timer_start({0, 5000, true}));
    EXPECT_FALSE(f.app->timer.remaining.has_value());
}

// However the time runs out (already at the start, or later in a pass of the loop), the end is
// logged and rung exactly once.
TEST(Deadlines, ATimerEndIsReportedOnceEvenWhenItStartsEnded) {
    struct Case {
        const char* name;
        TimerValues start;
        bool ends_at_start;
        bool ends;
    } cases[] = {
        {"running with nothing left", {60000, 0, true}, true, true},
        {"running with 1 ms left", {60000, 1, true}, false, true},
        {"paused with nothing left", {60000, 0, false}, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AppFixture f;
        // A real player is used without starting playback: a ring is visible as data in its bell
        // buffer. It is registered before the timer starts, since one case rings during the start
        // itself.
        auto player = std::make_shared<AudioPlayer>();
        f.state->audio.set(player);
        f.resume();
        f.set_status(ConnectionStatus::connected("Ayşe"), true);
        // Takes the player's mutex itself, and a std::mutex cannot be locked twice by one thread.
        // It must therefore not be called while a guard on the player is held, which is why the
        // guards below are taken in blocks of their own or after the check.
        auto bell_rings = [&] {
            std::lock_guard<std::mutex> g(player->mutex);
            return !player->fields.bell.empty();
        };
        f.post(UserEvent::timer_start(c.start));
        EXPECT_EQ(f.logs.count("Sayaç bitti"), c.ends_at_start ? 1u : 0u);
        EXPECT_EQ(bell_rings(), c.ends_at_start);
        f.about_to_wait();
        {
            std::lock_guard<std::mutex> g(player->mutex);
            player->fields.bell.clear();  // as if it had rung out
        }
        // Passes through the popup's 5 s and beyond.
        for (int i = 0; i < 70; ++i) {
            f.clock.advance(100ms);
            f.about_to_wait();
            if (i == 0 && c.ends && !c.ends_at_start) {
                EXPECT_TRUE(bell_rings());
                std::lock_guard<std::mutex> g(player->mutex);
                player->fields.bell.clear();
            }
        }
        EXPECT_EQ(f.logs.count("Sayaç bitti"), c.ends ? 1u : 0u);
        EXPECT_FALSE(bell_rings()) << "rung again";
        // Both timers that ended have been removed with their popup by now, while the paused one
        // with nothing left never ended and stays.
        EXPECT_EQ(f.app->timer.remaining.has_value(), !c.ends) << "the popup goes 5 s after the end";
    }
}

TEST(BoardAppEvents, PresentationKeyLeavesTheFocusedBoardFirst) {
    struct Case {
        const char* name;
        bool focused;
        bool minimized;
        bool mirroring;
        bool delayed;
    } cases[] = {
        {"focused", true, false, false, true},
        {"not focused", false, false, false, false},
        {"minimised", true, true, false, false},
        {"mirroring", true, false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AppFixture f;
        f.resume();
        if (c.mirroring) f.set_status(ConnectionStatus::mirroring("Ayşe"), true);
        // The flags are set after the status change because a start of mirroring restores and
        // focuses the window and would overwrite them.
        f.window().focused = c.focused;
        f.window().minimized = c.minimized;
        // Only a board that is focused, visible and not mirroring steps aside first. In the other
        // cases the key is pressed at once and the window stays as it was, full screen included.
        f.post(UserEvent::presentation_key(3));
        if (c.delayed) {
            EXPECT_TRUE(f.window().minimized);
            EXPECT_TRUE(f.keys_now.empty());
            ASSERT_EQ(f.spawned.size(), 1u);
            // The press waits in a spawned body, so that the window beneath can take the focus
            // before the key arrives. Running it shows that the same key code went to the delayed
            // path.
            f.spawned[0]();
            EXPECT_EQ(f.keys_delayed, std::vector<uint8_t>{3});
        } else {
            EXPECT_EQ(f.window().minimized, c.minimized);
            EXPECT_EQ(f.window().fullscreen, c.mirroring);
            EXPECT_EQ(f.keys_now, std::vector<uint8_t>{3});
            EXPECT_TRUE(f.spawned.empty());
        }
    }
}

// A code that names no key presses nothing, so it has nothing to make way for: the focused
// board stays where it is.
TEST(BoardAppEvents, ACodeOutsideOneToFiveLeavesTheWindowAlone) {
    // 0 and 6 are the nearest values outside the range; the larger ones cover the sign bit and the
    // largest byte.
    for (const uint8_t code : {uint8_t{0}, uint8_t{6}, uint8_t{7}, uint8_t{0x80}, uint8_t{0xFF}}) {
        SCOPED_TRACE(static_cast<int>(code));
        AppFixture f;
        f.resume();
        // Focus is the condition under which a valid key would minimise the board, so without it
        // this test could not fail.
        f.window().focused = true;
        f.post(UserEvent::presentation_key(code));
        EXPECT_FALSE(f.window().minimized);
        EXPECT_TRUE(f.spawned.empty());
        EXPECT_TRUE(f.keys_now.empty());
        EXPECT_EQ(f.logs.text(), "");
    }
}

TEST(BoardAppEvents, TheHotspotComingUpStartsOneRefreshAndAFailureFlipsTheSwitchBack) {
    AppFixture f;
    f.resume();
    // The switch is put on its way to on by hand, as a press would leave it; the failure below has
    // to turn it back.
    f.app->wifi_switch.start_toward(true, f.now());
    f.app->hotspot.state->set(HotspotState{HotspotState::Starting{}});
    f.post(UserEventKind::NetworkChanged);
    EXPECT_TRUE(f.spawned.empty());
    f.app->hotspot.state->set(HotspotState{HotspotState::Active{"Vorlana-Sinif-7-B", "parola"}});
    f.post(UserEventKind::NetworkChanged);
    // The refresh starts on reaching Active, not while Starting. It keeps the busy mark for 6500
    // ms, and a second event with the state unchanged must start no other thread.
    EXPECT_EQ(f.spawned.size(), 1u);
    EXPECT_EQ(f.app->pairing.wifi_busy_until, f.now() + 6500ms);
    f.post(UserEventKind::NetworkChanged);
    EXPECT_EQ(f.spawned.size(), 1u);

    f.app->hotspot.state->set(HotspotState{HotspotState::Failed{"olmadı"}});
    f.post(UserEventKind::NetworkChanged);
    EXPECT_FALSE(f.app->wifi_switch.target);
    EXPECT_FALSE(f.app->pairing.wifi_busy_until.has_value());
    // Already off: nothing moves.
    f.app->wifi_switch.rest_at(0.0f);
    f.post(UserEventKind::NetworkChanged);
    EXPECT_FALSE(f.app->wifi_switch.start.has_value());
}

TEST(BoardAppEvents, FilesChangeHighlightsNewAndCompletedRowsAndForgetsRemovedOnes) {
    AppFixture f;
    f.resume();
    auto set_rows = [&](std::vector<FileRow> rows) { f.state->incoming_files.lock()->rows = std::move(rows); };
    // The last two values of a row are its id and its complete flag. Row 1 is complete and row 2
    // has 3 of 10, so one glow is expected although both rows are new.
    set_rows({{"a.pdf", "/tmp/a.pdf", 10, 10, 1, true}, {"b.pdf", "/tmp/b.pdf", 10, 3, 2, false}});
    f.post(UserEventKind::FilesChanged);
    const Instant first = f.now();
    EXPECT_EQ(f.app->new_file_at, first);
    EXPECT_EQ(f.app->known_file_ids, (std::vector<uint32_t>{1, 2}));
    EXPECT_EQ(f.app->completed_glow.size(), 1u);
    EXPECT_EQ(f.app->animate_until, first + 1650ms);

    // Waiting 1 s also leaves the 100 ms interval between reactions behind, so the next change is
    // handled at once. Row 1 has gone and row 2 has become complete: the number of glows stays 1,
    // but it is a different row's.
    f.clock.advance(1s);
    set_rows({{"b.pdf", "/tmp/b.pdf", 10, 10, 2, true}});
    f.post(UserEventKind::FilesChanged);
    EXPECT_EQ(f.app->new_file_at, first);  // fewer rows: no new-file highlight
    EXPECT_EQ(f.app->completed_glow.size(), 1u);
    EXPECT_EQ(f.app->completed_glow.count(2), 1u);
    EXPECT_EQ(f.app->completed_glow[2], f.now());

    // An incoming file raises the connected board and opens the panel while mirroring.
    f.window().minimized = true;
    f.app->files_scroll = 30;
    f.set_status(ConnectionStatus::connected("Ayşe"), true);
    // Minimised again after the status change, so that only the incoming file can have restored
    // it. The scroll value of 30 set before must return to 0, the top of the list.
    f.window().minimized = true;
    f.post(UserEventKind::FileIncoming);
    EXPECT_FALSE(f.window().minimized);
    EXPECT_EQ(f.app->files_scroll, 0.0f);
    f.set_status(ConnectionStatus::mirroring("Ayşe"));
    f.clock.advance(100ms);  // offers are answered at most every 100 ms
    f.post(UserEventKind::FileIncoming);
    EXPECT_TRUE(f.app->files_panel.target);
    EXPECT_TRUE(f.app->files_panel.start.has_value());
}

TEST(BoardAppEvents, BurstsOfFileEventsReactAtMostEvery100MsAndEndOnTheNewestList) {
    AppFixture f;
    f.resume();
    f.set_status(ConnectionStatus::connected("Ayşe"), true);
    auto add_row = [&](uint32_t id, bool complete) {
        f.state->incoming_files.lock()->rows.push_back(
            FileRow{"a.pdf", "/tmp/a.pdf", 10, complete ? 10u : 0u, id, complete});
    };
    // Earlier events may have focused the window, so the calls are counted from here.
    const int focused = f.window().focus_calls;
    const Instant start = f.now();

    // A burst of offers in one instant: the first raises the board, the rest wait.
    for (uint32_t id = 1; id <= 50; ++id) {
        add_row(id, false);
        f.post(UserEventKind::FileIncoming);
        f.post(UserEventKind::FilesChanged);
    }
    // 50 offers in one instant give one focus call, and the known list holds just the row that
    // existed at the first reaction. The other 49 wait for the end of the interval, which the wake
    // announces.
    EXPECT_EQ(f.window().focus_calls, focused + 1);
    EXPECT_EQ(f.app->known_file_ids.size(), 1u);
    EXPECT_EQ(f.about_to_wait(), start + 100ms);
    f.clock.advance(60ms);
    add_row(51, true);
    f.post(UserEventKind::FilesChanged);
    // The interval is counted from the first reaction. A change at 60 ms does not push it back, or
    // a steady stream of files would delay the list without end.
    EXPECT_EQ(f.about_to_wait(), start + 100ms);
    EXPECT_EQ(f.app->known_file_ids.size(), 1u);

    // At the end of the interval one reaction shows all of it.
    f.clock.advance(40ms);
    f.redraw_asked();
    f.about_to_wait();
    // One more focus call answers all the waiting offers together, and the list is read afresh, so
    // row 51 is there with its glow.
    EXPECT_EQ(f.window().focus_calls, focused + 2);
    EXPECT_EQ(f.app->known_file_ids.size(), 51u);
    EXPECT_EQ(f.app->completed_glow.count(51), 1u);
    EXPECT_TRUE(f.redraw_asked());
    const auto wake = f.about_to_wait();
    // A wake may remain for some other reason, such as the clock minute, but none within the
    // interval, which would mean a reaction is still pending.
    EXPECT_TRUE(!wake || *wake > f.now() + 100ms);  // nothing left to show
    EXPECT_EQ(f.window().focus_calls, focused + 2);

    // A lone change after a quiet interval is shown at once.
    f.clock.advance(150ms);
    f.state->incoming_files.lock()->rows.clear();
    f.post(UserEventKind::FilesChanged);
    EXPECT_TRUE(f.app->known_file_ids.empty());
    // A changed list without an offer does not raise the window.
    EXPECT_EQ(f.window().focus_calls, focused + 2);
}

TEST(BoardAppEvents, FramesShowWhenLiveAndWaitWhileTheWhiteboardIsOpen) {
    AppFixture f;
    f.resume();
    // Without a renderer a due picture is dropped.
    f.state->frames.lock()->clock = f.clock.function();
    push_frame(*f.state->frames.lock(), 1, frame_of(4, 2));
    f.post(UserEventKind::FrameReady);
    // The fixture's renderer factory succeeds with an empty pointer, so there is nowhere to show a
    // live picture. When pinned, the picture is only set aside and needs no renderer.
    EXPECT_FALSE(f.app->current_frame.has_value());
    f.app->picture_mode = PictureMode::Pinned;
    push_frame(*f.state->frames.lock(), 2, frame_of(4, 2));
    push_frame(*f.state->frames.lock(), 3, frame_of(6, 2));
    f.post(UserEventKind::FrameReady);
    ASSERT_TRUE(f.app->pending_frame.has_value());
    // Both pictures were due, and the one of width 6 was pushed last: one picture waits at most,
    // the newest.
    EXPECT_EQ(f.app->pending_frame->width, 6u);
}

TEST(WindowInput, MouseAfterATouchIsIgnoredButAReleaseIsAlwaysHonoured) {
    using namespace window_event;
    AppFixture f;
    f.resume();
    f.window_event(Touch{1, TouchPhase::Started, 10, 10});
    EXPECT_EQ(f.app->active_touch, 1u);
    f.window_event(Touch{1, TouchPhase::Ended, 10, 10});
    EXPECT_FALSE(f.app->active_touch.has_value());
    // Touch screens may also produce mouse events for the same finger. Until 500 ms after the last
    // touch a press is ignored, though the cursor position is still followed; at 499 ms it is
    // refused and 1 ms later, at exactly 500, it counts.
    f.clock.advance(499ms);
    f.window_event(CursorMoved{40, 50});
    EXPECT_EQ(f.app->cursor, (std::pair<double, double>{40, 50}));
    f.window_event(MouseButton{true});
    EXPECT_FALSE(f.app->mouse_pressed);
    f.clock.advance(1ms);
    f.window_event(MouseButton{true});
    EXPECT_TRUE(f.app->mouse_pressed);
    // A touch, then the release within 500 ms: the button must not stay held.
    f.window_event(Touch{2, TouchPhase::Started, 10, 10});
    f.window_event(MouseButton{false});
    EXPECT_FALSE(f.app->mouse_pressed);
}

TEST(WindowInput, ATouchThatEndsWhileForwardedSendsItsUp) {
    using namespace window_event;
    AppFixture f;
    f.resume();
    LinkedDevice device(*f.state);
    f.app->picture_rect = Rect{0, 0, 200, 100};
    // The first finger is already forwarded as remote 0, set up by hand. This makes touch 2 a
    // further finger of the same gesture, which gets the next remote id.
    f.app->active_touch = 1;
    f.app->press.kind = PointerPress::Kind::RemoteTouch;
    f.app->remote_pointers[1] = 0;
    // Positions go out as fractions of the picture's 200 × 100: 50 / 200 = 0.25 and 100 / 200 =
    // 0.5. The lift at x = 400 would be 2.0 and is held at 1.0, because an up must be sent even
    // when the finger leaves the picture.
    f.window_event(Touch{2, TouchPhase::Started, 50, 25});
    f.window_event(Touch{2, TouchPhase::Moved, 100, 50});
    f.window_event(Touch{2, TouchPhase::Ended, 400, 50});
    const uint8_t kinds[] = {0, 1, 2};
    const float xs[] = {0.25f, 0.5f, 1.0f};  // clamped to the picture
    for (int i = 0; i < 3; ++i) {
        auto m = device.next();
        ASSERT_TRUE(m);
        ASSERT_EQ(m->payload.size(), 14u);
        EXPECT_EQ(m->payload[0], kinds[i]);
        EXPECT_EQ(m->payload[1], 1);  // remote id 0 is the primary's
        float x = 0;
        // The coordinate is a float in the four bytes after the kind and the id. Copying the bytes
        // avoids reading a float through a pointer that may not be aligned.
        std::memcpy(&x, &m->payload[2], 4);
        EXPECT_EQ(x, xs[i]);
    }
    // Only the first finger's entry is left, and the press goes on: the lift of a second finger
    // does not end the gesture.
    EXPECT_EQ(f.app->remote_pointers.size(), 1u);
    EXPECT_EQ(f.app->press.kind, PointerPress::Kind::RemoteTouch);
}

TEST(WindowInput, WheelScrollsTheFilesListOnlyInsideItAndWithinItsRange) {
    using namespace window_event;
    AppFixture f;
    f.resume();
    // The list covers x from 100 up to but not including 200, and its scroll range ends at 90.
    const FilesListLayout list{{1, 2, 3}, Rect{100, 50, 100, 100}, 40, 90};
    f.window().scale = 1.5;
    struct Step {
        double cx, cy, dy;
        bool lines;
        float scroll;
        bool repaint;
    } steps[] = {
        {99, 60, -1, true, 0, false},                                      // left of the panel
        {200, 60, -1, true, 0, false},                                     // right edge is outside
        {100, 50, 1, true, 0, false},                                      // already at the top
        {100, 50, -0.5, true, 45, true},                                   // half a line, scaled
        {150, 60, -1, true, 90, true},                                     // clamped to the maximum
        {150, 60, -10, false, 90, false}, {150, 60, 30, false, 60, true},  // pixels as they are
    };
    // The scroll value carries over from step to step. One wheel line is 60 units times the window
    // scale of 1.5, so half a line gives 45; a whole line more would give 135 and is cut to 90.
    // Pixel amounts are not scaled: 90 - 30 = 60. A step that changes nothing asks for no repaint.
    for (const auto& s : steps) {
        f.app->files_list = list;  // as the last repaint left it (this screen paints no panel)
        f.window_event(CursorMoved{s.cx, s.cy});
        f.redraw_asked();
        f.window_event(MouseWheel{s.dy, s.lines});
        EXPECT_EQ(f.app->files_scroll, s.scroll) << s.cx << "," << s.dy;
        EXPECT_EQ(f.redraw_asked(), s.repaint) << s.cx << "," << s.dy;
    }
}

TEST(WindowInput, AMinimisedWindowSkipsTheRepaintAndKeepsItsLayout) {
    using namespace window_event;
    AppFixture f;
    f.resume();
    const auto regions = f.app->regions;
    const uint32_t ink_width = f.app->ink.width;
    f.window().minimized = true;
    // A minimised window reports a size of 0 × 0. Following it would shrink the ink canvas to
    // nothing and lose the drawing, so the repaint is left out and the canvas and regions stay
    // until a real size returns.
    f.window_event(Resized{0, 0});
    EXPECT_FALSE(f.redraw_asked());
    EXPECT_EQ(f.app->ink.width, ink_width);
    EXPECT_EQ(f.app->regions, regions);
    f.window().minimized = false;
    f.window().size = {400, 300};
    f.window_event(Resized{400, 300});
    EXPECT_TRUE(f.redraw_asked());
    EXPECT_EQ(f.app->ink.width, 400u);
    EXPECT_EQ(f.app->ink.height, 300u);
}

TEST(WindowInput, RedrawAdvancesTheSlotsAndRepaintsOnlyWhileSomethingMoves) {
    using namespace window_event;
    AppFixture f;
    f.resume();
    // The intro lasts 1650 ms, so after 2 s the redraw clears the animation end and asks for no
    // further one.
    f.clock.advance(2s);  // past the window's intro
    f.window_event(RedrawRequested{});
    EXPECT_FALSE(f.app->animate_until.has_value());
    EXPECT_FALSE(f.redraw_asked());

    // Equal start and target: done after 0.01 of the duration.
    f.app->files_panel.start_toward(false, f.now());
    // The panel's slot runs for 0.3 s and one hundredth of that is 3 ms. The test stands 1 µs
    // before this point, where the slot still counts as moving, and then exactly on it.
    f.clock.advance(2999us);
    f.window_event(RedrawRequested{});
    EXPECT_TRUE(f.app->files_panel.start.has_value());
    EXPECT_TRUE(f.redraw_asked());
    f.clock.advance(1us);
    f.window_event(RedrawRequested{});
    EXPECT_FALSE(f.app->files_panel.start.has_value());

    // Half way to open after half of 0.3 s; the toolbar follows the tools' flag.
    f.app->files_panel.start_toward(true, f.now());
    f.app->tools.toolbar_open = true;
    // The slot is deliberately started toward closed while the flag says open, so the value
    // reached shows that the redraw turned it round.
    f.app->toolbar.start_toward(false, f.now());
    f.clock.advance(150ms);
    f.window_event(RedrawRequested{});
    EXPECT_FLOAT_EQ(f.app->files_panel.current, 0.5f);
    // After the same 150 ms the toolbar is further along than the panel, so the two slots do not
    // share a duration: 150 of 250 ms is 0.6, 150 of 300 ms is 0.5.
    EXPECT_FLOAT_EQ(f.app->toolbar.current, 0.6f);
    f.clock.advance(1s);
    f.window_event(RedrawRequested{});
    // The first redraw finishes the movements and may still ask for one more; that request is
    // dropped, and the next redraw shows the board at rest.
    f.redraw_asked();
    f.window_event(RedrawRequested{});
    EXPECT_FALSE(f.redraw_asked());
    // A suspended session keeps the redraws going by itself, with no slot in motion and no
    // animation end set.
    f.state->session_suspended.store(true);
    f.window_event(RedrawRequested{});
    EXPECT_TRUE(f.redraw_asked());
}

TEST(WindowInput, WhileSomethingAnimatesEachRedrawAsksForTheNextEvenWhenItsFrameIsUnchanged) {
    using namespace window_event;
    // The GL window is declared before the fixture so that it is destroyed after it: the renderer
    // inside the application draws into this window and must go first.
    auto gl = GlWindow::open(320, 200, prepare_renderer_window_attributes, renderer_window_flags());
    ASSERT_TRUE(gl) << gl.error().chain();
    AppFixture f([&](BoardAppConfig& c) { c.make_renderer = [&](Window&) { return create_renderer((*gl)->get()); }; });
    f.resume();
    ASSERT_TRUE(f.app->renderer);
    f.clock.advance(2s);  // past the window's intro
    f.post(UserEvent::notice("Dosya alındı"));
    // At full strength from 0.25 s to 2.65 s: the same pixels at every redraw of that stretch.
    for (auto at : {500ms, 510ms, 1500ms, 2600ms}) {
        // The times are counted from the instant the notice was shown, so each step advances by
        // the difference, for example 10 ms from 500 to 510.
        f.clock.advance(at - (f.now() - f.app->notice_shown_at));
        f.redraw_asked();
        f.window_event(RedrawRequested{});
        EXPECT_TRUE(f.redraw_asked()) << at.count();
    }
    // Once the animation is over, an unchanged screen asks for nothing more.
    f.clock.advance(4s);
    f.about_to_wait();
    f.window_event(RedrawRequested{});
    f.redraw_asked();
    f.window_event(RedrawRequested{});
    EXPECT_FALSE(f.redraw_asked());
}

TEST(WindowLifecycle, TheWindowIsMadeOnceWithItsAttributesAndFailuresEndTheLoop) {
    {
        AppFixture f;
        f.resume();
        ASSERT_TRUE(f.loop.attributes);
        EXPECT_EQ(f.loop.attributes->title, "Lumitra");
        EXPECT_EQ(f.loop.attributes->width, 960u);
        EXPECT_EQ(f.loop.attributes->height, 640u);
        EXPECT_TRUE(f.loop.attributes->icon.has_value());
        EXPECT_EQ(f.app->animate_until, f.now() + 1650ms);
        EXPECT_FALSE(f.app->regions.empty() && f.app->ink.width == 1);
        // Clearing the recorded attributes shows whether a second resume creates another window:
        // they stay empty if it does not.
        f.loop.attributes.reset();
        f.app->handle_resumed(f.loop);
        EXPECT_FALSE(f.loop.attributes.has_value());
        EXPECT_FALSE(f.loop.exited);
        f.window_event(window_event::CloseRequested{});
        EXPECT_TRUE(f.loop.exited);
    }
    {
        AppFixture f;
        f.loop.window_error = "görüntü yok";
        // Calls the handler directly because the fixture's resume() asserts that a window exists.
        f.app->handle_resumed(f.loop);
        EXPECT_TRUE(f.loop.exited);
        EXPECT_FALSE(f.app->window);
        EXPECT_TRUE(f.logs.contains("Pencere açılamadı: görüntü yok")) << f.logs.text();
    }
    {
        AppFixture f;
        f.renderer_error = "bağdam yok";
        f.app->handle_resumed(f.loop);
        EXPECT_TRUE(f.loop.exited);
        // The window itself was created in this case, yet it is not kept without a renderer, so a
        // failed start leaves no half-made board. The log joins the error and its causes with
        // colons.
        EXPECT_FALSE(f.app->window);
        EXPECT_TRUE(f.logs.contains("Grafik başlatılamadı: bağdam yok: cause one: cause two")) << f.logs.text();
    }
}

TEST(Easing, KnownValues) {
    // The values fit a cubic curve: 4v³ up to the middle, so 0.25 gives 4 × 0.015625 = 0.0625, and
    // its mirror image 1 - 4(1 - v)³ beyond it, so 0.75 gives 0.9375.
    const std::pair<float, float> cases[] = {
        {0.0f, 0.0f}, {0.25f, 0.0625f}, {0.5f, 0.5f}, {0.75f, 0.9375f}, {1.0f, 1.0f}};
    for (auto [v, e] : cases) EXPECT_FLOAT_EQ(ease(v), e) << v;
}

// A teacher who zooms the moment the session is registered keeps that zoom: the reset that
// belongs to the change of session comes first, on the session's own path, and the main
// thread's reaction to the change, however late, sends none after it. The magnifier is real
// and process-wide, so the test runs in a process of its own.
TEST(SessionMagnifier, AZoomSentRightAfterRegistrationOutlivesTheSessionChange) {
    in_own_process([] {
        PrivateXvfb x;
        TestBoard board;
        MagnifierConfig magnifier;
        magnifier.display = x.display();
        // The magnifier must be running on the private display before any command is sent, so that
        // the zoom below takes effect there and not on the desktop of whoever runs the test.
        init_magnifier(board.state, magnifier);
        // What the previous teacher left: without the reset the new zoom would multiply it.
        send_magnifier_command(MagnifierCommand::zoom_by(3.0f, 0.5f, 0.5f));

        auto device = board.connect();
        auto paired = device.pair(DeviceHello::qr(board.qr_code()), "Ayşe Öğretmen");
        ASSERT_TRUE(paired.ok());
        // After the command byte come three little-endian 16-bit numbers in thousandths: 0x05DC is
        // 1500 for × 1.5, and 0x01F4 is 500 for 0.5 across and down.
        const Bytes zoom{1, 0xDC, 0x05, 0xF4, 0x01, 0xF4, 0x01};  // × 1.5 about the centre
        ASSERT_TRUE(device.send(MessageKind::MagnifierControl, zoom));
        // Reports are 6 bytes: active, zoom percent (u16 LE), pen on, pen colour, undo.
        auto report_where = [&](const std::function<bool(const Bytes&)>& pred) -> std::optional<Bytes> {
            // Reports on the way to the target do not match and are skipped. The limit of 200
            // keeps a target that is not reached from looping for ever.
            for (int i = 0; i < 200; ++i) {
                auto m = device.receive_kind(MessageKind::MagnifierReport);
                if (!m) return std::nullopt;
                if (m->payload.size() == 6 && pred(m->payload)) return m->payload;
            }
            return std::nullopt;
        };
        auto percent = [](const Bytes& b) { return b[1] | (b[2] << 8); };
        // The old zoom may still be easing when the device registers, so its report can come
        // first; without the reset the new command would report 400 (4.5 cut to the largest zoom), never 150.
        auto zoomed = report_where([&](const Bytes& b) { return percent(b) == 150 || percent(b) == 400; });
        ASSERT_TRUE(zoomed);
        EXPECT_EQ(percent(*zoomed), 150);

        // Only now does the main thread handle what the registration posted.
        ASSERT_TRUE(board.wait_live(paired.session.session_id));
        // The application object is built only now and given the recorded events in their order,
        // which plays the part of a main thread that comes late. It gets no window, and its
        // spawned bodies are discarded.
        FakeLoop loop;
        TempDir home;
        BoardAppInit init;
        init.state = board.state;
        init.proxy = board.events.proxy();
        BoardAppConfig config;
        config.spawn = [](std::function<void()>) {};
        config.pin_file = std::filesystem::path(home / "pin.txt");
        BoardApp app(std::move(init), test_fonts(), std::move(config));
        const auto events = board.events.history();
        ASSERT_FALSE(events.empty());
        for (const UserEvent& e : events) app.handle_user_event(loop, e);
        EXPECT_EQ(app.status, ConnectionStatus::connected("Ayşe Öğretmen"));

        // A later command's report shows the zoom still in place.
        const Bytes colour{5, 2};
        // The command changes only the pen colour, but its report carries the zoom as well.
        // Waiting for colour 2 ensures that the report was made after the events were handled.
        ASSERT_TRUE(device.send(MessageKind::MagnifierControl, colour));
        auto coloured = report_where([](const Bytes& b) { return b[4] == 2; });
        ASSERT_TRUE(coloured);
        EXPECT_EQ(percent(*coloured), 150);

        // The session's end takes its zoom away too: the magnifier eases out and closes.
        const size_t closed = board.logs.count("Ekran yakınlaştırması kapandı");
        device.send(MessageKind::Bye);
        EXPECT_TRUE(board.logs.wait_for("Ekran yakınlaştırması kapandı", closed + 1, 20000ms)) << board.logs.text();
        // The magnifier is ended before the locals are destroyed, because it still uses the
        // board's state and the private display.
        shutdown_magnifier();
    });
}

}  // namespace
}  // namespace vorlana::test
