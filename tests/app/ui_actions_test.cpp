// What pressing the interface does: the press-and-release rule, the messages each action sends
// to the teacher's device, the forwarded pointers and their ids, and the files list.

#include "app/ui_actions.hpp"

#include <sys/stat.h>

#include <cstring>

#include "connection/incoming_files.hpp"
#include "platform/open_path.hpp"
#include "support/board_app_fixture.hpp"
#include "support/env.hpp"
#include "support/sample_files.hpp"

namespace vorlana::test {
namespace {

// The defaults suit actions without parameters. Where there is one, arg carries a tool, key or
// command (2 for the eraser) and value a colour index.
UiAction action(UiActionKind kind, uint8_t arg = 0, uint64_t value = 0) {
    return UiAction{static_cast<uint8_t>(kind), arg, value};
}

// One forwarded pointer event unpacked from its 14-byte payload: kind at byte 0, id at 1, x at 2,
// y at 6 and t at 10. Kind 0 is a press, 1 a move, 2 a release, 3 a cancel; x and y are fractions
// of the picture.
struct PointerMessage {
    uint8_t kind = 0;
    uint8_t id = 0;
    float x = 0;
    float y = 0;
    uint32_t t = 0;  // milliseconds since the board's application object was built
};

// Each test starts with a paired device that is mirroring and with the touch tool chosen, so
// presses on the picture go to the device until a test picks another tool.
class Actions : public BoardAppFixture {
protected:
    // Empty until SetUp has paired it, because the device only comes out of the pairing.
    std::optional<TeacherDevice> device;

    void SetUp() override {
        BoardAppFixture::SetUp();
        auto [d, info] = board.paired_device("Ayşe");
        device.emplace(std::move(d));
        mirror(InkTool::Touch);
    }

    // Takes the next pointer message, so every call uses one up: a test must call it once per
    // expected message or later checks read an older one.
    PointerMessage pointer() {
        auto m = device->receive_kind(MessageKind::PointerEvent);
        EXPECT_TRUE(m) << (m ? "" : m.error().text());
        PointerMessage out;
        // The fixed offsets below reach up to byte 13, so nothing is read from a payload of
        // another length.
        if (!m || m->payload.size() != 14) return out;
        out.kind = m->payload[0];
        out.id = m->payload[1];
        // The floats start at offsets 2 and 6 of a byte buffer, so they are copied out and not
        // read through a float pointer.
        std::memcpy(&out.x, &m->payload[2], 4);
        std::memcpy(&out.y, &m->payload[6], 4);
        // Lowest byte first: 87 D6 12 00 gives 0x12D687, which is 1,234,567 ms. The top byte is
        // widened to unsigned before its shift, since as an int it could run into the sign bit.
        out.t = static_cast<uint32_t>(m->payload[10] | m->payload[11] << 8 | m->payload[12] << 16 |
                                      uint32_t{m->payload[13]} << 24);
        return out;
    }
    // A point of the live picture, as fractions of its rectangle.
    std::pair<double, double> on_picture(double fx, double fy) const {
        // Read at each call, as a paint can move or resize the picture; points worked out earlier
        // do not follow it.
        const Rect r = app->picture_rect;
        return {r.x + r.width * fx, r.y + r.height * fy};
    }
};

// Ids run from 0 to 4. The mouse holds 0 and fingers 1 to 4 take the rest, so the fifth finger is
// the sixth pointer and gets none.
TEST_F(Actions, ForwardedPointersTakeTheLowestFreeIdAndASixthIsIgnored) {
    ASSERT_GT(app->picture_rect.width, 0.0f);
    auto [x, y] = on_picture(0.25, 0.5);
    pointer_down(*app, x, y, kMousePointerId);
    PointerMessage m = pointer();
    EXPECT_EQ(m.kind, 0);
    EXPECT_EQ(m.id, 0);  // the mouse forwards like a touch
    EXPECT_FLOAT_EQ(m.x, 0.25f);
    EXPECT_FLOAT_EQ(m.y, 0.5f);

    for (uint64_t finger = 1; finger <= 5; ++finger) start_remote_touch(*app, finger, x, y);
    // Only four messages are read for the five touches; one sent for finger 5 would turn up in the
    // next read, where a release is expected.
    for (uint8_t id = 1; id <= 4; ++id) EXPECT_EQ(pointer().id, id);
    EXPECT_EQ(app->remote_pointers.size(), 5u);  // finger 5 got nothing

    // Finger 2 holds id 2, and the last argument says this is a release and not a cancel, hence
    // kind 2.
    end_remote_pointer(*app, 2, x, y, false);
    m = pointer();
    EXPECT_EQ(m.kind, 2);
    EXPECT_EQ(m.id, 2);
    // With 0, 1, 3 and 4 still held, 2 is the one free id; the finger's own number, 9, plays no
    // part.
    start_remote_touch(*app, 9, x, y);
    EXPECT_EQ(pointer().id, 2);  // reused lowest first

    // Outside the picture the position is clamped; a move keeps its id.
    pointer_move(*app, app->picture_rect.x - 50, app->picture_rect.y + app->picture_rect.height + 50, kMousePointerId);
    // 50 px left of the picture becomes 0 and 50 px below it becomes 1, so the device never gets a
    // fraction outside 0 to 1 here.
    m = pointer();
    EXPECT_EQ(m.kind, 1);
    EXPECT_EQ(m.id, 0);
    EXPECT_FLOAT_EQ(m.x, 0.0f);
    EXPECT_FLOAT_EQ(m.y, 1.0f);

    // Still down are the mouse and fingers 1, 3, 4 and 9; each gets its own cancel, so none stays
    // pressed on the device.
    reset_remote_pointers(*app);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(pointer().kind, 3);
    EXPECT_TRUE(app->remote_pointers.empty());
    EXPECT_EQ(app->press.kind, PointerPress::Kind::None);
}

// Silence is proved by order: whatever the presses had sent would reach the device ahead of the
// reply to the ping sent last.
TEST_F(Actions, APictureThatCannotBeDrivenForwardsNothing) {
    auto [x, y] = on_picture(0.5, 0.5);
    // One flag is up at a time and lowered again before the next, so each has to block the press
    // by itself.
    for (auto* flag : {&board.state->phone_asleep, &board.state->session_suspended, &board.state->document_camera}) {
        flag->store(true);
        pointer_down(*app, x, y, 7);
        pointer_up(*app, x, y, false, 7);
        flag->store(false);
    }
    EXPECT_TRUE(app->remote_pointers.empty());
    // Positions are sent as fractions of the picture's size, and a width of 0 has none to give.
    app->picture_rect.width = 0;
    start_remote_touch(*app, 1, x, y);  // a picture without a size: no message
    ASSERT_TRUE(device->send(MessageKind::Ping));
    auto next = device->receive();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->kind, kind_byte(MessageKind::Pong));
}

// The swatch makes a good probe: performing it switches from the touch tool to the pen, so a tool
// that is still Touch shows that nothing was performed.
TEST_F(Actions, AReleasePerformsOnlyThePressedActionStillUnderIt) {
    auto swatch = region(UiActionKind::SelectColour, 0, 2);
    ASSERT_TRUE(swatch);
    const Rect r = swatch->rect;
    const double cx = r.x + r.width / 2, cy = r.y + r.height / 2;

    pointer_down(*app, cx, cy, kMousePointerId);
    // 40 px past the right edge, at the same height, so the release no longer lies on the pressed
    // swatch.
    pointer_up(*app, r.x + r.width + 40, cy, false, kMousePointerId);  // slid off
    EXPECT_EQ(app->tools.tool, InkTool::Touch);
    EXPECT_TRUE(app->released_at.has_value());  // the tint still fades

    pointer_down(*app, cx, cy, kMousePointerId);
    pointer_up(*app, cx, cy, true, kMousePointerId);  // cancelled
    EXPECT_EQ(app->tools.tool, InkTool::Touch);

    // Another button now stands where the press was: it is not pressed in its place.
    pointer_down(*app, cx, cy, kMousePointerId);
    // The press remembers an index into the regions. Changing the value there from 2 to 3 leaves
    // index and rectangle as they were, so only a comparison of the action itself can tell the
    // difference.
    app->regions[app->press.region].value = 3;
    pointer_up(*app, cx, cy, false, kMousePointerId);
    EXPECT_EQ(app->tools.tool, InkTool::Touch);

    // The paint lays the regions out anew, which undoes the edited value; without it the swatch
    // with value 2 could not be found.
    app->paint();
    press(region(UiActionKind::SelectColour, 0, 2)->rect);
    EXPECT_EQ(app->tools.tool, InkTool::Pen);
    EXPECT_EQ(app->tools.pen_colour, 2u);
}

// Choosing a colour also takes up the pen. From the eraser that is a change of tool and is timed;
// with the pen already in hand only the colour changes and the time stays.
TEST_F(Actions, ColourAndToolChangesHighlightOnlyARealChange) {
    app->tools.tool = InkTool::Eraser;
    perform_action(*app, action(UiActionKind::SelectColour, 0, 1));
    EXPECT_EQ(app->tools.tool, InkTool::Pen);
    EXPECT_EQ(app->previous_tool, InkTool::Eraser);
    ASSERT_TRUE(app->tool_changed_at);
    const Instant first = *app->tool_changed_at;
    // Moves the clock on so that a time wrongly set again would differ from the first one.
    clock.advance(std::chrono::seconds(1));
    perform_action(*app, action(UiActionKind::SelectColour, 0, 3));
    EXPECT_EQ(app->tool_changed_at, first);
    EXPECT_EQ(app->tools.pen_colour, 3u);
    perform_action(*app, action(UiActionKind::SelectTool, 2));
    EXPECT_EQ(app->tools.tool, InkTool::Eraser);
    EXPECT_NE(app->tool_changed_at, first);
}

// The payloads are checked byte by byte, since the device reads these numbers: one byte for the
// home key, none for stopping, one for closing the timer.
TEST_F(Actions, MessagesToTheDevice) {
    perform_action(*app, action(UiActionKind::PhoneNavKey, kNavHome));
    auto nav = device->receive_kind(MessageKind::NavigationKey);
    ASSERT_TRUE(nav);
    EXPECT_EQ(nav->payload, (Bytes{2}));

    perform_action(*app, action(UiActionKind::EndMirroring));
    auto stop = device->receive_kind(MessageKind::StopMirroring);
    ASSERT_TRUE(stop);
    EXPECT_TRUE(stop->payload.empty());

    // The timer has to be running first, or an empty remaining time after the close would prove
    // nothing.
    start_timer(app->timer, 60'000, 60'000, true, app->now());
    perform_action(*app, action(UiActionKind::TimerControl, kTimerCommandClose));
    EXPECT_FALSE(app->timer.remaining);
    auto timer = device->receive_kind(MessageKind::TimerCommand);
    ASSERT_TRUE(timer);
    EXPECT_EQ(timer->payload, (Bytes{1}));
}

// Work meant for another thread is collected in spawned and runs only when a test calls it. The
// first snapshot is never run here, so it stays unfinished and the second request must add
// nothing.
TEST_F(Actions, OnlyOneSnapshotAtATime) {
    perform_action(*app, action(UiActionKind::TakeSnapshot));
    ASSERT_EQ(spawned.size(), 1u);
    EXPECT_EQ(app->notice, "Kaydediliyor…");
    EXPECT_TRUE(app->notice_held);
    perform_action(*app, action(UiActionKind::TakeSnapshot));
    EXPECT_EQ(spawned.size(), 1u);
}

TEST_F(Actions, TheWhiteboardKeepsItsOwnInkAndClosingShowsTheNewestPicture) {
    app->tools.tool = InkTool::Pen;
    const Rect a = app->ink_area;
    ASSERT_TRUE(start_stroke(*app, kMousePointerId, a.x + 30, a.y + 30));
    ASSERT_TRUE(mouse_up(*app));
    // A copy of the live ink with a stroke in it, so that the blank whiteboard and the ink brought
    // back later can both be told from it.
    const std::vector<uint8_t> live_ink = app->ink.pixels;

    app->tools.tool = InkTool::Touch;
    perform_action(*app, action(UiActionKind::OpenWhiteboard));
    EXPECT_EQ(app->picture_mode, PictureMode::Pinned);
    EXPECT_EQ(app->tools.tool, InkTool::Pen);  // no touch tool on the whiteboard
    EXPECT_TRUE(std::all_of(app->ink.pixels.begin(), app->ink.pixels.end(), [](uint8_t b) { return b == 0; }));

    // The smallest picture with whole chroma samples: 2 by 2 pixels take four luma bytes and one
    // byte each for u and v.
    DecodedFrame newest;
    newest.width = 2;
    newest.height = 2;
    newest.y = {200, 200, 200, 200};
    newest.u = {128};
    newest.v = {128};
    // Stands for a picture that arrived while the whiteboard was open; closing must take it up and
    // leave nothing pending.
    app->pending_frame = newest;
    perform_action(*app, action(UiActionKind::CloseWhiteboard));
    EXPECT_EQ(app->picture_mode, PictureMode::Live);
    // The tool in use before the whiteboard opened comes back, although opening it had switched to
    // the pen.
    EXPECT_EQ(app->tools.tool, InkTool::Touch);
    EXPECT_EQ(app->ink.pixels, live_ink);
    EXPECT_FALSE(app->pending_frame);
}

// The first press asks for a start and the second, 5 s later, for a stop. The busy time counts
// from the second, so it ends 25 s after the first press and not 20.
TEST_F(Actions, TheDirectWifiSwitchStaysBusyUntilTwentySecondsAfterTheLastPress) {
    perform_action(*app, action(UiActionKind::ToggleDirectWifi));
    clock.advance(std::chrono::seconds(5));
    perform_action(*app, action(UiActionKind::ToggleDirectWifi));
    EXPECT_EQ(app->pairing.wifi_busy_until, app->now() + std::chrono::seconds(20));
    // Two presses bring the switch back to off, yet both commands are still queued in order, as
    // the reads below show.
    EXPECT_FALSE(app->wifi_switch.target);
    auto first = app->hotspot.commands->receive();
    ASSERT_TRUE(first);
    auto* start = std::get_if<HotspotCommand::Start>(&first->value);
    ASSERT_TRUE(start);
    // The name on the air has plain ASCII letters and hyphens, with no spaces or Turkish letters.
    EXPECT_EQ(start->ssid, "Vorlana-Sinif-7-B");
    EXPECT_EQ(start->passphrase, board.state->pairing_store.lock()->wifi_passphrase);
    auto second = app->hotspot.commands->receive();
    ASSERT_TRUE(second);
    EXPECT_TRUE(std::holds_alternative<HotspotCommand::Stop>(second->value));
}

TEST_F(Actions, DisconnectEndsTheSessionWithoutAGracePeriod) {
    perform_action(*app, action(UiActionKind::Disconnect));
    // The main thread only starts it: the session's locks may be held by a write to a device.
    ASSERT_EQ(spawned.size(), 1u);
    // Until the collected work runs the session must still be there; that shows the press itself
    // did not end it.
    EXPECT_TRUE(board.state->session.lock()->has_value());
    spawned[0]();
    EXPECT_TRUE(device->wait_closed());
    // The session goes away on another thread, so its end is polled for; the lock is let go
    // between two looks.
    ASSERT_TRUE(eventually([&] { return !board.state->session.lock()->has_value(); }));
    ASSERT_TRUE(eventually([&] { return board.status().kind == ConnectionStatus::Kind::Idle; }));
}

// xdg-open stands in as a script that writes down its argument and exits with a chosen status.
class Opener {
public:
    // The script appends its first argument without a newline, then exits with the given status,
    // so a test can choose between success and failure.
    explicit Opener(int status) {
        write_file(dir / "xdg-open",
                   "#!/bin/sh\nprintf '%s' \"$1\" >> " + (dir / "opened") + "\nexit " + std::to_string(status) + "\n");
        ::chmod((dir / "xdg-open").c_str(), 0755);
    }
    // Empty until the script has run for the first time. Several opens follow each other with
    // nothing between them, so a test compares against the joined paths.
    std::string opened() const { return std::filesystem::exists(dir / "opened") ? read_file(dir / "opened") : ""; }
    // Must stay above path, whose initialiser uses it; members are built in the order they are
    // declared.
    TempDir dir;
    // The folder is the whole PATH, so a real xdg-open cannot be found instead. The script still
    // works, as it names its shell by full path.
    ScopedEnv path{"PATH", dir.path().c_str()};
};

TEST(OpenPath, ThePathIsOneArgumentAndAFailureIsLoggedWithItsCode) {
    LogCapture logs;
    Opener opener(3);
    // Spaces, a semicolon, both kinds of command substitution and quotes: a shell given this text
    // would split it or run parts of it, and the recorded argument would differ.
    const std::string path = "/tmp/a b; $(touch x) `id` 'q'.pdf";
    platform::open_path(path);
    // The exit code is known only after the script has ended, so once this line is logged the
    // argument has been written down.
    ASSERT_TRUE(logs.wait_for("Açılamadı: " + path + " (kod 3)"));
    EXPECT_EQ(opener.opened(), path);
}

// A press that moves 12 px still counts as a tap and opens the row, while one that moves 30 px
// scrolls and opens nothing.
TEST_F(Actions, TheFilesListOpensACompleteFileOnATapAndScrollsOnADrag) {
    LogCapture logs;
    Opener opener(0);
    const std::filesystem::path done = board.dir / "ödev.pdf";
    // A real sample document, because the content is judged again before a file is opened.
    write_file(done, SampleFiles::get().documents().front().content);
    {
        // The block gives the lock back before the presses below, which need the same list.
        auto files = board.state->incoming_files.lock();
        files->rows = {FileRow{"ödev.pdf", done, 10, 10, 1, true},
                       FileRow{"yarım.pdf", board.dir / "y", 10, 2, 2, false}};
    }
    // Ids 1 and 2 in rows 50 px high from y = 100, with at most 40 px of scrolling. A press at 110
    // falls in row 0, and one at 160 in row 1, as 60 / 50 rounds down to 1.
    app->files_list = FilesListLayout{{1, 2}, Rect{100, 100, 300, 100}, 50, 40};
    // Buttons and the slider are taken away so that neither can claim a press meant for the list.
    app->regions.clear();
    app->slider.present = 0;

    pointer_down(*app, 150, 160, kMousePointerId);  // row 1: still arriving
    pointer_up(*app, 150, 160, false, kMousePointerId);
    pointer_down(*app, 150, 110, kMousePointerId);
    pointer_move(*app, 150, 122, kMousePointerId);  // 12 px: still a tap
    pointer_up(*app, 150, 122, false, kMousePointerId);
    ASSERT_TRUE(logs.wait_for("info vorlana Dosya açılıyor: " + done.string()));
    EXPECT_TRUE(window->minimized);
    ASSERT_TRUE(eventually([&] { return opener.opened() == done.string(); }));

    // Without a window no repaint replaces the list laid out here.
    app->window.reset();
    pointer_down(*app, 150, 150, kMousePointerId);
    pointer_move(*app, 150, 120, kMousePointerId);  // a drag of 30 px scrolls, up to the limit
    EXPECT_FLOAT_EQ(app->files_scroll, 30.0f);
    // 90 px up from the start of the drag, but the offset stops at the 40 px limit.
    pointer_move(*app, 150, 60, kMousePointerId);
    EXPECT_FLOAT_EQ(app->files_scroll, 40.0f);
    pointer_up(*app, 150, 60, false, kMousePointerId);
    // Still the one open from the tap: neither the unfinished file nor the release after the drag
    // added another.
    EXPECT_EQ(logs.count("Dosya açılıyor"), 1u);
}

TEST_F(Actions, PointerMessagesCarryMillisecondsSinceTheBoardStartedWrappingAt32Bits) {
    using std::chrono::milliseconds;
    using std::chrono::nanoseconds;
    // A time since the start and the 32-bit count expected for it. 1234 s and 567.890123 ms give
    // 1,234,567; the largest count is 2^32 - 1, and 7.5 ms past 2^32 ms gives 7.
    struct Step {
        nanoseconds since_start;
        uint32_t t;
    } steps[] = {
        {nanoseconds(0), 0},
        {nanoseconds(999'999), 0},  // whole milliseconds, cut not rounded
        {milliseconds(1), 1},
        {std::chrono::seconds(1234) + nanoseconds(567'890'123), 1'234'567},
        {milliseconds(4'294'967'295), 4'294'967'295u},
        {milliseconds(4'294'967'296) + milliseconds(7) + nanoseconds(500'000), 7},  // past 2^32 ms
    };
    const Instant start = clock.now();  // the fixture built the application object now
    auto [x, y] = on_picture(0.5, 0.5);
    for (const auto& step : steps) {
        SCOPED_TRACE(step.t);
        // Advances by what is missing to the step's time. The steps must stay in rising order, or
        // the clock would have to go back.
        clock.advance(start + step.since_start - clock.now());
        start_remote_touch(*app, 1, x, y);
        EXPECT_EQ(pointer().t, step.t);
        end_remote_pointer(*app, 1, x, y, false);
        // The clock stands still between press and release, so both carry the same time.
        EXPECT_EQ(pointer().t, step.t);
    }
}

// Kinds the main thread sent the device before a navigation key it sends last: its messages
// leave in the order it sends them.
std::vector<uint8_t> kinds_sent_before_a_marker(BoardApp& app, TeacherDevice& device) {
    // The home key serves as the marker, so a caller must have read any earlier navigation key, or
    // the list would end there.
    perform_action(app, UiAction{static_cast<uint8_t>(UiActionKind::PhoneNavKey), kNavHome, 0});
    std::vector<uint8_t> kinds;
    for (;;) {
        auto m = device.receive();
        if (!m) {
            // A failed read ends the loop with a test failure; otherwise it would go on reading a
            // dead connection.
            ADD_FAILURE() << m.error().text();
            return kinds;
        }
        if (m->kind == kind_byte(MessageKind::NavigationKey)) return kinds;
        kinds.push_back(m->kind);
    }
}

// True stands for Escape and false for any other key. The first Escape only leaves the whiteboard,
// and a second one on the live picture ends the mirroring.
TEST_F(Actions, EscapeClosesTheWhiteboardAndOnlyOnTheLivePictureEndsTheMirroring) {
    using window_event::KeyPressed;
    auto stop = [] { return kind_byte(MessageKind::StopMirroring); };
    perform_action(*app, action(UiActionKind::OpenWhiteboard));
    ASSERT_EQ(app->picture_mode, PictureMode::Pinned);
    app->handle_window_event(loop, KeyPressed{true});
    EXPECT_EQ(app->picture_mode, PictureMode::Live);
    EXPECT_EQ(kinds_sent_before_a_marker(*app, *device), std::vector<uint8_t>{}) << "the mirroring goes on";

    app->handle_window_event(loop, KeyPressed{false});  // any other key
    EXPECT_EQ(kinds_sent_before_a_marker(*app, *device), std::vector<uint8_t>{});
    app->handle_window_event(loop, KeyPressed{true});
    EXPECT_EQ(kinds_sent_before_a_marker(*app, *device), std::vector<uint8_t>{stop()});

    // Connected but not mirroring: there is nothing to end, so Escape sends no message.
    app->status = ConnectionStatus::connected("Ayşe");
    app->handle_window_event(loop, KeyPressed{true});
    EXPECT_EQ(kinds_sent_before_a_marker(*app, *device), std::vector<uint8_t>{});
}

// The buttons of the mirroring screen pressed where the screen painted them.
TEST_F(Actions, TheToolbarAndPanelButtonsDoWhatTheySay) {
    // The toggle folds the toolbar away and out again.
    ASSERT_TRUE(app->tools.toolbar_open);
    auto toggle = region(UiActionKind::ToggleToolbar);
    ASSERT_TRUE(toggle);
    press(toggle->rect);
    EXPECT_FALSE(app->tools.toolbar_open);
    EXPECT_TRUE(app->toolbar.start.has_value());
    // The same rectangle works again because the toggle can still be pressed there with the
    // toolbar folded.
    press(toggle->rect);
    EXPECT_TRUE(app->tools.toolbar_open);
    // Ends the slide at fully open, so the paint that follows puts the buttons at their final
    // places.
    app->toolbar.rest_at(1.0f);
    app->paint();

    // The files button slides the panel in, and out again.
    auto files = region(UiActionKind::ToggleFilesPanel);
    ASSERT_TRUE(files);
    press(files->rect);
    EXPECT_TRUE(app->files_panel.target);
    EXPECT_TRUE(app->files_panel.start.has_value());
    // Pressed where the button stood before the panel began to slide in; that place still answers.
    press(files->rect);
    EXPECT_FALSE(app->files_panel.target);

    // On the whiteboard, the pinned picture's close button hides it; only there.
    auto whiteboard = region(UiActionKind::OpenWhiteboard);
    ASSERT_TRUE(whiteboard);
    press(whiteboard->rect);
    ASSERT_EQ(app->picture_mode, PictureMode::Pinned);
    auto hide = region(UiActionKind::HidePicture);
    ASSERT_TRUE(hide);
    press(hide->rect);
    EXPECT_EQ(app->picture_mode, PictureMode::Hidden);
    // With the picture hidden its close button goes too, and the picture's width becomes 0.
    EXPECT_FALSE(region(UiActionKind::HidePicture));
    EXPECT_EQ(app->picture_rect.width, 0.0f);
    perform_action(*app, action(UiActionKind::CloseWhiteboard));
    // Performed directly, since the live picture offers no such button; the action itself must
    // refuse and leave the mode at Live.
    perform_action(*app, action(UiActionKind::HidePicture));
    EXPECT_EQ(app->picture_mode, PictureMode::Live);
}

TEST_F(Actions, KlasoruAcOpensTheSessionsFolderMadeFirstAndStepsAside) {
    Opener opener(0);
    // Neither of the two lower folders is created by the test, so finding them later shows that
    // the press made them.
    const std::filesystem::path folder = std::filesystem::path(board.dir.path()) / "Gelen" / "oturum";
    board.state->incoming_files.lock()->folder = folder;
    // Puts the panel fully out without its slide, so that the paint produces the folder button to
    // press.
    app->files_panel.rest_at(1.0f);
    app->files_panel.target = true;
    app->paint();
    auto open = region(UiActionKind::OpenFilesFolder);
    ASSERT_TRUE(open);
    press(open->rect);
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    EXPECT_TRUE(window->minimized);
    EXPECT_TRUE(eventually([&] { return opener.opened() == folder.string(); })) << opener.opened();
}

// A teacher's computer waiting with a short code, turned away from the board.
class ShortCodeDialog : public BoardAppFixture {};

TEST_F(ShortCodeDialog, RejectingEndsTheWaitingConnectionAndTheDialog) {
    auto computer = board.connect();
    ASSERT_TRUE(computer.request_short_code("Öğretmen PC").ok());
    // The request arrives over the connection and is handled on another thread, so it is waited
    // for before the application is told.
    ASSERT_TRUE(eventually([&] { return board.short_code().has_value(); }));
    // Delivered by hand, as no event loop runs here; it makes the application take its own copy of
    // the request, which the dialog is painted from.
    app->handle_user_event(loop, UserEvent::of(UserEventKind::ShortCodeChanged));
    app->paint();  // as the loop does at the end of the turn
    ASSERT_TRUE(app->pairing.short_code);
    EXPECT_TRUE(window->focused);
    auto reject = region(UiActionKind::RejectShortCode);
    ASSERT_TRUE(reject);
    press(reject->rect);
    EXPECT_TRUE(board.logs.contains("info vorlana Kısa kodla eşleştirme tahtadan reddedildi: Öğretmen PC"))
        << board.logs.text();
    // The request lives in two places, the board's shared state and the application's copy, and a
    // rejection must clear both.
    EXPECT_FALSE(board.short_code().has_value());
    EXPECT_FALSE(app->pairing.short_code.has_value());
    EXPECT_FALSE(region(UiActionKind::RejectShortCode)) << "the dialog is gone";
    EXPECT_TRUE(computer.wait_closed());

    // Without a request it still clears the board's own copy.
    app->pairing.short_code = ShortCodeRequest{"Eski", app->now() + std::chrono::seconds(60), 1, nullptr, {}};
    perform_action(*app, action(UiActionKind::RejectShortCode));
    EXPECT_FALSE(app->pairing.short_code.has_value());
    // Clearing the leftover copy turned nobody away, so the log still holds only the first
    // rejection.
    EXPECT_EQ(board.logs.count("reddedildi"), 1u);
}

// Files go through the real receiving steps first, so the rows and paths are those the board
// itself made.
TEST_F(Actions, ReceivedDocumentsOpenAndAFileThatIsNowAProgramDoesNot) {
    LogCapture logs;
    Opener opener(0);
    TempDir folder;
    std::vector<std::filesystem::path> paths;
    {
        auto files = board.state->incoming_files.lock();
        files->folder = std::filesystem::path(folder / "oturum");
        uint32_t id = 1;
        for (const SampleFile& doc : SampleFiles::get().documents()) {
            const auto* data = reinterpret_cast<const uint8_t*>(doc.content.data());
            // Offer, data and finish must come in this order under one id. Ids count up from 1,
            // which lets the list below be filled without asking the rows.
            ASSERT_TRUE(offer_incoming_file(*files, id, doc.content.size(), doc.name)) << doc.kind;
            ASSERT_TRUE(append_incoming_data(*files, id, std::span(data, doc.content.size()))) << doc.kind;
            ASSERT_TRUE(finish_incoming_file(*files, id)) << doc.kind;
            // Read back from the row and not built from the sent name, since the row holds the
            // path that is opened.
            paths.push_back(files->rows.back().path);
            ++id;
        }
    }
    // Rows top-down in arrival order, 50 px each.
    FilesListLayout list{{}, Rect{100, 100, 300, 400}, 50, 0};
    for (uint32_t id = 1; id <= paths.size(); ++id) list.ids.push_back(id);
    // Lays the list out again for every tap, because the window is still there and a repaint after
    // a tap may replace list and regions. The press lands mid-row: y is 125 for row 0 and 175 for
    // row 1.
    auto tap_row = [&](size_t row) {
        app->files_list = list;
        app->regions.clear();
        app->slider.present = 0;
        const double y = 100 + 50.0 * static_cast<double>(row) + 25;
        pointer_down(*app, 150, y, kMousePointerId);
        pointer_up(*app, 150, y, false, kMousePointerId);
    };

    std::string opened;
    for (size_t row = 0; row < paths.size(); ++row) {
        // Cleared before each tap, or the window put away by the previous row would pass for the
        // result of this one.
        window->minimized = false;
        tap_row(row);
        opened += paths[row].string();
        // Each open is waited for before the next tap; scripts running side by side could write
        // their paths in another order.
        ASSERT_TRUE(eventually([&] { return opener.opened() == opened; })) << paths[row];
        EXPECT_TRUE(window->minimized);
    }

    // The file on disk changed after it was listed: it is judged again and stays shut.
    write_file(paths[0], SampleFiles::get().programs().front().content);
    window->minimized = false;
    tap_row(0);
    // Checked without waiting: the refusal is decided and logged during the tap itself.
    EXPECT_TRUE(logs.contains("warning vorlana Dosya açılmadı, bir program olabilir: " + paths[0].string()));
    EXPECT_FALSE(window->minimized);
    tap_row(1);  // the next open shows that nothing else was started meanwhile
    opened += paths[1].string();
    ASSERT_TRUE(eventually([&] { return opener.opened() == opened; }));
}

}  // namespace
}  // namespace vorlana::test
