// The jitter buffer and the device callback under arbitrary PCM messages, rates and device
// shapes: the input is a sequence of operations (push, fill, reset, bell). After each one the
// buffer holds whole stereo frames within its bounds, and every value handed to the device lies
// within -1..1.

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "media/audio_player.hpp"

using namespace vorlana;

namespace {

// Takes values off the front of the input. Once it is used up, numbers read as 0 and byte runs
// come back empty, so an operation cut short still runs to its end.
struct Reader {
    std::span<const uint8_t> in;
    uint8_t u8() {
        if (in.empty()) return 0;
        const uint8_t v = in[0];
        in = in.subspan(1);
        return v;
    }
    uint16_t u16() { return static_cast<uint16_t>(u8() | (u8() << 8)); }
    uint32_t u32() { return u16() | (static_cast<uint32_t>(u16()) << 16); }
    // Gives a view into the input, not a copy, shortened to what is left.
    std::span<const uint8_t> bytes(size_t n) {
        n = std::min(n, in.size());
        auto out = in.first(n);
        in = in.subspan(n);
        return out;
    }
};

constexpr uint32_t kRates[] = {8000, 11025, 16000, 22050, 44100, 48000, 96000, 192000, 384000};

// Takes the player's mutex itself, so it must be called without it held. The size limit follows
// the input rate set at that moment.
void check(AudioPlayer& player) {
    std::lock_guard<std::mutex> g(player.mutex);
    const auto& f = player.fields;
    if (f.samples.size() % 2 != 0) std::abort();
    if (f.samples.size() > jitter_sizes(f.input_rate).overflow_limit) std::abort();
    if (f.samples.size() > f.samples.capacity()) std::abort();
    if (f.read_pos < 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto player = std::make_shared<AudioPlayer>();
    Reader r{{data, size}};
    std::vector<float> out;
    // Ends for any input, since each round uses up at least the operation byte.
    while (!r.in.empty()) {
        switch (r.u8() % 5) {
            case 0: {
                const uint8_t pick = r.u8();
                // Most picks choose a listed rate, such as 13 % 9 = 4 for 44100; 200 and above
                // take any 32-bit number, 0 included.
                const uint32_t rate = pick < 200 ? kRates[pick % std::size(kRates)] : r.u32();
                const uint8_t channels = r.u8();
                // Asks for a multiple of 8 bytes, but the end of the input can cut it anywhere, so
                // partial samples occur too.
                const auto pcm = r.bytes(static_cast<size_t>(r.u16()) * 8);
                push_pcm(*player, rate, channels, pcm);
                break;
            }
            case 1: {
                AudioStreamContext ctx{player, static_cast<double>(kRates[r.u8() % std::size(kRates)]), 1 + r.u8() % 8};
                // The length is independent of the channel count, so the last frame may be
                // incomplete.
                out.assign(r.u16() % 8192, 0.0f);
                fill_output_f32(ctx, out);
                for (float v : out) {
                    // Written as a negation so that NaN, which fails both comparisons, aborts as
                    // well.
                    if (!(v >= -1.0f && v <= 1.0f)) std::abort();
                }
                break;
            }
            case 2:
                reset_audio(*player);
                break;
            case 3: {
                std::vector<float> bell(r.u16() % 4096);
                // Maps a byte to about -0.853..0.847, so the bell alone stays in range and only
                // its sum with other sound could leave it.
                for (float& v : bell) v = (static_cast<float>(r.u8()) - 128.0f) / 150.0f;
                start_bell(*player, std::move(bell));
                break;
            }
            case 4: {
                AudioStreamContext ctx{player, 44100, 2};
                std::vector<int16_t> i16(r.u16() % 4096);
                // The values aren't checked here, as every 16-bit value is in range; the buffer
                // still is, below.
                fill_output_i16(ctx, i16);
                break;
            }
        }
        check(*player);
    }
    return 0;
}
