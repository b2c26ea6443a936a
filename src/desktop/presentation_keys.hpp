#pragma once
// Presentation keys that the teacher device sends, injected into the desktop as a synthetic
// press and release that the program with the keyboard focus receives.

#include <cstdint>

namespace vorlana {

class XKeyInjector;

// Whether the code names a key: 1 Page Down, 2 Page Up, 3 F5, 4 Escape, 5 B.
bool is_presentation_code(uint8_t code);

// Presses the code's key; any other code is ignored silently.
// Safe to call from several threads at once: a press and its release are never separated by
// another injected key.
void press_presentation_key(uint8_t code);
// As above, on a given X display connection (the one above belongs to $DISPLAY).
void press_presentation_key(XKeyInjector& keys, uint8_t code);

// Waits 300 ms (so that the board window has left the foreground), then presses the key.
// The body of a short-lived thread.
void delayed_presentation_key(uint8_t code);

}  // namespace vorlana
