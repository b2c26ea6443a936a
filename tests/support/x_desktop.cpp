/*
 * Brings up a private X display with openbox serving on it, and reads windows and pixels or sends
 * pointer input there through Xlib. The Desktop constructor returns only after a probe window has
 * been mapped, so a test may open windows as soon as it has the object. An XSession is a separate
 * connection to the display by name, and its ok() must hold before the other methods are used.
 * Waiting for start-up goes through wait_until, which polls.
 */
#include "support/x_desktop.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <stdexcept>
#include <string_view>
#include <thread>

// Last: Xlib's macros would clash with the names above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

extern char** environ;

namespace vorlana::test {
namespace {
// The header keeps the connection as void*, so that including it does not pull in Xlib's macros.
Display* dpy(void* d) {
    return static_cast<Display*>(d);
}
}  // namespace

// The predicate is tested before the clock, so it runs at least once even with a limit of zero,
// and once more after the last sleep.
bool wait_until(const std::function<bool()>& pred, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

Background::Background(const std::vector<std::string>& argv, const std::string& display) {
    std::vector<std::string> env;
    // The inherited DISPLAY is dropped before the new one is added: with two entries in the list,
    // a lookup would usually find the first, and the program would open on the wrong display.
    for (char** e = environ; *e; ++e)
        if (std::string_view(*e).rfind("DISPLAY=", 0) != 0) env.emplace_back(*e);
    env.push_back("DISPLAY=" + display);
    std::vector<std::string> args = argv;
    // These arrays point into the strings of args and env, so both vectors must be complete before
    // the pointers are taken and must outlive the spawn. Each array ends with a null pointer, as
    // exec requires.
    std::vector<char*> a, en;
    for (auto& s : args) a.push_back(s.data());
    a.push_back(nullptr);
    for (auto& s : env) en.push_back(s.data());
    en.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    // posix_spawn does not search PATH, so the first argument has to be a path to the program. On
    // failure pid_ stays -1 and started() is false.
    if (posix_spawn(&pid, a[0], &fa, nullptr, a.data(), en.data()) == 0) pid_ = pid;
    posix_spawn_file_actions_destroy(&fa);
}

Background::~Background() {
    // Without a child there must be no kill: a pid of 0 or -1 would signal the test's own process
    // group or every process it may signal.
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
}

namespace {
// Under a window manager a map request goes to the manager first, and MapNotify comes only once
// the window is really mapped. Up to 20 attempts of 500 ms each give the manager about 10 seconds.
bool manager_maps_windows(Display* d) {
    const ::Window probe = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 8, 8, 0, 0, 0);
    // Selected before the first map, otherwise the notification could pass unseen.
    XSelectInput(d, probe, StructureNotifyMask);
    bool mapped = false;
    for (int attempt = 0; attempt < 20 && !mapped; ++attempt) {
        // Unmapping first makes each attempt a fresh map request, even if the previous one took
        // effect late.
        XUnmapWindow(d, probe);
        XMapWindow(d, probe);
        XFlush(d);
        mapped = wait_until(
            [&] {
                XEvent e;
                return XCheckTypedWindowEvent(d, probe, MapNotify, &e) == True;
            },
            std::chrono::milliseconds(500));
    }
    XDestroyWindow(d, probe);
    XSync(d, False);
    return mapped;
}
}  // namespace

Desktop::Desktop(const std::string& resources) {
    Display* d = XOpenDisplay(x_.display().c_str());
    if (!d) throw std::runtime_error("no X connection");
    if (!resources.empty()) {
        XChangeProperty(d, DefaultRootWindow(d), XA_RESOURCE_MANAGER, XA_STRING, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(resources.data()), static_cast<int>(resources.size()));
        // The server has handled the property before openbox is launched over another connection.
        XSync(d, False);
    }
    // wm_ is declared after x_, so it is destroyed first and openbox ends before its server. This
    // also holds when the constructor throws further down.
    wm_.emplace(std::vector<std::string>{"/usr/bin/openbox", "--sm-disable"}, x_.display());
    const Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
    const bool up = wm_->started() && wait_until([&] {
                        Atom type = 0;
                        int format = 0;
                        unsigned long n = 0, after = 0;
                        unsigned char* data = nullptr;
                        // A property that does not exist yet still returns Success, with no items,
                        // so the item count decides.
                        const bool found = XGetWindowProperty(d, DefaultRootWindow(d), check, 0, 1, False, XA_WINDOW,
                                                              &type, &format, &n, &after, &data) == Success &&
                                           n > 0;
                        if (data) XFree(data);
                        return found;
                    });
    // openbox names itself on the root before its start-up is over, and a map request that
    // reaches it meanwhile can be lost: a window whose layer then waits for its MapNotify (SDL
    // does, without a limit) would wait for ever. A probe window mapped until it shows proves
    // the manager is serving requests.
    const bool serving = up && manager_maps_windows(d);
    // Closed before either throw, since no destructor owns this connection.
    XCloseDisplay(d);
    if (!up) throw std::runtime_error("openbox did not start (scripts/deps installs it)");
    if (!serving) throw std::runtime_error("openbox does not map windows");
}

XSession::XSession(const std::string& display) : display_(XOpenDisplay(display.c_str())) {}

XSession::~XSession() {
    if (display_) XCloseDisplay(dpy(display_));
}

// Returns the first listed window whose title matches exactly. The list is read up to 1024
// entries.
std::optional<unsigned long> XSession::client(const std::string& title) const {
    Display* d = dpy(display_);
    Atom type = 0;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    std::optional<unsigned long> found;
    if (XGetWindowProperty(d, DefaultRootWindow(d), XInternAtom(d, "_NET_CLIENT_LIST", False), 0, 1024, False,
                           XA_WINDOW, &type, &format, &n, &after, &data) != Success ||
        !data)
        return found;
    // Xlib hands over 32-bit properties as an array of long, even where long has 64 bits.
    auto* windows = reinterpret_cast<unsigned long*>(data);
    for (unsigned long i = 0; i < n && !found; ++i) {
        unsigned char* name = nullptr;
        unsigned long len = 0;
        // The length is counted in 32-bit units, so 256 reads at most 1024 bytes of title.
        if (XGetWindowProperty(d, windows[i], XInternAtom(d, "_NET_WM_NAME", False), 0, 256, False, AnyPropertyType,
                               &type, &format, &len, &after, &name) == Success &&
            name) {
            if (std::string(reinterpret_cast<char*>(name), len) == title) found = windows[i];
            XFree(name);
        }
    }
    XFree(data);
    return found;
}

std::optional<unsigned long> XSession::window_named(const std::string& title) const {
    // A reparenting manager puts clients inside frames, so they are not children of the root. The
    // managed list is therefore asked before the root's children are searched.
    if (auto managed = client(title)) return managed;
    Display* d = dpy(display_);
    ::Window root = 0, parent = 0;
    ::Window* children = nullptr;
    unsigned n = 0;
    std::optional<unsigned long> found;
    if (!XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &n)) return found;
    for (unsigned i = 0; i < n && !found; ++i) {
        Atom type = 0;
        int format = 0;
        unsigned long len = 0, after = 0;
        unsigned char* name = nullptr;
        if (XGetWindowProperty(d, children[i], XInternAtom(d, "_NET_WM_NAME", False), 0, 256, False, AnyPropertyType,
                               &type, &format, &len, &after, &name) == Success &&
            name) {
            if (std::string(reinterpret_cast<char*>(name), len) == title) found = children[i];
            XFree(name);
        }
    }
    if (children) XFree(children);
    return found;
}

std::pair<int, int> XSession::origin(unsigned long window) const {
    Display* d = dpy(display_);
    ::Window child = 0;
    int x = 0, y = 0;
    // Translates the window's own corner to root coordinates; the position in its attributes would
    // be relative to its parent, which may be a frame.
    XTranslateCoordinates(d, window, DefaultRootWindow(d), 0, 0, &x, &y, &child);
    return {x, y};
}

std::pair<unsigned, unsigned> XSession::size(unsigned long window) const {
    XWindowAttributes a{};
    XGetWindowAttributes(dpy(display_), window, &a);
    return {static_cast<unsigned>(a.width), static_cast<unsigned>(a.height)};
}

std::optional<std::array<uint8_t, 3>> XSession::pixel(int x, int y) const {
    Display* d = dpy(display_);
    XImage* image = XGetImage(d, DefaultRootWindow(d), x, y, 1, 1, AllPlanes, ZPixmap);
    if (!image) return std::nullopt;
    const unsigned long p = XGetPixel(image, 0, 0);
    XDestroyImage(image);
    // Xvfb's 24-bit visual: red, green and blue in bytes 2, 1 and 0.
    return std::array<uint8_t, 3>{uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p)};
}

void XSession::click(int x, int y) const {
    Display* d = dpy(display_);
    XTestFakeMotionEvent(d, -1, x, y, CurrentTime);
    XTestFakeButtonEvent(d, 1, True, CurrentTime);
    XTestFakeButtonEvent(d, 1, False, CurrentTime);
    // Waits until the server has processed the events, not until the program under the pointer has
    // reacted.
    XSync(d, False);
}

void XSession::drag(int x0, int y0, int x1, int y1, int steps) const {
    Display* d = dpy(display_);
    XTestFakeMotionEvent(d, -1, x0, y0, CurrentTime);
    XTestFakeButtonEvent(d, 1, True, CurrentTime);
    XSync(d, False);
    for (int i = 1; i <= steps; ++i) {
        // Multiplying before dividing keeps the integer steps even and ends exactly on the target:
        // from 100 to 200 in 4 steps gives 125, 150, 175, 200.
        XTestFakeMotionEvent(d, -1, x0 + (x1 - x0) * i / steps, y0 + (y1 - y0) * i / steps, CurrentTime);
        XSync(d, False);
        // Spreads the motion over time, so the program can see separate moves: 10 steps take at
        // least 150 ms.
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
    }
    XTestFakeButtonEvent(d, 1, False, CurrentTime);
    XSync(d, False);
}

}  // namespace vorlana::test
