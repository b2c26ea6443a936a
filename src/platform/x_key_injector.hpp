#pragma once
// Synthetic key presses on the X display through XTest, on an X connection of their own (never
// the window layer's), so that the keys reach whichever program has the keyboard focus.

#include <cstdint>
#include <mutex>
#include <string>

struct _XDisplay;

namespace vorlana {

class XKeyInjector {
public:
    // display: the X display name; empty means $DISPLAY. The connection opens at the first key
    // and is tried again at the next one when it could not.
    explicit XKeyInjector(std::string display = {}) : display_(std::move(display)) {}
    ~XKeyInjector();
    XKeyInjector(const XKeyInjector&) = delete;
    XKeyInjector& operator=(const XKeyInjector&) = delete;

    // A press and a release of the key with this keysym, sent under one lock and flushed, so
    // that no other injected key comes between them. False when they could not be sent.
    bool send_key(unsigned long keysym);

private:
    bool connect();  // holds mutex_

    std::mutex mutex_;
    std::string display_;
    _XDisplay* dpy_ = nullptr;
};

}  // namespace vorlana
