#pragma once
// Helpers of the media tests: child processes, scratch folders, H.264 streams made by ffmpeg
// and ffmpeg's own decode of them.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "media/decoded_frame.hpp"
#include "media/video_decoder.hpp"

extern char** environ;

namespace vorlana::media_test {

inline constexpr const char* kDebianOpenH264 = "/usr/lib/x86_64-linux-gnu/libopenh264.so.7";

struct Run {
    int exit_code = -1;  // -1 when the child did not exit normally
    std::string out;
    std::string err;
};

inline std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline std::vector<uint8_t> slurp_bytes(const std::filesystem::path& p) {
    const std::string s = slurp(p);
    return std::vector<uint8_t>(s.begin(), s.end());
}

inline void spit(const std::filesystem::path& p, std::span<const uint8_t> bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A fresh folder, removed with everything in it at the end of the test.
class ScratchDir {
public:
    ScratchDir() {
        std::string templ = (std::filesystem::temp_directory_path() / "vorlana-media-XXXXXX").string();
        path_ = ::mkdtemp(templ.data());
    }
    ~ScratchDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// Runs argv (no shell) with extra environment entries ("NAME=value"); output goes to files.
inline Run run(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env = {}) {
    ScratchDir dir;
    const auto out_path = (dir / "out").string();
    const auto err_path = (dir / "err").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);

    std::vector<std::string> env_store;
    for (char** e = environ; *e; ++e) env_store.emplace_back(*e);
    for (const auto& x : extra_env) env_store.push_back(x);
    std::vector<char*> envp;
    for (auto& e : env_store) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = argv;
    std::vector<char*> cargs;
    for (auto& a : args) cargs.push_back(a.data());
    cargs.push_back(nullptr);

    Run result;
    pid_t pid = 0;
    if (posix_spawnp(&pid, cargs[0], &actions, nullptr, cargs.data(), envp.data()) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        result.err = "spawn failed";
        return result;
    }
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
    result.out = slurp(out_path);
    result.err = slurp(err_path);
    return result;
}

// Records: a 32-bit little-endian length and one access unit each.
inline std::vector<std::vector<uint8_t>> read_records(std::span<const uint8_t> bytes) {
    std::vector<std::vector<uint8_t>> out;
    size_t pos = 0;
    while (bytes.size() - pos >= 4) {
        const uint32_t n = uint32_t{bytes[pos]} | uint32_t{bytes[pos + 1]} << 8 | uint32_t{bytes[pos + 2]} << 16 |
                           uint32_t{bytes[pos + 3]} << 24;
        out.emplace_back(bytes.begin() + static_cast<ptrdiff_t>(pos + 4),
                         bytes.begin() + static_cast<ptrdiff_t>(pos + 4 + n));
        pos += 4 + size_t{n};
    }
    return out;
}

inline std::vector<uint8_t> join(const std::vector<std::vector<uint8_t>>& units) {
    std::vector<uint8_t> out;
    for (const auto& u : units) out.insert(out.end(), u.begin(), u.end());
    return out;
}

struct Stream {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<std::vector<uint8_t>> units;  // one access unit each
};

// A stream of ffmpeg's moving test picture as libx264 makes it for the given profile and x264
// parameters, passed through the given bitstream filters, cut into access units.
inline Stream make_stream_as(const ScratchDir& dir, const std::string& name, uint32_t width, uint32_t height,
                             int frames, const std::string& profile, const std::string& x264_params,
                             const std::string& bsf = "filter_units=remove_types=6",
                             const std::string& source_filters = "") {
    const auto h264 = (dir / (name + ".h264")).string();
    const auto rec = (dir / (name + ".rec")).string();
    const auto src =
        "testsrc2=size=" + std::to_string(width) + "x" + std::to_string(height) + ":rate=30" + source_filters;
    Run r = run({"ffmpeg",   "-v",      "error",    "-y",           "-f",
                 "lavfi",    "-i",      src,        "-frames:v",    std::to_string(frames),
                 "-pix_fmt", "yuv420p", "-c:v",     "libx264",      "-profile:v",
                 profile,    "-preset", "veryfast", "-x264-params", x264_params,
                 "-bsf:v",   bsf,       "-f",       "h264",         h264});
    if (r.exit_code != 0) return {};
    r = run({"bash", std::string(VORLANA_SOURCE_DIR) + "/tools/make_test_clip.sh", "--split", h264, rec});
    if (r.exit_code != 0) return {};
    return Stream{width, height, read_records(slurp_bytes(rec))};
}

// A Constrained Baseline stream of ffmpeg's moving test picture, cut into access units by the
// same tool that made the self-test clip. The seed shifts the picture so that streams differ.
inline Stream make_stream(const ScratchDir& dir, uint32_t width, uint32_t height, int frames, int keyint = 30,
                          int seed = 0, const std::string& extra_x264 = "") {
    const std::string base = std::to_string(width) + "x" + std::to_string(height) + "-" + std::to_string(seed);
    std::string params = "keyint=" + std::to_string(keyint) + ":threads=1:bframes=0";
    if (!extra_x264.empty()) params += ":" + extra_x264;
    return make_stream_as(dir, base, width, height, frames, "baseline", params, "filter_units=remove_types=6",
                          ",hue=h=" + std::to_string(seed * 40));
}

// ffmpeg's own decode of an Annex-B stream (single-threaded, every picture as it comes),
// cut into frames of the given size.
inline FrameList ffmpeg_decode(const ScratchDir& dir, std::span<const uint8_t> annex_b, uint32_t width, uint32_t height,
                               const std::string& name = "ref") {
    const auto in = dir / (name + ".h264");
    const auto out = dir / (name + ".yuv");
    spit(in, annex_b);
    Run r = run({"ffmpeg", "-v", "error", "-y", "-threads", "1", "-f", "h264", "-i", in.string(), "-fps_mode",
                 "passthrough", "-f", "rawvideo", "-pix_fmt", "yuv420p", out.string()});
    FrameList frames;
    if (r.exit_code != 0) return frames;
    const auto raw = slurp_bytes(out);
    const size_t ys = size_t{width} * height, cs = size_t{(width + 1) / 2} * ((height + 1) / 2);
    for (size_t pos = 0; pos + ys + 2 * cs <= raw.size(); pos += ys + 2 * cs) {
        DecodedFrame f;
        f.width = width;
        f.height = height;
        f.y.assign(raw.begin() + static_cast<ptrdiff_t>(pos), raw.begin() + static_cast<ptrdiff_t>(pos + ys));
        f.u.assign(raw.begin() + static_cast<ptrdiff_t>(pos + ys), raw.begin() + static_cast<ptrdiff_t>(pos + ys + cs));
        f.v.assign(raw.begin() + static_cast<ptrdiff_t>(pos + ys + cs),
                   raw.begin() + static_cast<ptrdiff_t>(pos + ys + 2 * cs));
        frames.push_back(std::move(f));
    }
    return frames;
}

// The picture with packed planes of its own, wherever its planes lie.
inline DecodedFrame packed(const DecodedFrame& f) {
    DecodedFrame out;
    out.width = f.width;
    out.height = f.height;
    if (!f.has_planes()) return out;
    std::vector<uint8_t>* planes[] = {&out.y, &out.u, &out.v};
    for (size_t i = 0; i < 3; ++i) {
        const PlaneView p = f.plane(i);
        for (size_t r = 0; r < p.rows; ++r)
            planes[i]->insert(planes[i]->end(), p.data + r * p.stride, p.data + r * p.stride + p.row_bytes);
    }
    return out;
}

// Feeds every unit, then flushes. A failed call is recorded and decoding goes on, as a
// session does.
struct Decoded {
    FrameList frames;
    std::vector<std::string> errors;  // one per failed call, in order
};

inline Decoded decode_all(VideoDecoder& d, const std::vector<std::vector<uint8_t>>& units) {
    Decoded out;
    for (const auto& u : units) {
        auto r = d.decode(u);
        if (!r) {
            out.errors.push_back(r.error().chain());
            continue;
        }
        for (auto& f : *r) out.frames.push_back(std::move(f));
    }
    auto r = d.flush();
    if (!r)
        out.errors.push_back(r.error().chain());
    else
        for (auto& f : *r) out.frames.push_back(std::move(f));
    return out;
}

}  // namespace vorlana::media_test
