#pragma once
// The main window's events as the application object receives them, in physical pixels of the
// client area. The mouse is pointer id kMousePointerId; touches carry ids of the loop's own.

#include <cstdint>
#include <variant>

namespace vorlana {

inline constexpr uint64_t kMousePointerId = ~uint64_t{0};

enum class TouchPhase : uint8_t { Started, Moved, Ended, Cancelled };

namespace window_event {
struct Resized {
    uint32_t width = 0;
    uint32_t height = 0;
};
struct CloseRequested {};
struct KeyPressed {
    bool escape = false;  // the logical key; every other key only counts as "not Escape"
};
struct CursorMoved {
    double x = 0.0;
    double y = 0.0;
};
struct MouseWheel {
    double dy = 0.0;       // vertical component, positive away from the user
    bool in_lines = true;  // false: pixels
};
struct MouseButton {
    bool pressed = false;  // the left button only
};
struct Touch {
    uint64_t id = 0;
    TouchPhase phase = TouchPhase::Started;
    double x = 0.0;
    double y = 0.0;
};
struct RedrawRequested {};
// The scale factor changed (the window moved to another monitor).
struct ScaleChanged {};
}  // namespace window_event

using WindowEvent = std::variant<window_event::Resized, window_event::CloseRequested, window_event::KeyPressed,
                                 window_event::CursorMoved, window_event::MouseWheel, window_event::MouseButton,
                                 window_event::Touch, window_event::RedrawRequested, window_event::ScaleChanged>;

}  // namespace vorlana
