// CPU time of the board over 10 s on an X server of its own, as a share of one core, from
// /proc/PID/stat: the real program idle on its QR screen and while a short code shows (a
// simulated computer asks for one), and the board's main loop with a notice kept on screen
// (the application object on a real window and renderer in this process: no teacher message
// makes the program show a notice). Also the program's resident memory after start-up.
//
//   build/bench/bench/board_cpu_bench    (each case runs once, about 15 s)

#include <benchmark/benchmark.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "app/board_app.hpp"
#include "app/main_loop.hpp"
#include "support/board_home.hpp"
#include "support/netns.hpp"
#include "support/private_xvfb.hpp"
#include "support/proc_stat.hpp"
#include "support/process.hpp"
#include "support/teacher_device.hpp"

namespace vorlana {
namespace {

using namespace std::chrono_literals;
constexpr auto kSettle = 3s;  // past the first screen's wipe-in
constexpr auto kMeasured = 10s;

long cpu_ticks(const std::string& pid) {
    return test::proc_stat_ticks("/proc/" + pid + "/stat");
}

long rss_kib(const std::string& pid) {
    std::ifstream in("/proc/" + pid + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return 0;
}

double percent_of_core(long ticks) {
    return 100.0 * static_cast<double>(ticks) / (static_cast<double>(sysconf(_SC_CLK_TCK)) * kMeasured.count());
}

// The real program in a network namespace of its own; `during` runs once its window is up.
void measure_program(benchmark::State& state, bool short_code) {
    for (auto _ : state) {
        test::PrivateXvfb x;
        test::Home home;
        auto text = test::run_in_private_netns([&] {
            std::string out;
            bool done = false;
            test::ProcessOptions o;
            for (auto& [k, v] : home.env()) o.env.emplace(k, v);
            o.env["DISPLAY"] = x.display();
            o.timeout = 60s;
            o.watch = [&](int pid, const std::string&, const std::string& err) {
                if (done || err.find("Ekran kartı:") == std::string::npos) return;
                done = true;
                std::optional<test::TeacherDevice> computer;
                if (short_code) {
                    computer.emplace(test::TeacherDevice::connect(47800));
                    if (!computer->request_short_code("Öğretmen bilgisayarı").ok()) out = "no short code";
                }
                std::this_thread::sleep_for(kSettle);
                const std::string p = std::to_string(pid);
                const long rss = rss_kib(p);
                const long before = cpu_ticks(p);
                std::this_thread::sleep_for(kMeasured);
                const long ticks = cpu_ticks(p) - before;
                out += std::to_string(percent_of_core(ticks)) + " " + std::to_string(rss);
                kill(pid, SIGTERM);
            };
            test::run_process({VORLANA_EXE}, o);
            return out;
        });
        double cpu = -1;
        long rss = 0;
        std::istringstream in(text.value_or(""));
        if (!(in >> cpu >> rss)) return state.SkipWithError(("measurement failed: " + text.value_or("")).c_str());
        state.counters["cpu_percent_of_core"] = cpu;
        state.counters["rss_mib"] = static_cast<double>(rss) / 1024.0;
    }
}

void BM_ProgramIdleOnQrScreen(benchmark::State& state) {
    measure_program(state, false);
}
BENCHMARK(BM_ProgramIdleOnQrScreen)->Iterations(1)->Unit(benchmark::kSecond);

void BM_ProgramShowingShortCode(benchmark::State& state) {
    measure_program(state, true);
}
BENCHMARK(BM_ProgramShowingShortCode)->Iterations(1)->Unit(benchmark::kSecond);

// Last: it ends its loop with a quit signal, which stays noted for the process.
void BM_LoopShowingNotice(benchmark::State& state) {
    for (auto _ : state) {
        test::PrivateXvfb x;
        setenv("DISPLAY", x.display().c_str(), 1);
        auto loop = MainLoop::create();
        auto fonts = load_ui_fonts();
        if (!loop || !fonts) return state.SkipWithError("no window layer or fonts");
        BoardAppInit init;
        init.state = std::make_shared<BoardState>();
        init.proxy = (*loop)->proxy();
        init.board_name = "Sınıf 7-B";
        BoardApp app(std::move(init), std::move(*fonts));
        app.build_pairing_qr();
        double cpu = 0;
        std::thread driver([&, proxy = (*loop)->proxy()] {
            std::this_thread::sleep_for(kSettle);
            // A fresh notice before the last one fades: one is always on screen.
            const auto end = std::chrono::steady_clock::now() + kMeasured;
            const long before = cpu_ticks("self");
            while (std::chrono::steady_clock::now() < end) {
                proxy.post(UserEvent::notice("Kaydedildi: Tahta_2026-12-22.png"));
                std::this_thread::sleep_for(2500ms);
            }
            cpu = percent_of_core(cpu_ticks("self") - before);
            kill(getpid(), SIGTERM);
        });
        (void)(*loop)->run(app);
        driver.join();
        state.counters["cpu_percent_of_core"] = cpu;
    }
}
BENCHMARK(BM_LoopShowingNotice)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace vorlana

BENCHMARK_MAIN();
