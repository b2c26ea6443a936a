// One paint of the idle screen at 1920 × 1080, scale 1, with the QR invitation: with the
// chalkboard served from the painting thread's cache (every repaint but the first after a
// resize) and with the cache cold (the first paint at a new size or scale).

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "bench_support.hpp"
#include "connection/invitation.hpp"
#include "screen/elements.hpp"
#include "screen/painter.hpp"

namespace {

using namespace vorlana;

using bench::fonts;

ScreenInput idle_input() {
    ScreenInput in;
    in.width = 1920;
    in.height = 1080;
    in.scale = 1.0f;
    std::tm t{};
    t.tm_mday = 15;
    t.tm_mon = 11;
    t.tm_wday = 2;
    t.tm_hour = 9;
    t.tm_min = 5;
    in.local_time = t;
    in.pairing.board_name = "Fen Lisesi 9-B";
    in.pairing.paired_count = 3;
    InvitationValues v;
    v.addresses = {"10.0.0.5", "192.168.1.20"};
    v.port = 47800;
    v.board_name = in.pairing.board_name;
    auto qr = encode_invitation_qr(invitation_url(v));
    if (!qr) std::abort();
    in.pairing.qr_modules = qr->modules;
    in.pairing.qr_width = qr->width;
    return in;
}

void BM_DrawScreenIdleWarm(benchmark::State& state) {
    const ScreenInput in = idle_input();
    benchmark::DoNotOptimize(draw_screen(in, fonts()));  // fills the cache
    for (auto _ : state) benchmark::DoNotOptimize(draw_screen(in, fonts()));
}
BENCHMARK(BM_DrawScreenIdleWarm)->Unit(benchmark::kMillisecond);

void BM_DrawScreenIdleCold(benchmark::State& state) {
    const ScreenInput in = idle_input();
    const Canvas other(1, 1);
    for (auto _ : state) {
        state.PauseTiming();
        chalkboard_cache_put(ChalkboardKey{1, 1, 0}, other);  // a key no paint uses
        state.ResumeTiming();
        benchmark::DoNotOptimize(draw_screen(in, fonts()));
    }
}
BENCHMARK(BM_DrawScreenIdleCold)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
