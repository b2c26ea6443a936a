#pragma once
// What one undo step puts back: a rectangle of an ink canvas and the pixels it held before.

#include <cstdint>
#include <vector>

#include "screen/canvas.hpp"

namespace vorlana {

struct UndoEntry {
    DirtyRect rect;
    std::vector<uint8_t> pixels;  // rect.height rows of rect.width × 4 bytes, R, G, B, A
};

}  // namespace vorlana
