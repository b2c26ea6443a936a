// What closing an idle output costs the next sound: the time from pushing one message of 60 ms
// (a whole prebuffer) to the device callback taking its first frame, with the device open and
// with the device closed for idleness (the message opens it again). The player runs on SDL's
// disk driver writing to /dev/null, which takes a block at the pace of a real device. A program
// of its own: the idle output stops the whole audio layer of its process.
//
//   build/release/bench/audio_reopen_bench
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "media/audio_player.hpp"

namespace {

using namespace vorlana;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kIdle = 300ms;

std::vector<uint8_t> tone(int frames) {
    std::vector<uint8_t> out;
    for (int k = 0; k < frames; ++k) {
        const auto v = static_cast<uint16_t>(1000 + k);
        for (int c = 0; c < 2; ++c) {
            out.push_back(static_cast<uint8_t>(v & 0xff));
            out.push_back(static_cast<uint8_t>(v >> 8));
        }
    }
    return out;
}

AudioPlayer& player() {
    static std::shared_ptr<AudioPlayer> p = [] {
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", "/dev/null", 1);
        AudioPlayerConfig config;
        config.idle_close = kIdle;
        auto made = start_audio_player(config);
        if (!made) std::abort();
        return made;
    }();
    return *p;
}

template <class Pred>
void wait_until(Pred pred) {
    while (!pred()) std::this_thread::sleep_for(1ms);
}

bool primed(AudioPlayer& p) {
    std::lock_guard<std::mutex> lock(p.mutex);
    return p.fields.primed;
}

// range(0): 1 when the output has closed for idleness before the message.
void BM_FirstFrameAfterMessage(benchmark::State& state) {
    AudioPlayer& p = player();
    const bool closed = state.range(0) == 1;
    const auto message = tone(2880);
    for (auto _ : state) {
        reset_audio(p);
        if (closed) {
            wait_until([&] {
                std::lock_guard<std::mutex> lock(p.mutex);
                return !p.fields.output_open;
            });
        } else {
            // A silent bell keeps the device open; the message comes once it has been played.
            start_bell(p, std::vector<float>(480, 0.0f));
            wait_until([&] {
                std::lock_guard<std::mutex> lock(p.mutex);
                return p.fields.bell.empty() && p.fields.output_open;
            });
        }
        const auto start = Clock::now();
        push_pcm(p, 48000, 2, message);
        while (!primed(p)) std::this_thread::sleep_for(50us);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
}
BENCHMARK(BM_FirstFrameAfterMessage)->Arg(0)->Arg(1)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
