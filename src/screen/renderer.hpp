#pragma once
// The main window's GPU renderer: one full-screen pass of the board shader over OpenGL 3.3 core
// that composes background, the YUV picture, ink, eraser rings and the interface layer.
// Main thread only; the window must outlive the renderer.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "media/decoded_frame.hpp"
#include "screen/canvas.hpp"
#include "screen/part_present.hpp"

struct SDL_Window;

namespace vorlana {

struct EraserRing {
    float x = 0.0f;  // window pixels
    float y = 0.0f;
    float radius = 0.0f;
};

// The shader's uniform block; std140 gives it this exact layout.
struct Params {
    float video_rect[4];   // x0, y0, x1, y1
    float window_size[2];  // config width and height
    float has_video;       // 1.0 or 0.0
    float cursor_count;    // 0..4
    float background[4];   // r, g, b, rotation
    float cursors[4][4];   // x, y, radius, 0.0; zero past cursor_count
};
static_assert(sizeof(Params) == 112);

// The back ends that creation may use, chosen from VORLANA_GRAFIK.
struct GpuBackends {
    bool vulkan = false;
    bool dx12 = false;
    bool opengl = false;

    // "Vulkan", "Direct3D 12", "OpenGL", joined with ", " in that order.
    std::string text() const;
    bool operator==(const GpuBackends&) const = default;
};

// value: the variable's bytes, or null when it is unset.
GpuBackends backends_from_env(const char* value);

struct SurfaceConfig {
    uint32_t width = 1;  // the window's drawable size in physical pixels
    uint32_t height = 1;
};

struct Size2 {
    uint32_t width = 0;
    uint32_t height = 0;
    bool operator==(const Size2&) const = default;
};

// Rows per band of the frame; llvmpipe bins in tiles of 64 rows, so a band boundary costs little.
inline constexpr uint32_t kLayerBand = 16;

// Sets the OpenGL attributes the renderer needs. Call after SDL_Init(SDL_INIT_VIDEO) and before
// the window is created; the window must also carry renderer_window_flags().
void prepare_renderer_window_attributes();
uint32_t renderer_window_flags();

class Renderer;

// Creates the renderer and its OpenGL context for the window.
Result<std::unique_ptr<Renderer>> create_renderer(SDL_Window* window);

class Renderer {
public:
    ~Renderer();
    Renderer(const Renderer&) = delete;
    Renderer& operator=(const Renderer&) = delete;

    // A size with a 0 (a minimised window) is ignored.
    void resize_renderer(uint32_t width, uint32_t height);
    void write_params();

    void set_background(float r, float g, float b);
    void set_rotation(uint8_t quarter_turns);
    void set_video(float x, float y, float w, float h, bool shown);
    // At most four rings are kept; any more are dropped.
    void set_eraser_rings(std::span<const EraserRing> rings);

    // Draws and presents one frame; false when no frame was presented. Where the context can
    // present a rectangle without a swap, a frame whose only changes since the last one are a
    // small rectangle of a layer redraws and presents just that rectangle.
    bool render_frame();
    // The next frame is drawn and presented whole (the window was exposed, say).
    void damage_whole() { damage_.whole = true; }
    // The two halves of render_frame: the frame is drawn into the back buffer, where it can be
    // read back before it is presented.
    bool draw_frame();
    void present_frame();

    // A frame with a zero size or planes shorter than its size is not uploaded.
    void upload_video_frame(const DecodedFrame& frame);
    // RGBA8, straight alpha, 4 × width × height bytes (a shorter buffer is not uploaded).
    void upload_overlay(std::span<const uint8_t> rgba, uint32_t width, uint32_t height);
    void upload_ink(std::span<const uint8_t> rgba, uint32_t width, uint32_t height);
    // Only the rectangle (x, y, rect_width, rect_height) of a whole interface canvas of
    // width × height, when the overlay texture has that size (else the canvas goes up whole);
    // the rectangle's rows are judged afresh for the bands. Dropped when it does not fit.
    void upload_overlay_rect(std::span<const uint8_t> rgba, uint32_t width, uint32_t height, uint32_t x, uint32_t y,
                             uint32_t rect_width, uint32_t rect_height);
    // Tightly packed pixels of one rectangle of the ink layer; dropped when it does not fit.
    void upload_ink_rect(std::span<const uint8_t> rgba, uint32_t x, uint32_t y, uint32_t width, uint32_t height);

    const SurfaceConfig& config() const { return config_; }
    const Params& params() const { return params_; }
    Size2 plane_size() const { return plane_size_; }
    Size2 overlay_size() const { return overlay_size_; }
    Size2 ink_size() const { return ink_size_; }
    // Textures made since creation (the five initial ones included); uploads into a texture of
    // the same size make none.
    uint64_t textures_created() const { return textures_created_; }
    // Whether the frame reads the layer at all: not while every pixel of it is transparent. The
    // frame is drawn in bands of kLayerBand rows, each with the program that reads only the
    // layers with alpha in those rows (the mirroring toolbar's button needs the interface layer
    // in a few rows only). An ink rectangle can only add to the ink; the next whole upload
    // judges a layer afresh.
    bool overlay_used() const { return overlay_bands_.used; }
    bool ink_used() const { return ink_bands_.used; }
    bool has_bind_group() const { return bind_group_; }
    // Frames presented as one rectangle (for tests and benchmarks).
    uint64_t part_frames() const { return part_frames_; }

private:
    friend Result<std::unique_ptr<Renderer>> create_renderer(SDL_Window* window);
    Renderer() = default;

    unsigned make_texture(bool rgba, uint32_t width, uint32_t height, const uint8_t* data);
    void create_plane_textures(uint32_t width, uint32_t height);
    // Which bands of kLayerBand rows of a layer hold a pixel with alpha, and whether any does.
    struct LayerBands {
        std::vector<uint8_t> bands;
        bool used = false;
        bool at(size_t band) const { return band < bands.size() && bands[band] != 0; }
    };
    void upload_layer(unsigned& texture, Size2& size, LayerBands& bands, std::span<const uint8_t> rgba, uint32_t width,
                      uint32_t height);
    void bind_textures();
    // Only the pixels of clip (window pixels, top row first) when there is one.
    bool draw_frame_in(const DirtyRect* clip);
    void damage(const DirtyRect& r) { damage_.box = damage_.box ? unite(*damage_.box, r) : r; }

    SDL_Window* window_ = nullptr;
    void* context_ = nullptr;  // SDL_GLContext
    SurfaceConfig config_;

    // The board shader with and without the layer reads, indexed by ink + 2 × overlay, and
    // at kWithRings the one that also draws the eraser rings (it reads both layers).
    static constexpr int kWithRings = 4;
    unsigned programs_[kWithRings + 1] = {};
    LayerBands overlay_bands_;
    LayerBands ink_bands_;
    unsigned vertex_array_ = 0;
    unsigned params_buffer_ = 0;
    unsigned sampler_ = 0;
    unsigned tex_y_ = 0;
    unsigned tex_u_ = 0;
    unsigned tex_v_ = 0;
    unsigned tex_overlay_ = 0;
    unsigned tex_ink_ = 0;
    Size2 plane_size_;
    Size2 overlay_size_;
    Size2 ink_size_;
    // The GL counterpart of a cached bind group: the textures sit on their units until one is
    // recreated.
    bool bind_group_ = false;
    uint64_t textures_created_ = 0;
    bool bad_frame_logged_ = false;

    std::vector<EraserRing> cursors_;
    float video_rect_[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    float background_[3] = {0.0f, 0.0f, 0.0f};
    bool has_video_ = false;
    uint8_t rotation_ = 0;
    Params params_{};

    // What changed since the last present: nothing, one box, or the whole frame.
    struct Damage {
        std::optional<DirtyRect> box;
        bool whole = true;
    };
    Damage damage_;
    std::optional<PartPresenter> part_presenter_;
    // The back buffer holds the frame on screen: true only after a rectangle was presented
    // (a swap leaves the back buffer undefined).
    bool back_kept_ = false;
    uint64_t part_frames_ = 0;
};

}  // namespace vorlana
