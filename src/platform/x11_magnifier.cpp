/*
 * Runs a magnifier overlay over one monitor on its own xcb connection: an ink window shows a BGRA
 * picture from the caller, and an invisible input window above it takes mouse, pen and touch.
 * open() builds both, then run() waits on the X socket and an eventfd and hands input, ticks and
 * wakes to the events object. The real screen is zoomed by a RandR transform on the monitor's
 * CRTC; the original transform is noted in memory and on the root window before the first change,
 * so that the same run or the next start can put it back. wake(), stop(),
 * restore_from_other_thread() and the crash handler touch no X state: they go through atomics and
 * the eventfd, and the loop does the work.
 */
#include "platform/x11_magnifier.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <xcb/composite.h>
#include <xcb/randr.h>
#include <xcb/shape.h>
#include <xcb/xcb.h>
#include <xcb/xinput.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "common/log.hpp"

namespace vorlana {
namespace {

constexpr std::string_view kLog = "vorlana::buyutec::imp";
constexpr std::string_view kNoDisplay = "X ekranına bağlanılamadı";
constexpr std::string_view kNoArgbVisual = "32 bit ARGB görünüm yok";
constexpr std::string_view kNoXInput = "XInput 2.2 yok";
constexpr std::string_view kNoShape = "XShape yok";
constexpr std::string_view kWindowFailed = "pencere oluşturulamadı";
constexpr std::string_view kNoEventFd = "eventfd açılamadı";
constexpr std::string_view kConnectionLost = "X bağlantısı koptu";
constexpr std::string_view kTransformUnsupported = "Ekran dönüşümü bu X sunucusunda desteklenmiyor";
// Passed to log::warn as the format string itself, so it must keep one placeholder for the reason.
constexpr std::string_view kTransformFailed = "Ekran dönüşümü uygulanamadı: {}";

// WM_CLASS holds two null-terminated strings in a row, so set_title sends this with its full
// sizeof, inner and final null included, while the titles go out with sizeof − 1.
constexpr char kClassName[] = "LumitraBuyutec\0LumitraBuyutec";  // instance and class
constexpr char kTitleUtf8[] = "Lumitra büyüteç";
// WM_NAME is written with type STRING, which is Latin-1, so the accented letters are single bytes
// here. A hex escape swallows each hex digit that follows it; the letters after these escapes, y
// and t, are none.
constexpr char kTitleLatin1[] = "Lumitra b\xfcy\xfcte\xe7";
// The CRTC's transform from before the first zoom, kept on the root window so that the next
// start can put it back after a crash.
constexpr char kSavedTransformAtom[] = "_LUMITRA_BUYUTEC_ORIGINAL";

constexpr uint32_t kMouseId = 0xFFFFFFFFu;
// A pen is its own pointer, apart from the mouse and from the touches' ids.
constexpr uint32_t kPenIdBase = 0x80000000u;
constexpr auto kTick = std::chrono::milliseconds(16);
// Without a compositor a pixel is either shown as it is or not at all: half coverage or more.
constexpr uint8_t kShapeAlpha = 128;
// The target size of the pixel data in one put-image request. A single row larger than this still
// goes out whole.
constexpr size_t kPutImageBytes = 256 * 1024;

// xcb allocates replies and errors with malloc, so they must be released with free, not delete.
template <class T>
struct FreeDeleter {
    void operator()(T* p) const { std::free(p); }
};
template <class T>
using XcbReply = std::unique_ptr<T, FreeDeleter<T>>;

// RandR matrices are 16.16 fixed point: 1.0 becomes 65536 and 0.4 becomes 26214. The input must
// stay below 32768 in size to fit 32 bits, which holds for pixel offsets on an X screen.
int32_t to_fixed(double v) {
    return static_cast<int32_t>(std::lround(v * 65536.0));
}
// XInput 2 sends event positions as 16.16 fixed point, so 98304 is 1.5 pixels.
float from_fp1616(int32_t v) {
    return static_cast<float>(v) / 65536.0f;
}

// The 0 lets the server create an unknown atom, so XCB_ATOM_NONE here means that the request
// itself failed. Each call waits for a round trip.
xcb_atom_t intern(xcb_connection_t* c, const char* name) {
    XcbReply<xcb_intern_atom_reply_t> r(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr));
    return r ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
}

std::string x_error_text(const xcb_generic_error_t* e) {
    return fmt::format("X hatası {} (istek {}.{})", e->error_code, e->major_code, e->minor_code);
}

// The matrix is kept row by row in 16.16 fixed point; save_original, the text form and to_xcb all
// rely on that order.
struct SavedTransform {
    uint32_t crtc = 0;
    int32_t m[9] = {};
    std::string filter;
};

// One line of text: CRTC 63 with an identity matrix and the filter "nearest" becomes "63 65536 0 0
// 0 65536 0 0 0 65536 nearest". The filter stands last so that decode_saved can take the rest of
// the text as its name.
std::string encode_saved(const SavedTransform& s) {
    std::string out = fmt::format("{}", s.crtc);
    for (int32_t v : s.m) out += fmt::format(" {}", v);
    out += " " + s.filter;
    return out;
}

std::optional<SavedTransform> decode_saved(const std::string& text) {
    SavedTransform s;
    int used = 0;
    // The position stored by %n does not count as a conversion, so 10 means the CRTC and all nine
    // cells were read. It marks where the filter name begins, after the blank.
    if (std::sscanf(text.c_str(), "%" SCNu32 " %d %d %d %d %d %d %d %d %d %n", &s.crtc, &s.m[0], &s.m[1], &s.m[2],
                    &s.m[3], &s.m[4], &s.m[5], &s.m[6], &s.m[7], &s.m[8], &used) < 10) {
        return std::nullopt;
    }
    s.filter = text.substr(static_cast<size_t>(used));
    while (!s.filter.empty() && (s.filter.back() == ' ' || s.filter.back() == '\0')) s.filter.pop_back();
    return s;
}

xcb_render_transform_t to_xcb(const int32_t m[9]) {
    return {m[0], m[1], m[2], m[3], m[4], m[5], m[6], m[7], m[8]};
}

}  // namespace

// Where a desktop point appears on the monitor once the transform is on. With zoom 2 and offset
// (100, 50), the point (150, 80) shows at ((150 − 100) × 2, (80 − 50) × 2) = (100, 60). Zoom 1 at
// offset 0 changes nothing.
OverlayPoint overlay_to_screen(OverlayPoint p, const OverlayTransform& t) {
    return {(p.x - static_cast<float>(t.x)) * t.zoom, (p.y - static_cast<float>(t.y)) * t.zoom};
}

// The plain fields have no lock and belong to the thread that runs the loop. What other threads
// may touch is the three atomics, the restore mutex with its condition variable, and wake_fd.
struct X11MagnifierOverlay::Impl {
    xcb_connection_t* c = nullptr;
    xcb_screen_t* screen = nullptr;
    int screen_number = 0;
    uint8_t xi_opcode = 0;
    xcb_window_t ink = 0;
    xcb_window_t input = 0;
    // The picture the ink window shows: it is set as that window's background, so present() draws
    // here and the server paints the window from it.
    xcb_pixmap_t pixmap = 0;
    xcb_gcontext_t gc = 0;
    xcb_colormap_t colormap = 0;
    xcb_atom_t cm_selection = XCB_ATOM_NONE;
    xcb_atom_t saved_atom = XCB_ATOM_NONE;
    // The monitor's corner in root coordinates. Pictures passed to present() and filled by
    // capture() start at this corner, so root positions have to be shifted by it.
    int16_t origin_x = 0;
    int16_t origin_y = 0;
    uint32_t w = 0;
    uint32_t h = 0;
    // The answer from the last show(), not a live one. While it is false, the ink window's outline
    // is cut to the drawn pixels.
    bool composited = false;
    bool mapped = false;
    bool shape_whole = false;  // the bounding shape is the whole window (the own view)

    // captures
    bool capture_format = false;  // the root's pixels are 32-bit little-endian words
    bool has_composite = false;
    // Whether the root's children are redirected to off-screen storage, which lets their pixels be
    // read even where the ink window covers them.
    bool redirected = false;
    std::vector<uint8_t> base;  // the last capture taken while unmapped

    // RandR
    xcb_randr_crtc_t crtc = 0;
    // Set by the first failure and not cleared again, so later zooms are refused at once without a
    // round trip.
    bool transform_unsupported = false;
    bool transform_logged = false;
    // True while `original` and the root property hold a transform still to be put back. A restore
    // clears it, and the next zoom saves afresh.
    bool original_saved = false;
    SavedTransform original;
    // What the caller last asked for, also when it could not be done; `applied` is what the CRTC
    // really shows, and event positions are converted with that one.
    OverlayTransform requested;
    OverlayTransform applied;

    // loop
    int wake_fd = -1;
    std::atomic<bool> stop_requested{false};
    std::atomic<bool> restore_requested{false};
    // A count and not a flag: a waiter notes the value and waits for it to change, so nobody has
    // to reset it.
    std::atomic<uint64_t> restores_done{0};
    std::mutex restore_mutex;
    std::condition_variable restore_done_cv;
    bool ticking = false;
    std::chrono::steady_clock::time_point next_tick;
    std::optional<uint32_t> pressed;  // the mouse or pen whose button 1 is down
    xcb_atom_t pressure_label = XCB_ATOM_NONE;
    std::vector<uint16_t> pens;  // slave pointers with absolute axes and pressure: styluses
    std::vector<uint8_t> rows;   // staging for the rows of one put-image request

    // The transform goes back first because that needs the connection. Closing the connection then
    // makes the server free the windows, pixmap, colormap and redirection. This also runs when
    // open() fails halfway, hence the tests for what was not made yet.
    ~Impl() {
        if (c) {
            restore_transform();
            xcb_disconnect(c);
        }
        if (wake_fd >= 0) ::close(wake_fd);
    }

    // Waits for the server's verdict, so it costs a round trip; true means no error. The cookie
    // must come from a _checked request, because errors of the others arrive in the event queue
    // instead.
    bool check(xcb_void_cookie_t cookie, std::string* error = nullptr) {
        XcbReply<xcb_generic_error_t> e(xcb_request_check(c, cookie));
        if (e && error) *error = x_error_text(e.get());
        return !e;
    }

    // By convention a compositing manager owns the selection _NET_WM_CM_S followed by the screen
    // number, so an owner means that alpha will be blended.
    bool detect_compositor() {
        XcbReply<xcb_get_selection_owner_reply_t> r(
            xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, cm_selection), nullptr));
        return r && r->owner != XCB_NONE;
    }

    // Starts from the whole screen and leaves crtc at 0, which stands when RandR 1.3 is missing or
    // no output is lit. Drawing still works then, but set_transform reports zooming as
    // unsupported.
    void find_monitor() {
        w = screen->width_in_pixels;
        h = screen->height_in_pixels;
        const auto* ext = xcb_get_extension_data(c, &xcb_randr_id);
        if (!ext || !ext->present) return;
        XcbReply<xcb_randr_query_version_reply_t> v(
            xcb_randr_query_version_reply(c, xcb_randr_query_version(c, 1, 3), nullptr));
        if (!v || (v->major_version == 1 && v->minor_version < 3)) return;
        XcbReply<xcb_randr_get_output_primary_reply_t> primary(
            xcb_randr_get_output_primary_reply(c, xcb_randr_get_output_primary(c, screen->root), nullptr));
        XcbReply<xcb_randr_get_screen_resources_current_reply_t> res(xcb_randr_get_screen_resources_current_reply(
            c, xcb_randr_get_screen_resources_current(c, screen->root), nullptr));
        if (!res) return;
        std::vector<xcb_randr_output_t> outputs;
        // The primary output goes first so that it wins if it is lit. It comes up again in the
        // full list, which does no harm because the search ends at the first usable output.
        if (primary && primary->output) outputs.push_back(primary->output);
        const xcb_randr_output_t* all = xcb_randr_get_screen_resources_current_outputs(res.get());
        outputs.insert(outputs.end(), all, all + xcb_randr_get_screen_resources_current_outputs_length(res.get()));
        for (xcb_randr_output_t o : outputs) {
            XcbReply<xcb_randr_get_output_info_reply_t> info(
                xcb_randr_get_output_info_reply(c, xcb_randr_get_output_info(c, o, res->config_timestamp), nullptr));
            if (!info || !info->crtc) continue;
            XcbReply<xcb_randr_get_crtc_info_reply_t> ci(xcb_randr_get_crtc_info_reply(
                c, xcb_randr_get_crtc_info(c, info->crtc, res->config_timestamp), nullptr));
            if (!ci || ci->width == 0 || ci->height == 0) continue;
            crtc = info->crtc;
            origin_x = ci->x;
            origin_y = ci->y;
            w = ci->width;
            h = ci->height;
            return;
        }
    }

    // Sets the names, class, focus hint and window type. These requests are unchecked: a failure
    // shows up as a logged error event and does not stop the start.
    void set_title(xcb_window_t win) {
        const xcb_atom_t utf8 = intern(c, "UTF8_STRING");
        const xcb_atom_t net_name = intern(c, "_NET_WM_NAME");
        const xcb_atom_t type = intern(c, "_NET_WM_WINDOW_TYPE");
        const xcb_atom_t utility = intern(c, "_NET_WM_WINDOW_TYPE_UTILITY");
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, win, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                            sizeof(kTitleLatin1) - 1, kTitleLatin1);
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, win, net_name, utf8, 8, sizeof(kTitleUtf8) - 1, kTitleUtf8);
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, win, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, sizeof(kClassName),
                            kClassName);
        // Input hint off: the board's own window and the desktop keep the keyboard focus.
        const uint32_t hints[9] = {1, 0, 0, 0, 0, 0, 0, 0, 0};
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, win, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 32, 9, hints);
        if (type && utility) xcb_change_property(c, XCB_PROP_MODE_REPLACE, win, type, XCB_ATOM_ATOM, 32, 1, &utility);
    }

    // The extensions are tested before any window is made, and the monitor is found before the
    // windows, which take its place and size. An early return leaves the cleanup to the
    // destructor.
    Result<void> create() {
        xcb_visualid_t visual = 0;
        // The ink needs an alpha channel, which a TrueColor visual of depth 32 provides; the
        // screen's default visual often has depth 24.
        for (auto d = xcb_screen_allowed_depths_iterator(screen); d.rem && !visual; xcb_depth_next(&d)) {
            if (d.data->depth != 32) continue;
            for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v)) {
                if (v.data->_class == XCB_VISUAL_CLASS_TRUE_COLOR) {
                    visual = v.data->visual_id;
                    break;
                }
            }
        }
        if (!visual) return fail(std::string(kNoArgbVisual));

        const auto* xi = xcb_get_extension_data(c, &xcb_input_id);
        if (!xi || !xi->present) return fail(std::string(kNoXInput));
        xi_opcode = xi->major_opcode;
        XcbReply<xcb_input_xi_query_version_reply_t> xv(
            xcb_input_xi_query_version_reply(c, xcb_input_xi_query_version(c, 2, 2), nullptr));
        if (!xv || xv->major_version < 2 || (xv->major_version == 2 && xv->minor_version < 2)) {
            return fail(std::string(kNoXInput));
        }
        const auto* shape = xcb_get_extension_data(c, &xcb_shape_id);
        if (!shape || !shape->present) return fail(std::string(kNoShape));

        find_monitor();
        probe_capture();
        cm_selection = intern(c, fmt::format("_NET_WM_CM_S{}", screen_number).c_str());
        saved_atom = intern(c, kSavedTransformAtom);

        std::string err;
        colormap = xcb_generate_id(c);
        xcb_create_colormap(c, XCB_COLORMAP_ALLOC_NONE, colormap, screen->root, visual);
        ink = xcb_generate_id(c);
        // A window whose depth differs from its parent's needs its own border pixel and colormap,
        // or the server rejects it with BadMatch, even at border width 0. The values must stand in
        // the order of their mask bits.
        const uint32_t ink_values[] = {0, 1, colormap};  // border pixel, override-redirect, colormap
        if (!check(
                xcb_create_window_checked(c, 32, ink, screen->root, origin_x, origin_y, static_cast<uint16_t>(w),
                                          static_cast<uint16_t>(h), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, visual,
                                          XCB_CW_BORDER_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_COLORMAP, ink_values),
                &err)) {
            return fail(std::string(kWindowFailed) + ": " + err);
        }
        pixmap = xcb_generate_id(c);
        if (!check(xcb_create_pixmap_checked(c, 32, pixmap, ink, static_cast<uint16_t>(w), static_cast<uint16_t>(h)),
                   &err)) {
            return fail(std::string(kWindowFailed) + ": " + err);
        }
        gc = xcb_generate_id(c);
        xcb_create_gc(c, gc, pixmap, 0, nullptr);
        // The server repaints the window from the pixmap; exposures need nothing from us.
        xcb_change_window_attributes(c, ink, XCB_CW_BACK_PIXMAP, &pixmap);
        // The ink window never takes input; the input window above it does.
        xcb_shape_rectangles(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT, XCB_CLIP_ORDERING_UNSORTED, ink, 0, 0, 0,
                             nullptr);
        // The outline starts empty, so nothing shows until present() adds pixels to it or show()
        // finds a compositor and lifts it.
        xcb_shape_rectangles(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING, XCB_CLIP_ORDERING_UNSORTED, ink, 0, 0, 0,
                             nullptr);
        set_title(ink);

        input = xcb_generate_id(c);
        const uint32_t input_values[] = {1};
        // An input-only window has no pixels, so the protocol demands depth 0 and border 0 for it.
        if (!check(xcb_create_window_checked(c, 0, input, screen->root, origin_x, origin_y, static_cast<uint16_t>(w),
                                             static_cast<uint16_t>(h), 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                                             XCB_COPY_FROM_PARENT, XCB_CW_OVERRIDE_REDIRECT, input_values),
                   &err)) {
            return fail(std::string(kWindowFailed) + ": " + err);
        }
        set_title(input);
        // The request wants the mask words directly behind the header; this struct lays the one
        // word there that the header's length of 1 announces. Listening to master devices gives
        // one event per action, and its sourceid still names the physical device, from which
        // pointer_id tells pens apart.
        struct {
            xcb_input_event_mask_t head;
            uint32_t mask;
        } select{{XCB_INPUT_DEVICE_ALL_MASTER, 1},
                 XCB_INPUT_XI_EVENT_MASK_BUTTON_PRESS | XCB_INPUT_XI_EVENT_MASK_BUTTON_RELEASE |
                     XCB_INPUT_XI_EVENT_MASK_MOTION | XCB_INPUT_XI_EVENT_MASK_LEAVE |
                     XCB_INPUT_XI_EVENT_MASK_TOUCH_BEGIN | XCB_INPUT_XI_EVENT_MASK_TOUCH_UPDATE |
                     XCB_INPUT_XI_EVENT_MASK_TOUCH_END};
        if (!check(xcb_input_xi_select_events_checked(c, input, 1, &select.head), &err)) {
            return fail(std::string(kNoXInput) + ": " + err);
        }

        pressure_label = intern(c, "Abs Pressure");
        struct {
            xcb_input_event_mask_t head;
            uint32_t mask;
        } hierarchy{{XCB_INPUT_DEVICE_ALL, 1}, XCB_INPUT_XI_EVENT_MASK_HIERARCHY};
        // Hierarchy changes can be selected only for all devices together, so they get a request
        // of their own. It goes out before the first find_pens(), so a pen plugged in between the
        // two is still announced.
        xcb_input_xi_select_events(c, screen->root, 1, &hierarchy.head);
        find_pens();

        // Non-blocking, so that neither the loop's read nor a write from another thread or from
        // the crash handler can hang.
        wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wake_fd < 0) return fail(std::string(kNoEventFd) + ": " + errno_text(errno));

        // Must come before any zoom of this run: otherwise save_original() would take the last
        // run's leftover zoom for the original.
        restore_saved_from_last_run();
        xcb_flush(c);
        return {};
    }

    // ---- captures ----

    void probe_capture() {
        // Rows are copied with memcpy and no conversion, so the server must send 32-bit pixels in
        // little-endian order. A screen of depth 24 qualifies when its pixels are padded to 32
        // bits.
        const xcb_setup_t* setup = xcb_get_setup(c);
        if (setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST &&
            (screen->root_depth == 24 || screen->root_depth == 32)) {
            for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem; xcb_format_next(&f)) {
                if (f.data->depth == screen->root_depth && f.data->bits_per_pixel == 32) capture_format = true;
            }
        }
        const auto* ext = xcb_get_extension_data(c, &xcb_composite_id);
        if (!ext || !ext->present) return;
        XcbReply<xcb_composite_query_version_reply_t> v(
            xcb_composite_query_version_reply(c, xcb_composite_query_version(c, 0, 2), nullptr));
        has_composite = v && (v->major_version > 0 || v->minor_version >= 2);
    }

    // Rows of drawable d from (sx, sy) into out at (dx, dy) of the monitor-sized picture.
    bool read_rect(xcb_drawable_t d, int16_t sx, int16_t sy, uint16_t rw, uint16_t rh, uint8_t* out, uint32_t dx,
                   uint32_t dy) {
        // The rectangle has to lie inside the drawable; otherwise the server answers with an
        // error, the reply is null and the result is false.
        XcbReply<xcb_get_image_reply_t> img(
            xcb_get_image_reply(c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, d, sx, sy, rw, rh, ~0u), nullptr));
        if (!img) return false;
        const size_t row_bytes = size_t{4} * rw;
        if (static_cast<size_t>(xcb_get_image_data_length(img.get())) < row_bytes * rh) return false;
        const uint8_t* src = xcb_get_image_data(img.get());
        for (uint32_t row = 0; row < rh; ++row) {
            // The target row is found with the monitor's width as stride: at w = 1920, dx = 10 and
            // dy = 2, the first row lands at byte (2 × 1920 + 10) × 4 = 15400.
            std::memcpy(out + (size_t{dy + row} * w + dx) * 4, src + row * row_bytes, row_bytes);
        }
        return true;
    }

    // The other top-level windows, bottom to top, over the first capture (or over nothing, under
    // a window that covers the monitor), into out of the monitor's size. A window that was
    // there at the first capture and has gone since leaves its old picture behind.
    void lay_windows_over(std::vector<uint8_t>& out) {
        XcbReply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, screen->root), nullptr));
        if (!tree) {
            out = base;
            return;
        }
        const xcb_window_t* kids = xcb_query_tree_children(tree.get());
        const int n = xcb_query_tree_children_length(tree.get());
        std::vector<xcb_get_window_attributes_cookie_t> attrs;
        std::vector<xcb_get_geometry_cookie_t> geos;
        // The requests for all windows go out before the first reply is awaited, so many windows
        // cost about one round trip instead of two each.
        for (int i = 0; i < n; ++i) {
            attrs.push_back(xcb_get_window_attributes(c, kids[i]));
            geos.push_back(xcb_get_geometry(c, kids[i]));
        }
        const int32_t mx0 = origin_x, my0 = origin_y;
        const int32_t mx1 = mx0 + static_cast<int32_t>(w), my1 = my0 + static_cast<int32_t>(h);
        struct Part {
            xcb_window_t window;
            int32_t wx, wy, x0, y0, x1, y1;
        };
        std::vector<Part> parts;
        std::optional<size_t> first;  // a window that covers the whole monitor hides everything below
        for (int i = 0; i < n; ++i) {
            // Both replies are fetched before any test can skip the window, so none stays behind
            // in xcb's queue. A window that closed in the meantime gives null and is left out.
            XcbReply<xcb_get_window_attributes_reply_t> a(xcb_get_window_attributes_reply(c, attrs[i], nullptr));
            XcbReply<xcb_get_geometry_reply_t> g(xcb_get_geometry_reply(c, geos[i], nullptr));
            if (!a || !g || kids[i] == ink || kids[i] == input) continue;
            if (a->map_state != XCB_MAP_STATE_VIEWABLE || a->_class != XCB_WINDOW_CLASS_INPUT_OUTPUT) continue;
            if (g->depth != 24 && g->depth != 32) continue;
            // The geometry gives the outer corner, while image coordinates begin inside the
            // border: a window at x = 100 with a border of 2 has its first pixel at 102.
            const int32_t wx = g->x + g->border_width, wy = g->y + g->border_width;
            const int32_t x0 = std::max(wx, mx0), y0 = std::max(wy, my0);
            const int32_t x1 = std::min(wx + int32_t{g->width}, mx1), y1 = std::min(wy + int32_t{g->height}, my1);
            if (x1 <= x0 || y1 <= y0) continue;
            // Depth 32 may be see-through, so only a window of depth 24 can hide what lies below.
            // The list runs from bottom to top, so the highest such window wins: if it becomes the
            // third part, `first` is 2 and parts 0 and 1 are not read.
            if (g->depth == 24 && x0 == mx0 && y0 == my0 && x1 == mx1 && y1 == my1) first = parts.size();
            parts.push_back({kids[i], wx, wy, x0, y0, x1, y1});
        }
        if (!first) out = base;
        for (size_t i = first.value_or(0); i < parts.size(); ++i) {
            const Part& p = parts[i];
            // The source is given in the window's own coordinates: a window starting 50 pixels
            // left of the monitor has x0 − wx = 50, so its hidden strip is skipped and the rest
            // lands at column 0.
            read_rect(p.window, static_cast<int16_t>(p.x0 - p.wx), static_cast<int16_t>(p.y0 - p.wy),
                      static_cast<uint16_t>(p.x1 - p.x0), static_cast<uint16_t>(p.y1 - p.y0), out.data(),
                      static_cast<uint32_t>(p.x0 - mx0), static_cast<uint32_t>(p.y0 - my0));
        }
    }

    // While the overlay is hidden, the root image is the plain desktop, and it is kept as `base`
    // if live captures are possible. While it shows, the root would contain the ink itself, so the
    // picture is put together from the other windows. That needs `base`, so a capture has to
    // succeed before show(), and again after each hide(), which drops it.
    bool capture(std::vector<uint8_t>& out) {
        if (!capture_format) return false;
        if (!mapped) {
            out.resize(size_t{4} * w * h);
            if (!read_rect(screen->root, origin_x, origin_y, static_cast<uint16_t>(w), static_cast<uint16_t>(h),
                           out.data(), 0, 0)) {
                return false;
            }
            if (has_composite) base = out;
            return true;
        }
        if (!redirected || base.size() != size_t{4} * w * h) return false;
        out.resize(base.size());
        lay_windows_over(out);
        return true;
    }

    // Automatic mode leaves the painting of the windows to the server. The comparison makes
    // repeated calls harmless. If the server refuses, `redirected` stays false and capture() fails
    // while the overlay shows.
    void redirect(bool on) {
        if (!has_composite || !capture_format || on == redirected) return;
        if (on) {
            redirected =
                check(xcb_composite_redirect_subwindows_checked(c, screen->root, XCB_COMPOSITE_REDIRECT_AUTOMATIC));
        } else {
            xcb_composite_unredirect_subwindows(c, screen->root, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
            redirected = false;
        }
    }

    // ---- drawing ----

    void update_shape(const uint8_t* bgra, uint32_t x, uint32_t y, uint32_t rw, uint32_t rh) {
        // A compositor blends by alpha, so no outline is needed. Without one, the rectangle is
        // first taken out of the outline and then its sufficiently opaque pixels are added back,
        // which also removes ink that was erased.
        if (composited) return;
        xcb_rectangle_t whole{static_cast<int16_t>(x), static_cast<int16_t>(y), static_cast<uint16_t>(rw),
                              static_cast<uint16_t>(rh)};
        xcb_shape_rectangles(c, XCB_SHAPE_SO_SUBTRACT, XCB_SHAPE_SK_BOUNDING, XCB_CLIP_ORDERING_UNSORTED, ink, 0, 0, 1,
                             &whole);
        std::vector<xcb_rectangle_t> runs;
        auto flush_runs = [&] {
            if (runs.empty()) return;
            xcb_shape_rectangles(c, XCB_SHAPE_SO_UNION, XCB_SHAPE_SK_BOUNDING, XCB_CLIP_ORDERING_UNSORTED, ink, 0, 0,
                                 static_cast<uint32_t>(runs.size()), runs.data());
            runs.clear();
        };
        for (uint32_t row = y; row < y + rh; ++row) {
            const uint8_t* p = bgra + (size_t{row} * w + x) * 4;
            uint32_t start = 0;
            bool in = false;
            // One step past the last pixel closes a run that reaches the right edge. With x = 10,
            // a row of alphas 0, 200, 255, 90 gives one rectangle at column 11, 2 wide.
            for (uint32_t i = 0; i <= rw; ++i) {
                const bool on = i < rw && p[size_t{i} * 4 + 3] >= kShapeAlpha;
                if (on && !in) start = i;
                if (!on && in) {
                    runs.push_back({static_cast<int16_t>(x + start), static_cast<int16_t>(row),
                                    static_cast<uint16_t>(i - start), 1});
                }
                in = on;
            }
            // Sends the rectangles in batches to keep the list and the request small. The test
            // comes after each row, so a batch may exceed the limit by one row's runs.
            if (runs.size() >= 8192) flush_runs();
        }
        flush_runs();
    }

    // `bgra` is always the whole monitor's picture, and the rectangle names the part that changed.
    // A buffer that is too small or a corner outside the monitor is ignored; a rectangle reaching
    // over the edge is clipped, and the corner test keeps those subtractions from wrapping.
    void present(std::span<const uint8_t> bgra, uint32_t x, uint32_t y, uint32_t rw, uint32_t rh, bool opaque) {
        if (bgra.size() < size_t{4} * w * h || x >= w || y >= h) return;
        // An opaque picture needs the full outline. It is lifted once, and later opaque calls find
        // shape_whole set and skip the request.
        if (opaque && !shape_whole && !composited) {
            xcb_shape_mask(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING, ink, 0, 0, XCB_NONE);
        }
        // Back to ink only: the caller sends the whole surface, which cuts the shape again.
        shape_whole = opaque;
        rw = std::min(rw, w - x);
        rh = std::min(rh, h - y);
        if (rw == 0 || rh == 0) return;
        const size_t row_bytes = size_t{4} * rw;
        // Rows per request, at least one. At a width of 1920 a row is 7680 bytes, so a band is
        // 262144 / 7680 = 34 rows.
        const uint32_t band = static_cast<uint32_t>(std::max<size_t>(1, kPutImageBytes / row_bytes));
        for (uint32_t top = y; top < y + rh; top += band) {
            const uint32_t n = std::min(band, y + rh - top);
            rows.resize(row_bytes * n);
            for (uint32_t i = 0; i < n; ++i) {
                std::memcpy(rows.data() + i * row_bytes, bgra.data() + (size_t{top + i} * w + x) * 4, row_bytes);
            }
            xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, gc, static_cast<uint16_t>(rw), static_cast<uint16_t>(n),
                          static_cast<int16_t>(x), static_cast<int16_t>(top), 0, 32, static_cast<uint32_t>(rows.size()),
                          rows.data());
        }
        if (!opaque) update_shape(bgra.data(), x, y, rw, rh);
        if (mapped) {
            // Clearing makes the server repaint this part from the background pixmap, which was
            // just updated. An unmapped window needs no such push, because mapping paints its
            // background.
            xcb_clear_area(c, 0, ink, static_cast<int16_t>(x), static_cast<int16_t>(y), static_cast<uint16_t>(rw),
                           static_cast<uint16_t>(rh));
        }
        xcb_flush(c);
    }

    // The input window is raised last so that it ends up on top of the ink.
    void raise() {
        const uint32_t above = XCB_STACK_MODE_ABOVE;
        xcb_configure_window(c, ink, XCB_CONFIG_WINDOW_STACK_MODE, &above);
        xcb_configure_window(c, input, XCB_CONFIG_WINDOW_STACK_MODE, &above);
        xcb_flush(c);
    }

    // Asks for the compositor anew each time, because one may have started or stopped while the
    // overlay was hidden, and adapts the outline before anything is mapped.
    void show() {
        const bool was = composited;
        composited = detect_compositor();
        if (composited && !was) {
            xcb_shape_mask(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING, ink, 0, 0, XCB_NONE);
        } else if (!composited && was) {
            // With the compositor gone, the outline starts empty again and the ink stays invisible
            // until the caller presents it. Clearing shape_whole lets the next opaque picture lift
            // the outline.
            xcb_shape_rectangles(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING, XCB_CLIP_ORDERING_UNSORTED, ink, 0, 0, 0,
                                 nullptr);
            shape_whole = false;
        }
        redirect(true);
        xcb_map_window(c, ink);
        xcb_map_window(c, input);
        mapped = true;
        raise();
        ticking = true;
        next_tick = std::chrono::steady_clock::now() + kTick;
    }

    // Stops the ticks, so the loop sleeps until an event or a wake. A button still held is
    // forgotten without an up event, so the caller has to end its own stroke.
    void hide() {
        ticking = false;
        xcb_unmap_window(c, input);
        xcb_unmap_window(c, ink);
        mapped = false;
        redirect(false);
        // Swapping with an empty vector gives the memory back, where clear() would keep a whole
        // screen's worth reserved.
        std::vector<uint8_t>().swap(base);
        pressed.reset();
        xcb_flush(c);
    }

    // ---- transform ----

    void log_unsupported_once(const std::string& why) {
        // One line per overlay, whatever the reason. An empty reason means that the server offers
        // no transforms and is logged as information; a text means that an attempt failed and is
        // logged as a warning.
        if (transform_logged) return;
        transform_logged = true;
        if (why.empty()) {
            log::info(kLog, "{}", kTransformUnsupported);
        } else {
            log::warn(kLog, kTransformFailed, why);
        }
    }

    // Sets a transform on the CRTC: it takes effect with the next CRTC configuration, which is
    // the current one given again.
    bool apply_matrix(xcb_randr_crtc_t target, const int32_t m[9], const std::string& filter, std::string* why) {
        // The current position, mode, rotation and outputs are read first because the
        // configuration request has to repeat them unchanged. `why` is written on failure without
        // a test, so it must not be null.
        XcbReply<xcb_randr_get_crtc_info_reply_t> ci(
            xcb_randr_get_crtc_info_reply(c, xcb_randr_get_crtc_info(c, target, XCB_CURRENT_TIME), nullptr));
        if (!ci) {
            *why = "CRTC okunamadı";
            return false;
        }
        XcbReply<xcb_generic_error_t> e(xcb_request_check(
            c, xcb_randr_set_crtc_transform_checked(c, target, to_xcb(m), static_cast<uint16_t>(filter.size()),
                                                    filter.data(), 0, nullptr)));
        if (e) {
            *why = x_error_text(e.get());
            return false;
        }
        std::vector<xcb_randr_output_t> outs(xcb_randr_get_crtc_info_outputs(ci.get()),
                                             xcb_randr_get_crtc_info_outputs(ci.get()) + ci->num_outputs);
        xcb_generic_error_t* raw = nullptr;
        XcbReply<xcb_randr_set_crtc_config_reply_t> r(xcb_randr_set_crtc_config_reply(
            c,
            xcb_randr_set_crtc_config(c, target, XCB_CURRENT_TIME, ci->timestamp, ci->x, ci->y, ci->mode, ci->rotation,
                                      static_cast<uint32_t>(outs.size()), outs.data()),
            &raw));
        XcbReply<xcb_generic_error_t> e2(raw);
        if (e2) {
            *why = x_error_text(e2.get());
            return false;
        }
        // The server can refuse a configuration without an X error, by the status in its reply. −1
        // in the text stands for no reply at all.
        if (!r || r->status != XCB_RANDR_SET_CONFIG_SUCCESS) {
            *why = fmt::format("RandR durumu {}", r ? r->status : -1);
            return false;
        }
        return true;
    }

    bool save_original() {
        XcbReply<xcb_randr_get_crtc_transform_reply_t> t(
            xcb_randr_get_crtc_transform_reply(c, xcb_randr_get_crtc_transform(c, crtc), nullptr));
        if (!t || !t->has_transforms) return false;
        const auto& m = t->current_transform;
        original.crtc = crtc;
        const int32_t values[9] = {m.matrix11, m.matrix12, m.matrix13, m.matrix21, m.matrix22,
                                   m.matrix23, m.matrix31, m.matrix32, m.matrix33};
        std::copy(values, values + 9, original.m);
        original.filter.assign(xcb_randr_get_crtc_transform_current_filter_name(t.get()),
                               static_cast<size_t>(xcb_randr_get_crtc_transform_current_filter_name_length(t.get())));
        // Written to the root window before set_transform() sends the first matrix: if the process
        // dies at any point after that, the next start finds what to put back.
        const std::string text = encode_saved(original);
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, screen->root, saved_atom, XCB_ATOM_STRING, 8,
                            static_cast<uint32_t>(text.size()), text.data());
        original_saved = true;
        return true;
    }

    // Returns whether the screen now shows the requested view; on false the caller has to magnify
    // by itself. Zoom must not be 0.
    bool set_transform(float zoom, int32_t x, int32_t y) {
        requested = {zoom, x, y};
        const bool identity = zoom == 1.0f && x == 0 && y == 0;
        // Zoom 1 at offset 0 means the user's own transform, which need not be the identity
        // matrix. This comes before the unsupported test, so going back succeeds even after
        // zooming was given up.
        if (identity) {
            restore_transform();
            return true;
        }
        if (transform_unsupported) return false;
        if (!crtc || (!original_saved && !save_original())) {
            transform_unsupported = true;
            log_unsupported_once({});
            return false;
        }
        const double inv = 1.0 / static_cast<double>(zoom);
        // The matrix leads from monitor pixels to desktop pixels, the reverse of
        // overlay_to_screen. Zoom 2 at (100, 50) gives 32768 on the diagonal and offsets 6553600
        // and 3276800: the monitor pixel (100, 60) then shows the desktop point (100 / 2 + 100, 60
        // / 2 + 50) = (150, 80).
        const int32_t m[9] = {to_fixed(inv), 0, to_fixed(x), 0, to_fixed(inv), to_fixed(y), 0, 0, to_fixed(1.0)};
        std::string why;
        if (!apply_matrix(crtc, m, "bilinear", &why)) {
            transform_unsupported = true;
            log_unsupported_once(why);
            // The failed attempt may have left its matrix pending on the CRTC, where the next
            // configuration would switch it on, so the original is set again.
            restore_transform();
            return false;
        }
        // Has to run before `applied` is overwritten, because it needs the old and the new view.
        keep_cursor_in_place(applied, requested);
        applied = requested;
        return true;
    }

    // The pointer lives in desktop space, the transform moves what it points at: while our
    // windows show, it is put where it stays on the same physical pixel, so that a mouse pan
    // goes on from where the hand is when the transform gives way to the window's own view.
    void keep_cursor_in_place(const OverlayTransform& from, const OverlayTransform& to) {
        if (!mapped || from == to) return;
        XcbReply<xcb_query_pointer_reply_t> p(xcb_query_pointer_reply(c, xcb_query_pointer(c, screen->root), nullptr));
        if (!p || !p->same_screen) return;
        const OverlayPoint at{static_cast<float>(p->root_x - origin_x), static_cast<float>(p->root_y - origin_y)};
        const OverlayPoint s = overlay_to_screen(at, from);
        // The pointer is outside the visible part, for example on another monitor, so it is left
        // where it is.
        if (s.x < 0 || s.y < 0 || s.x >= static_cast<float>(w) || s.y >= static_cast<float>(h)) return;
        // Going from no zoom to zoom 2 at (100, 50) on a monitor at the root's corner, a pointer
        // at (300, 200) is moved to (300 / 2 + 100, 200 / 2 + 50) = (250, 150), which the new view
        // shows at (300, 200) again.
        const auto x = static_cast<int16_t>(std::lround(s.x / to.zoom + static_cast<float>(to.x)) + origin_x);
        const auto y = static_cast<int16_t>(std::lround(s.y / to.zoom + static_cast<float>(to.y)) + origin_y);
        xcb_warp_pointer(c, XCB_NONE, screen->root, 0, 0, 0, 0, x, y);
    }

    // Does nothing unless a transform was saved, so the destructor, a return to normal view and a
    // request from another thread can all call it, in any order and more than once.
    void restore_transform() {
        if (!original_saved) return;
        std::string why;
        if (!apply_matrix(original.crtc, original.m, original.filter, &why)) {
            log::warn(kLog, kTransformFailed, why);
        }
        xcb_delete_property(c, screen->root, saved_atom);
        keep_cursor_in_place(applied, {});
        xcb_flush(c);
        original_saved = false;
        applied = {};
    }

    void restore_saved_from_last_run() {
        XcbReply<xcb_get_property_reply_t> p(xcb_get_property_reply(
            c, xcb_get_property(c, 0, screen->root, saved_atom, XCB_ATOM_STRING, 0, 1024), nullptr));
        // No property means that the last run put its transform back, or that there was none.
        if (!p || p->type == XCB_ATOM_NONE) return;
        const std::string text(static_cast<const char*>(xcb_get_property_value(p.get())),
                               static_cast<size_t>(xcb_get_property_value_length(p.get())));
        // Text that cannot be parsed is not applied, but the property is still removed below, so
        // it is not met again at the next start.
        if (auto s = decode_saved(text)) {
            std::string why;
            if (!apply_matrix(s->crtc, s->m, s->filter, &why)) log::warn(kLog, kTransformFailed, why);
        }
        // Waited for, so that nothing of this run can see the last run's leftover.
        check(xcb_delete_property_checked(c, screen->root, saved_atom));
    }

    // ---- events ----

    void find_pens() {
        // The list is built afresh each time. If the query fails it stays empty, and pens then
        // count as the mouse.
        pens.clear();
        XcbReply<xcb_input_xi_query_device_reply_t> r(
            xcb_input_xi_query_device_reply(c, xcb_input_xi_query_device(c, XCB_INPUT_DEVICE_ALL), nullptr));
        if (!r) return;
        for (auto d = xcb_input_xi_query_device_infos_iterator(r.get()); d.rem; xcb_input_xi_device_info_next(&d)) {
            if (d.data->type != XCB_INPUT_DEVICE_TYPE_SLAVE_POINTER) continue;
            bool absolute = false;
            bool pressure = false;
            for (auto k = xcb_input_xi_device_info_classes_iterator(d.data); k.rem; xcb_input_device_class_next(&k)) {
                if (k.data->type != XCB_INPUT_DEVICE_CLASS_TYPE_VALUATOR) continue;
                const auto* v = reinterpret_cast<const xcb_input_valuator_class_t*>(k.data);
                if (v->number == 0 && v->mode == XCB_INPUT_VALUATOR_MODE_ABSOLUTE) absolute = true;
                // Without the first test, a failed lookup of the label would make each unlabelled
                // axis pass for pressure, since both would be XCB_ATOM_NONE.
                if (pressure_label != XCB_ATOM_NONE && v->label == pressure_label) pressure = true;
            }
            if (absolute && pressure) pens.push_back(d.data->deviceid);
        }
    }

    // A pen's id is its device number with the top bit set: device 12 becomes 0x8000000C. Device
    // numbers have 16 bits, so no pen can collide with the mouse's id.
    uint32_t pointer_id(uint16_t source) const {
        return std::find(pens.begin(), pens.end(), source) != pens.end() ? kPenIdBase | source : kMouseId;
    }

    // Events are relative to the input window, which sits at the monitor's corner, but in desktop
    // pixels. `applied` turns them into the physical pixels under the hand.
    OverlayPoint point_of(int32_t ex, int32_t ey) const {
        return overlay_to_screen({from_fp1616(ex), from_fp1616(ey)}, applied);
    }

    void dispatch_xi(const xcb_ge_generic_event_t* ge, MagnifierOverlayEvents& events) {
        switch (ge->event_type) {
            case XCB_INPUT_BUTTON_PRESS:
            case XCB_INPUT_BUTTON_RELEASE:
            case XCB_INPUT_MOTION: {
                // Press, release and motion events share one layout, so a single cast serves all
                // three.
                const auto* e = reinterpret_cast<const xcb_input_button_press_event_t*>(ge);
                const OverlayPoint p = point_of(e->event_x, e->event_y);
                const bool emulated = (e->flags & XCB_INPUT_POINTER_EVENT_FLAGS_POINTER_EMULATED) != 0;
                const uint32_t id = pointer_id(e->sourceid);
                if (ge->event_type == XCB_INPUT_MOTION) {
                    // Touches arrive as touch events; their pointer copies are left alone.
                    if (!emulated) events.overlay_pointer_move(id, p.x, p.y);
                    return;
                }
                const bool press = ge->event_type == XCB_INPUT_BUTTON_PRESS;
                // X reports a wheel notch as a press and release of button 4 (up) or 5 (down), so
                // only the press counts. This stands before the emulation test because wheel steps
                // of smooth-scrolling devices carry that flag too.
                if (e->detail == 4 || e->detail == 5) {
                    if (press) events.overlay_wheel(e->detail == 4 ? 1.0f : -1.0f, p.x, p.y);
                    return;
                }
                if (e->detail != 1 || emulated) return;
                if (press) {
                    pressed = id;
                    events.overlay_pointer_down(id, p.x, p.y);
                } else {
                    pressed.reset();
                    events.overlay_pointer_up(id, true, p.x, p.y);
                }
                return;
            }
            case XCB_INPUT_LEAVE: {
                const auto* e = reinterpret_cast<const xcb_input_leave_event_t*>(ge);
                // Another client has grabbed the pointer, so the release may never come here. The
                // stroke is ended with false and without a real position; otherwise the button
                // would seem held for good.
                if (e->mode == XCB_INPUT_NOTIFY_MODE_GRAB && pressed) {
                    const uint32_t id = *pressed;
                    pressed.reset();
                    events.overlay_pointer_up(id, false, 0, 0);
                }
                return;
            }
            case XCB_INPUT_TOUCH_BEGIN:
            case XCB_INPUT_TOUCH_UPDATE:
            case XCB_INPUT_TOUCH_END: {
                const auto* e = reinterpret_cast<const xcb_input_touch_begin_event_t*>(ge);
                const OverlayPoint p = point_of(e->event_x, e->event_y);
                if (ge->event_type == XCB_INPUT_TOUCH_BEGIN) {
                    // For touch events, `detail` is the number of the touch, the same from begin
                    // to end.
                    events.overlay_pointer_down(e->detail, p.x, p.y);
                } else if (ge->event_type == XCB_INPUT_TOUCH_UPDATE) {
                    events.overlay_pointer_move(e->detail, p.x, p.y);
                } else {
                    events.overlay_pointer_up(e->detail, true, p.x, p.y);
                }
                return;
            }
            case XCB_INPUT_HIERARCHY:
                find_pens();
                return;
            default:
                return;
        }
    }

    void dispatch(xcb_generic_event_t* ev, MagnifierOverlayEvents& events) {
        // The top bit merely marks events sent by another client. Type 0 is an error from a
        // request that was not checked.
        const uint8_t type = ev->response_type & 0x7f;
        if (type == 0) {
            log::debug(kLog, "{}", x_error_text(reinterpret_cast<xcb_generic_error_t*>(ev)));
            return;
        }
        if (type == XCB_GE_GENERIC) {
            const auto* ge = reinterpret_cast<const xcb_ge_generic_event_t*>(ev);
            // All extensions share this event type, so the opcode noted in create() tells XInput's
            // events from the rest.
            if (ge->extension == xi_opcode) dispatch_xi(ge, events);
        }
    }

    void serve_restore() {
        // The exchange claims the request, so several requests made before this point are served
        // by one restore.
        if (!restore_requested.exchange(false)) return;
        restore_transform();
        {
            // The count changes under the mutex so that a waiter cannot miss the notification
            // between its test and its sleep. The crash handler reads the count without the lock.
            std::lock_guard<std::mutex> g(restore_mutex);
            restores_done.fetch_add(1);
        }
        restore_done_cv.notify_all();
    }

    Result<void> run(MagnifierOverlayEvents& events) {
        const int xfd = xcb_get_file_descriptor(c);
        while (!stop_requested.load()) {
            // The queue must be emptied before poll(): round trips made by handlers may already
            // have read events into xcb's memory, and the socket does not signal those again.
            while (xcb_generic_event_t* ev = xcb_poll_for_event(c)) {
                dispatch(ev, events);
                std::free(ev);
            }
            if (xcb_connection_has_error(c)) return fail(std::string(kConnectionLost));
            xcb_flush(c);
            // While hidden there is no tick to keep, and the loop sleeps until the socket or the
            // eventfd stirs.
            int timeout = -1;
            if (ticking) {
                const auto left =
                    std::chrono::ceil<std::chrono::milliseconds>(next_tick - std::chrono::steady_clock::now());
                timeout = static_cast<int>(std::max<int64_t>(0, left.count()));
            }
            pollfd fds[2] = {{xfd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
            if (::poll(fds, 2, timeout) < 0 && errno != EINTR) return fail(errno_text(errno));
            if (fds[1].revents & POLLIN) {
                uint64_t n = 0;
                // Reading sets the counter back to 0, so several wakes before this point become
                // one overlay_wake().
                [[maybe_unused]] const ssize_t got = ::read(wake_fd, &n, sizeof n);
                // Served before the stop test, so a thread waiting for a restore gets its answer
                // even when a stop arrives with it.
                serve_restore();
                if (stop_requested.load()) break;
                events.overlay_wake();
            }
            if (ticking) {
                const auto now = std::chrono::steady_clock::now();
                // A small delay keeps the rhythm: a tick due at 100 ms and seen at 105 is followed
                // by one at 116. Seen at 140, it is followed by one at 156.
                if (now >= next_tick) {
                    // A loop that fell behind ticks once and starts afresh, it does not catch up.
                    next_tick = (now - next_tick > kTick) ? now + kTick : next_tick + kTick;
                    events.overlay_tick();
                }
            }
        }
        return {};
    }

    // write() may be called from a signal handler, which on_crash relies on. The result can be
    // ignored: the write fails when the counter is full, and then the loop has a wake pending
    // anyway.
    void signal_wake() {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t put = ::write(wake_fd, &one, sizeof one);
    }
};

Result<std::unique_ptr<X11MagnifierOverlay>> X11MagnifierOverlay::open(const std::string& display) {
    auto impl = std::make_unique<Impl>();
    // An empty name lets xcb take the display from the DISPLAY variable. A failed attempt still
    // returns an object that must be disconnected, and the pointer is then cleared so that the
    // destructor does not use it.
    impl->c = xcb_connect(display.empty() ? nullptr : display.c_str(), &impl->screen_number);
    if (!impl->c || xcb_connection_has_error(impl->c)) {
        if (impl->c) xcb_disconnect(impl->c);
        impl->c = nullptr;
        return fail(std::string(kNoDisplay));
    }
    auto it = xcb_setup_roots_iterator(xcb_get_setup(impl->c));
    // Steps to the screen that the display name selected, such as 1 in ":0.1".
    for (int i = 0; i < impl->screen_number && it.rem; ++i) xcb_screen_next(&it);
    if (!it.rem) return fail(std::string(kNoDisplay));
    impl->screen = it.data;
    if (auto made = impl->create(); !made) return std::unexpected(made.error());
    return std::unique_ptr<X11MagnifierOverlay>(new X11MagnifierOverlay(std::move(impl)));
}

X11MagnifierOverlay::X11MagnifierOverlay(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here because Impl must be a complete type where the unique_ptr destroys it.
X11MagnifierOverlay::~X11MagnifierOverlay() = default;

uint32_t X11MagnifierOverlay::width() const {
    return impl_->w;
}
uint32_t X11MagnifierOverlay::height() const {
    return impl_->h;
}
uint32_t X11MagnifierOverlay::ink_window() const {
    return impl_->ink;
}
uint32_t X11MagnifierOverlay::input_window() const {
    return impl_->input;
}
bool X11MagnifierOverlay::composited() const {
    return impl_->composited;
}

void X11MagnifierOverlay::present(std::span<const uint8_t> bgra, uint32_t x, uint32_t y, uint32_t w, uint32_t h,
                                  bool opaque) {
    impl_->present(bgra, x, y, w, h, opaque);
}
bool X11MagnifierOverlay::capture(std::vector<uint8_t>& bgra) {
    return impl_->capture(bgra);
}
// Tells whether capture() can work while the overlay shows. It can still fail then, if the
// redirection was refused or no capture was made before show().
bool X11MagnifierOverlay::live_capture() const {
    return impl_->has_composite && impl_->capture_format;
}
void X11MagnifierOverlay::show() {
    impl_->show();
}
void X11MagnifierOverlay::hide() {
    impl_->hide();
}
void X11MagnifierOverlay::raise() {
    impl_->raise();
}
bool X11MagnifierOverlay::set_transform(float zoom, int32_t x, int32_t y) {
    return impl_->set_transform(zoom, x, y);
}
OverlayTransform X11MagnifierOverlay::requested_transform() const {
    return impl_->requested;
}
OverlayTransform X11MagnifierOverlay::applied_transform() const {
    return impl_->applied;
}
void X11MagnifierOverlay::restore_transform() {
    impl_->restore_transform();
}
Result<void> X11MagnifierOverlay::run(MagnifierOverlayEvents& events) {
    return impl_->run(events);
}
void X11MagnifierOverlay::wake() {
    impl_->signal_wake();
}
void X11MagnifierOverlay::stop() {
    // The flag is set before the wake, so the woken loop is sure to see it. It is never cleared: a
    // later run() returns at once.
    impl_->stop_requested.store(true);
    impl_->signal_wake();
}

// Needs run() to be active on another thread; called on the loop's own thread, it would wait out
// the timeout. The mutex is held from reading the count until the wait begins, so the loop's
// answer cannot slip in between. False means no answer in time, but the request stays set and the
// loop may still serve it.
bool X11MagnifierOverlay::restore_from_other_thread(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> g(impl_->restore_mutex);
    const uint64_t before = impl_->restores_done.load();
    impl_->restore_requested.store(true);
    impl_->signal_wake();
    return impl_->restore_done_cv.wait_for(g, timeout, [&] { return impl_->restores_done.load() != before; });
}

// ---- fatal signals ----

namespace {

X11MagnifierOverlay::Impl* g_crash_overlay = nullptr;
std::atomic<pid_t> g_loop_tid{0};
constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
// Matched to kCrashSignals by index.
struct sigaction g_previous[std::size(kCrashSignals)];

// Uses only calls that a signal handler may make: atomics, write(), nanosleep() and sigaction().
// It therefore polls the count instead of waiting on the condition variable, whose mutex the
// broken thread might hold. It gives the loop about 50 × 10 ms, half a second, and then goes on
// regardless.
void on_crash(int sig) {
    X11MagnifierOverlay::Impl* o = g_crash_overlay;
    // The loop's own thread cannot serve the request; the next start restores instead.
    if (o && static_cast<pid_t>(::syscall(SYS_gettid)) != g_loop_tid.load()) {
        const uint64_t before = o->restores_done.load();
        o->restore_requested.store(true);
        o->signal_wake();
        for (int i = 0; i < 50 && o->restores_done.load() == before; ++i) {
            const timespec ten_ms{0, 10'000'000};
            ::nanosleep(&ten_ms, nullptr);
        }
    }
    for (size_t i = 0; i < std::size(kCrashSignals); ++i) {
        if (kCrashSignals[i] == sig) ::sigaction(sig, &g_previous[i], nullptr);
    }
    // A fault returns to the faulting instruction, which now meets the previous handler.
    if (sig == SIGABRT) ::raise(sig);
}

}  // namespace

// Call it once, on the thread that will call run(): the thread id noted here is how on_crash knows
// that the loop itself has crashed and cannot answer.
void install_overlay_crash_restore(X11MagnifierOverlay& overlay) {
    g_crash_overlay = overlay.impl_.get();
    g_loop_tid.store(static_cast<pid_t>(::syscall(SYS_gettid)));
    for (size_t i = 0; i < std::size(kCrashSignals); ++i) {
        struct sigaction sa {};
        sa.sa_handler = on_crash;
        sigemptyset(&sa.sa_mask);
        // Runs the handler on the thread's alternate stack where one is set up, so that it can
        // work even after a stack overflow.
        sa.sa_flags = SA_ONSTACK;
        ::sigaction(kCrashSignals[i], &sa, &g_previous[i]);
    }
}

}  // namespace vorlana
