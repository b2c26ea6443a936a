// The audio output's costs: the device callback for one 10 ms block at 48 kHz stereo float,
// and the time from the last byte of an audio message to its first sample handed to the device
// when the buffer was empty (the 60 ms prebuffer included). The latency runs on SDL's disk
// driver writing to /dev/null, which takes a block at the pace of a real device.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "media/audio_player.hpp"
#include "media/bell.hpp"
#include "platform/audio_output.hpp"

namespace {

using namespace vorlana;
using Clock = std::chrono::steady_clock;

std::vector<uint8_t> tone(int frames, int first = 1000) {
    std::vector<uint8_t> out;
    for (int k = 0; k < frames; ++k) {
        const auto v = static_cast<uint16_t>(first + k % 20000);
        for (int c = 0; c < 2; ++c) {
            out.push_back(static_cast<uint8_t>(v & 0xff));
            out.push_back(static_cast<uint8_t>(v >> 8));
        }
    }
    return out;
}

// range(0): input rate; range(1): 1 with the bell ringing on top.
void BM_Callback10ms48kStereoF32(benchmark::State& state) {
    const auto input_rate = static_cast<uint32_t>(state.range(0));
    auto player = std::make_shared<AudioPlayer>();
    AudioStreamContext ctx{player, 48000, 2};
    const auto pcm = tone(static_cast<int>(input_rate / 5));  // 200 ms
    const auto bell = make_bell();
    std::vector<float> out(2 * 480);
    int blocks = 0;
    for (auto _ : state) {
        if (blocks-- == 0) {
            state.PauseTiming();
            reset_audio(*player);
            push_pcm(*player, input_rate, 2, pcm);
            if (state.range(1)) start_bell(*player, bell);
            blocks = 15;  // 150 ms of the 200: never an under-run inside the timing
            state.ResumeTiming();
        }
        fill_output_f32(ctx, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * 480);
}
BENCHMARK(BM_Callback10ms48kStereoF32)
    ->Args({48000, 0})
    ->Args({44100, 0})
    ->Args({48000, 1})
    ->Unit(benchmark::kMicrosecond);

// The device side of the latency runs: marks the moment a block with sound in it is handed over.
struct Marker {
    AudioStreamContext ctx;
    std::atomic<int64_t> first_sound_ns{0};
    static void fill(void* user, uint8_t* buffer, size_t bytes) {
        auto* m = static_cast<Marker*>(user);
        std::span<float> out(reinterpret_cast<float*>(buffer), bytes / sizeof(float));
        fill_output_f32(m->ctx, out);
        for (float v : out) {
            if (v != 0.0f) {
                int64_t expected = 0;
                m->first_sound_ns.compare_exchange_strong(expected, Clock::now().time_since_epoch().count());
                break;
            }
        }
    }
};

Marker& marker() {
    static Marker* m = [] {
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", "/dev/null", 1);
        auto* mk = new Marker{{std::make_shared<AudioPlayer>(), 48000, 2}, {}};
        auto out = AudioOutput::open(AudioOutputFormat{48000, 2, requested_audio_format({48000, 2, 0}).sdl_format},
                                     &Marker::fill, mk);
        if (!out) std::abort();
        mk->ctx.device_rate = (*out)->format().rate;
        mk->ctx.device_channels = (*out)->format().channels;
        (*out)->start();
        out->release();  // plays for the rest of the process
        return mk;
    }();
    return *m;
}

// range(0): frames per message at 48 kHz; messages arrive at the pace of real time until the
// prebuffer is full. The time runs from the last byte of the first message.
void BM_FirstSampleLatency(benchmark::State& state) {
    Marker& m = marker();
    const int per_message = static_cast<int>(state.range(0));
    const auto message = tone(per_message);
    const auto period = std::chrono::microseconds(1'000'000LL * per_message / 48000);
    std::minstd_rand random(7);
    for (auto _ : state) {
        reset_audio(*m.ctx.player);
        // Silence for a while, for a random part of a device period more, so that the message
        // arrives at every phase of the device's blocks alike.
        std::this_thread::sleep_for(std::chrono::microseconds(30'000 + random() % 11'000));
        m.first_sound_ns.store(0);
        push_pcm(*m.ctx.player, 48000, 2, message);
        const auto start = Clock::now();
        auto next = start;
        for (int sent = per_message; sent < 2880; sent += per_message) {
            next += period;
            std::this_thread::sleep_until(next);
            push_pcm(*m.ctx.player, 48000, 2, message);
        }
        while (m.first_sound_ns.load() == 0) std::this_thread::sleep_for(std::chrono::microseconds(100));
        const auto end = Clock::time_point(Clock::duration(m.first_sound_ns.load()));
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
}
BENCHMARK(BM_FirstSampleLatency)->Arg(2880)->Arg(480)->UseManualTime()->Iterations(40)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
