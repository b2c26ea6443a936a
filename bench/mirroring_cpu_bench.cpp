// CPU time of the real program while a device mirrors 1080p30 to it, as a share of one core from
// /proc/PID/stat over 10 s: the program runs on a desktop of its own (an X server with a window
// manager, so the window is full screen) in a network namespace of its own, decodes on the
// processor, and a simulated device paired earlier sends the clip at 30 frames a second.
// BM_ProgramPresentsWhilePanelsMove: the same stream while the toolbar slides in, the files panel
// slides in and out and the toolbar slides out again, over and over; the share of the arrived
// pictures that the screen presented, from the program's own count (its debug log at the end of
// the mirroring), on llvmpipe with 4 threads. One frame time at 30 fps is the reference: 1.0
// means every picture was presented.
//
//   VORLANA_BENCH_CLIP  a clip in record form (u32 little-endian length, one access unit each),
//                       at least 10 s of it; bench/mirroring_latency.sh makes one.

#include <benchmark/benchmark.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>

#include "support/board_home.hpp"
#include "support/netns.hpp"
#include "support/proc_stat.hpp"
#include "support/process.hpp"
#include "support/teacher_device.hpp"
#include "support/x_desktop.hpp"

namespace vorlana {
namespace {

using namespace std::chrono_literals;
constexpr auto kSettle = 2s;  // past the switch to full screen
// Must stay in whole seconds: the percentage below divides by kMeasured.count(), which is 10 here
// but would be 10000 if this were written in milliseconds.
constexpr auto kMeasured = 10s;

// Returns an empty list when the variable is unset or the file can't be read, which the caller's
// minimum length then rejects. Each record is its length followed by that many bytes: 05 00 00 00
// gives n = 5, so the next record starts 9 bytes further on.
std::vector<std::vector<uint8_t>> clip_units() {
    std::vector<std::vector<uint8_t>> units;
    const char* path = std::getenv("VORLANA_BENCH_CLIP");
    if (!path || !*path) return units;
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::span<const uint8_t> rest(bytes);
    while (rest.size() >= 4) {
        const size_t n = size_t{rest[0]} | size_t{rest[1]} << 8 | size_t{rest[2]} << 16 | size_t{rest[3]} << 24;
        // A record cut off at the end of the file is dropped. The loop condition guarantees the
        // four bytes subtracted here, so the difference can't wrap around.
        if (rest.size() - 4 < n) break;
        units.emplace_back(rest.begin() + 4, rest.begin() + 4 + static_cast<ptrdiff_t>(n));
        rest = rest.subspan(4 + n);
    }
    return units;
}

long cpu_ticks(int pid) {
    return test::proc_stat_ticks("/proc/" + std::to_string(pid) + "/stat");
}

void BM_ProgramMirroring1080p30(benchmark::State& state) {
    const auto units = clip_units();
    if (units.size() < 300) return state.SkipWithError("VORLANA_BENCH_CLIP: a clip of 300 frames or more");
    for (auto _ : state) {
        test::Desktop desktop;
        test::Home home;
        const auto known = test::known_device(home, "Ayşe");
        if (!known) return state.SkipWithError("the pairing store could not be written");
        const auto device_id = known->device_id;
        const auto device_key = known->device_key;
        auto text = test::run_in_private_netns([&] {
            std::string out;
            std::thread device_thread;
            test::ProcessOptions o;
            for (auto& [k, v] : home.env()) o.env.emplace(k, v);
            o.env["DISPLAY"] = desktop.display();
            o.env["VORLANA_COZUCU"] = "islemci";
            o.timeout = 120s;
            o.watch = [&](int pid, const std::string&, const std::string& err) {
                if (device_thread.joinable() || err.find("Görüntü çözücü adayı") == std::string::npos ||
                    err.find("Bağlantılar bekleniyor") == std::string::npos)
                    return;
                device_thread = std::thread([&out, &units, device_id, device_key, pid] {
                    try {
                        auto device = test::TeacherDevice::connect(47800);
                        if (!device.pair(test::DeviceHello::known_device(device_id, device_key), "Ayşe").ok()) {
                            out = "not paired";
                        } else {
                            std::vector<uint8_t> start;
                            put_u32(start, 1920);
                            put_u32(start, 1080);
                            (void)device.send(MessageKind::MirrorStart, start);
                            const auto begin = std::chrono::steady_clock::now();
                            auto next = begin;
                            long before = -1;
                            for (size_t i = 0; std::chrono::steady_clock::now() < begin + kSettle + kMeasured; ++i) {
                                if (before < 0 && std::chrono::steady_clock::now() >= begin + kSettle) {
                                    before = cpu_ticks(pid);
                                }
                                std::this_thread::sleep_until(next);
                                next += std::chrono::microseconds(33'333);
                                // The clip again from its key picture when it runs out.
                                (void)device.send(MessageKind::VideoFrame,
                                                  encode_video_frame(i, units[i % units.size()]));
                            }
                            const double percent = 100.0 * static_cast<double>(cpu_ticks(pid) - before) /
                                                   (static_cast<double>(sysconf(_SC_CLK_TCK)) * kMeasured.count());
                            out = std::to_string(percent);
                            (void)device.send(MessageKind::Bye);
                        }
                    } catch (const std::exception& e) {
                        out = e.what();
                    }
                    kill(pid, SIGTERM);
                });
            };
            test::run_process({VORLANA_EXE}, o);
            if (device_thread.joinable()) device_thread.join();
            return out;
        });
        double cpu = -1;
        std::istringstream in(text.value_or(""));
        if (!(in >> cpu)) return state.SkipWithError(("measurement failed: " + text.value_or("")).c_str());
        state.counters["cpu_percent_of_core"] = cpu;
    }
}
BENCHMARK(BM_ProgramMirroring1080p30)->Iterations(1)->Unit(benchmark::kSecond);

// Where the toolbar's toggle and its files button stand on a 1920 × 1080 screen at scale 1.
constexpr int kToggleX = 1872, kToggleY = 1032;
constexpr int kFilesButtonX = 1243, kFilesButtonY = 1024;

void BM_ProgramPresentsWhilePanelsMove(benchmark::State& state) {
    const auto units = clip_units();
    if (units.size() < 300) return state.SkipWithError("VORLANA_BENCH_CLIP: a clip of 300 frames or more");
    for (auto _ : state) {
        test::Desktop desktop;
        test::Home home;
        const auto known = test::known_device(home, "Ayşe");
        if (!known) return state.SkipWithError("the pairing store could not be written");
        const auto device_id = known->device_id;
        const auto device_key = known->device_key;
        std::atomic<bool> counted{false};
        auto text = test::run_in_private_netns([&] {
            std::string out;
            std::thread device_thread;
            test::ProcessOptions o;
            for (auto& [k, v] : home.env()) o.env.emplace(k, v);
            o.env["DISPLAY"] = desktop.display();
            o.env["VORLANA_COZUCU"] = "islemci";
            o.env["VORLANA_LOG"] = "info,vorlana=debug";
            o.env["LP_NUM_THREADS"] = "4";
            o.timeout = 120s;
            o.watch = [&](int pid, const std::string&, const std::string& err) {
                if (!counted) {
                    if (const auto at = err.find("Yansıtma bitti: "); at != std::string::npos) {
                        counted = true;
                        out = err.substr(at + std::string("Yansıtma bitti: ").size());
                        kill(pid, SIGTERM);
                    }
                }
                if (device_thread.joinable() || err.find("Görüntü çözücü adayı") == std::string::npos ||
                    err.find("Bağlantılar bekleniyor") == std::string::npos)
                    return;
                device_thread = std::thread([&out, &units, &desktop, &counted, device_id, device_key, pid] {
                    try {
                        auto device = test::TeacherDevice::connect(47800);
                        if (!device.pair(test::DeviceHello::known_device(device_id, device_key), "Ayşe").ok()) {
                            out = "not paired";
                        } else {
                            std::vector<uint8_t> start;
                            put_u32(start, 1920);
                            put_u32(start, 1080);
                            (void)device.send(MessageKind::MirrorStart, start);
                            test::XSession x(desktop.display());
                            const auto begin = std::chrono::steady_clock::now();
                            auto next = begin;
                            const size_t frames = static_cast<size_t>((kSettle + kMeasured) / 33'333us);
                            for (size_t i = 0; i < frames; ++i) {
                                // After the settling: every 78 pictures (2.6 s) the toolbar opens, the
                                // files panel opens and closes, and the toolbar closes.
                                const auto settle = static_cast<size_t>(kSettle / 33'333us);
                                if (i >= settle) {
                                    const size_t step = (i - settle) % 78;
                                    if (step == 0 || step == 60) x.click(kToggleX, kToggleY);
                                    if (step == 20 || step == 40) x.click(kFilesButtonX, kFilesButtonY);
                                }
                                std::this_thread::sleep_until(next);
                                next += std::chrono::microseconds(33'333);
                                (void)device.send(MessageKind::VideoFrame,
                                                  encode_video_frame(i, units[i % units.size()]));
                            }
                            std::this_thread::sleep_for(1s);
                            (void)device.send(MessageKind::MirrorStop);
                            const auto deadline = std::chrono::steady_clock::now() + 30s;
                            while (!counted && std::chrono::steady_clock::now() < deadline)
                                std::this_thread::sleep_for(50ms);
                        }
                    } catch (const std::exception& e) {
                        out = e.what();
                    }
                    if (!counted) kill(pid, SIGTERM);
                });
            };
            test::run_process({VORLANA_EXE}, o);
            if (device_thread.joinable()) device_thread.join();
            return out;
        });
        double arrived = -1, presented = -1;
        std::string word;
        std::istringstream in(text.value_or(""));
        if (!(in >> arrived >> word >> word >> presented) || arrived <= 0)
            return state.SkipWithError(("measurement failed: " + text.value_or("")).c_str());
        state.counters["arrived"] = arrived;
        state.counters["presented"] = presented;
        state.counters["presented_share"] = presented / arrived;
        state.counters["presented_per_30"] = 30.0 * presented / arrived;
    }
}
BENCHMARK(BM_ProgramPresentsWhilePanelsMove)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace vorlana

BENCHMARK_MAIN();
