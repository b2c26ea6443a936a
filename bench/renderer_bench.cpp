// Upload of one 1080p picture plus one frame, per iteration, in a real window. Run it under
// Xvfb with LIBGL_ALWAYS_SOFTWARE=1 (and LP_NUM_THREADS for the rasteriser's threads): the
// figures compare versions on the software rasteriser, they say nothing about a board's GPU.
//
// The references, in the same window: the bare upload of the three planes (BM_BareUpload), and
// a minimal YUV-to-RGB shader that samples the same planes over the whole window with the same
// conversion and nothing else (BM_MinimalShader...), the floor for the renderer's base pass.
//
// The argument says what the ink and interface layers hold: 0 the 1 × 1 layers of a new
// renderer, 1 window-sized layers with nothing in them (mirroring without ink or interface),
// 2 an empty ink layer and an interface layer with a 96-pixel bar at the bottom (the mirroring
// toolbar), 3 both layers window-sized with a few strokes of ink and the bar.

#include <SDL.h>
#include <benchmark/benchmark.h>
#include <epoxy/gl.h>
#include <sys/resource.h>

#include <memory>
#include <vector>

#include "bench_support.hpp"
#include "screen/renderer.hpp"

namespace vorlana {
namespace {

// Processor time of the whole process (every rasteriser thread), in seconds. On a loaded machine
// it varies far less than the wall time, which also counts the waits for a core.
double process_cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The counter "all_threads_ms": process processor time per iteration.
struct ProcessCpu {
    benchmark::State& state;
    double start = process_cpu_seconds();
    ~ProcessCpu() {
        if (state.iterations() > 0)
            state.counters["all_threads_ms"] =
                (process_cpu_seconds() - start) * 1e3 / static_cast<double>(state.iterations());
    }
};

DecodedFrame test_picture(uint32_t w, uint32_t h) {
    DecodedFrame f;
    f.width = w;
    f.height = h;
    f.y.resize(size_t{w} * h);
    for (size_t i = 0; i < f.y.size(); ++i) f.y[i] = static_cast<uint8_t>(16 + i % 220);
    size_t chroma = size_t{(w + 1) / 2} * ((h + 1) / 2);
    f.u.assign(chroma, 100);
    f.v.assign(chroma, 150);
    return f;
}

// How the window is drawn each iteration: with the picture uploaded and the frame presented,
// or the draw alone (the shader's cost, without the copies in and out).
enum class Step { UploadAndPresent, DrawOnly };

void run_frames(benchmark::State& state, Step step) {
    bench::RendererWindow gl;
    if (!gl.renderer) {
        state.SkipWithError(gl.error.c_str());
        return;
    }
    Renderer& r = *gl.renderer;
    DecodedFrame picture = test_picture(1920, 1080);
    r.set_background(0.0f, 0.0f, 0.0f);
    r.set_video(0.0f, 0.0f, 1920.0f, 1080.0f, true);
    r.upload_video_frame(picture);  // the textures exist before timing starts
    const int layers = static_cast<int>(state.range(0));
    if (layers > 0) {
        std::vector<uint8_t> ink(size_t{4} * 1920 * 1080, 0);
        std::vector<uint8_t> overlay(ink.size(), 0);
        if (layers >= 2) {
            for (size_t row = 1080 - 96; row < 1080; ++row)
                for (size_t col = 0; col < 1920; ++col) overlay[(row * 1920 + col) * 4 + 3] = 220;
        }
        if (layers >= 3) {
            for (size_t row = 300; row < 310; ++row)
                for (size_t col = 200; col < 1700; ++col) ink[(row * 1920 + col) * 4 + 3] = 255;
        }
        r.upload_ink(ink, 1920, 1080);
        r.upload_overlay(overlay, 1920, 1080);
    }
    ProcessCpu cpu{state};
    for (auto _ : state) {
        if (step == Step::UploadAndPresent) {
            r.upload_video_frame(picture);
            benchmark::DoNotOptimize(r.render_frame());
        } else {
            benchmark::DoNotOptimize(r.draw_frame());
        }
        glFinish();  // the frame is done, not only queued
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(picture.y.size() + picture.u.size() + picture.v.size()));
}
// ---- The references ----

constexpr const char* kMinimalVertex = R"(#version 330 core
void main() {
    const vec2 corners[3] = vec2[3](vec2(-1.0, -1.0), vec2(3.0, -1.0), vec2(-1.0, 3.0));
    gl_Position = vec4(corners[gl_VertexID], 0.0, 1.0);
}
)";

constexpr const char* kMinimalFragment = R"(#version 330 core
layout(origin_upper_left) in vec4 gl_FragCoord;
uniform sampler2D tex_y;
uniform sampler2D tex_u;
uniform sampler2D tex_v;
uniform vec2 size;
out vec4 frag_colour;
void main() {
    vec2 uv = gl_FragCoord.xy / size;
    float u = texture(tex_u, uv).r - 128.0 / 255.0;
    float v = texture(tex_v, uv).r - 128.0 / 255.0;
    float c = 1.164 * (texture(tex_y, uv).r - 16.0 / 255.0);
    frag_colour = vec4(clamp(vec3(c + 1.596 * v, c - 0.392 * u - 0.813 * v, c + 2.017 * u), 0.0, 1.0), 1.0);
}
)";

// A packed plane of the test picture.
struct Plane {
    GLsizei width, height;
    const uint8_t* data;
};
Plane plane_of(const DecodedFrame& f, int i) {
    const auto cw = static_cast<GLsizei>((f.width + 1) / 2), ch = static_cast<GLsizei>((f.height + 1) / 2);
    if (i == 0) return {static_cast<GLsizei>(f.width), static_cast<GLsizei>(f.height), f.y.data()};
    return {cw, ch, i == 1 ? f.u.data() : f.v.data()};
}

// Three R8 textures of the picture's planes and the minimal program, in the window's context.
struct MinimalShader {
    GLuint program = 0;
    GLuint vertex_array = 0;
    GLuint textures[3] = {};
    bool ok = false;

    explicit MinimalShader(const DecodedFrame& picture) {
        auto stage = [](GLenum kind, const char* source) {
            GLuint sh = glCreateShader(kind);
            glShaderSource(sh, 1, &source, nullptr);
            glCompileShader(sh);
            return sh;
        };
        const GLuint vs = stage(GL_VERTEX_SHADER, kMinimalVertex);
        const GLuint fs = stage(GL_FRAGMENT_SHADER, kMinimalFragment);
        program = glCreateProgram();
        glAttachShader(program, vs);
        glAttachShader(program, fs);
        glLinkProgram(program);
        glDeleteShader(vs);
        glDeleteShader(fs);
        GLint linked = GL_FALSE;
        glGetProgramiv(program, GL_LINK_STATUS, &linked);
        ok = linked == GL_TRUE;
        glUseProgram(program);
        glUniform2f(glGetUniformLocation(program, "size"), static_cast<float>(picture.width),
                    static_cast<float>(picture.height));
        const char* names[3] = {"tex_y", "tex_u", "tex_v"};
        glGenTextures(3, textures);
        for (int i = 0; i < 3; ++i) {
            const Plane p = plane_of(picture, i);
            glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(i));
            glBindTexture(GL_TEXTURE_2D, textures[i]);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
            glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
            glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, p.width, p.height, 0, GL_RED, GL_UNSIGNED_BYTE, p.data);
            glUniform1i(glGetUniformLocation(program, names[i]), i);
        }
        glGenVertexArrays(1, &vertex_array);
        ok = ok && glGetError() == GL_NO_ERROR;
    }
    ~MinimalShader() {
        glDeleteTextures(3, textures);
        glDeleteVertexArrays(1, &vertex_array);
        glDeleteProgram(program);
    }
    void upload(const DecodedFrame& picture) const {
        for (int i = 0; i < 3; ++i) {
            const Plane p = plane_of(picture, i);
            glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(i));
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, p.width, p.height, GL_RED, GL_UNSIGNED_BYTE, p.data);
        }
    }
    void draw(SDL_Window* window) const {
        glUseProgram(program);
        glBindVertexArray(vertex_array);
        glViewport(0, 0, 1920, 1080);
        glDrawArrays(GL_TRIANGLES, 0, 3);
        SDL_GL_SwapWindow(window);
    }
};

enum class Reference { UploadOnly, UploadAndFrame, DrawOnly };

void run_reference(benchmark::State& state, Reference what) {
    bench::RendererWindow gl;
    if (!gl.renderer) return state.SkipWithError(gl.error.c_str());
    DecodedFrame picture = test_picture(1920, 1080);
    MinimalShader minimal(picture);
    if (!minimal.ok) return state.SkipWithError("the minimal shader did not build");
    ProcessCpu cpu{state};
    for (auto _ : state) {
        if (what != Reference::DrawOnly) minimal.upload(picture);
        if (what != Reference::UploadOnly) minimal.draw(gl.window.get());
        glFinish();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(picture.y.size() + picture.u.size() + picture.v.size()));
}
void BM_BareUpload(benchmark::State& state) {
    run_reference(state, Reference::UploadOnly);
}
void BM_MinimalShaderUploadAndFrame(benchmark::State& state) {
    run_reference(state, Reference::UploadAndFrame);
}
void BM_MinimalShaderDrawOnly(benchmark::State& state) {
    run_reference(state, Reference::DrawOnly);
}
BENCHMARK(BM_BareUpload)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MinimalShaderDrawOnly)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MinimalShaderUploadAndFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_UploadPictureAndFrame(benchmark::State& state) {
    run_frames(state, Step::UploadAndPresent);
}
void BM_DrawOnly(benchmark::State& state) {
    run_frames(state, Step::DrawOnly);
}
BENCHMARK(BM_DrawOnly)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_UploadPictureAndFrame)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace vorlana

BENCHMARK_MAIN();
