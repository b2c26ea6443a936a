/*
 * Encodes pixels to PNG in memory through libpng's simplified API. encode_png_pixels checks the
 * dimensions and compresses; the two canvas functions feed it, one with the RGBA pixels as they
 * are, the other after blending them onto a background colour into RGB. Rejected dimensions and
 * libpng errors come back as a failed Result.
 */
#include "screen/png.hpp"

#include <fmt/format.h>
#include <png.h>

#include <cmath>

namespace vorlana {

Result<std::vector<uint8_t>> encode_png_pixels(uint32_t width, uint32_t height, std::span<const uint8_t> pixels,
                                               PngPixels layout) {
    const uint64_t channels = layout == PngPixels::Rgb ? 3 : 4;
    if (width == 0 || height == 0) return fail("PNG: görüntü boş");
    // libpng receives only a pointer, so this check ties the buffer to the dimensions: 2 × 2 in
    // RGB needs exactly 12 bytes.
    if (uint64_t{width} * height * channels != pixels.size()) {
        return fail(fmt::format("PNG: {} × {} görüntü için {} bayt verildi", width, height, pixels.size()));
    }
    // The row stride of the simplified API is a signed 32-bit value.
    if (uint64_t{width} * channels > 0x7FFFFFFFu) return fail("PNG: görüntü çok geniş");

    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    image.format = layout == PngPixels::Rgb ? PNG_FORMAT_RGB : PNG_FORMAT_RGBA;

    // Large enough for any compression result, so the image is compressed only once.
    const uint64_t bound = PNG_IMAGE_PNG_SIZE_MAX(image);
    std::vector<uint8_t> out(static_cast<size_t>(bound));
    png_alloc_size_t size = out.size();
    // size goes in as the capacity and comes back as the bytes written, hence the resize below.
    // The stride of 0 means tightly packed rows.
    const int ok = png_image_write_to_memory(&image, out.data(), &size, 0, pixels.data(), 0, nullptr);
    if (ok == 0 || size > out.size()) {
        std::string message = image.message[0] != '\0' ? fmt::format("PNG: {}", image.message) : "PNG: kodlanamadı";
        png_image_free(&image);
        return fail(std::move(message));
    }
    png_image_free(&image);
    out.resize(size);
    return out;
}

Result<std::vector<uint8_t>> encode_canvas_png(const Canvas& canvas) {
    return encode_png_pixels(canvas.width, canvas.height, canvas.pixels, PngPixels::Rgba);
}

Result<std::vector<uint8_t>> encode_composited_png(const Canvas& layer, uint32_t background) {
    std::vector<uint8_t> rgb(size_t{3} * layer.width * layer.height);
    const size_t n = size_t{layer.width} * layer.height;
    // The second condition stops at the end of a short pixel buffer; the remaining output stays
    // black.
    for (size_t i = 0; i < n && 4 * i + 3 < layer.pixels.size(); ++i) {
        const float a = static_cast<float>(layer.pixels[4 * i + 3]) / 255.0f;
        for (size_t k = 0; k < 3; ++k) {
            const auto bg = static_cast<float>((background >> (8 * k)) & 0xFF);
            const auto fg = static_cast<float>(layer.pixels[4 * i + k]);
            // Alpha 128 with 200 over 0 gives 100.4, rounded to 100.
            rgb[3 * i + k] = static_cast<uint8_t>(std::lround(bg * (1.0f - a) + fg * a));
        }
    }
    return encode_png_pixels(layer.width, layer.height, rgb, PngPixels::Rgb);
}

}  // namespace vorlana
