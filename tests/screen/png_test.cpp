// The PNG writer: what it writes must read back as the same pixels with the promised colour type.

#include "screen/png.hpp"

#include <gtest/gtest.h>
#include <png.h>

namespace vorlana {
namespace {

struct Decoded {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> pixels;
};

// Uses libpng's simplified reader: the begin call parses the header and fills in the size, the
// finish call decodes into the buffer. A row stride of 0 means packed rows, so the result compares
// directly with the encoder's input.
Decoded decode(const std::vector<uint8_t>& png, uint32_t format) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    EXPECT_NE(png_image_begin_read_from_memory(&image, png.data(), png.size()), 0) << image.message;
    // Set after the begin call, which stores the file's own format here, and before
    // PNG_IMAGE_SIZE, which takes the bytes per pixel from it.
    image.format = format;
    Decoded out{image.width, image.height, std::vector<uint8_t>(PNG_IMAGE_SIZE(image))};
    EXPECT_NE(png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr), 0) << image.message;
    return out;
}

// IHDR follows the 8-byte signature: length, "IHDR", width, height, bit depth, colour type,
// compression, filter, interlace.
uint8_t header_byte(const std::vector<uint8_t>& png, size_t offset) {
    // 16 skips the signature (8), the chunk length (4) and the chunk name (4). Width is then at 0,
    // height at 4, bit depth at 8, colour type at 9 and interlace at 12.
    return png.at(16 + offset);
}

TEST(PngTest, RgbAndRgbaImagesReadBackUnchanged) {
    const uint32_t w = 7, h = 5;
    std::vector<uint8_t> rgb(size_t{w} * h * 3);
    // The step is odd, so these 105 bytes all differ modulo 256, and a swapped channel or shifted
    // row cannot go unnoticed.
    for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<uint8_t>(i * 37 + 11);
    const auto png = encode_png_pixels(w, h, rgb, PngPixels::Rgb);
    ASSERT_TRUE(png.has_value()) << png.error().message();
    EXPECT_EQ(std::vector<uint8_t>(png->begin(), png->begin() + 8),
              (std::vector<uint8_t>{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}));
    EXPECT_EQ(header_byte(*png, 8), 8);   // bit depth
    EXPECT_EQ(header_byte(*png, 9), 2);   // colour type RGB
    EXPECT_EQ(header_byte(*png, 12), 0);  // not interlaced
    // IEND has no data: its 12 bytes are length, name and CRC, which puts the name 8 to 4 bytes
    // before the end.
    EXPECT_EQ(std::string(png->end() - 8, png->end() - 4), "IEND");
    const Decoded back = decode(*png, PNG_FORMAT_RGB);
    EXPECT_EQ(back.width, w);
    EXPECT_EQ(back.height, h);
    EXPECT_EQ(back.pixels, rgb);

    Canvas cv(9, 4);
    for (size_t i = 0; i < cv.pixels.size(); ++i) cv.pixels[i] = static_cast<uint8_t>(255 - i * 13);
    const auto rgba = encode_canvas_png(cv);
    ASSERT_TRUE(rgba.has_value()) << rgba.error().message();
    EXPECT_EQ(header_byte(*rgba, 9), 6);  // colour type RGBA
    EXPECT_EQ(decode(*rgba, PNG_FORMAT_RGBA).pixels, cv.pixels);
}

TEST(PngTest, WrongSizesAreErrors) {
    // 36 bytes is exact for 4 × 3 RGB, while RGBA would need 48.
    const std::vector<uint8_t> bytes(3 * 4 * 3);
    EXPECT_FALSE(encode_png_pixels(4, 3, std::span(bytes).first(bytes.size() - 1), PngPixels::Rgb).has_value());
    EXPECT_FALSE(encode_png_pixels(4, 3, bytes, PngPixels::Rgba).has_value());
    // An empty buffer does match a width of 0, so the refusal has to come from the dimension.
    EXPECT_FALSE(encode_png_pixels(0, 3, {}, PngPixels::Rgb).has_value());
    EXPECT_FALSE(encode_canvas_png(Canvas{}).has_value());
    const auto err = encode_png_pixels(4, 3, std::span(bytes).first(5), PngPixels::Rgb);
    ASSERT_FALSE(err.has_value());
    EXPECT_TRUE(err.error().message().starts_with("PNG: ")) << err.error().message();
}

}  // namespace
}  // namespace vorlana
