/*
 * Turns a keysym into a fake key press and release through XTest: send_key takes the lock, has
 * connect open the display if needed, and looks up the keycode.
 */
#include "platform/x_key_injector.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace vorlana {

XKeyInjector::~XKeyInjector() {
    if (dpy_ != nullptr) XCloseDisplay(dpy_);
}

bool XKeyInjector::connect() {
    if (dpy_ != nullptr) return true;
    Display* dpy = XOpenDisplay(display_.empty() ? nullptr : display_.c_str());
    if (dpy == nullptr) return false;
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(dpy, &event_base, &error_base, &major, &minor)) {
        XCloseDisplay(dpy);
        return false;
    }
    // Stored only once XTest has answered, so a failed attempt leaves dpy_ null for the next key.
    dpy_ = dpy;
    return true;
}

bool XKeyInjector::send_key(unsigned long keysym) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!connect()) return false;
    const KeyCode code = XKeysymToKeycode(dpy_, keysym);
    // 0 means that no key is mapped to this keysym.
    if (code == 0) return false;
    const bool pressed = XTestFakeKeyEvent(dpy_, code, True, CurrentTime) != 0;
    const bool released = XTestFakeKeyEvent(dpy_, code, False, CurrentTime) != 0;
    XFlush(dpy_);
    return pressed && released;
}

}  // namespace vorlana
