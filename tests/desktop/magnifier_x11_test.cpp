// The magnifier's X11 layer on an X server of each test's own: the windows, their stacking, real
// pointer input through XTest drawing ink that is read back from the window and the screen, the
// magnifier's own enlarged view of the desktop, the wheel, and the zoom transform that Xvfb
// cannot apply.

#include <gtest/gtest.h>
#include <xcb/shape.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "desktop/magnifier_core.hpp"
#include "platform/x11_magnifier.hpp"
#include "support/log_capture.hpp"
#include "support/private_xvfb.hpp"

namespace vorlana {
namespace {

using namespace std::chrono_literals;

// Tests the magnifier from both ends of a private X server. Client is a second connection that
// makes windows, injects input and reads back what the server holds. Magnifier runs the overlay
// loop on its own thread: events go to MagnifierCore, whose drawing and window calls come back
// through the surface methods to the overlay. Test commands reach that thread through a locked
// queue and a wake, and a locked snapshot of the core comes back. Client and overlay requests have
// no common order, so tests wait for core state with wait() and for server state with
// eventually().
template <class T>
struct Freed {
    // xcb hands out replies from malloc, so they must go back through free and not delete.
    void operator()(T* p) const { std::free(p); }
};
template <class T>
using Reply = std::unique_ptr<T, Freed<T>>;

// The test's own client of the private server.
class Client {
public:
    // xcb_connect returns a connection object even when it fails, so the error query, not a null
    // check, detects a missing server. The root is that of the first screen.
    explicit Client(const std::string& display) : c_(xcb_connect(display.c_str(), nullptr)) {
        if (xcb_connection_has_error(c_)) throw std::runtime_error("no X connection");
        root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
    }
    ~Client() { xcb_disconnect(c_); }
    xcb_connection_t* c() const { return c_; }
    xcb_window_t root() const { return root_; }

    // The flush sends the requests but does not wait for the server; a caller that needs the
    // window in place before another connection looks must call sync().
    xcb_window_t make_window(bool override_redirect) {
        const xcb_window_t w = xcb_generate_id(c_);
        const uint32_t v[] = {override_redirect ? 1u : 0u};
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, w, root_, 10, 10, 200, 200, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          XCB_COPY_FROM_PARENT, XCB_CW_OVERRIDE_REDIRECT, v);
        xcb_map_window(c_, w);
        xcb_flush(c_);
        return w;
    }
    // The server lists children from bottom to top, so back() is the uppermost window. The list is
    // copied because it lives inside the reply, which is freed on return.
    std::vector<xcb_window_t> stacking() {
        Reply<xcb_query_tree_reply_t> r(xcb_query_tree_reply(c_, xcb_query_tree(c_, root_), nullptr));
        const xcb_window_t* w = xcb_query_tree_children(r.get());
        return {w, w + xcb_query_tree_children_length(r.get())};
    }
    // The reply is null if the window does not exist, and viewable() reads it unchecked, so pass a
    // living window.
    Reply<xcb_get_window_attributes_reply_t> attributes(xcb_window_t w) {
        return Reply<xcb_get_window_attributes_reply_t>(
            xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, w), nullptr));
    }
    bool viewable(xcb_window_t w) { return attributes(w)->map_state == XCB_MAP_STATE_VIEWABLE; }
    // Returns the raw bytes with their length, so embedded NULs survive, as WM_CLASS needs. The
    // limit of 1024 counts 4-byte units, hence 4096 bytes.
    std::string property(xcb_window_t w, const char* name) {
        Reply<xcb_intern_atom_reply_t> a(
            xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, static_cast<uint16_t>(strlen(name)), name), nullptr));
        Reply<xcb_get_property_reply_t> p(xcb_get_property_reply(
            c_, xcb_get_property(c_, 0, w, a->atom, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024), nullptr));
        // A property that is not set has type None. It reads as an empty string, the same as one
        // set to no bytes.
        if (!p || p->type == XCB_ATOM_NONE) return {};
        return {static_cast<const char*>(xcb_get_property_value(p.get())),
                static_cast<size_t>(xcb_get_property_value_length(p.get()))};
    }
    // B, G, R, A of one pixel of a 32-bit window.
    std::array<uint8_t, 4> pixel(xcb_window_t w, int16_t x, int16_t y) {
        Reply<xcb_get_image_reply_t> img(
            xcb_get_image_reply(c_, xcb_get_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, w, x, y, 1, 1, ~0u), nullptr));
        // The server refuses the image of a window that is not viewable. The zeros returned then
        // match no colour the tests expect, so a polling caller simply tries again.
        if (!img || xcb_get_image_data_length(img.get()) < 4) return {};
        const uint8_t* d = xcb_get_image_data(img.get());
        return {d[0], d[1], d[2], d[3]};
    }
    // An empty result means an empty region: nothing shown, or no input taken, by kind. A window
    // never shaped reports one rectangle of its full size. Coordinates are relative to the window,
    // which for the ink window at (0, 0) equals the screen.
    std::vector<xcb_rectangle_t> shape(xcb_window_t w, xcb_shape_kind_t kind) {
        Reply<xcb_shape_get_rectangles_reply_t> r(
            xcb_shape_get_rectangles_reply(c_, xcb_shape_get_rectangles(c_, w, kind), nullptr));
        const xcb_rectangle_t* p = xcb_shape_get_rectangles_rectangles(r.get());
        return {p, p + xcb_shape_get_rectangles_rectangles_length(r.get())};
    }
    // Only motion names a window, the root its coordinates refer to. Detail is the button number
    // for buttons; for motion, 0 means an absolute position.
    void fake(uint8_t type, uint8_t detail, int16_t x = 0, int16_t y = 0) {
        xcb_test_fake_input(c_, type, detail, XCB_CURRENT_TIME, type == XCB_MOTION_NOTIFY ? root_ : XCB_NONE, x, y,
                            XCB_NONE);
        xcb_flush(c_);
    }
    void move(int16_t x, int16_t y) { fake(XCB_MOTION_NOTIFY, 0, x, y); }
    void click(uint8_t button) {
        fake(XCB_BUTTON_PRESS, button);
        fake(XCB_BUTTON_RELEASE, button);
    }
    // A round trip: the answer comes after the server has handled what this connection sent
    // before. It says nothing about requests of the overlay's connection.
    void sync() { Reply<xcb_get_input_focus_reply_t>(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }

    // The screen as shown: B, G, R, x of every pixel.
    std::vector<uint8_t> screenshot() {
        Reply<xcb_get_image_reply_t> img(xcb_get_image_reply(
            c_, xcb_get_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, root_, 0, 0, 1920, 1080, ~0u), nullptr));
        if (!img) return {};
        const uint8_t* d = xcb_get_image_data(img.get());
        return {d, d + xcb_get_image_data_length(img.get())};
    }
    // Writes B, G, R, x pixels into a 24-bit drawable.
    void put(xcb_drawable_t d, xcb_gcontext_t gc, int16_t x, int16_t y, uint16_t w, uint16_t h,
             const std::vector<uint8_t>& px) {
        const size_t row = size_t{4} * w;
        const uint16_t band = static_cast<uint16_t>(std::max<size_t>(1, 200000 / row));
        for (uint16_t top = 0; top < h; top += band) {
            const uint16_t n = std::min<uint16_t>(band, static_cast<uint16_t>(h - top));
            xcb_put_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, d, gc, w, n, x, static_cast<int16_t>(y + top), 0, 24,
                          static_cast<uint32_t>(row * n), px.data() + row * top);
        }
    }
    // The next event of this connection within the deadline, or none.
    Reply<xcb_generic_event_t> event(std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        do {
            if (xcb_generic_event_t* e = xcb_poll_for_event(c_)) return Reply<xcb_generic_event_t>(e);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        } while (std::chrono::steady_clock::now() < deadline);
        return nullptr;
    }

private:
    xcb_connection_t* c_;
    xcb_window_t root_;
};

// Right and bottom edges are exclusive: a rectangle at x 5 with width 10 covers 5 to 14.
bool contains(const std::vector<xcb_rectangle_t>& rects, int x, int y) {
    for (const auto& r : rects) {
        if (x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height) return true;
    }
    return false;
}

// Polls a condition on the X server (which has no way to tell us) until it holds or 20 s pass.
bool eventually(const std::function<bool()>& f) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
        if (f()) return true;
        std::this_thread::sleep_for(10ms);
    }
    // One last look, so that a condition that came true during the final sleep still counts.
    return f();
}

// The overlay's loop on a thread of its own driving the real logic, as the magnifier thread
// does; what the logic holds is published after every event for the test to wait on.
class Magnifier : public MagnifierOverlayEvents, public MagnifierSurface {
public:
    struct Seen {
        MagnifierView current, target;
        bool shown = false;
        size_t undo = 0;
        bool pen_on = true;
    };

    // pretend_transform: the logic is told that its transforms are shown, as on a server with
    // CRTC transforms, so the window shows only the ink (Xvfb itself cannot zoom).
    explicit Magnifier(const std::string& display, bool pretend_transform = false)
        : pretend_transform_(pretend_transform) {
        auto o = X11MagnifierOverlay::open(display);
        if (!o) throw std::runtime_error(o.error().chain());
        overlay = std::move(*o);
        core = std::make_unique<MagnifierCore>(
            overlay->width(), overlay->height(), *this, [] { return std::chrono::steady_clock::now(); }, nullptr);
        core->refresh();
        loop = std::thread([this] { ran = overlay->run(*this); });
    }
    ~Magnifier() override {
        overlay->stop();
        loop.join();
    }

    // May be called from the test thread: the command is only queued here, and the core handles it
    // on the loop thread.
    void command(const MagnifierCommand& c) {
        {
            std::lock_guard<std::mutex> g(mutex);
            queue.push_back(c);
        }
        overlay->wake();
    }
    // Returns at once if the snapshot already fits, and false after 20 s. A state overwritten
    // before this thread wakes is missed, so wait for lasting states. The predicate runs under the
    // mutex and must not call command(), which locks it too.
    bool wait(const std::function<bool(const Seen&)>& pred) {
        std::unique_lock<std::mutex> g(mutex);
        return cv.wait_for(g, 20s, [&] { return pred(seen); });
    }

    std::unique_ptr<X11MagnifierOverlay> overlay;

private:
    void publish() {
        {
            std::lock_guard<std::mutex> g(mutex);
            seen = {core->current(), core->target(), core->shown(), core->undo_count(), core->pen_on()};
        }
        cv.notify_all();
    }
    void overlay_pointer_down(uint32_t id, float x, float y) override {
        core->pointer_down(id, x, y);
        publish();
    }
    void overlay_pointer_move(uint32_t id, float x, float y) override {
        core->pointer_move(id, x, y);
        publish();
    }
    void overlay_pointer_up(uint32_t id, bool has, float x, float y) override {
        core->pointer_up(id, has ? std::optional<PointF>(PointF{x, y}) : std::nullopt);
        publish();
    }
    void overlay_wheel(float steps, float x, float y) override {
        core->wheel_zoom(steps, x, y);
        publish();
    }
    void overlay_tick() override {
        core->tick();
        publish();
    }
    void overlay_wake() override {
        std::deque<MagnifierCommand> take;
        {
            std::lock_guard<std::mutex> g(mutex);
            take.swap(queue);
        }
        for (const auto& c : take) core->handle_command(c);
        publish();
    }
    void show() override { overlay->show(); }
    void hide() override { overlay->hide(); }
    void raise() override { overlay->raise(); }
    bool set_transform(float z, int32_t x, int32_t y) override {
        return overlay->set_transform(z, x, y) || pretend_transform_;
    }
    bool capture(std::vector<uint8_t>& bgra) override { return overlay->capture(bgra); }
    bool live_capture() const override { return overlay->live_capture(); }
    void present(std::span<const uint8_t> bgra, uint32_t, DirtyRect r, bool opaque) override {
        overlay->present(bgra, r.x, r.y, r.width, r.height, opaque);
    }

    bool pretend_transform_;
    std::unique_ptr<MagnifierCore> core;
    std::thread loop;
    Result<void> ran;
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<MagnifierCommand> queue;
    Seen seen;
};

// Demands shown as well, since equal views alone could also describe a hidden magnifier.
bool settled(const Magnifier::Seen& s) {
    return s.shown && s.current == s.target;
}

TEST(MagnifierX11, WindowsAttributesStackingAndFocus) {
    test::PrivateXvfb server;
    Client x(server.display());
    const xcb_window_t other = x.make_window(false);
    xcb_set_input_focus(x.c(), XCB_INPUT_FOCUS_POINTER_ROOT, other, XCB_CURRENT_TIME);
    x.sync();

    Magnifier m(server.display());
    const xcb_window_t ink = m.overlay->ink_window();
    const xcb_window_t input = m.overlay->input_window();
    EXPECT_EQ(m.overlay->width(), 1920u);
    EXPECT_EQ(m.overlay->height(), 1080u);
    EXPECT_FALSE(m.overlay->composited()) << "Xvfb runs no compositing manager";
    EXPECT_FALSE(x.viewable(ink)) << "created hidden";

    m.command(MagnifierCommand::zoom_by(2, 0.5f, 0.5f));
    ASSERT_TRUE(eventually([&] { return x.viewable(ink) && x.viewable(input); }));

    auto ink_attr = x.attributes(ink);
    EXPECT_TRUE(ink_attr->override_redirect);
    EXPECT_EQ(ink_attr->_class, XCB_WINDOW_CLASS_INPUT_OUTPUT);
    Reply<xcb_get_geometry_reply_t> geo(xcb_get_geometry_reply(x.c(), xcb_get_geometry(x.c(), ink), nullptr));
    EXPECT_EQ(geo->depth, 32);
    EXPECT_EQ(geo->x, 0);
    EXPECT_EQ(geo->y, 0);
    EXPECT_EQ(geo->width, 1920);
    EXPECT_EQ(geo->height, 1080);
    auto input_attr = x.attributes(input);
    EXPECT_TRUE(input_attr->override_redirect);
    EXPECT_EQ(input_attr->_class, XCB_WINDOW_CLASS_INPUT_ONLY);
    EXPECT_EQ(x.property(ink, "WM_CLASS"), std::string("LumitraBuyutec\0LumitraBuyutec\0", 30));
    EXPECT_EQ(x.property(ink, "_NET_WM_NAME"), "Lumitra büyüteç");
    EXPECT_EQ(x.property(ink, "WM_NAME"), "Lumitra b\xfcy\xfcte\xe7");

    // Xvfb has no transform: the window's own view covers the screen; the ink window never
    // takes input, the input window above it does.
    EXPECT_TRUE(eventually([&] {
        const auto b = x.shape(ink, XCB_SHAPE_SK_BOUNDING);
        return b.size() == 1 && b[0].width == 1920 && b[0].height == 1080;
    }));
    EXPECT_TRUE(x.shape(ink, XCB_SHAPE_SK_INPUT).empty());

    // On top, input window uppermost; a window put above is overtaken again within the raise
    // interval; the keyboard focus never moves.
    auto top_two = [&] {
        auto s = x.stacking();
        return s.size() >= 2 && s[s.size() - 1] == input && s[s.size() - 2] == ink;
    };
    EXPECT_TRUE(eventually(top_two));
    const xcb_window_t intruder = x.make_window(true);
    x.sync();
    EXPECT_TRUE(eventually([&] { return top_two() && x.stacking().back() != intruder; }));
    Reply<xcb_get_input_focus_reply_t> focus(xcb_get_input_focus_reply(x.c(), xcb_get_input_focus(x.c()), nullptr));
    EXPECT_EQ(focus->focus, other);
}

// Under a transform the window shows the ink alone, cut to its shape where no compositor blends it.
TEST(MagnifierX11, MouseStrokeDrawsInkThatTheWindowShows) {
    test::PrivateXvfb server;
    Client x(server.display());
    Magnifier m(server.display(), true);
    const xcb_window_t ink = m.overlay->ink_window();
    m.command(MagnifierCommand::zoom_by(2, 0.5f, 0.5f));  // screen (100, 100) is desktop (530, 320)
    ASSERT_TRUE(m.wait(settled));

    x.move(100, 100);
    x.fake(XCB_BUTTON_PRESS, 1);
    x.move(300, 100);  // desktop (630, 320)
    x.move(300, 200);  // desktop (630, 370)
    x.fake(XCB_BUTTON_RELEASE, 1);
    ASSERT_TRUE(m.wait([](const auto& s) { return s.undo == 1; })) << "one stroke, one undo step";

    // The segments reach the window at the ticks after they were drawn.
    const std::array<uint8_t, 4> red{38, 38, 220, 255};  // B, G, R, A of the first pen colour
    for (auto [px, py] : {std::pair<int16_t, int16_t>{529, 319}, {580, 319}, {629, 345}}) {
        EXPECT_TRUE(eventually([&] { return x.pixel(ink, px, py) == red; })) << px << ", " << py;
        EXPECT_TRUE(eventually([&] { return contains(x.shape(ink, XCB_SHAPE_SK_BOUNDING), px, py); }))
            << px << ", " << py;
    }
    auto shape = x.shape(ink, XCB_SHAPE_SK_BOUNDING);
    EXPECT_FALSE(contains(shape, 580, 330)) << "the desktop shows through beside the ink";
    EXPECT_FALSE(contains(shape, 100, 100));

    // A move without a pressed button draws nothing.
    x.move(900, 900);
    x.move(1000, 900);
    m.command(MagnifierCommand::undo());
    EXPECT_TRUE(m.wait([](const auto& s) { return s.undo == 0; }));
    EXPECT_TRUE(eventually([&] { return x.shape(ink, XCB_SHAPE_SK_BOUNDING).empty(); }))
        << "undo takes the stroke away, and nothing else was drawn";
}

// A full-screen window of the desktop with a picture in which every pixel differs, repainted by
// the server from its background pixmap; it reports the presses that reach it.
struct PatternWindow {
    static std::array<uint8_t, 3> colour(uint32_t x, uint32_t y) {  // B, G, R
        return {static_cast<uint8_t>(((x >> 8) | ((y >> 8) << 3)) * 6), static_cast<uint8_t>(y),
                static_cast<uint8_t>(x)};
    }
    PatternWindow(Client& x) : x_(x) {
        xcb_connection_t* c = x.c();
        pixmap = xcb_generate_id(c);
        xcb_create_pixmap(c, 24, pixmap, x.root(), 1920, 1080);
        gc = xcb_generate_id(c);
        xcb_create_gc(c, gc, pixmap, 0, nullptr);
        std::vector<uint8_t> px(size_t{4} * 1920 * 1080);
        for (uint32_t y = 0; y < 1080; ++y) {
            for (uint32_t xx = 0; xx < 1920; ++xx) {
                const auto k = colour(xx, y);
                std::copy(k.begin(), k.end(), px.begin() + static_cast<std::ptrdiff_t>((size_t{y} * 1920 + xx) * 4));
            }
        }
        x.put(pixmap, gc, 0, 0, 1920, 1080, px);
        window = xcb_generate_id(c);
        const uint32_t values[] = {pixmap, 1, XCB_EVENT_MASK_BUTTON_PRESS};
        xcb_create_window(c, 24, window, x.root(), 0, 0, 1920, 1080, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXMAP | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK,
                          values);
        xcb_map_window(c, window);
        x.sync();
    }
    // A block of one colour, drawn by the window's owner while the magnifier shows.
    void paint_block(int16_t bx, int16_t by, uint16_t size, std::array<uint8_t, 3> bgr) {
        std::vector<uint8_t> px(size_t{4} * size * size);
        for (size_t i = 0; i < px.size(); i += 4)
            std::copy(bgr.begin(), bgr.end(), px.begin() + static_cast<std::ptrdiff_t>(i));
        x_.put(pixmap, gc, bx, by, size, size, px);
        xcb_clear_area(x_.c(), 0, window, bx, by, size, size);
        x_.sync();
    }
    // Whether a press reached the window within the limit.
    bool pressed(std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (auto e = x_.event(std::chrono::duration_cast<std::chrono::milliseconds>(
                   deadline - std::chrono::steady_clock::now()))) {
            if ((e->response_type & 0x7f) == XCB_BUTTON_PRESS) return true;
        }
        return false;
    }
    Client& x_;
    xcb_pixmap_t pixmap;
    xcb_gcontext_t gc;
    xcb_window_t window;
};

// Screen pixels that differ from what `want(x, y)` says by more than 2 in any channel.
size_t mismatches(const std::vector<uint8_t>& shot,
                  const std::function<std::array<uint8_t, 3>(uint32_t, uint32_t)>& want) {
    if (shot.size() < size_t{4} * 1920 * 1080) return SIZE_MAX;
    size_t bad = 0;
    for (uint32_t y = 0; y < 1080; ++y) {
        for (uint32_t x = 0; x < 1920; ++x) {
            const uint8_t* p = shot.data() + (size_t{y} * 1920 + x) * 4;
            const auto w = want(x, y);
            for (int k = 0; k < 3; ++k) {
                if (std::abs(int{p[k]} - int{w[static_cast<size_t>(k)]}) > 2) {
                    ++bad;
                    break;
                }
            }
        }
    }
    return bad;
}

std::array<uint8_t, 3> at(const std::vector<uint8_t>& shot, uint32_t x, uint32_t y) {
    const uint8_t* p = shot.data() + (size_t{y} * 1920 + x) * 4;
    return {p[0], p[1], p[2]};
}

// Xvfb has no CRTC transform: the magnifier's window shows the enlarged desktop itself.
TEST(MagnifierX11, WithoutATransformTheWindowShowsTheEnlargedDesktop) {
    test::PrivateXvfb server;
    Client x(server.display());
    PatternWindow pattern(x);
    const std::vector<uint8_t> before = x.screenshot();
    ASSERT_EQ(mismatches(before, PatternWindow::colour), 0u);
    // An edge or two of the picture may differ by a pixel; nothing more.
    constexpr size_t kTolerance = 1920 * 1080 / 1000;
    auto enlarged = [&](float ox, float oy) {
        return [&before, ox, oy](uint32_t sx, uint32_t sy) {
            return at(before, static_cast<uint32_t>(ox) + sx / 2, static_cast<uint32_t>(oy) + sy / 2);
        };
    };

    Magnifier m(server.display());
    m.command(MagnifierCommand::zoom_by(2, 0.5f, 0.5f));
    ASSERT_TRUE(m.wait(settled));
    EXPECT_TRUE(eventually([&] { return mismatches(x.screenshot(), enlarged(480, 270)) <= kTolerance; }))
        << mismatches(x.screenshot(), enlarged(480, 270));

    m.command(MagnifierCommand::pan_by(0.1f, 0));  // 96 desktop pixels at zoom 2
    ASSERT_TRUE(m.wait([](const auto& s) { return settled(s) && s.target.offset_x == 576; }));
    EXPECT_TRUE(eventually([&] { return mismatches(x.screenshot(), enlarged(576, 270)) <= kTolerance; }))
        << mismatches(x.screenshot(), enlarged(576, 270));

    // What the desktop's window draws meanwhile is shown too (taken again through Composite).
    pattern.paint_block(900, 500, 40, {0, 200, 0});  // desktop (900, 500) is screen (648, 460)
    EXPECT_TRUE(eventually([&] { return at(x.screenshot(), 668, 480) == (std::array<uint8_t, 3>{0, 200, 0}); }));
    EXPECT_EQ(at(x.screenshot(), 600, 480), at(before, 576 + 300, 270 + 240)) << "beside the block: as before";

    // The pen lands under the pointer, and the desktop's window gets none of it.
    const std::array<uint8_t, 3> red{38, 38, 220};
    x.move(600, 400);
    x.fake(XCB_BUTTON_PRESS, 1);
    x.move(950, 550);
    x.move(1300, 700);
    x.fake(XCB_BUTTON_RELEASE, 1);
    ASSERT_TRUE(m.wait([](const auto& s) { return s.undo == 1; }));
    for (auto [px, py] : {std::pair<uint32_t, uint32_t>{600, 400}, {775, 475}, {950, 550}, {1300, 700}}) {
        EXPECT_TRUE(eventually([&] { return at(x.screenshot(), px, py) == red; })) << px << ", " << py;
    }
    EXPECT_EQ(at(x.screenshot(), 600, 700), at(before, 576 + 300, 270 + 350)) << "off the stroke: the desktop";
    EXPECT_FALSE(pattern.pressed(std::chrono::milliseconds(200)));

    m.command(MagnifierCommand::undo());
    ASSERT_TRUE(m.wait([](const auto& s) { return s.undo == 0; }));  // before the next press arrives
    EXPECT_TRUE(eventually([&] { return at(x.screenshot(), 950, 550) == at(before, 576 + 475, 270 + 275); }));
    x.move(600, 400);
    x.fake(XCB_BUTTON_PRESS, 1);
    x.move(900, 400);
    x.fake(XCB_BUTTON_RELEASE, 1);
    ASSERT_TRUE(m.wait([](const auto& s) { return s.undo == 1; }));
    EXPECT_TRUE(eventually([&] { return at(x.screenshot(), 750, 400) == red; }));
    m.command(MagnifierCommand::clear());
    EXPECT_TRUE(eventually([&] { return at(x.screenshot(), 750, 400) == at(before, 576 + 375, 270 + 200); }));

    // With the pen off a drag pans: the desktop point under the pointer moves with it.
    m.command(MagnifierCommand::set_pen(false));
    ASSERT_TRUE(m.wait([](const auto& s) { return !s.pen_on; }));
    x.move(800, 500);
    x.fake(XCB_BUTTON_PRESS, 1);
    x.move(850, 500);
    x.move(900, 500);
    x.fake(XCB_BUTTON_RELEASE, 1);
    ASSERT_TRUE(m.wait([](const auto& s) { return settled(s) && s.target.offset_x == 526; }));
    EXPECT_TRUE(eventually([&] { return mismatches(x.screenshot(), enlarged(526, 270)) <= kTolerance + 80 * 80; }))
        << mismatches(x.screenshot(), enlarged(526, 270)) << " (the green block shows too)";
    m.command(MagnifierCommand::set_pen(true));

    // Reset: the plain desktop again, and its window takes the pointer.
    m.command(MagnifierCommand::reset());
    ASSERT_TRUE(m.wait([](const auto& s) { return !s.shown; }));
    EXPECT_TRUE(
        eventually([&] { return !x.viewable(m.overlay->ink_window()) && !x.viewable(m.overlay->input_window()); }));
    auto now_shown = [](uint32_t sx, uint32_t sy) {
        return (sx >= 900 && sx < 940 && sy >= 500 && sy < 540) ? std::array<uint8_t, 3>{0, 200, 0}
                                                                : PatternWindow::colour(sx, sy);
    };
    EXPECT_TRUE(eventually([&] { return mismatches(x.screenshot(), now_shown) == 0; }));
    x.click(1);
    EXPECT_TRUE(pattern.pressed(std::chrono::seconds(20)));
}

TEST(MagnifierX11, UnderACompositingManagerTheWindowIsNotCutToTheInk) {
    test::PrivateXvfb server;
    Client x(server.display());
    const xcb_window_t manager = x.make_window(false);
    const char name[] = "_NET_WM_CM_S0";
    Reply<xcb_intern_atom_reply_t> cm(
        xcb_intern_atom_reply(x.c(), xcb_intern_atom(x.c(), 0, sizeof name - 1, name), nullptr));
    xcb_set_selection_owner(x.c(), manager, cm->atom, XCB_CURRENT_TIME);
    x.sync();

    Magnifier m(server.display(), true);
    const xcb_window_t ink = m.overlay->ink_window();
    m.command(MagnifierCommand::zoom_by(2, 0.5f, 0.5f));
    ASSERT_TRUE(eventually([&] { return x.viewable(ink); }));
    ASSERT_TRUE(m.wait(settled));
    const auto bounding = x.shape(ink, XCB_SHAPE_SK_BOUNDING);
    ASSERT_EQ(bounding.size(), 1u) << "blended by the compositor: the whole window shows";
    EXPECT_EQ(bounding[0].width, 1920);
    EXPECT_EQ(bounding[0].height, 1080);
    EXPECT_TRUE(x.shape(ink, XCB_SHAPE_SK_INPUT).empty());
    EXPECT_TRUE(eventually([&] {
        return x.pixel(ink, 700, 700) == std::array<uint8_t, 4>{0, 0, 0, 1};
    })) << "under the transform: alpha 1 where nothing is drawn";
}

TEST(MagnifierX11, WheelZoomsAndANotchBelowOneCloses) {
    test::PrivateXvfb server;
    Client x(server.display());
    Magnifier m(server.display());
    m.command(MagnifierCommand::zoom_by(1.1f, 0.5f, 0.5f));
    ASSERT_TRUE(m.wait(settled));
    // Button 4 is a wheel notch up and 5 a notch down, each a factor of 1.25: 1.1 * 1.25 = 1.375,
    // then two notches down give 1.1 and 0.88.
    x.move(960, 540);
    x.click(4);
    // Looks at the target, which does not depend on how far the current view has moved.
    EXPECT_TRUE(m.wait([](const auto& s) { return std::abs(s.target.zoom - 1.375f) < 1e-4f; }));
    x.click(5);
    x.click(5);  // 1.375 / 1.5625 is below 1: clamped, and the magnifier closes
    EXPECT_TRUE(m.wait([](const auto& s) { return !s.shown; }));
    EXPECT_TRUE(eventually([&] { return !x.viewable(m.overlay->ink_window()); }));
}

TEST(MagnifierX11, TransformTheServerRefusesIsReportedAndLoggedOnce) {
    test::PrivateXvfb server;
    Client x(server.display());
    // What a run that died zoomed left behind is taken away at the next start.
    const char saved[] = "_LUMITRA_BUYUTEC_ORIGINAL";
    Reply<xcb_intern_atom_reply_t> atom(
        xcb_intern_atom_reply(x.c(), xcb_intern_atom(x.c(), 0, sizeof saved - 1, saved), nullptr));
    const std::string leftover = "63 65536 0 0 0 65536 0 0 0 65536 ";
    xcb_change_property(x.c(), XCB_PROP_MODE_REPLACE, x.root(), atom->atom, XCB_ATOM_STRING, 8,
                        static_cast<uint32_t>(leftover.size()), leftover.data());
    x.sync();

    test::LogCapture log;
    auto o = X11MagnifierOverlay::open(server.display());
    ASSERT_TRUE(o) << o.error().chain();
    EXPECT_EQ(x.property(x.root(), saved), "");

    EXPECT_FALSE((*o)->set_transform(2.0f, 480, 270));
    EXPECT_FALSE((*o)->set_transform(2.5f, 500, 300));
    EXPECT_EQ((*o)->requested_transform(), (OverlayTransform{2.5f, 500, 300}));
    EXPECT_EQ((*o)->applied_transform(), OverlayTransform{}) << "pointer positions stay as X reports them";
    EXPECT_EQ(log.count("Ekran dönüşümü bu X sunucusunda desteklenmiyor"), 1u) << log.text();
    EXPECT_EQ(x.property(x.root(), saved), "");
    EXPECT_TRUE((*o)->set_transform(1.0f, 0, 0)) << "the desktop's own view is always there";
    EXPECT_EQ((*o)->requested_transform(), OverlayTransform{});
}

TEST(MagnifierX11, PointerPositionsUnderAZoomTransformAreConvertedToScreenPixels) {
    struct Case {
        OverlayTransform t;
        OverlayPoint desktop, screen;
    } cases[] = {
        {{1, 0, 0}, {530, 320}, {530, 320}},
        {{2, 480, 270}, {530, 320}, {100, 100}},
        {{4, 720, 405}, {720, 405}, {0, 0}},
        {{4, 720, 405}, {1199.75f, 674.75f}, {1919, 1079}},
    };
    // Screen is (desktop - offset) * zoom: (530 - 480) * 2 = 100, and in the last case (1199.75 -
    // 720) * 4 = 1919, the rightmost pixel column.
    for (const auto& c : cases) {
        const OverlayPoint s = overlay_to_screen(c.desktop, c.t);
        EXPECT_FLOAT_EQ(s.x, c.screen.x);
        EXPECT_FLOAT_EQ(s.y, c.screen.y);
    }
}

}  // namespace
}  // namespace vorlana
