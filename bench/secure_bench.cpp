// The secure channel's costs: one whole pairing exchange (both sides) and AES-256-GCM frames
// of 64 KiB and 1 MiB (the size of file data). bench/secure_vs_openssl.sh prints these beside
// OpenSSL's own figures for the same sizes.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

#include "connection/frame_cipher.hpp"
#include "connection/spake2.hpp"

namespace {

using namespace vorlana;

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

void encrypt_frames(benchmark::State& state) {
    const auto size = static_cast<size_t>(state.range(0));
    FrameCipher tx(bench_key());
    const std::vector<uint8_t> payload(size, 0xA5);
    for (auto _ : state) {
        auto frame = encrypt_frame(tx, 17, payload);
        benchmark::DoNotOptimize(frame->data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size));
}

// Decryption in place, as the session reader does it in its kept buffer. The ciphertext is put
// back into the buffer before each frame outside the timed part (manual time: pausing the
// timer costs more than a small frame).
void decrypt_frames(benchmark::State& state) {
    const auto size = static_cast<size_t>(state.range(0));
    FrameCipher tx(bench_key());
    FrameCipher rx(bench_key());
    const std::vector<uint8_t> payload(size, 0x5A);
    std::vector<std::vector<uint8_t>> sealed;
    std::vector<uint8_t> buffer(size + kGcmTagSize);
    size_t next = 0;
    for (auto _ : state) {
        // Frames are sealed ahead in batches, each with the next counter the reader expects.
        if (next == sealed.size()) {
            sealed.clear();
            next = 0;
            for (int i = 0; i < 64; ++i) sealed.push_back(*encrypt_frame(tx, 17, payload));
        }
        const auto& frame = sealed[next++];
        std::memcpy(buffer.data(), frame.data() + 5, buffer.size());
        const auto start = std::chrono::steady_clock::now();
        auto kind = decrypt_in_place(rx, frame[4], buffer);
        const auto end = std::chrono::steady_clock::now();
        if (!kind) std::abort();
        benchmark::DoNotOptimize(buffer.data());
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size));
}

void BM_EncryptFrame64KiB(benchmark::State& state) {
    encrypt_frames(state);
}
void BM_DecryptFrame64KiB(benchmark::State& state) {
    decrypt_frames(state);
}
void BM_EncryptFrame1MiB(benchmark::State& state) {
    encrypt_frames(state);
}
void BM_DecryptFrame1MiB(benchmark::State& state) {
    decrypt_frames(state);
}
BENCHMARK(BM_EncryptFrame64KiB)->Arg(64 << 10);
BENCHMARK(BM_DecryptFrame64KiB)->Arg(64 << 10)->UseManualTime();
BENCHMARK(BM_EncryptFrame1MiB)->Arg(1 << 20);
BENCHMARK(BM_DecryptFrame1MiB)->Arg(1 << 20)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
