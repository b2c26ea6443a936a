// Presentation keys on an X server of the test's own: a small client window takes the focus
// and records the key events that reach it.
#include "desktop/presentation_keys.hpp"

// gtest before Xlib, whose macros (None, ...) clash with gtest's names.
#include <gtest/gtest.h>
// clang-format off
#include <X11/Xlib.h>
#include <X11/keysym.h>
// clang-format on
#include <poll.h>

#include <chrono>
#include <thread>
#include <utility>
#include <vector>

#include "platform/x_key_injector.hpp"
#include "support/env.hpp"
#include "support/log_capture.hpp"
#include "support/private_xvfb.hpp"

namespace vorlana {
namespace {

using namespace std::chrono_literals;

struct KeyEvent {
    bool press;
    KeySym keysym;
    bool operator==(const KeyEvent&) const = default;
};

std::ostream& operator<<(std::ostream& os, const KeyEvent& e) {
    const char* name = XKeysymToString(e.keysym);
    return os << (e.press ? "press " : "release ") << (name ? name : "?");
}

// A window of its own that has the keyboard focus.
class FocusedWindow {
public:
    explicit FocusedWindow(const std::string& display) {
        dpy_ = XOpenDisplay(display.c_str());
        if (dpy_ == nullptr) throw std::runtime_error("no display " + display);
        const int screen = DefaultScreen(dpy_);
        win_ = XCreateSimpleWindow(dpy_, RootWindow(dpy_, screen), 0, 0, 200, 100, 0, 0, 0);
        XSelectInput(dpy_, win_, KeyPressMask | KeyReleaseMask | FocusChangeMask | StructureNotifyMask);
        XMapWindow(dpy_, win_);
        wait_for(MapNotify);
        XSetInputFocus(dpy_, win_, RevertToParent, CurrentTime);
        wait_for(FocusIn);
    }
    ~FocusedWindow() { XCloseDisplay(dpy_); }

    // The next n key events, or fewer when they do not come within a generous deadline.
    std::vector<KeyEvent> keys(size_t n, std::chrono::milliseconds timeout = 20s) {
        std::vector<KeyEvent> out;
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (out.size() < n) {
            XEvent ev;
            if (!next(ev, deadline)) break;
            if (ev.type == KeyPress || ev.type == KeyRelease) {
                out.push_back({ev.type == KeyPress, XLookupKeysym(&ev.xkey, 0)});
            }
        }
        return out;
    }

private:
    bool next(XEvent& ev, std::chrono::steady_clock::time_point deadline) {
        while (XPending(dpy_) == 0) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd p{ConnectionNumber(dpy_), POLLIN, 0};
            poll(&p, 1, static_cast<int>(left.count()));
        }
        XNextEvent(dpy_, &ev);
        return true;
    }
    void wait_for(int type) {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        XEvent ev;
        while (next(ev, deadline)) {
            if (ev.type == type) return;
        }
        throw std::runtime_error("the window did not get its event");
    }

    Display* dpy_ = nullptr;
    Window win_ = 0;
};

TEST(PresentationKeys, EachCodeIsOnePressAndReleaseOfItsKeyAndOtherCodesNothing) {
    test::PrivateXvfb x;
    XKeyInjector keys(x.display());
    FocusedWindow window(x.display());
    test::LogCapture log;

    // Codes outside 1..5 sit between the real ones: a stray event of theirs would show up in
    // the sequence.
    for (uint8_t code : {0, 1, 6, 2, 3, 255, 4, 5, 7}) press_presentation_key(keys, code);

    const std::vector<KeyEvent> expected = {
        {true, XK_Next}, {false, XK_Next},  {true, XK_Prior},   {false, XK_Prior}, {true, XK_F5},
        {false, XK_F5},  {true, XK_Escape}, {false, XK_Escape}, {true, XK_b},      {false, XK_b},
    };
    EXPECT_EQ(window.keys(expected.size()), expected);
    // Nothing more arrives afterwards either.
    EXPECT_TRUE(window.keys(1, 300ms).empty());
    EXPECT_FALSE(log.contains("Tuş gönderilemedi")) << log.text();
}

TEST(PresentationKeys, PairsFromTwoThreadsAtOnceNeverInterleave) {
    test::PrivateXvfb x;
    XKeyInjector keys(x.display());
    FocusedWindow window(x.display());

    constexpr int kEach = 300;
    auto presser = [&](uint8_t code) {
        for (int i = 0; i < kEach; ++i) press_presentation_key(keys, code);
    };
    std::thread a(presser, 1);
    std::thread b(presser, 2);
    a.join();
    b.join();

    const auto got = window.keys(4 * kEach);
    ASSERT_EQ(got.size(), size_t{4 * kEach});
    int next_count = 0;
    for (size_t i = 0; i < got.size(); i += 2) {
        ASSERT_TRUE(got[i].press) << "event " << i << ": " << got[i];
        ASSERT_EQ(got[i + 1], (KeyEvent{false, got[i].keysym})) << "event " << i + 1;
        next_count += got[i].keysym == XK_Next;
    }
    EXPECT_EQ(next_count, kEach);
}

TEST(PresentationKeys, WithoutAnXServerAKeyIsLoggedAndALaterOneStillArrives) {
    test::PrivateXvfb x;
    test::LogCapture log;
    {
        XKeyInjector nowhere("/nonexistent/display:0");
        press_presentation_key(nowhere, 3);
        press_presentation_key(nowhere, 0);  // ignored codes are never logged
        press_presentation_key(nowhere, 6);
    }
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u) << log.text();
    EXPECT_EQ(lines[0], "warning vorlana::input Tuş gönderilemedi (kod 3)");

    // The connection opens at the first key that can be sent, not once for good.
    XKeyInjector later(x.display());
    press_presentation_key(later, 6);
    FocusedWindow window(x.display());
    press_presentation_key(later, 4);
    EXPECT_EQ(window.keys(2), (std::vector<KeyEvent>{{true, XK_Escape}, {false, XK_Escape}}));
}

TEST(PresentationKeys, TheDelayedKeyArrivesAfterItsPause) {
    test::PrivateXvfb x;
    FocusedWindow window(x.display());
    // The process-wide connection follows $DISPLAY; this test process uses no other.
    test::ScopedEnv display("DISPLAY", x.display().c_str());
    const auto started = std::chrono::steady_clock::now();
    std::thread t(delayed_presentation_key, 5);
    const auto got = window.keys(2);
    const auto waited = std::chrono::steady_clock::now() - started;
    t.join();
    EXPECT_EQ(got, (std::vector<KeyEvent>{{true, XK_b}, {false, XK_b}}));
    EXPECT_GE(waited, 300ms);
}

}  // namespace
}  // namespace vorlana
