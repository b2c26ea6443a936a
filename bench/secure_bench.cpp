// The secure channel's costs: one whole pairing exchange (both sides) and AES-256-GCM frames
// of 64 KiB. bench/secure_vs_openssl.sh prints these beside OpenSSL's own figures.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "connection/frame_cipher.hpp"
#include "connection/spake2.hpp"

namespace {

using namespace vorlana;

constexpr size_t kPayload = 64 * 1024;

// Both sides: start, finish and check the peer's confirmation; four scalar multiplications each.
void BM_Spake2Exchange(benchmark::State& state) {
    const std::vector<uint8_t> password = {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE, '1', '2', '3', '4'};
    for (auto _ : state) {
        Spake2State board = spake2_start(Spake2Role::Board, password);
        Spake2State device = spake2_start(Spake2Role::Device, password);
        // Copied out first, because the board's state is moved into spake2_finish on the next line
        // while the device still needs this share.
        const Share board_share = board.own_share();
        auto bk = spake2_finish(std::move(board), device.own_share());
        auto dk = spake2_finish(std::move(device), board_share);
        // Checks both directions, and tests the results before dereferencing them. A failed
        // exchange stops the run instead of being timed.
        if (!bk || !dk || !confirmation_matches(*bk, dk->own_confirmation) ||
            !confirmation_matches(*dk, bk->own_confirmation))
            std::abort();
        benchmark::DoNotOptimize(bk->send_key);
    }
}
BENCHMARK(BM_Spake2Exchange)->Unit(benchmark::kMicrosecond);

// A fixed key, so that separately built ciphers match. Values wrap at 256: the last byte is 31 *
// 11 + 3 = 344, stored as 88.
std::array<uint8_t, 32> bench_key() {
    std::array<uint8_t, 32> k{};
    for (size_t i = 0; i < k.size(); ++i) k[i] = static_cast<uint8_t>(i * 11 + 3);
    return k;
}

void BM_EncryptFrame64KiB(benchmark::State& state) {
    FrameCipher tx(bench_key());
    const std::vector<uint8_t> payload(kPayload, 0xA5);
    for (auto _ : state) {
        auto frame = encrypt_frame(tx, 17, payload);
        benchmark::DoNotOptimize(frame->data());
    }
    // Counts payload bytes only, so the throughput leaves out what the frame adds around them.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kPayload));
}
BENCHMARK(BM_EncryptFrame64KiB);

void BM_DecryptFrame64KiB(benchmark::State& state) {
    // Both ciphers live across all iterations and handle one frame each per round, in the same
    // order, so they stay in step.
    FrameCipher tx(bench_key());
    FrameCipher rx(bench_key());
    const std::vector<uint8_t> payload(kPayload, 0x5A);
    for (auto _ : state) {
        // Encrypting and splitting the frame are kept out of the measured time.
        state.PauseTiming();
        auto frame = encrypt_frame(tx, 17, payload);
        // The kind sits at offset 4 and the encrypted part starts at 5; decrypt_frame takes the
        // two separately.
        const uint8_t kind = (*frame)[4];
        std::vector<uint8_t> rest(frame->begin() + 5, frame->end());
        state.ResumeTiming();
        auto msg = decrypt_frame(rx, kind, std::move(rest));
        if (!msg) std::abort();
        benchmark::DoNotOptimize(msg->payload.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kPayload));
}
BENCHMARK(BM_DecryptFrame64KiB);

}  // namespace

BENCHMARK_MAIN();
