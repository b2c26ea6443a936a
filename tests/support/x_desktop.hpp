#pragma once
// A desktop of the test's own: a private X server with openbox managing it, and what a test needs
// to look at windows and drive the pointer there.

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/private_xvfb.hpp"

namespace vorlana::test {

bool wait_until(const std::function<bool()>& pred, std::chrono::milliseconds limit = std::chrono::seconds(30));

// A program left running on a display for the test; ended (SIGTERM) and reaped when it goes.
class Background {
public:
    Background(const std::vector<std::string>& argv, const std::string& display);
    ~Background();
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;
    bool started() const { return pid_ > 0; }

private:
    int pid_ = -1;
};

// A private X server with openbox; `resources` (as xrdb takes them, "Xft.dpi:\t120\n") are put
// on the root window before the manager starts.
class Desktop {
public:
    explicit Desktop(const std::string& resources = "");  // throws when the server or the manager does not come up
    const std::string& display() const { return x_.display(); }

private:
    PrivateXvfb x_;
    std::optional<Background> wm_;
};

// A connection of the test's own to a display.
class XSession {
public:
    explicit XSession(const std::string& display);
    ~XSession();
    XSession(const XSession&) = delete;
    XSession& operator=(const XSession&) = delete;
    bool ok() const { return display_ != nullptr; }

    // The managed client window with this title; none until the manager lists it.
    std::optional<unsigned long> client(const std::string& title) const;
    // As client(), and with no manager the top-level window of that title.
    std::optional<unsigned long> window_named(const std::string& title) const;
    std::pair<unsigned, unsigned> size(unsigned long window) const;
    // Where the window's inside stands on the screen.
    std::pair<int, int> origin(unsigned long window) const;
    // The pixel of the screen as shown, as R, G, B.
    std::optional<std::array<uint8_t, 3>> pixel(int x, int y) const;
    // Through XTest: the left button at a point, and a drag from one point to another.
    void click(int x, int y) const;
    void drag(int x0, int y0, int x1, int y1, int steps) const;

private:
    void* display_ = nullptr;
};

}  // namespace vorlana::test
