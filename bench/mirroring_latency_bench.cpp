// What the board adds to a mirrored picture: from the last byte of a video message on the socket
// to the frame presented (swap returned), with the session loop decoding on its own thread, the
// playout queue (delay 0), the wake of the main thread, the upload and the draw in a full-screen
// 1920 × 1080 window. The device side sends the clip at 30 frames a second over a real socket.
// Printed beside the decode time alone of the same frames, so that the overhead of queue, wake,
// upload and draw shows, and with the process's CPU use over the run.
//
//   VORLANA_BENCH_CLIP  a clip in record form (u32 little-endian length, one access unit each);
//                       bench/mirroring_latency.sh makes a 1080p30 one of 300 frames.
// Run under Xvfb with LIBGL_ALWAYS_SOFTWARE=1.

#include <SDL.h>
#include <benchmark/benchmark.h>
#include <epoxy/gl.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

#include "app/board_state.hpp"
#include "app/user_event.hpp"
#include "bench_support.hpp"
#include "connection/dispatcher.hpp"
#include "connection/frame_cipher.hpp"
#include "media/frame_queue.hpp"
#include "media/self_test.hpp"
#include "media/video_decoder.hpp"
#include "screen/renderer.hpp"

namespace vorlana {
namespace {

using Clock = std::chrono::steady_clock;

std::vector<std::vector<uint8_t>> clip_units() {
    std::vector<uint8_t> bytes;
    if (const char* path = std::getenv("VORLANA_BENCH_CLIP"); path && *path) {
        std::ifstream in(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } else {
        bytes.assign(self_test_clip().begin(), self_test_clip().end());
    }
    std::vector<std::vector<uint8_t>> units;
    std::span<const uint8_t> rest(bytes);
    while (rest.size() >= 4) {
        const size_t n = size_t{rest[0]} | size_t{rest[1]} << 8 | size_t{rest[2]} << 16 | size_t{rest[3]} << 24;
        if (rest.size() - 4 < n) break;
        units.emplace_back(rest.begin() + 4, rest.begin() + 4 + static_cast<ptrdiff_t>(n));
        rest = rest.subspan(4 + n);
    }
    return units;
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5))];
}

double cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void BM_MirroringLatency(benchmark::State& state) {
    const auto units = clip_units();
    if (units.empty()) {
        state.SkipWithError("no clip");
        return;
    }
    bench::RendererWindow gl;
    if (!gl.renderer) {
        state.SkipWithError(gl.error.c_str());
        return;
    }
    Renderer& renderer = *gl.renderer;
    renderer.set_background(0.0f, 0.0f, 0.0f);
    renderer.set_video(0.0f, 0.0f, 1920.0f, 1080.0f, true);

    // The decode time alone of the same frames, one fresh decoder, one call per unit.
    std::vector<double> decode_ms;
    {
        auto decoder = create_decoder(DecoderKind::media_foundation_cpu(), false);
        if (!decoder) {
            state.SkipWithError(decoder.error().chain().c_str());
            return;
        }
        for (const auto& unit : units) {
            const auto t0 = Clock::now();
            auto pictures = (*decoder)->decode(unit);
            decode_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
            benchmark::DoNotOptimize(pictures);
        }
    }

    for (auto _ : state) {
        auto board = std::make_shared<BoardState>();
        board->decoder_status.set(DecoderStatus{DecoderStatus::Ready{DecoderKind::media_foundation_cpu()}});
        std::mutex m;
        std::condition_variable woken;
        bool wake = false;
        EventInbox inbox([&] {
            std::lock_guard g(m);
            wake = true;
            woken.notify_one();
        });

        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) std::abort();
        Socket device{UniqueFd(fds[0])};
        auto board_socket = std::make_shared<Socket>(UniqueFd(fds[1]));
        std::array<uint8_t, 32> key{};
        key.fill(0x5a);
        ConnectionConfig config;
        std::thread connection([&] {
            BufferedReader reader(board_socket);
            FrameCipher receive(key);
            (void)run_session(reader, receive, *board, inbox.proxy(), "Ayşe", config);
        });

        // The device: mirror start, then one message every 1/30 s; the time its last byte left.
        std::vector<std::atomic<int64_t>> sent(units.size());  // steady-clock ticks, 0 until sent
        std::thread sender([&] {
            FrameCipher send(key);
            std::vector<uint8_t> start;
            put_u32(start, 1920);
            put_u32(start, 1080);
            (void)send_encrypted(send, device, kind_byte(MessageKind::MirrorStart), start);
            auto next = Clock::now();
            for (size_t i = 0; i < units.size(); ++i) {
                std::this_thread::sleep_until(next);
                next += std::chrono::microseconds(33'333);
                (void)send_encrypted(send, device, kind_byte(MessageKind::VideoFrame), encode_video_frame(i, units[i]));
                sent[i].store(Clock::now().time_since_epoch().count());
            }
            (void)send_encrypted(send, device, kind_byte(MessageKind::Bye), {});
        });

        // The main thread: on each wake, the newest due picture is uploaded, drawn and presented.
        std::vector<double> latency_ms;
        size_t shown = 0;
        const double cpu0 = cpu_seconds();
        const auto wall0 = Clock::now();
        while (shown < units.size()) {
            {
                std::unique_lock g(m);
                if (!woken.wait_for(g, std::chrono::seconds(5), [&] { return wake; })) break;
                wake = false;
            }
            (void)inbox.take_all();
            std::optional<uint64_t> index;
            DueFrame due;
            {
                auto frames = board->frames.lock();
                if (!frames->entries.empty()) index = frames->entries.back().capture_ts;
                due = take_due(*frames, Clock::now());
            }
            if (!due.frame || !index) continue;
            renderer.upload_video_frame(*due.frame);
            renderer.render_frame();
            glFinish();
            const auto presented = Clock::now().time_since_epoch().count();
            // The sender notes the time right after its write returns, which may be a moment
            // after the board already has the bytes.
            int64_t at = 0;
            while ((at = sent[*index].load()) == 0) std::this_thread::yield();
            latency_ms.push_back(std::chrono::duration<double, std::milli>(Clock::duration(presented - at)).count());
            shown = *index + 1;
        }
        const double cpu = cpu_seconds() - cpu0;
        const double wall = std::chrono::duration<double>(Clock::now() - wall0).count();
        sender.join();
        connection.join();
        inbox.close();

        state.counters["frames_shown"] = static_cast<double>(latency_ms.size());
        state.counters["latency_median_ms"] = percentile(latency_ms, 0.5);
        state.counters["latency_p95_ms"] = percentile(latency_ms, 0.95);
        state.counters["decode_median_ms"] = percentile(decode_ms, 0.5);
        state.counters["decode_p95_ms"] = percentile(decode_ms, 0.95);
        state.counters["cpu_percent_of_one_core"] = 100.0 * cpu / wall;
    }
}
BENCHMARK(BM_MirroringLatency)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
}  // namespace vorlana

BENCHMARK_MAIN();
