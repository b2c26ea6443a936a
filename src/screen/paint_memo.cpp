#include "screen/paint_memo.hpp"

#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <vector>

namespace vorlana {
namespace {

struct Memo {
    bool valid = false;
    bool used = false;  // since the last release_unused_paint_memos
    std::string key;
    DirtyRect box;
    std::vector<uint8_t> before;
    std::vector<uint8_t> after;
};

// Only the main thread paints; a painting thread keeps memos of its own and needs no lock.
struct Memos {
    bool enabled = true;
    std::array<Memo, static_cast<size_t>(MemoSlot::Count)> slots;
};
thread_local Memos t_memos;

Memo& memo_of(MemoSlot slot) {
    return t_memos.slots.at(static_cast<size_t>(slot));
}

// The whole pixels the area touches, clipped to the canvas; empty when nothing is left.
DirtyRect pixel_box(const Canvas& canvas, Rect area) {
    auto lo = [](float v, uint32_t limit) -> uint32_t {
        if (!(v > 0.0f)) return 0;
        return v >= static_cast<float>(limit) ? limit : static_cast<uint32_t>(std::floor(v));
    };
    auto hi = [](float v, uint32_t limit) -> uint32_t {
        if (!(v > 0.0f)) return 0;
        return v >= static_cast<float>(limit) ? limit : static_cast<uint32_t>(std::ceil(v));
    };
    const uint32_t c0 = lo(area.x, canvas.width);
    const uint32_t c1 = hi(area.x + area.width, canvas.width);
    const uint32_t r0 = lo(area.y, canvas.height);
    const uint32_t r1 = hi(area.y + area.height, canvas.height);
    if (c0 >= c1 || r0 >= r1) return {};
    return DirtyRect{c0, r0, c1 - c0, r1 - r0};
}

bool same_pixels(const Canvas& canvas, DirtyRect box, const std::vector<uint8_t>& kept) {
    const size_t row_bytes = size_t{4} * box.width;
    if (kept.size() != row_bytes * box.height) return false;
    for (uint32_t i = 0; i < box.height; ++i) {
        const uint8_t* row = canvas.pixels.data() + ((size_t{box.y} + i) * canvas.width + box.x) * 4;
        if (std::memcmp(row, kept.data() + i * row_bytes, row_bytes) != 0) return false;
    }
    return true;
}

}  // namespace

MemoKey& MemoKey::add(float v) {
    const auto bits = std::bit_cast<uint32_t>(v);
    bytes_.append(reinterpret_cast<const char*>(&bits), sizeof bits);
    return *this;
}

MemoKey& MemoKey::add(uint64_t v) {
    bytes_.append(reinterpret_cast<const char*>(&v), sizeof v);
    return *this;
}

MemoKey& MemoKey::add(std::string_view text) {
    add(uint64_t{text.size()});
    bytes_.append(text);
    return *this;
}

MemoKey& MemoKey::add_canvas(const Canvas& canvas) {
    return add(uint64_t{canvas.width})
        .add(uint64_t{canvas.height})
        .add(uint64_t{canvas.clip_enabled})
        .add(canvas.clip_x)
        .add(canvas.reveal);
}

void set_paint_memos_enabled(bool enabled) {
    t_memos.enabled = enabled;
    if (!enabled) t_memos.slots = {};
}

bool paint_memos_enabled() {
    return t_memos.enabled;
}

void release_unused_paint_memos() {
    for (Memo& m : t_memos.slots) {
        if (!m.used) m = Memo{};
        m.used = false;
    }
}

namespace memo_detail {

bool replay(Canvas& canvas, MemoSlot slot, const MemoKey& key, Rect area) {
    Memo& m = memo_of(slot);
    m.used = true;
    if (!m.valid || m.key != key.bytes()) return false;
    const DirtyRect box = pixel_box(canvas, area);
    if (!(box == m.box) || box.width == 0 || !same_pixels(canvas, box, m.before)) return false;
    blit_rows(canvas, box, m.after);
    return true;
}

void begin(const Canvas& canvas, MemoSlot slot, const MemoKey& key, Rect area) {
    Memo& m = memo_of(slot);
    m.valid = false;
    m.box = pixel_box(canvas, area);
    if (m.box.width == 0) return;
    m.key = key.bytes();
    m.before = crop_canvas(canvas.pixels, canvas.width, m.box);
}

void end(const Canvas& canvas, MemoSlot slot) {
    Memo& m = memo_of(slot);
    if (m.box.width == 0) return;
    m.after = crop_canvas(canvas.pixels, canvas.width, m.box);
    m.valid = !m.after.empty();
}

}  // namespace memo_detail
}  // namespace vorlana
