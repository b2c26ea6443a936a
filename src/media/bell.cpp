/*
 * Builds the bell by adding up many short hits in one fixed buffer. Each hit is four decaying
 * partials plus a brief click, placed on a slightly uneven grid inside its strike, and the
 * finished sum is squashed once at the end.
 */
#include "media/bell.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace vorlana {
namespace {

constexpr int kStrikes = 3;
constexpr int kHitsPerStrike = 19;
constexpr size_t kHitLength = 12000;  // 0.25 s
constexpr size_t kClickLength = 96;   // 2 ms
constexpr float kRate = 48000.0f;
constexpr float kTwoPi = 6.2831855f;

}  // namespace

// Every step in single precision, in the order written: the bell is the same on every board.
std::vector<float> make_bell() {
    std::vector<float> out(kBellSamples, 0.0f);
    for (int k = 0; k < kStrikes; ++k) {
        const float strike = 1.45f * static_cast<float>(k);
        for (int j = 0; j < kHitsPerStrike; ++j) {
            // The remainder is 0..12, so the shift is -6..6 steps of 0.6 ms; j = 1 gives 2 - 6 =
            // -4, or 2.4 ms early.
            const int jitter = (7919 * j) % 13 - 6;
            float start_time = static_cast<float>(j) / 18.0f + strike + static_cast<float>(jitter) * 0.0006f;
            // The very first hit would start at -3.6 ms, and a negative float must not be cast to
            // size_t.
            start_time = std::max(start_time, 0.0f);
            const auto start = static_cast<size_t>(start_time * kRate);
            if (start >= kBellSamples) continue;
            const size_t length = std::min(kHitLength, kBellSamples - start);
            const float w = kTwoPi * (j % 2 == 0 ? 2150.0f : 2390.0f);
            const float gain = j == 0 ? 1.0f : 0.8f;
            for (size_t n = 0; n < length; ++n) {
                const float t = static_cast<float>(n) / kRate;
                float tone = std::sin(w * t) * std::exp(-9.0f * t);
                tone += 0.55f * std::sin(2.32f * w * t) * std::exp(-14.0f * t);
                tone += 0.3f * std::sin(4.25f * w * t) * std::exp(-22.0f * t);
                tone += 0.15f * std::sin(6.63f * w * t) * std::exp(-30.0f * t);
                float click = 0.0f;
                if (n < kClickLength) {
                    // Repeatable noise: h is 0..1999, scaled to about -1..1 and faded out over the
                    // click.
                    const uint64_t h = ((static_cast<uint64_t>(n) * 2654435761ull) >> 7) % 2000;
                    click = (static_cast<float>(h) / 1000.0f - 1.0f) * 0.08f *
                            (1.0f - static_cast<float>(n) / static_cast<float>(kClickLength));
                }
                out[start + n] += (click + 0.34f * tone) * gain;
            }
        }
    }
    // Hits start about 56 ms apart and last 250 ms, so up to five overlap; tanh keeps their sum
    // within ±0.85.
    for (float& x : out) x = 0.85f * std::tanh(1.4f * x);
    return out;
}

}  // namespace vorlana
