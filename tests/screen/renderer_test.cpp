// The renderer in a real window on the test X server (Mesa's software OpenGL), its frames read
// back from the back buffer and held against the CPU reference of the board shader.

#include "screen/renderer.hpp"

#include <SDL.h>
#include <epoxy/gl.h>
#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "common/log.hpp"
#include "common/log_sink.hpp"
#include "screen/shader_reference.hpp"
#include "support/env.hpp"
#include "support/gl_window.hpp"
#include "support/private_xvfb.hpp"

namespace vorlana {
namespace {

using test::GlWindow;
using test::Image;
using test::LayerRef;
using test::ShaderInputs;

// An RGBA layer as the canvases hand it over: straight alpha, rows packed, top row first.
struct Layer {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> pixels;
    // Starting the product with a size_t keeps it from wrapping in 32 bits. The zero fill makes a
    // new layer fully transparent.
    Layer(uint32_t w, uint32_t h) : width(w), height(h), pixels(size_t{4} * w * h, 0) {}
};

struct Board {
    std::unique_ptr<GlWindow> window;  // declared first: it outlives the renderer
    std::unique_ptr<Renderer> renderer;
};

// Opens the window with the attributes and flags the renderer asks for, then builds the renderer
// on it. A failure of either step comes back as the error; if the renderer fails, the local window
// is destroyed on return.
Result<Board> open_board(int width, int height) {
    auto window = GlWindow::open(width, height, prepare_renderer_window_attributes, renderer_window_flags());
    if (!window) return std::unexpected(window.error());
    auto renderer = create_renderer((*window)->get());
    if (!renderer) return std::unexpected(renderer.error());
    return Board{std::move(*window), std::move(*renderer)};
}

// Draws one frame, reads it back, then presents it.
Image shot(Board& b) {
    EXPECT_TRUE(b.renderer->draw_frame());
    // Has to come before the present: once the buffers are swapped, the contents of the back
    // buffer are undefined.
    Image image = b.window->read_back();
    b.renderer->present_frame();
    return image;
}

// A pixel's difference is the largest of its three channel differences, and one equal to the
// tolerance still passes. Alpha is not compared. The message names the first offending pixel in
// row order as well as the count and the worst difference.
testing::AssertionResult images_match(const Image& gpu, const Image& want, int tolerance) {
    // The loop below reads both images at the same coordinates, so unequal sizes must end here.
    if (gpu.width != want.width || gpu.height != want.height) {
        return testing::AssertionFailure()
               << "size " << gpu.width << "x" << gpu.height << ", want " << want.width << "x" << want.height;
    }
    int worst = 0;
    size_t bad = 0;
    std::string first;
    for (uint32_t y = 0; y < gpu.height; ++y) {
        for (uint32_t x = 0; x < gpu.width; ++x) {
            auto g = gpu.rgb(x, y);
            auto w = want.rgb(x, y);
            int d = 0;
            for (int c = 0; c < 3; ++c) d = std::max(d, std::abs(int{g[c]} - int{w[c]}));
            worst = std::max(worst, d);
            // The count goes up only past the tolerance, because && stops earlier otherwise. With
            // tolerance 3 and differences 3, 4, 9, two pixels are counted and the one with 4 is
            // described.
            if (d > tolerance && bad++ == 0) {
                first = fmt::format("({}, {}): got ({}, {}, {}), want ({}, {}, {})", x, y, g[0], g[1], g[2], w[0], w[1],
                                    w[2]);
            }
        }
    }
    if (bad == 0) return testing::AssertionSuccess() << "largest difference " << worst;
    return testing::AssertionFailure() << bad << " pixels differ by more than " << tolerance << " (largest " << worst
                                       << "), first at " << first;
}

std::array<uint8_t, 3> rgb8(std::array<float, 3> c) {
    return {test::to_unorm8(c[0]), test::to_unorm8(c[1]), test::to_unorm8(c[2])};
}

// Where the picture is filtered between texels of different values: llvmpipe interpolates with
// 8-bit weights, and the conversion multiplies the error of the chroma by up to 2.
constexpr int kFiltered = 3;

struct Yuv {
    uint8_t y, u, v;
};
// Limited-range BT.601 codes, with luma from 16 to 235 and neutral chroma at 128. The conversion
// test checks that red comes out as nearly pure red.
constexpr Yuv kRed{81, 90, 240};
constexpr Yuv kGreen{145, 54, 34};
constexpr Yuv kBlue{41, 240, 110};
constexpr Yuv kWhite{235, 128, 128};

DecodedFrame flat_frame(uint32_t w, uint32_t h, Yuv c) {
    DecodedFrame f;
    f.width = w;
    f.height = h;
    // Chroma has half the resolution, rounded up, so an odd last column or row keeps its sample:
    // 33 × 17 gives 17 × 9 = 153 bytes per chroma plane.
    size_t chroma = size_t{(w + 1) / 2} * ((h + 1) / 2);
    f.y.assign(size_t{w} * h, c.y);
    f.u.assign(chroma, c.u);
    f.v.assign(chroma, c.v);
    return f;
}

// Quadrants top-left, top-right, bottom-left, bottom-right; w and h multiples of 4.
DecodedFrame quadrant_frame(uint32_t w, uint32_t h, const std::array<Yuv, 4>& q) {
    // Starts from a flat frame to get the plane sizes right; the loops below then overwrite every
    // sample.
    DecodedFrame f = flat_frame(w, h, q[0]);
    auto quadrant = [&](uint32_t x, uint32_t y, uint32_t pw, uint32_t ph) {
        // The lower half adds 2 and the right half adds 1: in a 64 × 48 plane, (40, 10) gives
        // index 1, top right. The plane's own size is passed in, so the same rule serves luma and
        // chroma.
        return q[(y >= ph / 2 ? 2 : 0) + (x >= pw / 2 ? 1 : 0)];
    };
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) f.y[size_t{y} * w + x] = quadrant(x, y, w, h).y;
    // With sides that are multiples of 4 the chroma planes split at the same place as luma: for
    // width 64, luma changes at column 32 and chroma at 16. Otherwise the quadrant colours would
    // mix along the seams.
    for (uint32_t y = 0; y < h / 2; ++y) {
        for (uint32_t x = 0; x < w / 2; ++x) {
            f.u[size_t{y} * (w / 2) + x] = quadrant(x, y, w / 2, h / 2).u;
            f.v[size_t{y} * (w / 2) + x] = quadrant(x, y, w / 2, h / 2).v;
        }
    }
    return f;
}

// The colour a flat picture of c shows.
std::array<uint8_t, 3> flat_colour(Yuv c) {
    // 2 × 2 pixels need a single chroma sample, the smallest even-sized picture. The colour comes
    // from the CPU reference, not from the GPU under test.
    DecodedFrame f = flat_frame(2, 2, c);
    ShaderInputs in;
    in.picture = &f;
    in.params.has_video = 1.0f;
    // These are the right and bottom edges, not a width and height. At 1 they put the centre of
    // pixel (0, 0), at 0.5, inside the picture.
    in.params.video_rect[2] = in.params.video_rect[3] = 1.0f;
    return rgb8(test::reference_rgb(in, 0, 0));
}

// Copies the parameters the renderer holds at this moment, so call it after the setters. The frame
// is kept by pointer and must outlive the result; ink and overlay are left for the caller to fill.
ShaderInputs inputs_of(const Renderer& r, const DecodedFrame* picture) {
    ShaderInputs in;
    in.params = r.params();
    in.picture = picture;
    return in;
}

// Routes the log into a ring of 64 messages while it lives, so create it before the calls whose
// messages matter. Beyond 64 the oldest are lost. The level is info, so informational lines are
// captured along with warnings.
class LogCapture {
public:
    LogCapture() : sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64)) {
        log::configure("info", "never");
        // Level, logger name and message, without a time stamp, so whole lines can be compared:
        // "info vorlana::render ...".
        sink_->set_pattern("%l %n %v");
        log::set_sink(sink_);
    }
    ~LogCapture() { log::configure("", "never"); }
    std::vector<std::string> lines() const {
        auto lines = sink_->last_formatted();
        // The formatter ends each message with the platform's line ending; it is cut off so that
        // the expected strings need none.
        for (auto& l : lines) {
            while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
        }
        return lines;
    }

private:
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
};

// Matching ignores case but not surrounding spaces, and values that name no backend fall back to
// OpenGL.
TEST(RendererBackends, ChoiceFromTheEnvironment) {
    struct Case {
        const char* value;
        GpuBackends want;
    } cases[] = {
        {nullptr, {.opengl = true}},       {"", {.opengl = true}},
        {"gl", {.opengl = true}},          {"dx12", {.dx12 = true}},
        {"DX12", {.dx12 = true}},          {" dx12", {.opengl = true}},
        {"dx12 ", {.opengl = true}},       {"Vulkan", {.vulkan = true}},
        {"VUL\u212AAN", {.vulkan = true}},                                  // the Kelvin sign lower-cases to k
        {"OTOMATIK", {.opengl = true}},    {"\377dx12", {.opengl = true}},  // not UTF-8: as if unset
    };
    for (const auto& c : cases) {
        // Streaming a null char pointer is undefined, so the unset case gets a text of its own.
        EXPECT_EQ(backends_from_env(c.value), c.want) << (c.value ? c.value : "(unset)");
    }
    // The names come in a fixed order, not in that of the value given.
    EXPECT_EQ((GpuBackends{.vulkan = true, .dx12 = true, .opengl = true}).text(), "Vulkan, Direct3D 12, OpenGL");
}

// One window serves the three attempts, so a refused backend must leave it usable for the OpenGL
// renderer created last.
TEST(RendererBackends, OnlyOpenGlFindsAnAdapter) {
    auto window = GlWindow::open(64, 64, prepare_renderer_window_attributes, renderer_window_flags());
    ASSERT_TRUE(window) << window.error().chain();
    struct Case {
        const char* value;
        const char* set;
    } cases[] = {{"DX12", "Direct3D 12"}, {"vulkan", "Vulkan"}};
    for (const auto& c : cases) {
        LogCapture logs;
        test::ScopedEnv env("VORLANA_GRAFIK", c.value);
        auto r = create_renderer((*window)->get());
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), fmt::format("uygun ekran kartı bulunamadı ({})", c.set));
        // The choice is logged before the search for an adapter, so a failed attempt leaves
        // exactly this line and none about a graphics card.
        EXPECT_EQ(logs.lines(),
                  std::vector<std::string>{fmt::format("info vorlana::render Grafik arayüzü: {}", c.set)});
    }
    LogCapture logs;
    // "otomatik" names no backend, so it takes the OpenGL fallback checked above.
    test::ScopedEnv env("VORLANA_GRAFIK", "otomatik");
    auto r = create_renderer((*window)->get());
    ASSERT_TRUE(r) << r.error().chain();
    auto lines = logs.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "info vorlana::render Grafik arayüzü: OpenGL");
    EXPECT_TRUE(lines[1].starts_with("info vorlana::render Ekran kartı: llvmpipe")) << lines[1];
    EXPECT_NE(lines[1].find(" (OpenGL, sürücü: "), std::string::npos) << lines[1];
}

TEST(Renderer, SmokeWindowOfTheBoardPresentsFrames) {
    auto b = open_board(960, 640);
    ASSERT_TRUE(b) << b.error().chain();
    Renderer& r = *b->renderer;
    EXPECT_EQ(r.config().width, 960u);
    EXPECT_EQ(r.config().height, 640u);
    // Placeholder textures exist from the start, so a frame can be drawn before anything is
    // uploaded.
    EXPECT_EQ(r.plane_size(), (Size2{2, 2}));
    EXPECT_EQ(r.overlay_size(), (Size2{1, 1}));
    EXPECT_EQ(r.ink_size(), (Size2{1, 1}));
    // A new renderer shows black: new textures are transparent, not left over memory.
    EXPECT_TRUE(images_match(shot(*b), reference_image(inputs_of(r, nullptr), 960, 640), 0));

    r.set_background(1.0f, 1.0f, 1.0f);
    r.set_rotation(0);
    // Position and size in window pixels: this picture ends at x = 880 and y = 600, leaving
    // background on all four sides.
    r.set_video(80.0f, 40.0f, 800.0f, 560.0f, true);
    DecodedFrame picture = quadrant_frame(1280, 720, {kRed, kGreen, kBlue, kWhite});
    Layer overlay(960, 640);
    for (uint32_t x = 0; x < 960; ++x) overlay.pixels[size_t{x} * 4 + 3] = 255;  // top row opaque black
    // The first round creates textures of the new sizes; the later ones write into those, so both
    // upload paths run ahead of a present.
    for (int i = 0; i < 5; ++i) {
        r.upload_video_frame(picture);
        r.upload_overlay(overlay.pixels, overlay.width, overlay.height);
        EXPECT_TRUE(r.render_frame());
        SDL_PumpEvents();
    }
}

// Checks the uniform block from two sides: the offsets the GL compiler chose, and the floats the
// setters really put into the buffer. If the two drift apart, the shader reads wrong values
// without a GL error.
TEST(Renderer, ParamsBlockLayoutAndContents) {
    auto b = open_board(320, 200);
    ASSERT_TRUE(b) << b.error().chain();
    Renderer& r = *b->renderer;

    // The block as the GL compiler laid it out, field by field.
    GLint program = 0;
    // Relies on the renderer leaving its program current after creation.
    glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    ASSERT_NE(program, 0);
    GLuint block = glGetUniformBlockIndex(static_cast<GLuint>(program), "Params");
    GLint block_size = 0;
    glGetActiveUniformBlockiv(static_cast<GLuint>(program), block, GL_UNIFORM_BLOCK_DATA_SIZE, &block_size);
    // 48 bytes before the rings plus 4 rings of 16 bytes make 112, which is the 28 floats read
    // back below.
    EXPECT_EQ(block_size, 112);
    const char* names[] = {"video_rect", "window_size", "has_video", "cursor_count", "background", "cursors[0]"};
    GLuint indices[6];
    glGetUniformIndices(static_cast<GLuint>(program), 6, names, indices);
    GLint offsets[6];
    glGetActiveUniformsiv(static_cast<GLuint>(program), 6, indices, GL_UNIFORM_OFFSET, offsets);
    const GLint want_offsets[] = {0, 16, 24, 28, 32, 48};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(offsets[i], want_offsets[i]) << names[i];
    GLint stride = 0;
    glGetActiveUniformsiv(static_cast<GLuint>(program), 1, &indices[5], GL_UNIFORM_ARRAY_STRIDE, &stride);
    EXPECT_EQ(stride, 16);

    r.set_background(0.25f, 0.5f, 0.75f);
    r.set_rotation(3);
    r.set_video(10.0f, 20.0f, 100.0f, 200.0f, true);
    const EraserRing rings[] = {{1, 2, 3}, {4, 5, 6}};
    r.set_eraser_rings(rings);
    // The rectangle is stored as edges: 10 + 100 = 110 and 20 + 200 = 220. Then come window size,
    // the shown flag, the ring count, and the background with the rotation as its fourth float.
    // Each ring is three floats and a 0 as padding; the eight floats not listed are zero.
    const float want[28] = {10, 20, 110, 220, 320, 200, 1, 2, 0.25f, 0.5f, 0.75f, 3, 1, 2, 3, 0, 4, 5, 6, 0};
    float in_buffer[28];
    GLint buffer = 0;
    glGetIntegeri_v(GL_UNIFORM_BUFFER_BINDING, 0, &buffer);
    ASSERT_NE(buffer, 0);
    // glGetBufferSubData reads from the buffer bound to the target. No frame has been drawn yet,
    // so the setters themselves must have written the data.
    glBindBuffer(GL_UNIFORM_BUFFER, static_cast<GLuint>(buffer));
    glGetBufferSubData(GL_UNIFORM_BUFFER, 0, sizeof in_buffer, in_buffer);
    for (int i = 0; i < 28; ++i) EXPECT_EQ(in_buffer[i], want[i]) << "float " << i;

    // Fewer rings clear the slots they leave; a resize rewrites the window size.
    r.set_eraser_rings(std::span<const EraserRing>(rings, 1));
    // A size with a zero side is ignored as a whole: the valid 300 here must not be taken over,
    // nor the 150 in the next call.
    r.resize_renderer(300, 0);
    r.resize_renderer(0, 150);
    EXPECT_EQ(r.config().width, 320u);
    EXPECT_EQ(r.config().height, 200u);
    r.resize_renderer(300, 150);
    // Reads through the binding made above, so the calls in between must leave this buffer bound.
    glGetBufferSubData(GL_UNIFORM_BUFFER, 0, sizeof in_buffer, in_buffer);
    EXPECT_EQ(in_buffer[4], 300.0f);
    EXPECT_EQ(in_buffer[5], 150.0f);
    EXPECT_EQ(in_buffer[7], 1.0f);
    // The one remaining ring fills floats 12 to 15; 16 to 27 are the other three slots.
    for (int i = 16; i < 28; ++i) EXPECT_EQ(in_buffer[i], 0.0f) << "float " << i;
}

TEST(Renderer, WithoutPictureOnlyTheBackground) {
    auto b = open_board(200, 120);
    ASSERT_TRUE(b) << b.error().chain();
    Renderer& r = *b->renderer;
    DecodedFrame picture = flat_frame(64, 64, kWhite);
    r.upload_video_frame(picture);
    // Whole multiples of 1/255 convert back without rounding doubt, so the comparison below can be
    // exact.
    r.set_background(51.0f / 255.0f, 102.0f / 255.0f, 1.0f);
    r.set_video(10.0f, 10.0f, 100.0f, 80.0f, false);  // a rectangle, but not shown
    Image image = shot(*b);
    for (uint32_t y = 0; y < image.height; ++y)
        for (uint32_t x = 0; x < image.width; ++x)
            ASSERT_EQ(image.rgb(x, y), (std::array<uint8_t, 3>{51, 102, 255})) << x << "," << y;
}

TEST(Renderer, FlatPlanesConvertWithBt601LimitedRange) {
    auto b = open_board(96, 64);
    ASSERT_TRUE(b) << b.error().chain();
    Renderer& r = *b->renderer;
    r.set_background(0.0f, 0.0f, 1.0f);
    // Covers columns 16 to 79 and rows 8 to 55; the exact checks look at the first and the last
    // pixel inside.
    r.set_video(16.0f, 8.0f, 64.0f, 48.0f, true);
    struct Case {
        Yuv yuv;
        // Set for the greys. The saturated colours are held against the reference alone, where a
        // difference of 1 is allowed.
        std::optional<std::array<uint8_t, 3>> exact;  // where every implementation must agree
    } cases[] = {
        {{16, 128, 128}, std::array<uint8_t, 3>{0, 0, 0}},
        {{235, 128, 128}, std::array<uint8_t, 3>{255, 255, 255}},
        // Grey stays grey only with the chroma centre at 128/255; 0.5 tints it.
        {{126, 128, 128}, std::array<uint8_t, 3>{128, 128, 128}},
        // 3.49 with a black level of 16/255, 3.57 (so 4) with 0.0625.
        {{19, 128, 128}, std::array<uint8_t, 3>{3, 3, 3}},
        {kRed, std::nullopt},
        {kGreen, std::nullopt},
        {kBlue, std::nullopt},
    };
    for (const auto& c : cases) {
        // In a flat picture filtering mixes equal texels, so the tolerance can be 1 instead of
        // kFiltered.
        DecodedFrame picture = flat_frame(30, 20, c.yuv);
        r.upload_video_frame(picture);
        Image image = shot(*b);
        SCOPED_TRACE(fmt::format("YUV ({}, {}, {})", c.yuv.y, c.yuv.u, c.yuv.v));
        EXPECT_TRUE(images_match(image, reference_image(inputs_of(r, &picture), 96, 64), 1));
        if (c.exact) {
            EXPECT_EQ(image.rgb(16, 8), *c.exact);
            EXPECT_EQ(image.rgb(79, 55), *c.exact);
        }
    }
    // Ties the reference itself to real red: a mistake made alike in the shader and in the
    // reference would pass the comparisons above.
    auto red = flat_colour(kRed);
    EXPECT_GE(red[0], 253);
    EXPECT_LE(red[1], 1);
    EXPECT_LE(red[2], 1);
}

// A picture still in its decoder's buffers: rows wider than the picture, other bytes between.
struct PaddedPlanes final : HeldPlanes {
    std::array<std::vector<uint8_t>, 3> rows;
};

TEST(Renderer, PlanesWithRowsWiderThanThePictureDrawAsTheirPackedTwin) {
    auto b = open_board(96, 64);
    ASSERT_TRUE(b) << b.error().chain();
    Renderer& r = *b->renderer;
    r.set_background(0.0f, 0.0f, 1.0f);
    r.set_video(16.0f, 8.0f, 64.0f, 48.0f, true);
    const DecodedFrame packed = quadrant_frame(64, 48, {kRed, kGreen, kBlue, kWhite});
    auto padded = std::make_shared<PaddedPlanes>();
    const std::vector<uint8_t>* planes[] = {&packed.y, &packed.u, &packed.v};
    for (size_t i = 0; i < 3; ++i) {
        const size_t w = i == 0 ? 64 : 32, h = i == 0 ? 48 : 24, stride = w + 24;
        padded->rows[i].assign(stride * h, 0xFF);
        for (size_t y = 0; y < h; ++y)
            std::copy_n(planes[i]->begin() + static_cast<ptrdiff_t>(y * w), w,
                        padded->rows[i].begin() + static_cast<ptrdiff_t>(y * stride));
        padded->data[i] = padded->rows[i].data();
        padded->stride[i] = stride;
    }
    DecodedFrame held;
    held.width = 64;
    held.height = 48;
    held.held = padded;
    // Once at a new size (the textures are made) and once into the textures that exist.
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        r.upload_video_frame(held);
        EXPECT_TRUE(images_match(shot(*b), reference_image(inputs_of(r, &packed), 96, 64), kFiltered));
    }
    // A packed picture after it is drawn as itself: the row length does not stay behind.
    const DecodedFrame flat = flat_frame(64, 48, kGreen);
    r.upload_video_frame(flat);
    EXPECT_TRUE(images_match(shot(*b), reference_image(inputs_of(r, &flat), 96, 64), kFiltered));
}

TEST(Renderer, QuadrantPictureUnderEachRotation) {
    auto b = open_board(160, 240);
    ASSERT_TRUE(b) << b.error().chain();
    Renderer& r = *b->renderer;
    const std::array<Yuv, 4> colours = {kRed, kGreen, kBlue, kWhite};  // TL, TR, BL, BR of the source
    DecodedFrame picture = quadrant_frame(64, 48, colours);
    r.upload_video_frame(picture);
    r.set_background(0.0f, 0.0f, 0.0f);
    r.set_video(10.0f, 20.0f, 100.0f, 200.0f, true);

    // The corner pixels of the rectangle (TL, TR, BL, BR) show these source quadrants.
    const int corner_source[4][4] = {{0, 1, 2, 3}, {2, 0, 3, 1}, {3, 2, 1, 0}, {1, 3, 0, 2}};
    // The rectangle spans 10 to 110 and 20 to 220, half-open, so its last pixels are 109 and 219.
    // In the table above, rotation 1 is a clockwise quarter turn: the source's bottom left (2)
    // shows at the top left.
    const uint32_t corners[4][2] = {{10, 20}, {109, 20}, {10, 219}, {109, 219}};
    for (uint8_t q = 0; q < 4; ++q) {
        SCOPED_TRACE(fmt::format("rotation {}", q));
        // The picture is uploaded once, before the loop; turning it changes a parameter and needs
        // no new upload.
        r.set_rotation(q);
        Image image = shot(*b);
        ShaderInputs in = inputs_of(r, &picture);
        EXPECT_EQ(in.params.background[3], static_cast<float>(q));
        EXPECT_TRUE(images_match(image, reference_image(in, 160, 240), kFiltered));
        for (int k = 0; k < 4; ++k) {
            // Exact equality holds because a corner pixel samples well inside one quadrant, where
            // neighbouring texels are equal.
            EXPECT_EQ(image.rgb(corners[k][0], corners[k][1]), flat_colour(colours[corner_source[q][k]]))
                << "corner " << k;
        }
        if (q == 1) {
            // The first pixel of the rectangle samples near the bottom left of the source.
            auto uv = test::picture_uv(in.params, 10.5f, 20.5f);
            // The pixel centre lies 0.5 / 100 = 0.005 across and 0.5 / 200 = 0.0025 down. A
            // clockwise quarter turn makes u the way down, 0.0025, and v one minus the way across,
            // 0.995.
            EXPECT_NEAR(uv[0], 0.0025f, 1e-6f);
            EXPECT_NEAR(uv[1], 0.995f, 1e-6f);
        }
    }
}

// A pixel belongs to the picture when its centre is at or past the left and top edges and before
// the right and bottom ones, so adjoining rectangles would neither overlap nor leave a gap.
TEST(Renderer, PictureRectangleIsHalfOpen) {
    auto b = open_board(128, 96);
    ASSERT_TRUE(b) << b.error().chain();
    Renderer& r = *b->renderer;
    DecodedFrame picture = flat_frame(16, 16, kWhite);
    r.upload_video_frame(picture);
    struct Case {
        float x, y, w, h;
        // For x = 10.6 and width 100, centre 10.5 is still outside and 110.5 is inside 110.6, so
        // the columns are 11 to 110. The half-pixel-wide case holds centre 10.5 and therefore
        // shows one column; a width of 0 shows none.
        uint32_t col0, col1, row0, row1;  // the pixels inside, half-open
    } cases[] = {
        {10.0f, 20.0f, 100.0f, 50.0f, 10, 110, 20, 70},
        {10.5f, 20.5f, 100.0f, 50.0f, 10, 110, 20, 70},  // centres on the left and top edges are inside
        {10.6f, 20.6f, 100.0f, 50.0f, 11, 111, 21, 71},
        {10.25f, 19.75f, 0.5f, 1.0f, 10, 11, 20, 21},
        {40.0f, 40.0f, 0.0f, 10.0f, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("rectangle {} {} {} {}", c.x, c.y, c.w, c.h));
        r.set_video(c.x, c.y, c.w, c.h, true);
        Image image = shot(*b);
        for (uint32_t y = 0; y < image.height; ++y) {
            for (uint32_t x = 0; x < image.width; ++x) {
                bool inside = x >= c.col0 && x < c.col1 && y >= c.row0 && y < c.row1;
                // The picture is white, and outside it the background is still the black of a new
                // renderer, so one value describes all three channels.
                uint8_t v = inside ? 255 : 0;
                ASSERT_EQ(image.rgb(x, y), (std::array<uint8_t, 3>{v, v, v})) << x << "," << y;
            }
        }
    }
}

// Deterministic colours and alphas for layer tests, with the extremes of alpha among them.
Layer pattern_layer(uint32_t w, uint32_t h, uint32_t seed) {
    static const uint8_t alphas[] = {0, 1, 64, 127, 128, 200, 254, 255};
    Layer c(w, h);
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            // Unsigned products wrap, which is well defined, so the same position and seed give
            // the same pixel on every run. Different seeds keep ink and overlay from being equal.
            uint32_t k = (x * 73856093u) ^ (y * 19349663u) ^ seed;
            k ^= k >> 13;
            k *= 0x5bd1e995u;
            k ^= k >> 15;
            uint8_t* p = &c.pixels[(size_t{y} * w + x) * 4];
            p[0] = static_cast<uint8_t>(k);
            p[1] = static_cast<uint8_t>(k >> 8);
            p[2] = static_cast<uint8_t>(k >> 16);
            // The mask fits the eight entries of the table; another length would need another way
            // to index it.
            p[3] = alphas[(k >> 24) & 7];
        }
    }
    return c;
}

TEST(Renderer, InkOverPictureAndOverlayOverInk) {
    auto b = open_board(160, 120);
    ASSERT_TRUE(b) << b.error().chain();
    Renderer& r = *b->renderer;
    DecodedFrame picture = quadrant_frame(32, 32, {kRed, kGreen, kBlue, kWhite});
    r.upload_video_frame(picture);
    r.set_background(0.2f, 0.4f, 0.6f);
    r.set_video(20.0f, 10.0f, 120.0f, 100.0f, true);

    // Both layers are smaller than the window; their last column and row are opaque, so a
    // clamped fetch beyond them would show.
    Layer ink = pattern_layer(100, 80, 1);
    Layer overlay = pattern_layer(120, 60, 2);
    for (Layer* layer : {&ink, &overlay}) {
        for (uint32_t y = 0; y < layer->height; ++y) {
            for (uint32_t x = 0; x < layer->width; ++x) {
                // Picks the last column and the last row. An opaque red edge would be smeared
                // across the rest of the window if the lookup were clamped instead of ending at
                // the layer.
                if (x + 1 == layer->width || y + 1 == layer->height) {
                    uint8_t* p = &layer->pixels[(size_t{y} * layer->width + x) * 4];
                    p[0] = 255, p[1] = 0, p[2] = 0, p[3] = 255;
                }
            }
        }
    }
    // One pixel with opaque ink under opaque overlay shows the overlay.
    auto put = [](Layer& c, uint32_t x, uint32_t y, std::array<uint8_t, 4> v) {
        std::memcpy(&c.pixels[(size_t{y} * c.width + x) * 4], v.data(), 4);
    };
    put(ink, 30, 30, {255, 0, 0, 255});
    put(overlay, 30, 30, {0, 0, 255, 255});
    // Uploaded after the last edit, since the reference reads these same arrays and must see what
    // the textures hold.
    r.upload_ink(ink.pixels, ink.width, ink.height);
    r.upload_overlay(overlay.pixels, overlay.width, overlay.height);

    Image image = shot(*b);
    ShaderInputs in = inputs_of(r, &picture);
    in.ink = LayerRef{ink.pixels, ink.width, ink.height};
    in.overlay = LayerRef{overlay.pixels, overlay.width, overlay.height};
    EXPECT_TRUE(images_match(image, reference_image(in, 160, 120), kFiltered));
    EXPECT_EQ(image.rgb(30, 30), (std::array<uint8_t, 3>{0, 0, 255}));
    // Beyond both layers: the picture, then the background, untouched.
    EXPECT_EQ(image.rgb(130, 100), rgb8(test::reference_rgb(inputs_of(r, &picture), 130, 100)));
    // Outside the picture, which ends at x = 140 and y = 110, and outside both layers: 0.2, 0.4
    // and 0.6 of 255 are 51, 102 and 153.
    EXPECT_EQ(image.rgb(150, 115), (std::array<uint8_t, 3>{51, 102, 153}));
}

// A layer whose every pixel is transparent is left out of the frame; what the window shows is
// the same to the bit as when the layer is read.
TEST(Renderer, TransparentLayersAreNotReadAndThePictureStaysTheSame) {
    auto b = open_board(160, 120);
    ASSERT_TRUE(b) << b.error().chain();
    Renderer& r = *b->renderer;
    DecodedFrame picture = quadrant_frame(32, 32, {kRed, kGreen, kBlue, kWhite});
    r.upload_video_frame(picture);
    r.set_background(0.2f, 0.4f, 0.6f);
    r.set_video(20.0f, 10.0f, 120.0f, 100.0f, true);
    const EraserRing ring{80.0f, 60.0f, 20.0f};
    r.set_eraser_rings(std::span(&ring, 1));
    EXPECT_FALSE(r.ink_used());
    EXPECT_FALSE(r.overlay_used());

    // Colour without alpha is still transparent.
    Layer clear(160, 120);
    // Fills red and blue and leaves alpha at 0, so a test for non-zero colour bytes would wrongly
    // count the layer as used.
    for (size_t i = 0; i < clear.pixels.size(); i += 4) clear.pixels[i] = clear.pixels[i + 2] = 255;
    r.upload_ink(clear.pixels, 160, 120);
    r.upload_overlay(clear.pixels, 160, 120);
    EXPECT_FALSE(r.ink_used());
    EXPECT_FALSE(r.overlay_used());
    const Image skipped = shot(*b);
    ShaderInputs in = inputs_of(r, &picture);
    // The reference is given the layers although the renderer leaves them out: skipping must make
    // no difference to the picture.
    in.ink = in.overlay = LayerRef{clear.pixels, 160, 120};
    EXPECT_TRUE(images_match(skipped, reference_image(in, 160, 120), kFiltered));

    // One faint pixel in each layer makes the frame read both, everywhere.
    Layer ink = clear, overlay = clear;
    // Alpha 1 is the smallest that counts. The overlay's pixel sits elsewhere, so the two flags
    // are set independently.
    ink.pixels[(size_t{5} * 160 + 150) * 4 + 3] = 1;
    overlay.pixels[(size_t{6} * 160 + 151) * 4 + 3] = 1;
    r.upload_ink(ink.pixels, 160, 120);
    r.upload_overlay(overlay.pixels, 160, 120);
    EXPECT_TRUE(r.ink_used());
    EXPECT_TRUE(r.overlay_used());
    const Image read = shot(*b);
    in.ink = LayerRef{ink.pixels, 160, 120};
    in.overlay = LayerRef{overlay.pixels, 160, 120};
    EXPECT_TRUE(images_match(read, reference_image(in, 160, 120), kFiltered));
    Image expected = skipped;
    // Takes over the two pixels that really changed. With tolerance 0, the comparison after the
    // loop then demands that reading the layers alters no other pixel.
    for (auto [x, y] : {std::pair{150u, 5u}, std::pair{151u, 6u}}) {
        for (int c = 0; c < 3; ++c) {
            expected.rgba[(size_t{y} * 160 + x) * 4 + c] = read.rgba[(size_t{y} * 160 + x) * 4 + c];
        }
    }
    EXPECT_TRUE(images_match(read, expected, 0));

    // A whole upload judges the layer afresh; an ink rectangle only ever adds to it.
    r.upload_ink(clear.pixels, 160, 120);
    EXPECT_FALSE(r.ink_used());
    const std::vector<uint8_t> transparent(4 * 4 * 4, 0);
    // Adding transparent pixels to an unused layer must not mark it as used.
    r.upload_ink_rect(transparent, 10, 10, 4, 4);
    EXPECT_FALSE(r.ink_used());
    std::vector<uint8_t> dot = transparent;
    // (3 × 4 + 3) × 4 = 60, the first byte of the last of 16 pixels. With the rectangle at (10,
    // 10) it lands on window pixel (13, 13).
    dot[(3 * 4 + 3) * 4 + 0] = 255;
    dot[(3 * 4 + 3) * 4 + 3] = 255;  // the rectangle's last pixel
    r.upload_ink_rect(dot, 10, 10, 4, 4);
    EXPECT_TRUE(r.ink_used());
    EXPECT_EQ(shot(*b).rgb(13, 13), (std::array<uint8_t, 3>{255, 0, 0}));
    r.upload_ink_rect(transparent, 10, 10, 4, 4);
    // The dot is wiped, but the flag stays: the pixels of a rectangle say nothing about alpha
    // elsewhere in the layer.
    EXPECT_TRUE(r.ink_used());
}

// The frame is drawn in bands of rows, each reading only the layers with alpha in its rows:
// opaque pixels on both sides of band edges and in the last, shorter band all show, and no row
// is left undrawn.
TEST(Renderer, LayersAreReadInTheRowsThatHoldThem) {
    auto b = open_board(160, 120);  // 7½ bands of 16 rows
    ASSERT_TRUE(b) << b.error().chain();
    Renderer& r = *b->renderer;
    DecodedFrame picture = quadrant_frame(32, 32, {kRed, kGreen, kBlue, kWhite});
    r.upload_video_frame(picture);
    r.set_background(0.2f, 0.4f, 0.6f);
    r.set_video(20.0f, 10.0f, 120.0f, 100.0f, true);
    Layer ink(160, 120), overlay(160, 120);
    auto put = [](Layer& c, uint32_t x, uint32_t y, std::array<uint8_t, 4> v) {
        std::memcpy(&c.pixels[(size_t{y} * c.width + x) * 4], v.data(), 4);
    };
    // Rows 15 and 16 lie on either side of the first band edge, 47 and 48 on either side of the
    // third. Row 119 ends the last band, which has only 8 rows. The steps of 3 leave transparent
    // pixels between the marks.
    for (uint32_t x = 0; x < 160; x += 3) {
        put(overlay, x, 15, {255, 255, 0, 255});
        put(overlay, x, 16, {0, 255, 255, 200});
        put(overlay, x, 119, {255, 0, 255, 255});
        put(ink, x, 47, {255, 0, 0, 255});
        put(ink, x, 48, {0, 0, 255, 90});
    }
    r.upload_ink(ink.pixels, 160, 120);
    r.upload_overlay(overlay.pixels, 160, 120);
    // An ink rectangle in a band of its own.
    const std::vector<uint8_t> dot = {0, 255, 0, 255};
    // Row 100 is in the band from 96 to 111, where neither layer had alpha so far, so the
    // rectangle upload itself must add the band to those that read ink.
    r.upload_ink_rect(dot, 70, 100, 1, 1);
    // Repeats the dot in the CPU copy, after the whole upload, so that the reference shows it too.
    put(ink, 70, 100, {0, 255, 0, 255});

    ShaderInputs in = inputs_of(r, &picture);
    in.ink = LayerRef{ink.pixels, 160, 120};
    in.overlay = LayerRef{overlay.pixels, 160, 120};
    const Image image = shot(*b);
    EXPECT_TRUE(images_match(image, reference_image(in, 160, 120), kFiltered));
    EXPECT_EQ(image.rgb(0, 119), (std::array<uint8_t, 3>{255, 0, 255}));
    EXPECT_EQ(image.rgb(70, 100), (std::array<uint8_t, 3>{0, 255, 0}));
}

TEST(Renderer, AnyPixelWithAlphaMakesALayerUsed) {
    auto b = open_board(16, 16);
    ASSERT_TRUE(b) << b.error().chain();
    Renderer& r = *b->renderer;
    // 3 × 3 pixels: the last one is not part of a pair of pixels.
    struct Case {
        const char* what;
        // The nine pixels take 36 bytes, with alpha at 3, 7 and so on up to 35. Byte 39 looks like
        // the alpha of a tenth pixel, but it is past the layer and must not count.
        size_t byte;  // set to 1 in an otherwise zero buffer of 40 bytes
        bool used;
    } cases[] = {
        {"first pixel's alpha", 3, true}, {"second pixel's alpha", 7, true}, {"last pixel's alpha", 35, true},
        {"last pixel's blue", 34, false}, {"beyond the layer", 39, false},   {"first pixel's red", 0, false},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> px(40, 0);
        px[c.byte] = 1;
        // A whole upload, so the verdict of the previous case does not carry over.
        r.upload_overlay(px, 3, 3);
        EXPECT_EQ(r.overlay_used(), c.used) << c.what;
    }
}

TEST(Renderer, EraserRingsLaterOverEarlierAndOnlyAsManyAsCounted) {
    auto b = open_board(200, 150);
    ASSERT_TRUE(b) << b.error().chain();
    Renderer& r = *b->renderer;
    r.set_background(0.4f, 0.6f, 0.8f);
    // Centre x, centre y and radius. The first two centres are 40 apart with radii of 30, so those
    // rings cross, at x = 80.
    const EraserRing rings[] = {{60, 70, 30}, {100, 70, 30}, {150, 40, 12}, {150, 110, 20}, {20, 130, 8}, {5, 5, 4}};

    r.set_eraser_rings(std::span<const EraserRing>(rings, 2));
    Image two = shot(*b);
    EXPECT_TRUE(images_match(two, reference_image(inputs_of(r, nullptr), 200, 150), 1));
    // Where the second ring's dark border crosses the first ring's white line it is dark, and
    // the other way round white.
    int dark_over_white = 0, white_over_dark = 0;
    for (uint32_t y = 0; y < 150; ++y) {
        for (uint32_t x = 0; x < 200; ++x) {
            float px = x + 0.5f, py = y + 0.5f;
            // Distance of the pixel centre from each ring's circle. The bands tested below stop
            // short of where one colour blends into the next, so exact colours can be expected.
            float ea = std::fabs(std::hypot(px - 60.0f, py - 70.0f) - 30.0f);
            float eb = std::fabs(std::hypot(px - 100.0f, py - 70.0f) - 30.0f);
            auto c = two.rgb(x, y);
            if (ea < 1.4f && eb > 1.6f && eb < 2.9f) {
                ++dark_over_white;
                // Either rounding of the dark grey is accepted, but the three channels must agree.
                EXPECT_TRUE(c[0] <= 77 && c[0] >= 76 && c[1] == c[0] && c[2] == c[0]) << x << "," << y;
            }
            if (eb < 1.4f && ea > 1.6f && ea < 2.9f) {
                ++white_over_dark;
                EXPECT_EQ(c, (std::array<uint8_t, 3>{255, 255, 255})) << x << "," << y;
            }
        }
    }
    // Without these counts the checks in the loop would pass just as well if no pixel met their
    // conditions.
    EXPECT_GT(dark_over_white, 0);
    EXPECT_GT(white_over_dark, 0);

    // Six passed, four kept; then one, and the others are gone.
    r.set_eraser_rings(rings);
    // The block has four slots; the fifth and sixth ring are dropped, and the count must not say
    // 6.
    EXPECT_EQ(r.params().cursor_count, 4.0f);
    EXPECT_TRUE(images_match(shot(*b), reference_image(inputs_of(r, nullptr), 200, 150), 1));
    r.set_eraser_rings(std::span<const EraserRing>(rings, 1));
    Image one = shot(*b);
    EXPECT_TRUE(images_match(one, reference_image(inputs_of(r, nullptr), 200, 150), 1));
    // The cleared slots hold rings of radius 0 at the origin: drawn, they would whiten it.
    EXPECT_EQ(one.rgb(0, 0), (std::array<uint8_t, 3>{102, 153, 204}));
    // The top of the third ring, 40 - 12 = 28. Background here means the ring is no longer drawn.
    EXPECT_EQ(one.rgb(150, 28), (std::array<uint8_t, 3>{102, 153, 204}));
}

// Rows of 641 and 321 bytes are not multiples of 4. With GL's default unpack alignment, 644 and
// 324 bytes would be read per row and the picture would slant.
TEST(Renderer, OddPictureSizeUploadsRowsWithoutPadding) {
    auto b = open_board(641, 361);
    ASSERT_TRUE(b) << b.error().chain();
    Renderer& r = *b->renderer;
    DecodedFrame picture = flat_frame(641, 361, kWhite);
    for (uint32_t y = 0; y < 361; ++y)
        for (uint32_t x = 0; x < 641; ++x)
            picture.y[size_t{y} * 641 + x] = static_cast<uint8_t>(16 + (x * 3 + y * 5) % 220);
    // Chroma rounds up: (641 + 1) / 2 = 321 and (361 + 1) / 2 = 181. The pattern differs between
    // the planes, so mixing up U and V shows.
    for (uint32_t y = 0; y < 181; ++y) {
        for (uint32_t x = 0; x < 321; ++x) {
            picture.u[size_t{y} * 321 + x] = static_cast<uint8_t>(64 + (x * 7 + y) % 128);
            picture.v[size_t{y} * 321 + x] = static_cast<uint8_t>(64 + (x + y * 3) % 128);
        }
    }
    r.upload_video_frame(picture);
    EXPECT_EQ(r.plane_size(), (Size2{641, 361}));
    r.set_video(0.0f, 0.0f, 641.0f, 361.0f, true);
    EXPECT_TRUE(images_match(shot(*b), reference_image(inputs_of(r, &picture), 641, 361), kFiltered));
    // The same again, as a write into the textures that exist.
    std::swap(picture.u, picture.v);
    // The size is unchanged, but U and V have traded places, so a write that had no effect would
    // leave the old colours. The reference follows because it reads the same frame.
    r.upload_video_frame(picture);
    EXPECT_TRUE(images_match(shot(*b), reference_image(inputs_of(r, &picture), 641, 361), kFiltered));
}

TEST(Renderer, TexturesAreRecreatedOnlyWhenTheSizeChanges) {
    auto b = open_board(320, 180);
    ASSERT_TRUE(b) << b.error().chain();
    Renderer& r = *b->renderer;
    r.set_video(0.0f, 0.0f, 320.0f, 180.0f, true);
    const uint64_t base = r.textures_created();
    // Three planes, the overlay and the ink, created with the renderer.
    EXPECT_EQ(base, 5u);
    // Draws a whole frame as a side effect, and it is this draw that rebuilds the bind group, so
    // the order of the calls below matters.
    auto centre = [&] { return shot(*b).rgb(160, 90); };

    DecodedFrame small = flat_frame(1280, 720, kRed);
    r.upload_video_frame(small);
    EXPECT_EQ(r.textures_created(), base + 3);
    // New textures make the old group stale; it is dropped on upload and made again by the next
    // draw.
    EXPECT_FALSE(r.has_bind_group());
    EXPECT_EQ(centre(), flat_colour(kRed));
    EXPECT_TRUE(r.has_bind_group());

    DecodedFrame big = flat_frame(1920, 1080, kBlue);
    r.upload_video_frame(big);
    EXPECT_EQ(r.textures_created(), base + 6);
    EXPECT_FALSE(r.has_bind_group());
    EXPECT_EQ(r.plane_size(), (Size2{1920, 1080}));
    EXPECT_EQ(centre(), flat_colour(kBlue));
    EXPECT_TRUE(r.has_bind_group());

    DecodedFrame big_again = flat_frame(1920, 1080, kGreen);
    r.upload_video_frame(big_again);
    EXPECT_EQ(r.textures_created(), base + 6);
    // The same textures are written again, so the group that refers to them stays valid.
    EXPECT_TRUE(r.has_bind_group());
    EXPECT_EQ(centre(), flat_colour(kGreen));

    Layer layer(320, 180);
    r.upload_overlay(layer.pixels, 320, 180);
    r.upload_ink(layer.pixels, 320, 180);
    // Both layers grow from 1 × 1, one new texture for each.
    EXPECT_EQ(r.textures_created(), base + 8);
    r.upload_overlay(layer.pixels, 320, 180);
    r.upload_ink(layer.pixels, 320, 180);
    EXPECT_EQ(r.textures_created(), base + 8);
    // A buffer shorter than its size says is not read.
    r.upload_overlay(std::span<const uint8_t>(layer.pixels.data(), 100), 320, 180);
    // 321 × 180 needs 231120 bytes and the layer has 230400, so the call is refused before a
    // texture is made and the old size stands.
    r.upload_ink(layer.pixels, 321, 180);
    EXPECT_EQ(r.textures_created(), base + 8);
    EXPECT_EQ(r.ink_size(), (Size2{320, 180}));
}

TEST(Renderer, AnOverlayTheGlCannotHoldKeepsTheOldOneAndLaterFramesDraw) {
    auto b = open_board(64, 48);
    ASSERT_TRUE(b) << b.error().chain();
    Renderer& r = *b->renderer;
    Layer layer(64, 48);
    r.upload_overlay(layer.pixels, 64, 48);
    ASSERT_EQ(r.overlay_size(), (Size2{64, 48}));
    GLint most = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &most);
    ASSERT_GT(most, 0);
    const uint32_t too_wide = static_cast<uint32_t>(most) + 1;
    // Exactly the bytes the size asks for, so the length check lets it through and the limit on
    // texture size has to stop it.
    const std::vector<uint8_t> wide(size_t{4} * too_wide, 0x80);
    LogCapture logs;
    r.upload_overlay(wide, too_wide, 1);
    EXPECT_EQ(r.overlay_size(), (Size2{64, 48}));
    // Two frames, to see that the refused upload leaves nothing behind that upsets either the next
    // draw or the one after it.
    EXPECT_TRUE(r.render_frame());
    EXPECT_TRUE(r.render_frame());
    // front() on an empty vector would be undefined, but gtest evaluates the message only when the
    // check fails, and then there is a line.
    EXPECT_TRUE(logs.lines().empty()) << logs.lines().front();
}

TEST(Renderer, FramesWithoutSizeOrWithShortPlanesAreNotUploaded) {
    auto b = open_board(64, 48);
    ASSERT_TRUE(b) << b.error().chain();
    Renderer& r = *b->renderer;
    r.set_video(0.0f, 0.0f, 64.0f, 48.0f, true);
    DecodedFrame good = flat_frame(33, 17, kGreen);
    r.upload_video_frame(good);
    // Noted after the good frame, so the refused ones below must leave the count exactly here.
    const uint64_t created = r.textures_created();

    LogCapture logs;
    DecodedFrame no_width = flat_frame(0, 17, kRed);
    DecodedFrame no_height = flat_frame(40, 0, kRed);
    DecodedFrame short_y = flat_frame(40, 20, kRed);
    // 799 bytes where 40 × 20 needs 800.
    short_y.y.pop_back();
    DecodedFrame short_u = flat_frame(33, 17, kRed);
    // 153 bytes become 136, one chroma row of 17 too few. The luma plane is complete, so each
    // chroma plane must be checked by itself.
    short_u.u.resize(short_u.u.size() - 17);  // sized as if chroma rounded down
    DecodedFrame short_v = flat_frame(33, 17, kRed);
    short_v.v.clear();
    // The order matters: the frame without width comes first, and the warning expected below
    // quotes its size, 0×17.
    for (const DecodedFrame* f : {&no_width, &no_height, &short_y, &short_u, &short_v}) r.upload_video_frame(*f);

    EXPECT_EQ(r.textures_created(), created);
    EXPECT_EQ(r.plane_size(), (Size2{33, 17}));
    EXPECT_EQ(shot(*b).rgb(32, 24), flat_colour(kGreen));
    auto lines = logs.lines();
    // Five refused frames, one warning: a source that keeps sending bad frames does not flood the
    // log.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("warning vorlana::render Görüntü karesi yüklenmedi: 0×17")) << lines[0];
}

TEST(Renderer, InkRectangleMustFitTheInkTexture) {
    auto b = open_board(120, 100);
    ASSERT_TRUE(b) << b.error().chain();
    Renderer& r = *b->renderer;
    r.set_background(1.0f, 1.0f, 1.0f);
    Layer ink(100, 80);
    r.upload_ink(ink.pixels, 100, 80);

    auto solid = [](uint32_t w, uint32_t h, std::array<uint8_t, 4> c) {
        std::vector<uint8_t> px(size_t{4} * w * h);
        for (size_t i = 0; i < px.size(); i += 4) std::memcpy(&px[i], c.data(), 4);
        return px;
    };
    // Repeats in the CPU copy just the rectangles that must be accepted. The refused ones are
    // green and are not painted, so if one got through, the comparison with the reference would
    // fail.
    auto paint = [&ink](uint32_t x0, uint32_t y0, uint32_t w, uint32_t h, std::array<uint8_t, 4> c) {
        for (uint32_t y = y0; y < y0 + h; ++y)
            for (uint32_t x = x0; x < x0 + w; ++x) std::memcpy(&ink.pixels[(size_t{y} * 100 + x) * 4], c.data(), 4);
    };
    const std::array<uint8_t, 4> red{255, 0, 0, 255}, green{0, 255, 0, 255}, blue{0, 0, 255, 128};

    r.upload_ink_rect(solid(10, 10, red), 90, 70, 10, 10);  // reaches the right and bottom edges
    paint(90, 70, 10, 10, red);
    r.upload_ink_rect(solid(10, 10, green), 91, 70, 10, 10);        // one column past
    r.upload_ink_rect(solid(10, 10, green), 90, 71, 10, 10);        // one row past
    // 0xFFFFFFF8 + 16 wraps to 8, which would seem to fit a width of 100; the bounds check must
    // not add in 32 bits.
    r.upload_ink_rect(solid(16, 1, green), 0xFFFFFFF8u, 0, 16, 1);  // wraps around in 32 bits
    // The half-transparent blue replaces the texels and is not blended into them, as the plain
    // copy in paint assumes.
    r.upload_ink_rect(solid(3, 2, blue), 5, 6, 3, 2);
    paint(5, 6, 3, 2, blue);
    // The pixels of a 3 × 2 rectangle, 24 bytes, offered for 3 × 3, which needs 36.
    r.upload_ink_rect(solid(3, 2, green), 20, 20, 3, 3);  // fewer bytes than the rectangle

    Image image = shot(*b);
    ShaderInputs in = inputs_of(r, nullptr);
    in.ink = LayerRef{ink.pixels, 100, 80};
    EXPECT_TRUE(images_match(image, reference_image(in, 120, 100), 1));
    EXPECT_EQ(image.rgb(99, 79), (std::array<uint8_t, 3>{255, 0, 0}));
}

TEST(Renderer, PixelRowsCountFromTheTopAfterAResize) {
    auto b = open_board(240, 160);
    ASSERT_TRUE(b) << b.error().chain();
    Renderer& r = *b->renderer;
    r.set_background(1.0f, 1.0f, 1.0f);
    // Close to the top and off centre: in a frame of 100 rows drawn upside down it would appear
    // near row 88.
    const EraserRing ring[] = {{20, 12, 6}};
    r.set_eraser_rings(ring);
    // Changes the renderer's size alone; the window keeps its 240 × 160 pixels, and so does the
    // image read back.
    r.resize_renderer(200, 100);
    Image image = shot(*b);
    ShaderInputs in = inputs_of(r, nullptr);
    Image want = reference_image(in, 200, 100);
    for (uint32_t y = 0; y < 160; ++y) {
        for (uint32_t x = 0; x < 240; ++x) {
            // GL counts rows from the bottom, so the smaller frame has to be moved up by 160 - 100
            // = 60 rows to stay at the top left. The rest of the window must be black, not the
            // white background.
            auto expect = x < 200 && y < 100 ? want.rgb(x, y) : std::array<uint8_t, 3>{0, 0, 0};
            ASSERT_LE(std::abs(int{image.rgb(x, y)[0]} - int{expect[0]}), 1) << x << "," << y;
        }
    }
}

}  // namespace
}  // namespace vorlana

namespace vorlana {
namespace {

// An interface layer changed in one rectangle and uploaded as that rectangle shows what the
// whole new layer shows: the rest of the texture keeps the old pixels, and the rows it touches
// are read or skipped by what they now hold (a band that empties is no longer read, a band
// that fills is).
TEST(Renderer, AnOverlayRectangleShowsTheWholeNewLayer) {
    auto b = open_board(160, 120);
    ASSERT_TRUE(b) << b.error().chain();
    Renderer& r = *b->renderer;
    r.set_background(0.2f, 0.4f, 0.6f);
    Layer overlay(160, 120);
    auto put = [](Layer& c, uint32_t x, uint32_t y, std::array<uint8_t, 4> v) {
        std::memcpy(&c.pixels[(size_t{y} * c.width + x) * 4], v.data(), 4);
    };
    for (uint32_t x = 0; x < 160; x += 5) put(overlay, x, 20, {255, 255, 0, 255});
    put(overlay, 90, 70, {0, 0, 255, 255});
    r.upload_overlay(overlay.pixels, 160, 120);

    // Band 1 empties and band 6 fills, both inside the rectangle (10, 18)..(150, 110).
    for (uint32_t x = 0; x < 160; x += 5) put(overlay, x, 20, {0, 0, 0, 0});
    put(overlay, 120, 100, {255, 0, 255, 200});
    put(overlay, 10, 109, {0, 255, 0, 255});
    r.upload_overlay_rect(overlay.pixels, 160, 120, 10, 18, 140, 92);

    ShaderInputs in = inputs_of(r, nullptr);
    in.overlay = LayerRef{overlay.pixels, 160, 120};
    EXPECT_TRUE(images_match(shot(*b), reference_image(in, 160, 120), kFiltered));
    EXPECT_TRUE(r.overlay_used());
    // A rectangle that does not fit is dropped; a canvas of another size goes up whole.
    r.upload_overlay_rect(overlay.pixels, 160, 120, 100, 100, 61, 10);
    EXPECT_TRUE(images_match(shot(*b), reference_image(in, 160, 120), kFiltered));
    Layer small(40, 30);
    put(small, 3, 3, {255, 255, 255, 255});
    r.upload_overlay_rect(small.pixels, 40, 30, 0, 0, 1, 1);
    EXPECT_EQ(r.overlay_size(), (Size2{40, 30}));
}

// A small change is drawn and presented alone; what the server shows is the whole new frame
// after each kind of present, and a large change, a parameter or an expose presents whole.
TEST(Renderer, ASmallChangeIsPresentedAloneAndTheScreenShowsTheWholeFrame) {
    // A server of its own: the window is read off the screen, which no other test's window
    // may cover.
    test::PrivateXvfb server("640x480x24");
    ASSERT_EQ(setenv("DISPLAY", server.display().c_str(), 1), 0);
    auto b = open_board(160, 120);
    ASSERT_TRUE(b) << b.error().chain();
    Renderer& r = *b->renderer;
    r.set_background(0.2f, 0.4f, 0.6f);
    Layer overlay(160, 120);
    auto fill = [&](uint32_t x0, uint32_t y0, uint32_t w, uint32_t h, std::array<uint8_t, 4> v) {
        for (uint32_t y = y0; y < y0 + h; ++y)
            for (uint32_t x = x0; x < x0 + w; ++x) std::memcpy(&overlay.pixels[(size_t{y} * 160 + x) * 4], v.data(), 4);
    };
    fill(0, 0, 160, 10, {40, 40, 40, 255});
    r.upload_overlay(overlay.pixels, 160, 120);
    Layer ink(160, 120);
    r.upload_ink(ink.pixels, 160, 120);
    ASSERT_TRUE(r.render_frame());
    EXPECT_EQ(r.part_frames(), 0u);

    uint64_t parts = 0;
    // The screen against the same state drawn whole into the back buffer, pixel for pixel.
    auto screen_is_whole_frame = [&](const char* step) {
        SCOPED_TRACE(step);
        const Image screen = b->window->read_screen();
        // After a rectangle the back buffer is what the next one is drawn on.
        if (r.part_frames() == parts) {
            EXPECT_TRUE(images_match(b->window->read_back(), screen, 0));
        }
        ASSERT_TRUE(r.draw_frame());
        const Image whole = b->window->read_back();
        EXPECT_TRUE(images_match(screen, whole, 0));
        ShaderInputs in = inputs_of(r, nullptr);
        in.overlay = LayerRef{overlay.pixels, 160, 120};
        in.ink = LayerRef{ink.pixels, 160, 120};
        EXPECT_TRUE(images_match(screen, reference_image(in, 160, 120), kFiltered));
    };

    // The first rectangle after a swap is drawn on a whole frame; the next ones alone.
    const struct {
        uint32_t x, y, w, h;
        std::array<uint8_t, 4> colour;
        bool ink;
    } steps[] = {
        {20, 30, 40, 12, {255, 0, 0, 255}, false},
        {100, 80, 30, 30, {0, 255, 0, 128}, false},
        {5, 100, 20, 6, {255, 255, 0, 255}, true},
        {20, 30, 40, 12, {0, 0, 0, 0}, false},  // the first one cleared again
    };
    for (const auto& s : steps) {
        if (s.ink) {
            std::vector<uint8_t> px(size_t{4} * s.w * s.h);
            for (size_t i = 0; i < px.size(); i += 4) std::memcpy(&px[i], s.colour.data(), 4);
            for (uint32_t y = 0; y < s.h; ++y)
                std::memcpy(&ink.pixels[((size_t{s.y} + y) * 160 + s.x) * 4], &px[size_t{4} * s.w * y],
                            size_t{4} * s.w);
            r.upload_ink_rect(px, s.x, s.y, s.w, s.h);
        } else {
            fill(s.x, s.y, s.w, s.h, s.colour);
            r.upload_overlay_rect(overlay.pixels, 160, 120, s.x, s.y, s.w, s.h);
        }
        ASSERT_TRUE(r.render_frame());
        EXPECT_EQ(r.part_frames(), ++parts);
        screen_is_whole_frame("rectangle");
    }

    // Two rectangles in one frame are presented as their bounding box.
    fill(10, 60, 8, 8, {0, 0, 255, 255});
    r.upload_overlay_rect(overlay.pixels, 160, 120, 10, 60, 8, 8);
    fill(60, 70, 8, 8, {255, 0, 255, 255});
    r.upload_overlay_rect(overlay.pixels, 160, 120, 60, 70, 8, 8);
    ASSERT_TRUE(r.render_frame());
    EXPECT_EQ(r.part_frames(), ++parts);
    screen_is_whole_frame("two rectangles");

    // Whole frames: a large rectangle, a changed parameter, an expose, a frame without changes.
    fill(0, 0, 120, 90, {90, 90, 90, 255});
    r.upload_overlay_rect(overlay.pixels, 160, 120, 0, 0, 120, 90);
    ASSERT_TRUE(r.render_frame());
    screen_is_whole_frame("large rectangle");
    r.set_background(0.7f, 0.1f, 0.1f);
    fill(30, 30, 4, 4, {1, 2, 3, 255});
    r.upload_overlay_rect(overlay.pixels, 160, 120, 30, 30, 4, 4);
    ASSERT_TRUE(r.render_frame());
    screen_is_whole_frame("background");
    fill(40, 40, 4, 4, {1, 2, 3, 255});
    r.upload_overlay_rect(overlay.pixels, 160, 120, 40, 40, 4, 4);
    r.damage_whole();
    ASSERT_TRUE(r.render_frame());
    ASSERT_TRUE(r.render_frame());
    EXPECT_EQ(r.part_frames(), parts);
    screen_is_whole_frame("expose");

    // After a whole frame the back buffer is undefined again: the next rectangle is right too.
    fill(140, 100, 10, 10, {0, 200, 200, 255});
    r.upload_overlay_rect(overlay.pixels, 160, 120, 140, 100, 10, 10);
    ASSERT_TRUE(r.render_frame());
    EXPECT_EQ(r.part_frames(), ++parts);
    screen_is_whole_frame("rectangle after a swap");
}

}  // namespace
}  // namespace vorlana
