// The real executable's main window on an X server of the test's own with a real window
// manager (openbox): its title and size, being raised, full screen while mirroring, minimised
// before a presentation key, closing; and the QR code on its screen as zbarimg reads it.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "connection/pairing_store.hpp"
#include "support/board_home.hpp"
#include "support/netns.hpp"
#include "support/process.hpp"
#include "support/teacher_device.hpp"
#include "support/x_desktop.hpp"

// Last: Xlib's macros (None, Status, ...) would clash with the names above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace vorlana::test {
namespace {

using namespace std::chrono_literals;

// What the test reads of the X server, on a connection of its own.
class XView {
public:
    // Takes ownership of the connection, which the destructor closes, so an XView must not be
    // copied: both copies would close the same Display. XOpenDisplay gives null when it can't
    // connect; ok() tells, and the other queries need an open connection.
    explicit XView(const std::string& display) : d_(XOpenDisplay(display.c_str())) {}
    ~XView() {
        if (d_) XCloseDisplay(d_);
    }
    bool ok() const { return d_ != nullptr; }
    Display* get() const { return d_; }
    // With only_if_exists False the server creates an unknown name, so the result is a real atom
    // and never None, which could otherwise match an empty slot.
    Atom atom(const char* name) const { return XInternAtom(d_, name, False); }

    // The items of a 32-bit property, at most 1024 of them. The result is empty when the property
    // is absent, has another type (the server then reports zero items) or another format, so
    // callers need no separate error path.
    std::vector<unsigned long> property(Window w, const char* name, Atom type) const {
        Atom actual = None;
        int format = 0;
        unsigned long n = 0, after = 0;
        unsigned char* data = nullptr;
        std::vector<unsigned long> out;
        if (XGetWindowProperty(d_, w, atom(name), 0, 1024, False, type, &actual, &format, &n, &after, &data) ==
                Success &&
            data) {
            if (format == 32) {
                // Xlib hands format 32 data back as an array of C longs, 8 bytes each on 64-bit
                // Linux, so a cast to uint32_t would read every value split in two.
                auto* v = reinterpret_cast<unsigned long*>(data);
                out.assign(v, v + n);
            }
            XFree(data);
        }
        return out;
    }
    // Accepts any property type, so both STRING and UTF8_STRING names can be read. The length
    // limit counts 32-bit units: 1024 of them are 4096 bytes, and longer text is cut there.
    std::string text_property(Window w, const char* name) const {
        Atom actual = None;
        int format = 0;
        unsigned long n = 0, after = 0;
        unsigned char* data = nullptr;
        std::string out;
        if (XGetWindowProperty(d_, w, atom(name), 0, 1024, False, AnyPropertyType, &actual, &format, &n, &after,
                               &data) == Success &&
            data) {
            if (format == 8) out.assign(reinterpret_cast<char*>(data), n);
            XFree(data);
        }
        return out;
    }
    // The managed client whose title is this; none until the manager lists it.
    std::optional<Window> client(const std::string& title) const {
        // The list on the root window is kept by the window manager, so this finds nothing on a
        // bare X server. Titles are compared byte for byte as UTF-8, and the first match wins.
        for (unsigned long w : property(DefaultRootWindow(d_), "_NET_CLIENT_LIST", XA_WINDOW))
            if (text_property(w, "_NET_WM_NAME") == title) return w;
        return std::nullopt;
    }
    bool has_state(Window w, const char* state) const {
        // _NET_WM_STATE is a list that can hold several states at once, so the whole list is
        // searched; a window without the property has none of them.
        const Atom a = atom(state);
        for (unsigned long s : property(w, "_NET_WM_STATE", XA_ATOM))
            if (s == a) return true;
        return false;
    }
    // ICCCM WM_STATE: 1 normal, 3 iconic.
    long wm_state(Window w) const {
        // The property's type is an atom of the same name, hence WM_STATE twice. The state is the
        // first item; -1 stands for a window that carries no such property, for instance one not
        // yet managed.
        auto v = property(w, "WM_STATE", atom("WM_STATE"));
        return v.empty() ? -1 : static_cast<long>(v[0]);
    }
    // The client window's own size, without the frame a manager puts around it.
    std::pair<unsigned, unsigned> size(Window w) const {
        XWindowAttributes a{};
        XGetWindowAttributes(d_, w, &a);
        return {static_cast<unsigned>(a.width), static_cast<unsigned>(a.height)};
    }
    // As a window manager's close button does.
    void close(Window w) const {
        // Asks the program to close rather than destroying the window: the ICCCM WM_DELETE_WINDOW
        // message, which the program handles itself. With an empty event mask the server delivers
        // it to the client that created the window.
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = w;
        e.xclient.message_type = atom("WM_PROTOCOLS");
        e.xclient.format = 32;
        e.xclient.data.l[0] = static_cast<long>(atom("WM_DELETE_WINDOW"));
        e.xclient.data.l[1] = CurrentTime;
        XSendEvent(d_, w, False, NoEventMask, &e);
        // XSendEvent only queues the request in this connection's buffer; without the flush it
        // could stay there while the test waits for the board to end.
        XFlush(d_);
    }
    void iconify(Window w) const {
        // This sends a request to the root window for the manager to carry out, so the state
        // changes some time later and callers poll wm_state() for 3.
        XIconifyWindow(d_, w, DefaultScreen(d_));
        XFlush(d_);
    }

private:
    Display* d_;
};

// Runs body in a network namespace of its own and hands back what it wrote.
std::string in_netns(const std::function<std::string()>& body) {
    // The body reports its findings as text and the tests check that text afterwards. If the
    // namespace can't be entered the text is empty, so the caller's searches for expected lines
    // fail as well. EXPECT is used because ASSERT can't return from a function with a result.
    auto out = run_in_private_netns(body);
    EXPECT_TRUE(out.has_value()) << "could not enter a private network namespace";
    return out.value_or("");
}

// The expected size follows from the dpi: 120 / 96 = 1.25, and the 960x640 window of the unscaled
// tests becomes 1200x800. The steps run inside the watch callback while the first board is up, and
// no signal is sent, so exit 0 comes from closing the window.
TEST(BoardWindow, TitleScaledSizeRaisedBySecondInstanceAndClosingEndsTheProgram) {
    Desktop desktop("Xft.dpi:\t120\n");  // scale 1.25
    Home home;
    // Left in the cache before the board starts, as if by an earlier run; it must be gone once the
    // program has ended.
    const std::filesystem::path leftover = std::filesystem::path(home.dir / "cache") / "Vorlana" / "Gelen" / "eski";
    std::filesystem::create_directories(leftover);
    write_file((leftover / "not.txt").string(), "x");

    auto text = in_netns([&] {
        std::ostringstream log;
        XView view(desktop.display());
        bool done = false;
        ProcessOptions o = board_options(home, desktop.display());
        o.watch = [&](int, const std::string&, const std::string& err) {
            if (done || err.find("Ekran kartı:") == std::string::npos) return;
            // The callback is called again as output grows, and the awaited text stays in err;
            // setting the flag before the work keeps the steps from running twice, also after an
            // early return.
            done = true;
            std::optional<Window> w;
            // The poll stores the window in w as it tests for it, so w holds a value once this
            // succeeds.
            if (!wait_until([&] { return (w = view.client("Lumitra")).has_value(); })) {
                log << "no window\n";
                return;
            }
            const auto [width, height] = view.size(*w);
            log << "size " << width << "x" << height << "\n";
            // Minimised first so that raising can be observed: the state has to go from 3 back to
            // 1, which a window already in view would not show.
            view.iconify(*w);
            log << "iconic " << wait_until([&] { return view.wm_state(*w) == 3; }) << "\n";
            // Same home and display as the running board. The call returns when the second
            // instance has ended, so its exit code is known before the first window is checked.
            auto second = run_process({VORLANA_EXE}, board_options(home, desktop.display()));
            log << "second " << second.exit_code << "\n";
            log << "raised " << wait_until([&] { return view.wm_state(*w) == 1; }) << "\n";
            view.close(*w);
        };
        auto r = run_process({VORLANA_EXE}, o);
        log << "exit " << r.exit_code << "\n" << r.err;
        return log.str();
    });
    // Each search includes the newline, so a longer value such as "exit 01" can't pass for the
    // expected one; booleans are logged as 1 or 0.
    EXPECT_NE(text.find("size 1200x800\n"), std::string::npos) << text;
    EXPECT_NE(text.find("iconic 1\n"), std::string::npos) << text;
    EXPECT_NE(text.find("second 0\n"), std::string::npos) << text;
    EXPECT_NE(text.find("raised 1\n"), std::string::npos) << text;
    EXPECT_NE(text.find("exit 0\n"), std::string::npos) << text;
    EXPECT_FALSE(std::filesystem::exists(leftover)) << "the incoming folder outlived the program";
}

// The order matters: the window is seen minimised before mirroring starts, so the later full
// screen check also shows that mirroring brings it back from the iconic state.
TEST(BoardWindow, FullScreenWhileMirroringAndMinimisedBeforeAPresentationKey) {
    Desktop desktop;
    Home home;
    // A device the board knows already, so the test pairs without reading the screen.
    const auto known = known_device(home, "Ayşe Öğretmen");
    ASSERT_TRUE(known);
    const PairedDevice& device = *known;

    auto text = in_netns([&] {
        std::ostringstream log;
        XView view(desktop.display());
        bool done = false;
        ProcessOptions o = board_options(home, desktop.display());
        o.watch = [&](int pid, const std::string&, const std::string& err) {
            // Mirroring follows, so this waits for the decoder's line as well as the renderer's.
            if (done || err.find("Ekran kartı:") == std::string::npos ||
                err.find("Görüntü çözücü:") == std::string::npos)
                return;
            done = true;
            std::optional<Window> w;
            if (!wait_until([&] { return (w = view.client("Lumitra")).has_value(); })) {
                log << "no window\n";
                // Ends the board so that run_process returns at once; the missing lines then fail
                // the test.
                kill(pid, SIGTERM);
                return;
            }
            // The key goes behind the board only when the board has the focus.
            log << "active " << wait_until([&] {
                // The result is logged but is not among the lines checked below; it explains a
                // failure when the manager never gave the board the focus.
                auto active = view.property(DefaultRootWindow(view.get()), "_NET_ACTIVE_WINDOW", XA_WINDOW);
                return !active.empty() && active[0] == *w;
            }) << "\n";
            // The port is fixed, which works because each run has a network namespace to itself;
            // boards running side by side would otherwise compete for it.
            auto teacher = TeacherDevice::connect(47800);
            auto paired = teacher.pair(DeviceHello::known_device(device.device_id, device.device_key));
            log << "paired " << paired.ok() << "\n";
            const uint8_t key[] = {1};
            teacher.send(MessageKind::PresentationControl, key);
            log << "minimised " << wait_until([&] { return view.wm_state(*w) == 3; }) << "\n";
            // No frame follows, so the start message alone has to bring the window to full screen,
            // and to the screen's 1920x1080 rather than the announced 320x240.
            const auto start = encode_mirror_start(320, 240, false, 0);
            teacher.send(MessageKind::MirrorStart, start);
            log << "fullscreen " << wait_until([&] {
                // All three are read in one poll, since the state atom may be set while the window
                // is still iconic or has its old size.
                return view.has_state(*w, "_NET_WM_STATE_FULLSCREEN") && view.wm_state(*w) == 1 &&
                       view.size(*w) == std::pair<unsigned, unsigned>{1920, 1080};
            }) << "\n";
            teacher.send(MessageKind::MirrorStop);
            log << "normal " << wait_until([&] {
                return !view.has_state(*w, "_NET_WM_STATE_FULLSCREEN") &&
                       view.size(*w) == std::pair<unsigned, unsigned>{960, 640};
            }) << "\n";
            teacher.send(MessageKind::Bye);
            kill(pid, SIGTERM);
        };
        auto r = run_process({VORLANA_EXE}, o);
        log << "exit " << r.exit_code << "\n" << r.err;
        return log.str();
    });
    for (const char* line : {"paired 1\n", "minimised 1\n", "fullscreen 1\n", "normal 1\n", "exit 0\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line << text;
}

// Mirroring fills the screen whether or not a window manager runs (a kiosk session starts the
// board alone), and what is laid out for the screen is on the window: the privacy chip at the
// top, the toolbar's toggle button in the lower right corner.
TEST(BoardWindow, MirroringFillsTheScreenWithAndWithoutAWindowManager) {
    for (const bool manager : {true, false}) {
        SCOPED_TRACE(manager ? "openbox" : "no window manager");
        // One of the two is filled in each round, and both end with the iteration, so the next
        // round starts on a fresh X server.
        std::optional<Desktop> desktop;
        std::optional<PrivateXvfb> bare;
        if (manager) {
            desktop.emplace();
        } else {
            bare.emplace();
        }
        const std::string display = manager ? desktop->display() : bare->display();
        Home home;
        const auto known = known_device(home, "Ayşe Öğretmen");
        ASSERT_TRUE(known);
        const PairedDevice& device = *known;

        auto text = in_netns([&] {
            std::ostringstream log;
            // Finds the window by its name instead of through XView::client(), whose list nobody
            // maintains when no manager runs.
            XSession view(display);
            bool done = false;
            ProcessOptions o = board_options(home, display);
            o.watch = [&](int pid, const std::string&, const std::string& err) {
                if (done || err.find("Ekran kartı:") == std::string::npos ||
                    err.find("Görüntü çözücü:") == std::string::npos)
                    return;
                done = true;
                std::optional<unsigned long> w;
                if (!wait_until([&] { return (w = view.window_named("Lumitra")).has_value(); })) {
                    log << "no window\n";
                    kill(pid, SIGTERM);
                    return;
                }
                auto teacher = TeacherDevice::connect(47800);
                auto paired = teacher.pair(DeviceHello::known_device(device.device_id, device.device_key));
                log << "paired " << paired.ok() << "\n";
                teacher.send(MessageKind::MirrorStart, encode_mirror_start(320, 240, false, 0));
                teacher.send(MessageKind::PrivacyMode, encode_privacy_mode(2, 0));  // "Görüntü durduruldu"
                // Lit means the colour channels add up to more than 60: (20, 20, 20) is still
                // dark, (21, 20, 20) is lit. A pixel that can't be read counts as dark. The
                // toggle's point (1872, 1032) lies 48 pixels in from the right and bottom edges of
                // the 1920x1080 screen.
                auto lit = [&](int x, int y) {
                    auto p = view.pixel(x, y);
                    return p && (*p)[0] + (*p)[1] + (*p)[2] > 60;
                };
                // The origin is checked too, because a window of the right size could still sit
                // partly off the screen.
                log << "fills " << wait_until([&] {
                    return view.size(*w) == std::pair<unsigned, unsigned>{1920, 1080} &&
                           view.origin(*w) == std::pair<int, int>{0, 0};
                }) << "\n";
                // The chip's wooden frame at the top centre, the toggle button's middle; the
                // picture's area beside them is black (no frame was sent). Looked at together:
                // until the board has painted at the new size the window may show anything.
                log << "chip and toggle "
                    << wait_until([&] { return lit(960, 18) && lit(1872, 1032) && !lit(960, 100) && !lit(100, 540); })
                    << "\n";
                teacher.send(MessageKind::MirrorStop);
                // Only the size is compared here; the full screen state atom is not consulted, as
                // this must also hold without a manager.
                log << "normal " << wait_until([&] {
                    return view.size(*w) == std::pair<unsigned, unsigned>{960, 640};
                }) << "\n";
                teacher.send(MessageKind::Bye);
                kill(pid, SIGTERM);
            };
            auto r = run_process({VORLANA_EXE}, o);
            log << "exit " << r.exit_code << "\n" << r.err;
            return log.str();
        });
        for (const char* line : {"paired 1\n", "fills 1\n", "chip and toggle 1\n", "normal 1\n", "exit 0\n"})
            EXPECT_NE(text.find(line), std::string::npos) << line << text;
    }
}

// Goes the way a phone would: photograph the screen, decode the QR code, take the pairing code out
// of the link and pair with it over the network.
TEST(BoardWindow, TheQrCodeOnScreenPairsATestDevice) {
    PrivateXvfb x;  // nothing else on this screen can cover the board
    Home home;
    const std::string shot = home.dir / "shot.png";
    auto text = in_netns([&] {
        std::ostringstream log;
        bool done = false;
        ProcessOptions o = board_options(home, x.display());
        o.watch = [&](int pid, const std::string&, const std::string& err) {
            if (done || err.find("Ekran kartı:") == std::string::npos) return;
            done = true;
            std::string url;
            ProcessOptions tool;
            tool.env["DISPLAY"] = x.display();
            // The first screen wipes in; read until the code is whole.
            wait_until([&] {
                // Each try overwrites the screenshot. zbarimg ends with a non-zero code when it
                // finds no symbol, which sends the poll round again.
                run_process({"/usr/bin/import", "-window", "root", shot}, tool);
                auto r = run_process({"/usr/bin/zbarimg", "-q", "--raw", shot}, tool);
                if (r.exit_code != 0) return false;
                url = r.out.substr(0, r.out.find('\n'));
                return true;
            });
            // Logged before it is examined, so a failure shows what was read; after a timeout the
            // link is empty and the test stops at the check below.
            log << "url " << url << "\n";
            const auto at = url.find("&kod=");
            if (url.rfind("zundaro://eslestir?", 0) != 0 || at == std::string::npos) {
                kill(pid, SIGTERM);
                return;
            }
            std::array<uint8_t, 16> code{};
            // Two hex digits per byte, starting after the 5 characters of "&kod=": byte 3 is read
            // from at + 5 + 6, that is at + 11, and 16 bytes take 32 digits.
            for (size_t i = 0; i < 16; ++i)
                code[i] = static_cast<uint8_t>(std::stoi(url.substr(at + 5 + 2 * i, 2), nullptr, 16));
            auto teacher = TeacherDevice::connect(47800);
            // This device is new to the board, so it gives its name, which has to turn up in the
            // pairing file after the program has ended.
            auto paired = teacher.pair(DeviceHello::qr(code), "Ayşe Öğretmen");
            log << "paired " << paired.ok() << " " << paired.session.board_name << "\n";
            teacher.send(MessageKind::Bye);
            kill(pid, SIGTERM);
        };
        auto r = run_process({VORLANA_EXE}, o);
        log << "exit " << r.exit_code << "\n" << r.err;
        return log.str();
    });
    // The ip value is expected to be empty: a new network namespace starts with nothing but a
    // loopback interface.
    EXPECT_NE(text.find("url zundaro://eslestir?ip=&port=47800&kod="), std::string::npos) << text;
    // The board's name travels percent-encoded as UTF-8: each "ı" is C4 B1 and the space is 20, so
    // this is the "Sınıf 7-B" that the pairing answer gives in plain text.
    EXPECT_NE(text.find("&ad=S%C4%B1n%C4%B1f%207-B"), std::string::npos) << text;
    EXPECT_NE(text.find("paired 1 Sınıf 7-B\n"), std::string::npos) << text;
    EXPECT_NE(text.find("exit 0\n"), std::string::npos) << text;
    // The pairing was stored: the device is registered.
    EXPECT_NE(read_file(std::filesystem::path(home.dir / "config").string() + "/Vorlana/eslesmeler.txt")
                  .find("Ayşe Öğretmen"),
              std::string::npos);
}

}  // namespace
}  // namespace vorlana::test
