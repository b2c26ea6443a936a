#pragma once
// The clickable regions of the painted interface and the actions they carry. The ids are the
// contract between the painter, which lists the regions, and the main thread, which performs
// the action when a press ends on one.

#include <cstdint>

namespace vorlana {

struct Rect {
    float x = 0.0f;
    float y = 0.0f;
    float width = 0.0f;
    float height = 0.0f;

    // Left and top edges inside, right and bottom edges outside.
    bool contains(float px, float py) const { return px >= x && py >= y && px < x + width && py < y + height; }
    bool operator==(const Rect&) const = default;
};

enum class UiActionKind : uint8_t {
    PhoneNavKey = 0,
    EndMirroring = 1,
    Disconnect = 2,
    SelectTool = 3,
    SelectColour = 4,
    ClearInk = 5,
    UndoInk = 6,
    TakeSnapshot = 7,
    ToggleToolbar = 8,
    CancelShutdown = 9,
    RejectShortCode = 10,
    TimerControl = 11,
    ToggleDirectWifi = 12,
    OpenWhiteboard = 13,
    CloseWhiteboard = 14,
    HidePicture = 15,
    ToggleFilesPanel = 16,
    OpenFilesFolder = 17,
};

// Navigation keys of PhoneNavKey.
inline constexpr uint8_t kNavBack = 1;
inline constexpr uint8_t kNavHome = 2;
inline constexpr uint8_t kNavRecentApps = 3;
// The countdown card's close button.
inline constexpr uint8_t kTimerCommandClose = 1;

struct UiAction {
    uint8_t kind = 0;  // a UiActionKind
    uint8_t arg = 0;
    uint64_t value = 0;
    bool operator==(const UiAction&) const = default;
};

struct HitRegion {
    uint8_t kind = 0;  // a UiActionKind
    uint8_t arg = 0;
    uint64_t value = 0;
    Rect rect;

    static HitRegion of(UiActionKind k, Rect r, uint8_t arg = 0, uint64_t value = 0) {
        return HitRegion{static_cast<uint8_t>(k), arg, value, r};
    }
    UiAction action() const { return UiAction{kind, arg, value}; }
    bool operator==(const HitRegion&) const = default;
};

}  // namespace vorlana
