// The jitter buffer and the device callback on plain buffers: what comes out for what went in.
#include "media/audio_player.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

namespace vorlana {
namespace {

using Bytes = std::vector<uint8_t>;

// 16-bit little-endian PCM, interleaved.
Bytes pcm(const std::vector<int16_t>& samples) {
    Bytes out;
    for (int16_t s : samples) {
        out.push_back(static_cast<uint8_t>(static_cast<uint16_t>(s) & 0xff));
        out.push_back(static_cast<uint8_t>(static_cast<uint16_t>(s) >> 8));
    }
    return out;
}

// Stereo frames numbered from `first`: left = first + k, right = -(first + k).
Bytes ramp(int first, int frames) {
    std::vector<int16_t> s;
    for (int k = 0; k < frames; ++k) {
        s.push_back(static_cast<int16_t>(first + k));
        s.push_back(static_cast<int16_t>(-(first + k)));
    }
    return pcm(s);
}

struct Device {
    std::shared_ptr<AudioPlayer> player = std::make_shared<AudioPlayer>();
    AudioStreamContext ctx{player, 48000, 2};

    Device(double rate = 48000, int channels = 2) : ctx{player, rate, channels} {}
    void push(uint32_t rate, uint8_t channels, const Bytes& bytes) { push_pcm(*player, rate, channels, bytes); }
    std::vector<float> f32(size_t frames) {
        std::vector<float> out(frames * static_cast<size_t>(ctx.device_channels), 123.0f);
        fill_output_f32(ctx, out);
        return out;
    }
    size_t buffered() {
        std::lock_guard<std::mutex> g(player->mutex);
        return player->fields.samples.size();
    }
};

constexpr float kRaw = 1.0f / 32768.0f;

TEST(AudioJitterSizes, FollowTheInputRate) {
    struct Case {
        uint32_t rate;
        size_t prebuffer, overflow, trim;
    };
    // Exact floors of 60, 300 and 80 ms, two floats per frame.
    const Case cases[] = {
        {48000, 5760, 28800, 7680},   {44100, 5292, 26460, 7056},     {8000, 960, 4800, 1280},
        {16000, 1920, 9600, 2560},    {22050, 2646, 13230, 3528},     {32000, 3840, 19200, 5120},
        {96000, 11520, 57600, 15360}, {384000, 46080, 230400, 61440}, {1, 0, 0, 0},
    };
    for (const auto& c : cases) {
        const auto s = jitter_sizes(c.rate);
        EXPECT_EQ(s.prebuffer, c.prebuffer) << c.rate;
        EXPECT_EQ(s.overflow_limit, c.overflow) << c.rate;
        EXPECT_EQ(s.trim_target, c.trim) << c.rate;
    }
}

TEST(AudioPlayer, PushConvertsChannelsAndDropsWhatItCannotUse) {
    struct Case {
        const char* what;
        uint32_t rate;
        uint8_t channels;
        Bytes bytes;
        std::vector<float> expected;  // the buffer's floats afterwards
    };
    const Case cases[] = {
        {"stereo", 48000, 2, pcm({1, -2, 32767, -32768}), {kRaw, -2 * kRaw, 32767 * kRaw, -1.0f}},
        {"mono becomes both channels", 48000, 1, pcm({100, -100}), {100 * kRaw, 100 * kRaw, -100 * kRaw, -100 * kRaw}},
        {"channels past the second are ignored",
         48000,
         3,
         pcm({1, 2, 3, 4, 5, 6}),
         {kRaw, 2 * kRaw, 4 * kRaw, 5 * kRaw}},
        {"a trailing partial frame is dropped", 48000, 2, pcm({7, 8, 9}), {7 * kRaw, 8 * kRaw}},
        {"an odd trailing byte is dropped", 48000, 1, Bytes{10, 0, 20}, {10 * kRaw, 10 * kRaw}},
        {"rate 0", 0, 2, pcm({1, 2}), {}},
        {"no channels", 48000, 0, pcm({1, 2}), {}},
        {"a rate above 384 kHz", 384001, 2, pcm({1, 2}), {}},
        {"384 kHz itself", 384000, 2, pcm({1, 2}), {kRaw, 2 * kRaw}},
    };
    for (const auto& c : cases) {
        Device d;
        d.push(c.rate, c.channels, c.bytes);
        std::lock_guard<std::mutex> g(d.player->mutex);
        const auto& s = d.player->fields.samples;
        std::vector<float> got;
        for (size_t i = 0; i < s.size(); ++i) got.push_back(s[i]);
        EXPECT_EQ(got, c.expected) << c.what;
        // An ignored message does not disturb the rate either.
        EXPECT_EQ(d.player->fields.input_rate, c.expected.empty() ? 48000u : c.rate) << c.what;
    }
}

TEST(AudioPlayer, SilentUntilThePrebufferThenPlaysUnchangedAtTheSameRate) {
    Device d;
    d.push(48000, 2, ramp(1000, 2879));  // one frame short of 60 ms
    for (float v : d.f32(64)) EXPECT_EQ(v, 0.0f);
    d.push(48000, 2, ramp(1000 + 2879, 1));

    const auto out = d.f32(480);
    for (size_t n = 0; n < 480; ++n) {
        ASSERT_EQ(out[2 * n], (1000 + static_cast<float>(n)) * kRaw) << n;
        ASSERT_EQ(out[2 * n + 1], -(1000 + static_cast<float>(n)) * kRaw) << n;
    }
    // What was played is gone from the buffer.
    EXPECT_EQ(d.buffered(), 2u * (2880 - 480));
}

TEST(AudioPlayer, ResamplesByLinearInterpolation) {
    struct Case {
        uint32_t input_rate;
        double device_rate;
    };
    for (const Case c : {Case{44100, 48000}, Case{48000, 44100}, Case{16000, 48000}, Case{48000, 96000}}) {
        Device d(c.device_rate, 2);
        d.push(c.input_rate, 2, ramp(1000, 4000));
        // Several device buffers, so the position carries over from one to the next.
        std::vector<float> out;
        for (int b = 0; b < 4; ++b) {
            const auto part = d.f32(333);
            out.insert(out.end(), part.begin(), part.end());
        }
        const double step = c.input_rate / c.device_rate;
        for (size_t n = 0; n < out.size() / 2; ++n) {
            // On a ramp the interpolation of frames i and i + 1 is the ramp at n × step.
            const double expected = (1000 + static_cast<double>(n) * step) / 32768.0;
            ASSERT_NEAR(out[2 * n], expected, 1e-6) << c.input_rate << " -> " << c.device_rate << ", frame " << n;
            ASSERT_NEAR(out[2 * n + 1], -expected, 1e-6) << n;
        }
    }
}

TEST(AudioPlayer, DeviceChannelLayouts) {
    {
        Device mono(48000, 1);
        mono.push(48000, 2, pcm(std::vector<int16_t>(5760, 0)));
        mono.push(48000, 2, pcm({1000, 3000, 3000, -5000}));
        // Drain the silent prebuffer first.
        mono.f32(2880);
        const auto out = mono.f32(2);
        ASSERT_EQ(out.size(), 2u);
        EXPECT_EQ(out[0], (1000 * kRaw + 3000 * kRaw) * 0.5f);
        EXPECT_EQ(out[1], 0.0f);  // frame 2881 is the last: no neighbour, so under-run
    }
    {
        Device six(48000, 6);
        six.push(48000, 1, pcm(std::vector<int16_t>(2880, 4096)));
        const auto out = six.f32(3);
        const std::vector<float> frame = {0.125f, 0.125f, 0, 0, 0, 0};
        for (size_t n = 0; n < 3; ++n) {
            EXPECT_EQ(std::vector<float>(out.begin() + 6 * n, out.begin() + 6 * n + 6), frame) << n;
        }
    }
}

TEST(AudioPlayer, UnderrunGoesSilentUntilAFullPrebufferAgain) {
    Device d;
    d.push(48000, 2, ramp(1, 2880));
    auto out = d.f32(2880);
    EXPECT_EQ(out[2 * 2878], 2879 * kRaw);  // the last frame with a neighbour
    EXPECT_EQ(out[2 * 2879], 0.0f);         // frame 2879 has none: under-run
    // A few frames more do not restart playback; a whole prebuffer does.
    d.push(48000, 2, ramp(5000, 100));
    for (float v : d.f32(50)) ASSERT_EQ(v, 0.0f);
    d.push(48000, 2, ramp(5100, 2880));
    out = d.f32(2);
    // The frame left behind by the under-run plays first.
    EXPECT_EQ(out[0], 2880 * kRaw);
    EXPECT_EQ(out[2], 5000 * kRaw);
}

TEST(AudioPlayer, OverrunKeepsTheNewest80MsWhateverTheMessageSizes) {
    struct Case {
        const char* what;
        std::vector<int> messages;  // frames per message, numbered on from 1
    };
    const Case cases[] = {
        {"small messages", {10000, 4000, 401}},  // 14401 frames: one frame past 300 ms
        {"one huge message", {30000}},
        {"a huge message after a buffer", {2000, 20000}},
        {"exactly at the limit is kept", {14400}},
    };
    for (const auto& c : cases) {
        Device d;
        int total = 0;
        for (int frames : c.messages) {
            d.push(48000, 2, ramp(1 + total, frames));
            total += frames;
        }
        const size_t kept = total > 14400 ? 3840 : static_cast<size_t>(total);
        EXPECT_EQ(d.buffered(), 2 * kept) << c.what;
        const auto out = d.f32(2);
        EXPECT_EQ(out[0], static_cast<float>(1 + total - static_cast<int>(kept)) * kRaw) << c.what;
    }
}

TEST(AudioPlayer, ARateChangeEmptiesTheBufferAndPrimesAfresh) {
    Device d;
    d.push(48000, 2, ramp(1, 4000));
    d.f32(10);
    d.push(22050, 2, ramp(7000, 1322));  // one frame short of 60 ms at the new rate
    EXPECT_EQ(d.buffered(), 2u * 1322);
    for (float v : d.f32(100)) ASSERT_EQ(v, 0.0f);
    d.push(22050, 2, ramp(8322, 1));
    const auto out = d.f32(3);
    const double step = 22050.0 / 48000.0;
    for (size_t n = 0; n < 3; ++n) EXPECT_NEAR(out[2 * n], (7000 + static_cast<double>(n) * step) / 32768, 1e-6);
}

TEST(AudioPlayer, BellMixesOverAudioClampedAndOutlivesAReset) {
    Device d(44100, 2);
    // Loud audio under a loud bell: the sums are clamped per channel.
    d.push(44100, 2, pcm([] {
               std::vector<int16_t> s;
               for (int k = 0; k < 3000; ++k) {
                   s.push_back(26214);   // 0.8
                   s.push_back(-26214);  // -0.8
               }
               return s;
           }()));
    std::vector<float> bell(100);
    for (size_t k = 0; k < bell.size(); ++k) bell[k] = static_cast<float>(k) / 200.0f;  // 0 .. 0.495
    start_bell(*d.player, bell);

    auto out = d.f32(10);
    const double bell_step = 48000.0 / 44100.0;
    for (size_t n = 0; n < 10; ++n) {
        const float b = bell[static_cast<size_t>(static_cast<double>(n) * bell_step)];
        EXPECT_EQ(out[2 * n], std::min(26214 * kRaw + b, 1.0f)) << n;
        EXPECT_EQ(out[2 * n + 1], -26214 * kRaw + b) << n;
    }

    // Received audio stops; the bell goes on where it was.
    reset_audio(*d.player);
    EXPECT_EQ(d.buffered(), 0u);
    out = d.f32(5);
    for (size_t n = 10; n < 15; ++n) {
        const float b = bell[static_cast<size_t>(static_cast<double>(n) * bell_step)];
        EXPECT_EQ(out[2 * (n - 10)], b) << n;
        EXPECT_EQ(out[2 * (n - 10) + 1], b) << n;
    }

    // It ends after its last sample and is emptied.
    d.f32(200);
    {
        std::lock_guard<std::mutex> g(d.player->mutex);
        EXPECT_TRUE(d.player->fields.bell.empty());
    }
    for (float v : d.f32(10)) EXPECT_EQ(v, 0.0f);
}

TEST(AudioPlayer, ClampingAtMinusOneAndANewBellRestarts) {
    Device d;
    d.push(48000, 2, pcm(std::vector<int16_t>(5760 + 20, -32768)));
    start_bell(*d.player, std::vector<float>(50, -0.5f));
    EXPECT_EQ(d.f32(1)[0], -1.0f);
    d.f32(20);
    std::vector<float> second(50, 0.25f);
    second[0] = 0.75f;
    start_bell(*d.player, second);
    const auto out = d.f32(1);
    EXPECT_EQ(out[0], -1.0f + 0.75f);
}

TEST(AudioPlayer, SampleTypeConversions) {
    struct Case {
        float v;
        int32_t i32;
        int16_t i16;
        uint16_t u16;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {0.0f, 0, 0, 32768},
        {1.0f, 2147483647, 32767, 65535},
        {-1.0f, -2147483647 - 1, -32768, 0},
        {0.5f, 1073741824, 16384, 49152},
        {-0.5f, -1073741824, -16384, 16384},
        {2.0f, 2147483647, 32767, 65535},
        {-2.0f, -2147483647 - 1, -32768, 0},
        // Truncation toward zero, not rounding.
        {1.9f / 32768.0f, 124518, 1, 32769},
        {-1.9f / 32768.0f, -124518, -1, 32767},
        {0.99999994f, 2147483520, 32767, 65535},
        {nan, 0, 0, 32768},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sample_to_i32(c.v), c.i32) << c.v;
        EXPECT_EQ(sample_to_i16(c.v), c.i16) << c.v;
        EXPECT_EQ(sample_to_u16(c.v), c.u16) << c.v;
    }
}

TEST(AudioPlayer, EachDeviceTypeGetsTheSameFramesConverted) {
    // Three identical players fed alike; the integer callbacks write the f32 one's values
    // converted, and silence is each type's own zero.
    auto make = [] {
        auto d = std::make_unique<Device>(48000, 2);
        d->push(48000, 2, pcm(std::vector<int16_t>(10, 0)));  // five silent frames
        d->push(48000, 2, ramp(-2000, 2880));
        return d;
    };
    auto ref = make();
    auto a = make();
    auto b = make();
    auto c = make();
    const auto f = ref->f32(6);
    std::vector<int32_t> i32(12);
    std::vector<int16_t> i16(12);
    std::vector<uint16_t> u16(12);
    fill_output_i32(a->ctx, i32);
    fill_output_i16(b->ctx, i16);
    fill_output_u16(c->ctx, u16);
    for (size_t i = 0; i < 12; ++i) {
        EXPECT_EQ(i32[i], sample_to_i32(f[i])) << i;
        EXPECT_EQ(i16[i], sample_to_i16(f[i])) << i;
        EXPECT_EQ(u16[i], sample_to_u16(f[i])) << i;
    }
    EXPECT_EQ(i16[0], 0);
    EXPECT_EQ(i16[10], -2000);  // frame 5: the ramp's first
    Device silent;
    std::vector<uint16_t> quiet(8, 1);
    fill_output_u16(silent.ctx, quiet);
    EXPECT_EQ(quiet, std::vector<uint16_t>(8, 32768));
}

}  // namespace
}  // namespace vorlana
