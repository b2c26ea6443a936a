#pragma once
// The interface fonts, loaded once per test program, and a rectangle comparison for layouts.
// Header only.

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "screen/fonts.hpp"
#include "screen/hit_region.hpp"

namespace vorlana::test {

inline const UiFonts& test_fonts() {
    static const UiFonts fonts = [] {
        auto loaded = load_ui_fonts();
        if (!loaded) throw std::runtime_error(loaded.error().report());
        return std::move(*loaded);
    }();
    return fonts;
}

// Layout values are sums of floats: equal within a thousandth of a pixel.
inline void expect_rect(const Rect& r, float x, float y, float w, float h, const std::string& what,
                        float tolerance = 2e-3f) {
    EXPECT_NEAR(r.x, x, tolerance) << what;
    EXPECT_NEAR(r.y, y, tolerance) << what;
    EXPECT_NEAR(r.width, w, tolerance) << what;
    EXPECT_NEAR(r.height, h, tolerance) << what;
}

}  // namespace vorlana::test
