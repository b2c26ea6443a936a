// Wake-ups and busy time of the real program, from /proc/PID/task/*:
//  - idle on its QR screen for 60 s: how often each thread woke (voluntary and involuntary
//    context switches) and the processor time of the whole board as a share of one core;
//    once without a sound device and once with one (SDL's disk driver writing to /dev/null at
//    the pace of a real device), measured from 10 s after start-up, past the output's idle time;
//  - a device that floods the board (1,000 renames, 1,000 file offers, 200 dropped and resumed
//    links): the main thread's processor time from the first message until it is idle again,
//    and how long after the last message it became idle.
//
//   build/release/bench/loop_wake_bench
//   VORLANA_BENCH_EXE=/path/to/other/vorlana build/release/bench/loop_wake_bench   (a reference)

#include <benchmark/benchmark.h>
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "connection/frames.hpp"
#include "support/board_home.hpp"
#include "support/netns.hpp"
#include "support/private_xvfb.hpp"
#include "support/proc_stat.hpp"
#include "support/process.hpp"
#include "support/teacher_device.hpp"

namespace vorlana {
namespace {

using namespace std::chrono_literals;

std::string board_exe() {
    const char* other = std::getenv("VORLANA_BENCH_EXE");
    return other ? other : VORLANA_EXE;
}

std::string slurp(const std::string& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

struct ThreadSample {
    std::string name;
    long switches = 0;
};

// Every thread of the process: its name and its context switches so far.
std::map<int, ThreadSample> threads_of(int pid) {
    std::map<int, ThreadSample> out;
    const std::string dir = "/proc/" + std::to_string(pid) + "/task";
    DIR* d = opendir(dir.c_str());
    if (!d) return out;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        const std::string base = dir + "/" + e->d_name;
        ThreadSample s;
        s.name = slurp(base + "/comm");
        if (!s.name.empty() && s.name.back() == '\n') s.name.pop_back();
        std::istringstream status(slurp(base + "/status"));
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0) s.switches += std::stol(line.substr(24));
            if (line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) s.switches += std::stol(line.substr(27));
        }
        out[std::atoi(e->d_name)] = s;
    }
    closedir(d);
    return out;
}

// Runs the real program on an X server of its own in a network namespace; `during` gets the
// pid once the window and its renderer are up and returns the figures as text.
std::string with_program(const std::map<std::string, std::string>& env,
                         const std::function<std::string(int, const PairedDevice&)>& during) {
    test::PrivateXvfb x;
    test::Home home;
    auto known = test::known_device(home, "Ayşe Öğretmen");
    auto text = test::run_in_private_netns([&] {
        std::string out;
        std::thread worker;
        test::ProcessOptions o = test::board_options(home, x.display());
        for (const auto& [k, v] : env) o.env[k] = v;
        o.timeout = 300s;
        o.watch = [&](int pid, const std::string&, const std::string& err) {
            if (worker.joinable() || err.find("Ekran kartı:") == std::string::npos) return;
            worker = std::thread([&, pid] {
                try {
                    if (!known) throw std::runtime_error("no known device");
                    out = during(pid, *known);
                } catch (const std::exception& e) {
                    out = std::string("error ") + e.what();
                }
                kill(pid, SIGTERM);
            });
        };
        test::run_process({board_exe()}, o);
        if (worker.joinable()) worker.join();
        return out;
    });
    return text.value_or("error no network namespace");
}

// The figures come back as "name value" lines: the program runs in a child process of its own
// network namespace, whose memory is not this process's.
std::map<std::string, double> figures(const std::string& text) {
    std::map<std::string, double> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        const auto cut = line.rfind(' ');
        if (cut != std::string::npos) out[line.substr(0, cut)] = std::stod(line.substr(cut + 1));
    }
    return out;
}

void measure_idle(benchmark::State& state, std::chrono::seconds settle, const std::map<std::string, std::string>& env) {
    constexpr auto kMeasured = 60s;
    for (auto _ : state) {
        const std::string text = with_program(env, [&](int pid, const PairedDevice&) -> std::string {
            std::this_thread::sleep_for(settle);
            const auto before = threads_of(pid);
            const long ticks = test::proc_stat_ticks("/proc/" + std::to_string(pid) + "/stat");
            std::this_thread::sleep_for(kMeasured);
            const auto after = threads_of(pid);
            std::map<std::string, double> per_thread;
            for (const auto& [tid, s] : after) {
                auto it = before.find(tid);
                const long woke = s.switches - (it == before.end() ? 0 : it->second.switches);
                double& rate = per_thread["wakes_per_s " + s.name];
                rate = std::max(rate, static_cast<double>(woke) / kMeasured.count());
            }
            std::ostringstream out;
            for (const auto& [name, rate] : per_thread) out << name << " " << rate << "\n";
            out << "cpu_percent_of_core "
                << 100.0 *
                       static_cast<double>(test::proc_stat_ticks("/proc/" + std::to_string(pid) + "/stat") - ticks) /
                       (static_cast<double>(sysconf(_SC_CLK_TCK)) * kMeasured.count())
                << "\n";
            return out.str();
        });
        if (text.rfind("error", 0) == 0) return state.SkipWithError(text.c_str());
        double most = 0;
        for (const auto& [name, value] : figures(text)) {
            state.counters[name] = value;
            if (name.rfind("wakes_per_s ", 0) == 0) most = std::max(most, value);
        }
        state.counters["most_wakes_per_s_of_a_thread"] = most;
    }
}

void BM_IdleWakeupsPerThread(benchmark::State& state) {
    measure_idle(state, 3s, {});  // past the first screen's wipe-in
}
BENCHMARK(BM_IdleWakeupsPerThread)->Iterations(1)->Unit(benchmark::kSecond);

void BM_IdleWakeupsPerThreadWithSound(benchmark::State& state) {
    measure_idle(state, 10s, {{"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", "/dev/null"}});
}
BENCHMARK(BM_IdleWakeupsPerThreadWithSound)->Iterations(1)->Unit(benchmark::kSecond);

// Sends in rounds of 50 and reads the answers after each (up to a pong), so the device never
// stalls the board's connection thread and every message is handled when it returns.
void send_in_rounds(test::TeacherDevice& device, int count, const std::function<void(int)>& send_one) {
    for (int i = 0; i < count; i += 50) {
        for (int k = i; k < std::min(count, i + 50); ++k) send_one(k);
        (void)device.send(MessageKind::Ping);
        if (!device.receive_kind(MessageKind::Pong)) throw std::runtime_error("no pong");
    }
}

void BM_FloodMainThreadBusy(benchmark::State& state) {
    for (auto _ : state) {
        const std::string text = with_program({}, [&](int pid, const PairedDevice& known) -> std::string {
            const std::string main_stat = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/stat";
            test::TeacherDevice::Options options;
            options.read_timeout = 60s;
            auto device = test::TeacherDevice::connect(47800, options);
            auto paired = device.pair(test::DeviceHello::known_device(known.device_id, known.device_key));
            if (!paired.ok()) return "error pairing";
            test::SessionInfo session = paired.session;
            std::this_thread::sleep_for(3s);  // past the status change's animation
            const long start = test::proc_stat_ticks(main_stat);
            send_in_rounds(device, 1000, [&](int i) {
                (void)device.send(MessageKind::RenameBoard, text_bytes(i % 2 ? "Sınıf 7-A" : "Sınıf 7-B"));
            });
            send_in_rounds(device, 1000, [&](int i) {
                (void)device.send(MessageKind::FileOffer,
                                  encode_file_offer(static_cast<uint32_t>(i + 1), 1, "ödev.txt"));
            });
            for (int i = 0; i < 200; ++i) {
                device.reset();
                auto back = test::TeacherDevice::connect(47800, options);
                auto again = back.pair(test::DeviceHello::resume(session.session_id, session.reconnection_secret));
                if (!again.ok()) return "error resuming";
                session.reconnection_secret = again.session.reconnection_secret;
                device = std::move(back);
            }
            (void)device.send(MessageKind::Ping);
            if (!device.receive_kind(MessageKind::Pong)) return "error no pong";
            const auto last = std::chrono::steady_clock::now();
            // Idle: a quarter second without a tick of the main thread, at most 120 s on.
            long seen = test::proc_stat_ticks(main_stat);
            auto quiet_since = std::chrono::steady_clock::now();
            while (std::chrono::steady_clock::now() - last < 120s) {
                std::this_thread::sleep_for(20ms);
                const long now_ticks = test::proc_stat_ticks(main_stat);
                if (now_ticks != seen) {
                    seen = now_ticks;
                    quiet_since = std::chrono::steady_clock::now();
                } else if (std::chrono::steady_clock::now() - quiet_since >= 250ms) {
                    break;
                }
            }
            std::ostringstream out;
            out << "idle_after_last_s " << std::max(std::chrono::duration<double>(quiet_since - last).count(), 0.0)
                << "\nmain_thread_busy_s "
                << static_cast<double>(seen - start) / static_cast<double>(sysconf(_SC_CLK_TCK)) << "\n";
            return out.str();
        });
        if (text.rfind("error", 0) == 0) return state.SkipWithError(text.c_str());
        for (const auto& [name, value] : figures(text)) state.counters[name] = value;
    }
}
BENCHMARK(BM_FloodMainThreadBusy)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace vorlana

BENCHMARK_MAIN();
