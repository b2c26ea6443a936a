/*
 * Draws the board by feeding the video planes, the ink layer and the overlay to one shader, and
 * shows it by a swap or by copying a small rectangle. create_renderer builds the context,
 * programs, buffer and textures; the setters end in write_params, and uploads fill textures and
 * mark damage. render_frame reads that damage, chooses a whole frame or a rectangle, draws through
 * draw_frame_in and forgets the damage once shown. Both layers keep a list of row bands that hold
 * alpha, so that other bands run a program without that layer's read. The GL calls need the
 * renderer's context to be current.
 */
#include "screen/renderer.hpp"

#include <SDL.h>
#include <epoxy/gl.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <tuple>
#include <utility>

#include "common/log.hpp"
#include "common/text.hpp"
#include "screen/shader/board_shader.hpp"

namespace vorlana {
namespace {

constexpr std::string_view kLog = "vorlana::render";

// Texture units of the shader's inputs; unit 0 stays free for uploads, so that an upload never
// disturbs what the units hold between frames.
constexpr GLuint kUnitY = 1;
constexpr GLuint kUnitU = 2;
constexpr GLuint kUnitV = 3;
constexpr GLuint kUnitOverlay = 4;
constexpr GLuint kUnitInk = 6;
constexpr GLuint kUnitUpload = 0;
constexpr GLuint kParamsBinding = 0;

// Codes without a case come out as hexadecimal, padded to four digits: 0x0503 reads "OpenGL hatası
// 0x0503".
std::string gl_error_text(GLenum error) {
    switch (error) {
        case GL_INVALID_ENUM:
            return "GL_INVALID_ENUM (0x0500)";
        case GL_INVALID_VALUE:
            return "GL_INVALID_VALUE (0x0501)";
        case GL_INVALID_OPERATION:
            return "GL_INVALID_OPERATION (0x0502)";
        case GL_OUT_OF_MEMORY:
            return "GL_OUT_OF_MEMORY (0x0505)";
        case GL_INVALID_FRAMEBUFFER_OPERATION:
            return "GL_INVALID_FRAMEBUFFER_OPERATION (0x0506)";
        default:
            return fmt::format("OpenGL hatası 0x{:04X}", error);
    }
}

// glGetString gives null on an error, and a std::string must not be built from null, so that case
// becomes an empty string.
std::string gl_string(GLenum name) {
    const GLubyte* s = glGetString(name);
    return s != nullptr ? reinterpret_cast<const char*>(s) : "";
}

// The caller owns the returned shader. A shader that fails is deleted here, but only after its log
// has been read, since the log goes with the object.
Result<GLuint> compile_shader(GLenum stage, const char* source) {
    GLuint shader = glCreateShader(stage);
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint ok = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (ok == GL_TRUE) return shader;
    GLint length = 0;
    glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
    // The reported length counts the closing zero: a log of "abc" gives 4, and the resize below
    // cuts it to 3. A length of 0 still gets one zero byte, which the resize turns into an empty
    // string.
    std::string info(static_cast<size_t>(std::max(length, 1)), '\0');
    glGetShaderInfoLog(shader, length, nullptr, info.data());
    glDeleteShader(shader);
    info.resize(std::strlen(info.c_str()));
    return std::unexpected(Error(stage == GL_VERTEX_SHADER ? "tahta köşe gölgelendiricisi derlenemedi"
                                                           : "tahta parça gölgelendiricisi derlenemedi",
                                 {info}));
}

// The fragment shader with the layer reads it is built with; the defines go right after the
// #version line, which must come first.
std::string fragment_source(bool ink, bool overlay, bool rings) {
    // With ink alone the result is the #version line, then "#define READ_INK 1", then the rest of
    // the source.
    std::string_view source = shader::kFragmentSource;
    const size_t line_end = source.find('\n') + 1;
    std::string out(source.substr(0, line_end));
    if (ink) out += "#define READ_INK 1\n";
    if (overlay) out += "#define READ_OVERLAY 1\n";
    if (rings) out += "#define DRAW_RINGS 1\n";
    out += source.substr(line_end);
    return out;
}

// Builds one variant of the board program, which the caller owns. The vertex shader already exists
// when the fragment shader fails to compile, so that path has to delete it.
Result<GLuint> link_board_program(bool ink, bool overlay, bool rings) {
    auto vertex = compile_shader(GL_VERTEX_SHADER, shader::kVertexSource);
    if (!vertex) return std::unexpected(vertex.error());
    const std::string fragment_text = fragment_source(ink, overlay, rings);
    auto fragment = compile_shader(GL_FRAGMENT_SHADER, fragment_text.c_str());
    if (!fragment) {
        glDeleteShader(*vertex);
        return std::unexpected(fragment.error());
    }
    GLuint program = glCreateProgram();
    glAttachShader(program, *vertex);
    glAttachShader(program, *fragment);
    glLinkProgram(program);
    // A linked program keeps its own executable, so both shaders can go whether or not linking
    // worked. One that is still attached would only be flagged for deletion and live as long as
    // the program.
    glDetachShader(program, *vertex);
    glDetachShader(program, *fragment);
    glDeleteShader(*vertex);
    glDeleteShader(*fragment);
    GLint ok = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (ok == GL_TRUE) return program;
    GLint length = 0;
    glGetProgramiv(program, GL_INFO_LOG_LENGTH, &length);
    std::string info(static_cast<size_t>(std::max(length, 1)), '\0');
    glGetProgramInfoLog(program, length, nullptr, info.data());
    glDeleteProgram(program);
    info.resize(std::strlen(info.c_str()));
    return std::unexpected(Error("tahta gölgelendiricisi bağlanamadı", {info}));
}

// Whether any of the layer's pixels has alpha; eight bytes (two pixels) at a time.
// The bands of rows of an RGBA layer (packed rows of `width` pixels) that hold alpha.
std::vector<uint8_t> alpha_bands(std::span<const uint8_t> rgba, uint32_t width, uint32_t height);

// Looks at the fourth byte of each pixel and ignores the colour. A little-endian load of two
// pixels has their alphas in bits 24 to 31 and 56 to 63, which the mask picks out; memcpy makes
// the load independent of alignment.
bool any_alpha(std::span<const uint8_t> rgba) {
    size_t i = 0;
    for (; i + 8 <= rgba.size(); i += 8) {
        uint64_t two = 0;
        std::memcpy(&two, rgba.data() + i, 8);
        if ((two & 0xFF000000FF000000ull) != 0) return true;
    }
    // At most one whole pixel is left over. With three pixels (12 bytes) the loop above stops at i
    // = 8 and this one tests byte 11.
    for (i += 3; i < rgba.size(); i += 4) {
        if (rgba[i] != 0) return true;
    }
    return false;
}

// The caller must have checked that rgba holds 4 · width · height bytes, as subspan does not. The
// band count rounds up: 2 · kLayerBand + 1 rows give three bands, the last with a single row. A
// height of 0 gives no bands.
std::vector<uint8_t> alpha_bands(std::span<const uint8_t> rgba, uint32_t width, uint32_t height) {
    std::vector<uint8_t> bands((height + kLayerBand - 1) / kLayerBand, 0);
    const size_t row_bytes = size_t{4} * width;
    for (uint32_t band = 0; band < bands.size(); ++band) {
        const uint32_t first = band * kLayerBand;
        const uint32_t rows = std::min(kLayerBand, height - first);
        bands[band] = any_alpha(rgba.subspan(first * row_bytes, rows * row_bytes)) ? 1 : 0;
    }
    return bands;
}

}  // namespace

// With vulkan and opengl set this gives "Vulkan, OpenGL"; an empty set gives an empty string.
std::string GpuBackends::text() const {
    std::string out;
    auto add = [&out](std::string_view name) {
        if (!out.empty()) out += ", ";
        out += name;
    };
    if (vulkan) add("Vulkan");
    if (dx12) add("Direct3D 12");
    if (opengl) add("OpenGL");
    return out;
}

// Matches without regard to case. Null, invalid UTF-8, an empty value and unknown words all end in
// the last branch and select OpenGL. "vulkan" and "dx12" select a back end that create_renderer
// turns down, so with those values it returns an error.
GpuBackends backends_from_env(const char* value) {
    std::string text = value != nullptr && is_valid_utf8(value) ? value : "";
    std::string lower;
    for (size_t i = 0; i < text.size(); ++i) {
        // The Kelvin sign is the one character beyond A-Z whose lower case is an ASCII letter.
        if (text.compare(i, 3, "\xE2\x84\xAA") == 0) {
            lower += 'k';
            // The sign takes three bytes; the loop's own step accounts for the third.
            i += 2;
            continue;
        }
        char c = text[i];
        lower += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    GpuBackends set;
    if (lower == "otomatik") {
        set.opengl = true;  // every back end this layer knows
    } else if (lower == "vulkan") {
        set.vulkan = true;
    } else if (lower == "dx12") {
        set.dx12 = true;
    } else {
        set.opengl = true;
    }
    return set;
}

// Must run before the window is created, because SDL chooses the window's pixel format from these
// attributes. The version is only a request, so create_renderer checks what it was given. Depth
// and stencil bits would be wasted: nothing here enables either test.
void prepare_renderer_window_attributes() {
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS, 0);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 0);
    SDL_GL_SetAttribute(SDL_GL_MULTISAMPLEBUFFERS, 0);
    // The shader writes display values as they are; an sRGB framebuffer would convert them again.
    SDL_GL_SetAttribute(SDL_GL_FRAMEBUFFER_SRGB_CAPABLE, 0);
}

// The window has to be created with this flag, or SDL_GL_CreateContext fails on it.
uint32_t renderer_window_flags() {
    return SDL_WINDOW_OPENGL;
}

// The renderer takes hold of each object as it is made, so an early return leaves the clean-up to
// the destructor.
Result<std::unique_ptr<Renderer>> create_renderer(SDL_Window* window) {
    GpuBackends backends = backends_from_env(std::getenv("VORLANA_GRAFIK"));
    log::info(kLog, "Grafik arayüzü: {}", backends.text());
    if (!backends.opengl) return fail(fmt::format("uygun ekran kartı bulunamadı ({})", backends.text()));
    if (window == nullptr) return fail("pencere yok");

    std::unique_ptr<Renderer> r(new Renderer());
    r->window_ = window;
    SDL_GLContext context = SDL_GL_CreateContext(window);
    if (context == nullptr) {
        return std::unexpected(
            Error(fmt::format("uygun ekran kartı bulunamadı ({})", backends.text()), {SDL_GetError()}));
    }
    r->context_ = context;
    // epoxy reports ten times the major version plus the minor one: 3.3 is 33 and 4.6 is 46.
    if (epoxy_gl_version() < 33) {
        return std::unexpected(Error(fmt::format("uygun ekran kartı bulunamadı ({})", backends.text()),
                                     {fmt::format("OpenGL {} 3.3 değil", gl_string(GL_VERSION))}));
    }
    log::info(kLog, "Ekran kartı: {} ({}, sürücü: {} {})", gl_string(GL_RENDERER), "OpenGL", gl_string(GL_VENDOR),
              gl_string(GL_VERSION));

    // Vertical sync where the driver offers it; without it frames are still correct.
    SDL_GL_SetSwapInterval(1);

    int w = 0;
    int h = 0;
    SDL_GL_GetDrawableSize(window, &w, &h);
    // A drawable without area counts as 1 × 1, so the shader does not start with a window size of
    // zero.
    r->config_.width = w > 0 ? static_cast<uint32_t>(w) : 1;
    r->config_.height = h > 0 ? static_cast<uint32_t>(h) : 1;

    // Below kWithRings, bit 0 of the variant reads the ink and bit 1 the overlay, so variant 2
    // reads the overlay alone. draw_frame_in computes the same number for each band and uses it as
    // the index, so the two must agree. The rings program reads both layers.
    for (int variant = 0; variant <= Renderer::kWithRings; ++variant) {
        const bool rings = variant == Renderer::kWithRings;
        auto program = link_board_program(rings || (variant & 1) != 0, rings || (variant & 2) != 0, rings);
        if (!program) return std::unexpected(program.error());
        GLuint p = *program;
        r->programs_[variant] = p;
        if (epoxy_has_gl_extension("GL_KHR_debug")) glObjectLabel(GL_PROGRAM, p, -1, "tahta");
        // glUniform1i writes to the program in use, and the values stay with that program. Setting
        // them once for each variant here spares the draw loop from doing it.
        glUseProgram(p);
        GLuint block = glGetUniformBlockIndex(p, "Params");
        if (block == GL_INVALID_INDEX) return fail("tahta gölgelendiricisinde Params yok");
        glUniformBlockBinding(p, block, kParamsBinding);
        // A sampler that a variant leaves out has no location; setting it does nothing.
        glUniform1i(glGetUniformLocation(p, "tex_y"), kUnitY);
        glUniform1i(glGetUniformLocation(p, "tex_u"), kUnitU);
        glUniform1i(glGetUniformLocation(p, "tex_v"), kUnitV);
        glUniform1i(glGetUniformLocation(p, "tex_overlay"), kUnitOverlay);
        glUniform1i(glGetUniformLocation(p, "tex_ink"), kUnitInk);
    }

    // for_window looks at the current GLX context, so this has to come after the context is
    // created. Without a presenter, render_frame swaps every frame.
    r->part_presenter_ = PartPresenter::for_window(window);

    // A core context draws nothing without a vertex array, even one without attributes.
    glGenVertexArrays(1, &r->vertex_array_);
    glBindVertexArray(r->vertex_array_);

    glGenBuffers(1, &r->params_buffer_);
    glBindBuffer(GL_UNIFORM_BUFFER, r->params_buffer_);
    // This only reserves the space; write_params fills it further down.
    glBufferData(GL_UNIFORM_BUFFER, sizeof(Params), nullptr, GL_DYNAMIC_DRAW);
    glBindBufferBase(GL_UNIFORM_BUFFER, kParamsBinding, r->params_buffer_);

    glGenSamplers(1, &r->sampler_);
    glSamplerParameteri(r->sampler_, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glSamplerParameteri(r->sampler_, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glSamplerParameteri(r->sampler_, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);
    glSamplerParameteri(r->sampler_, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    // Plain GL_LINEAR: a mipmapped minification filter would make the one-level textures
    // incomplete, and incomplete textures sample black.
    glSamplerParameteri(r->sampler_, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glSamplerParameterf(r->sampler_, GL_TEXTURE_MIN_LOD, 0.0f);
    glSamplerParameterf(r->sampler_, GL_TEXTURE_MAX_LOD, 32.0f);
    // A sampler bound to a unit overrides the parameters of whichever texture is there, so a
    // texture replaced later needs no new binding of it.
    for (GLuint unit : {kUnitY, kUnitU, kUnitV, kUnitOverlay, kUnitInk}) glBindSampler(unit, r->sampler_);

    // Plane rows are packed without gaps, and odd widths are not multiples of four.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);

    // Small blank textures give every sampler something complete to read before the first upload.
    // Content of another size replaces them.
    r->create_plane_textures(2, 2);
    r->tex_overlay_ = r->make_texture(true, 1, 1, nullptr);
    r->overlay_size_ = {1, 1};
    r->tex_ink_ = r->make_texture(true, 1, 1, nullptr);
    r->ink_size_ = {1, 1};
    r->write_params();

    // GL keeps an error until it is asked for, so this one test covers the set-up calls above.
    if (GLenum e = glGetError(); e != GL_NO_ERROR) {
        return fail(fmt::format("grafik kaynakları oluşturulamadı: {}", gl_error_text(e)));
    }
    return r;
}

// The delete calls act on the current context, so the renderer's own is made current first and
// destroyed last. Without a context there is nothing to free.
Renderer::~Renderer() {
    if (context_ == nullptr) return;
    SDL_GL_MakeCurrent(window_, static_cast<SDL_GLContext>(context_));
    GLuint textures[] = {tex_y_, tex_u_, tex_v_, tex_overlay_, tex_ink_};
    glDeleteTextures(5, textures);
    glDeleteSamplers(1, &sampler_);
    glDeleteBuffers(1, &params_buffer_);
    glDeleteVertexArrays(1, &vertex_array_);
    for (GLuint p : programs_) glDeleteProgram(p);
    SDL_GL_MakeCurrent(window_, nullptr);
    SDL_GL_DeleteContext(static_cast<SDL_GLContext>(context_));
}

// Returns a one-level texture that the caller owns: RGBA for a layer, a single red channel for a
// video plane. Given data must hold width · height pixels without gaps, and GL_UNPACK_ROW_LENGTH
// has to be 0. Clearing bind_group_ makes the next draw bind the units again, since the new
// texture is not in any of them yet.
unsigned Renderer::make_texture(bool rgba, uint32_t width, uint32_t height, const uint8_t* data) {
    // New textures start transparent black, not with whatever the driver's memory held.
    std::vector<uint8_t> zeros;
    if (data == nullptr) {
        zeros.assign(size_t{rgba ? 4u : 1u} * width * height, 0);
        data = zeros.data();
    }
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glActiveTexture(GL_TEXTURE0 + kUnitUpload);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, 0);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, rgba ? GL_RGBA8 : GL_R8, static_cast<GLsizei>(width), static_cast<GLsizei>(height),
                 0, rgba ? GL_RGBA : GL_RED, GL_UNSIGNED_BYTE, data);
    glBindTexture(GL_TEXTURE_2D, 0);
    ++textures_created_;
    bind_group_ = false;
    return texture;
}

// Chroma planes have half the size, rounded up, so that an odd last column or row still has a
// sample: a 5 × 3 picture gets 3 × 2 planes. The old picture is lost; the new planes hold zeros
// until they are uploaded.
void Renderer::create_plane_textures(uint32_t width, uint32_t height) {
    GLuint old[] = {tex_y_, tex_u_, tex_v_};
    glDeleteTextures(3, old);
    uint32_t cw = (width + 1) / 2;
    uint32_t ch = (height + 1) / 2;
    tex_y_ = make_texture(false, width, height, nullptr);
    tex_u_ = make_texture(false, cw, ch, nullptr);
    tex_v_ = make_texture(false, cw, ch, nullptr);
    plane_size_ = {width, height};
}

// The units keep their textures from frame to frame, so this is needed only after make_texture has
// cleared bind_group_. It ends on the upload unit, which keeps a later bind away from the shader's
// inputs.
void Renderer::bind_textures() {
    const std::pair<GLuint, GLuint> units[] = {
        {kUnitY, tex_y_}, {kUnitU, tex_u_}, {kUnitV, tex_v_}, {kUnitOverlay, tex_overlay_}, {kUnitInk, tex_ink_}};
    for (auto [unit, texture] : units) {
        glActiveTexture(GL_TEXTURE0 + unit);
        glBindTexture(GL_TEXTURE_2D, texture);
    }
    glActiveTexture(GL_TEXTURE0 + kUnitUpload);
    bind_group_ = true;
}

// A size of zero is ignored and the last one stays in force. The damage is set by hand because
// write_params sets it only when a parameter changed, and back_kept_ is dropped because the old
// back buffer cannot be relied on after a resize.
void Renderer::resize_renderer(uint32_t width, uint32_t height) {
    if (width == 0 || height == 0) return;
    config_.width = width;
    config_.height = height;
    damage_.whole = true;
    back_kept_ = false;
    write_params();
}

// Rebuilds the whole uniform block from the members. The block starts zeroed, so unused ring slots
// compare equal, and a setter called again with the same values does not force a whole redraw. The
// comparison has to come before params_ is overwritten.
void Renderer::write_params() {
    Params p{};
    std::copy(std::begin(video_rect_), std::end(video_rect_), p.video_rect);
    p.window_size[0] = static_cast<float>(config_.width);
    p.window_size[1] = static_cast<float>(config_.height);
    p.has_video = has_video_ ? 1.0f : 0.0f;
    p.cursor_count = static_cast<float>(cursors_.size());
    p.background[0] = background_[0];
    p.background[1] = background_[1];
    p.background[2] = background_[2];
    // The quarter turns travel in the fourth component of the background colour.
    p.background[3] = static_cast<float>(rotation_);
    for (size_t i = 0; i < cursors_.size(); ++i) {
        p.cursors[i][0] = cursors_[i].x;
        p.cursors[i][1] = cursors_[i].y;
        p.cursors[i][2] = cursors_[i].radius;
    }
    if (std::memcmp(&p, &params_, sizeof(Params)) != 0) damage_.whole = true;
    params_ = p;
    glBindBuffer(GL_UNIFORM_BUFFER, params_buffer_);
    glBufferSubData(GL_UNIFORM_BUFFER, 0, sizeof(Params), &params_);
}

void Renderer::set_background(float r, float g, float b) {
    background_[0] = r;
    background_[1] = g;
    background_[2] = b;
    write_params();
}

void Renderer::set_rotation(uint8_t quarter_turns) {
    if (quarter_turns == rotation_) return;
    rotation_ = quarter_turns;
    write_params();
}

// Stores two corners instead of a size: x 100, y 50, w 640, h 360 become 100, 50, 740, 410. With
// shown false the rectangle is still stored, and only has_video drops to 0.
void Renderer::set_video(float x, float y, float w, float h, bool shown) {
    video_rect_[0] = x;
    video_rect_[1] = y;
    video_rect_[2] = x + w;
    video_rect_[3] = y + h;
    has_video_ = shown;
    write_params();
}

// Keeps the first four rings. write_params relies on this limit, since it fills one slot of the
// block for each entry. An empty span removes the rings, and draw_frame_in goes back to the
// programs chosen by band.
void Renderer::set_eraser_rings(std::span<const EraserRing> rings) {
    cursors_.assign(rings.begin(), rings.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(rings.size(), 4)));
    write_params();
}

// Returns false when GL reported an error. The damage is then kept, so the next call draws it
// again.
bool Renderer::render_frame() {
    int drawable_w = 0;
    int drawable_h = 0;
    SDL_GL_GetDrawableSize(window_, &drawable_w, &drawable_h);
    // A rectangle only while the drawable is the frame's size, and only a small one: a copy is
    // not tied to the display's refresh as a swap is.
    const uint64_t area = uint64_t{config_.width} * config_.height;
    std::optional<DirtyRect> part;
    if (part_presenter_ && !damage_.whole && damage_.box && drawable_w == static_cast<int>(config_.width) &&
        drawable_h == static_cast<int>(config_.height)) {
        DirtyRect b = *damage_.box;
        // Cuts the rectangle to the frame: x 1900 and width 50 in a frame 1920 wide leave 20. The
        // comparison comes first because the unsigned difference would wrap for an x past the
        // edge.
        b.width = b.x < config_.width ? std::min(b.width, config_.width - b.x) : 0;
        b.height = b.y < config_.height ? std::min(b.height, config_.height - b.y) : 0;
        // The limit is a quarter of the frame: in 1920 × 1080 a rectangle of 960 × 540 just
        // passes, and a larger one goes by a swap.
        if (b.width > 0 && b.height > 0 && uint64_t{b.width} * b.height * 4 <= area) part = b;
    }
    // After a swap the back buffer is undefined: the first rectangle is drawn on a whole frame,
    // and from then on the back buffer is the screen.
    const bool drawn = part && back_kept_ ? draw_frame_in(&*part) : draw_frame();
    // Cleared before the result is known, because neither a failed draw nor a swap leaves a back
    // buffer to build on. Only a finished copy sets it again.
    back_kept_ = false;
    if (!drawn) return false;
    if (!part) {
        present_frame();
    } else {
        // The damage counts rows from the top, the copy from the bottom: in a drawable 1080 high,
        // y 100 and height 50 give 930.
        part_presenter_->present(static_cast<int>(part->x), drawable_h - static_cast<int>(part->y + part->height),
                                 static_cast<int>(part->width), static_cast<int>(part->height));
        back_kept_ = true;
        ++part_frames_;
    }
    damage_ = Damage{std::nullopt, false};
    return true;
}

bool Renderer::draw_frame() {
    return draw_frame_in(nullptr);
}

// Draws into the back buffer without showing it. Pixels outside a clip are left alone, so the back
// buffer must already hold the last frame there; render_frame passes a clip only when back_kept_
// says so.
bool Renderer::draw_frame_in(const DirtyRect* clip) {
    glBindVertexArray(vertex_array_);
    if (!bind_group_) bind_textures();
    // The viewport hangs from the top edge: the shader's pixel rows count from the top of the
    // window, and the drawable may already have another size than config before the resize
    // event arrives.
    int drawable_w = 0;
    int drawable_h = 0;
    SDL_GL_GetDrawableSize(window_, &drawable_w, &drawable_h);
    auto w = static_cast<GLsizei>(config_.width);
    auto h = static_cast<GLsizei>(config_.height);
    // GL counts from the bottom: a drawable 1100 high and a frame of 1080 give y 20. A lower
    // drawable makes y negative, which cuts off the frame's bottom rows.
    glViewport(0, drawable_h - h, w, h);
    // The one triangle writes every pixel of the viewport, without blending: the clear is needed
    // only where the drawable reaches past the viewport (a clear of the whole back buffer is a
    // pass of its own on a software rasteriser).
    if (clip == nullptr && (drawable_w > w || drawable_h > h)) {
        glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    // Each band of rows with the program that reads what those rows need; neighbours that need
    // the same are one draw.
    const auto variant = [&](size_t band) { return (ink_bands_.at(band) ? 1 : 0) + (overlay_bands_.at(band) ? 2 : 0); };
    const size_t bands = (config_.height + kLayerBand - 1) / kLayerBand;
    // With no layer in use and no clip, one draw fills the viewport and needs no scissor.
    const bool scissor = ink_bands_.used || overlay_bands_.used || clip != nullptr;
    if (scissor) glEnable(GL_SCISSOR_TEST);
    const size_t first_band = clip ? clip->y / kLayerBand : 0;
    // Rounds up so that a partly covered band is included: a clip with y = kLayerBand − 1 and
    // height 2 touches bands 0 and 1, and the end is 2.
    const size_t end_band =
        clip ? std::min<size_t>(bands, (size_t{clip->y} + clip->height + kLayerBand - 1) / kLayerBand) : bands;
    // Each pass takes the longest run of equal variants. Bands with 0, 0, 1, 1, 3 become three
    // draws: bands 0 to 1, 2 to 3, and 4.
    for (size_t first = first_band; first < end_band;) {
        const int v = variant(first);
        size_t end = first + 1;
        while (end < end_band && variant(end) == v) ++end;
        if (scissor) {
            auto top = static_cast<GLint>(first * kLayerBand);
            // The last band may be shorter than kLayerBand, so its end is held to the frame's
            // height. A clip then trims the run further, as it need not start or end on a band's
            // edge.
            auto bottom = static_cast<GLint>(std::min<size_t>(end * kLayerBand, config_.height));
            GLint left = 0;
            GLint right = w;
            if (clip) {
                top = std::max(top, static_cast<GLint>(clip->y));
                bottom = std::min(bottom, static_cast<GLint>(clip->y + clip->height));
                left = static_cast<GLint>(clip->x);
                right = static_cast<GLint>(clip->x + clip->width);
            }
            // Turns the rows around for GL's lower left origin: in a drawable 1080 high, top 100
            // and bottom 164 give y 916 and height 64.
            glScissor(left, drawable_h - bottom, right - left, bottom - top);
        }
        // While rings are shown (only while erasing), every band reads both layers: a layer
        // without alpha in a band leaves those pixels as they are.
        glUseProgram(programs_[cursors_.empty() ? v : kWithRings]);
        glDrawArrays(GL_TRIANGLES, 0, 3);
        first = end;
    }
    // glClear obeys the scissor too, so leaving it on would confine the clear of a later whole
    // frame.
    glDisable(GL_SCISSOR_TEST);
    // This also picks up errors left by uploads since the last check. The loop empties the
    // remaining flags, which would otherwise fail the next frame as well.
    if (GLenum e = glGetError(); e != GL_NO_ERROR) {
        while (glGetError() != GL_NO_ERROR) {
        }
        log::warn(kLog, "Kare çizilemedi: {}", gl_error_text(e));
        return false;
    }
    return true;
}

void Renderer::present_frame() {
    SDL_GL_SwapWindow(window_);
}

// Overwrites the plane textures in place and creates new ones only when the picture's size
// changes. A frame without usable planes changes nothing, not even the damage.
void Renderer::upload_video_frame(const DecodedFrame& frame) {
    if (!frame.has_planes()) {
        // A decoder fault, not a state of the picture: say it once and keep the last picture.
        if (!bad_frame_logged_) {
            log::warn(kLog, "Görüntü karesi yüklenmedi: {}×{} boyutlu karenin düzlemleri {}, {}, {} bayt", frame.width,
                      frame.height, frame.y.size(), frame.u.size(), frame.v.size());
            bad_frame_logged_ = true;
        }
        return;
    }
    damage_.whole = true;
    if (Size2{frame.width, frame.height} != plane_size_) create_plane_textures(frame.width, frame.height);
    glActiveTexture(GL_TEXTURE0 + kUnitUpload);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    const GLuint textures[] = {tex_y_, tex_u_, tex_v_};
    for (size_t i = 0; i < 3; ++i) {
        // Planes still in the decoder's buffers have rows wider than the picture.
        const PlaneView p = frame.plane(i);
        // The row length counts pixels, which are one byte each here, so the stride fits as it is.
        // Rows of 1280 bytes with a stride of 1344 make GL skip 64 bytes after each row; 0 means
        // that rows follow each other directly.
        glPixelStorei(GL_UNPACK_ROW_LENGTH, p.stride == p.row_bytes ? 0 : static_cast<GLint>(p.stride));
        glBindTexture(GL_TEXTURE_2D, textures[i]);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, static_cast<GLsizei>(p.row_bytes), static_cast<GLsizei>(p.rows), GL_RED,
                        GL_UNSIGNED_BYTE, p.data);
    }
    // make_texture, upload_layer and upload_ink_rect expect packed rows and do not set this
    // themselves, so it has to go back to 0.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glBindTexture(GL_TEXTURE_2D, 0);
}

// Replaces a whole layer; data too short for the given size is ignored. The same size overwrites
// the texture in place. Another size builds the new texture first and gives up the old one only on
// success, and the bands are judged after that, so that they still describe the old texture if the
// new one fails.
void Renderer::upload_layer(unsigned& texture, Size2& size, LayerBands& bands, std::span<const uint8_t> rgba,
                            uint32_t width, uint32_t height) {
    const auto judge = [&] {
        bands.bands = alpha_bands(rgba, width, height);
        bands.used = std::any_of(bands.bands.begin(), bands.bands.end(), [](uint8_t b) { return b != 0; });
    };
    if (rgba.size() < uint64_t{4} * width * height) return;
    damage_.whole = true;
    if (Size2{width, height} != size) {
        // A size the GL refuses keeps the old texture and size: recording it would make every
        // later frame fail.
        GLint most = 0;
        glGetIntegerv(GL_MAX_TEXTURE_SIZE, &most);
        if (width == 0 || height == 0 || width > static_cast<uint32_t>(most) || height > static_cast<uint32_t>(most))
            return;
        // Earlier errors are emptied out first, so that the test after make_texture speaks only of
        // this texture.
        while (glGetError() != GL_NO_ERROR) {
        }
        const unsigned fresh = make_texture(true, width, height, rgba.data());
        if (glGetError() != GL_NO_ERROR) {
            glDeleteTextures(1, &fresh);
            return;
        }
        glDeleteTextures(1, &texture);
        texture = fresh;
        size = {width, height};
        judge();
        return;
    }
    judge();
    glActiveTexture(GL_TEXTURE0 + kUnitUpload);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, static_cast<GLsizei>(width), static_cast<GLsizei>(height), GL_RGBA,
                    GL_UNSIGNED_BYTE, rgba.data());
    glBindTexture(GL_TEXTURE_2D, 0);
}

void Renderer::upload_overlay(std::span<const uint8_t> rgba, uint32_t width, uint32_t height) {
    upload_layer(tex_overlay_, overlay_size_, overlay_bands_, rgba, width, height);
}

// rgba is the whole canvas, not just the rectangle. If its size differs from the texture's,
// everything is uploaded; a rectangle that is empty or reaches outside the canvas is ignored. The
// 64-bit sums keep a large x or y from wrapping past that test.
void Renderer::upload_overlay_rect(std::span<const uint8_t> rgba, uint32_t width, uint32_t height, uint32_t x,
                                   uint32_t y, uint32_t rect_width, uint32_t rect_height) {
    if (Size2{width, height} != overlay_size_) {
        upload_overlay(rgba, width, height);
        return;
    }
    if (rgba.size() < uint64_t{4} * width * height) return;
    if (rect_width == 0 || rect_height == 0 || uint64_t{x} + rect_width > width || uint64_t{y} + rect_height > height)
        return;
    // The bands the rectangle's rows reach, judged on the whole canvas rows.
    const size_t row_bytes = size_t{4} * width;
    overlay_bands_.bands.resize((height + kLayerBand - 1) / kLayerBand, 0);
    // The last row is y + rect_height − 1, hence the inclusive bound; empty rectangles were turned
    // away above, so it cannot wrap. Judging full rows lets a band lose its mark once its last
    // alpha is gone, yet keep it for alpha beside the rectangle.
    for (uint32_t band = y / kLayerBand; band <= (y + rect_height - 1) / kLayerBand; ++band) {
        const uint32_t first = band * kLayerBand;
        const uint32_t rows = std::min(kLayerBand, height - first);
        overlay_bands_.bands[band] = any_alpha(rgba.subspan(first * row_bytes, rows * row_bytes)) ? 1 : 0;
    }
    overlay_bands_.used =
        std::any_of(overlay_bands_.bands.begin(), overlay_bands_.bands.end(), [](uint8_t b) { return b != 0; });
    glActiveTexture(GL_TEXTURE0 + kUnitUpload);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    damage(DirtyRect{x, y, rect_width, rect_height});
    // GL steps through rgba by full canvas rows, starting at the rectangle's first pixel: with
    // width 100, x 10 and y 2 that is byte 840.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(width));
    glBindTexture(GL_TEXTURE_2D, tex_overlay_);
    glTexSubImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(x), static_cast<GLint>(y), static_cast<GLsizei>(rect_width),
                    static_cast<GLsizei>(rect_height), GL_RGBA, GL_UNSIGNED_BYTE,
                    rgba.data() + (size_t{y} * width + x) * 4);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glBindTexture(GL_TEXTURE_2D, 0);
}

void Renderer::upload_ink(std::span<const uint8_t> rgba, uint32_t width, uint32_t height) {
    upload_layer(tex_ink_, ink_size_, ink_bands_, rgba, width, height);
}

// Here rgba holds only the rectangle, packed, and nothing is known of the ink around it. Marks are
// therefore set but not cleared: a band wiped through this method keeps its mark until upload_ink
// judges the whole layer, at the cost of a needless layer read.
void Renderer::upload_ink_rect(std::span<const uint8_t> rgba, uint32_t x, uint32_t y, uint32_t width, uint32_t height) {
    if (uint64_t{x} + width > ink_size_.width || uint64_t{y} + height > ink_size_.height) return;
    if (width == 0 || height == 0 || rgba.size() < uint64_t{4} * width * height) return;
    damage(DirtyRect{x, y, width, height});
    const std::vector<uint8_t> marked = alpha_bands(rgba, width, height);  // bands of the rectangle's rows
    // marked counts bands from the rectangle's top, ink_bands_ from the layer's, so each row is
    // mapped by itself. With y = kLayerBand − 1 and two or more rows, a marked first band marks
    // layer bands 0 and 1, even if only one of them has ink.
    for (uint32_t row = 0; row < height; ++row) {
        if (!marked[row / kLayerBand]) continue;
        const size_t band = (y + row) / kLayerBand;
        if (ink_bands_.bands.size() <= band) ink_bands_.bands.resize(band + 1, 0);
        ink_bands_.bands[band] = 1;
        ink_bands_.used = true;
    }
    glActiveTexture(GL_TEXTURE0 + kUnitUpload);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glBindTexture(GL_TEXTURE_2D, tex_ink_);
    glTexSubImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(x), static_cast<GLint>(y), static_cast<GLsizei>(width),
                    static_cast<GLsizei>(height), GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    glBindTexture(GL_TEXTURE_2D, 0);
}

}  // namespace vorlana
