// One paint of the idle screen at 1920 × 1080, scale 1, with the QR invitation: with the
// chalkboard served from the painting thread's cache (every repaint but the first after a
// resize) and with the cache cold (the first paint at a new size or scale, no memos either);
// and the repaint every 250 ms of the short-code dialog standing over it. The reference, in
// the same run: a memcpy of one 1920 × 1080 frame (BM_FrameMemcpy).

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "connection/invitation.hpp"
#include "screen/elements.hpp"
#include "screen/paint_memo.hpp"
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
        set_paint_memos_enabled(false);                       // and no memo
        set_paint_memos_enabled(true);
        state.ResumeTiming();
        benchmark::DoNotOptimize(draw_screen(in, fonts()));
    }
}
BENCHMARK(BM_DrawScreenIdleCold)->Unit(benchmark::kMillisecond);

// The dialog's bar shrinks as its two minutes run out: each repaint a quarter second later.
void BM_DrawScreenShortCodeStanding(benchmark::State& state) {
    ScreenInput in = idle_input();
    ShortCodeRequest r;
    r.device_name = "Öğretmen PC";
    r.code = {'4', '8', '2', '9', '1', '7'};
    r.expires_at = in.now + std::chrono::seconds(120);
    in.pairing.short_code = r;
    for (auto _ : state) {
        in.now += std::chrono::milliseconds(250);
        if (in.now >= r.expires_at) in.now = r.expires_at - std::chrono::seconds(120);
        ScreenLayout out = draw_screen(in, fonts());
        benchmark::DoNotOptimize(out.canvas.pixels.data());
        recycle_screen_pixels(std::move(out.canvas.pixels));
    }
}
BENCHMARK(BM_DrawScreenShortCodeStanding)->Unit(benchmark::kMillisecond);

// The 1.6 s wipe-in of a screen at 30 frames a second, each paint at its own point of it.
void intro_frames(benchmark::State& state, ScreenInput in) {
    int frame = 0;
    for (auto _ : state) {
        in.anim.intro = static_cast<float>(frame % 48 + 1) / 48.0f;
        ++frame;
        ScreenLayout out = draw_screen(in, fonts());
        benchmark::DoNotOptimize(out.canvas.pixels.data());
        recycle_screen_pixels(std::move(out.canvas.pixels));
    }
}

void BM_DrawScreenIdleIntroFrames(benchmark::State& state) {
    intro_frames(state, idle_input());
}
BENCHMARK(BM_DrawScreenIdleIntroFrames)->Unit(benchmark::kMillisecond);

void BM_DrawScreenConnectedIntroFrames(benchmark::State& state) {
    ScreenInput in = idle_input();
    in.status = ConnectionStatus::connected("Ayşe Öğretmen");
    for (uint32_t i = 0; i < 12; ++i) {
        FileRow row;
        row.id = i;
        row.name = "ödev-" + std::to_string(i) + ".pdf";
        row.size = 100'000;
        row.received = 100'000;
        row.complete = true;
        in.files.rows.push_back(row);
    }
    intro_frames(state, in);
}
BENCHMARK(BM_DrawScreenConnectedIntroFrames)->Unit(benchmark::kMillisecond);

void BM_FrameMemcpy(benchmark::State& state) {
    std::vector<uint8_t> from(size_t{1920} * 1080 * 4, 7), to(from.size());
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), from.size());
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_FrameMemcpy)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
