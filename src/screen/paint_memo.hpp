#pragma once
// Paints that repeat themselves. Every primitive is a pure function of its arguments and of the
// pixels under it, so an element drawn with the same inputs over the same pixels leaves the
// same pixels. A memo keeps, per element, its inputs and the pixels of its rectangle before and
// after it was drawn, and copies the "after" back when both match again: a repaint pays for
// what changed, and a copy for the rest.

#include <cstdint>
#include <string>
#include <string_view>

#include "screen/canvas.hpp"
#include "screen/hit_region.hpp"

namespace vorlana {

enum class MemoSlot : uint8_t {
    Toolbar,
    FilesPanelFrame,
    FilesList,
    QrCard,
    ShortCodeBackdrop,
    Count,
};

// The inputs of one element, as bytes.
class MemoKey {
public:
    MemoKey& add(float v);
    MemoKey& add(uint64_t v);
    MemoKey& add(std::string_view text);  // with its length, so that texts cannot run together
    // The canvas's size, clip column and reveal: the primitives read them too.
    MemoKey& add_canvas(const Canvas& canvas);
    const std::string& bytes() const { return bytes_; }

private:
    std::string bytes_;
};

// Runs `paint`, or, when `slot` holds the same key and the canvas holds the same pixels in
// `area` as when it last ran, copies the pixels it left there. `area` must hold every pixel that
// `paint` may change.
template <class Paint>
void paint_memo(Canvas& canvas, MemoSlot slot, const MemoKey& key, Rect area, Paint&& paint);

// Memos on (the default) or off; off also drops what they hold. For comparing with fresh paints.
void set_paint_memos_enabled(bool enabled);
bool paint_memos_enabled();
// Frees the memos of the slots that no paint used since the last call: the frame of a paint
// ends with it, so only what the screen shows stays held.
void release_unused_paint_memos();

namespace memo_detail {
// Copies the memo's pixels into the canvas when key and pixels match; true when it did.
bool replay(Canvas& canvas, MemoSlot slot, const MemoKey& key, Rect area);
// Before the paint after a failed replay: keeps the key and the pixels under the area.
void begin(const Canvas& canvas, MemoSlot slot, const MemoKey& key, Rect area);
// After it: keeps the pixels the paint left.
void end(const Canvas& canvas, MemoSlot slot);
}  // namespace memo_detail

template <class Paint>
void paint_memo(Canvas& canvas, MemoSlot slot, const MemoKey& key, Rect area, Paint&& paint) {
    if (!paint_memos_enabled()) {
        paint();
        return;
    }
    if (memo_detail::replay(canvas, slot, key, area)) return;
    memo_detail::begin(canvas, slot, key, area);
    paint();
    memo_detail::end(canvas, slot);
}

}  // namespace vorlana
