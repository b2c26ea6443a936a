// Audio from the simulated device through the session into the output device (SDL's disk
// driver, which writes what it plays into a file at the pace of a real device).
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "media/audio_player.hpp"
#include "support/env.hpp"
#include "support/test_board.hpp"

namespace vorlana::test {
namespace {

std::vector<float> read_floats(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<float> out(bytes.size() / sizeof(float));
    std::memcpy(out.data(), bytes.data(), out.size() * sizeof(float));
    return out;
}

size_t floats_in(const std::string& path) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    return ec ? 0 : size / sizeof(float);
}

TEST(AudioStream, PcmFromTheDeviceIsPlayedAfterThePrebufferResampledToTheDeviceRate) {
    TempDir out_dir;
    const std::string file = out_dir / "out.raw";
    ScopedEnv driver("SDL_AUDIODRIVER", "disk");
    ScopedEnv out("SDL_DISKAUDIOFILE", file.c_str());

    TestBoard board;
    // The file is measured across the pairing, which may outlast the idle time on a loaded
    // machine: a device closed and opened again would start the file afresh.
    AudioPlayerConfig config;
    config.idle_close = std::chrono::minutes(10);
    auto player = start_audio_player(config);
    ASSERT_NE(player, nullptr) << board.logs.text();
    board.state->audio.set(player);
    auto [device, info] = board.paired_device();

    // Six 10 ms messages of mono at 44.1 kHz: together exactly the prebuffer, so nothing plays
    // before the last has arrived and no under-run can come between them.
    constexpr int kPerMessage = 441;
    constexpr int kMessages = 6;
    for (int m = 0; m < kMessages; ++m) {
        Bytes samples;
        for (int k = 0; k < kPerMessage; ++k) {
            const auto v = static_cast<uint16_t>(1000 + m * kPerMessage + k);
            samples.push_back(static_cast<uint8_t>(v & 0xff));
            samples.push_back(static_cast<uint8_t>(v >> 8));
        }
        ASSERT_TRUE(device.send(MessageKind::AudioData, encode_audio_data(44100, 1, samples)));
    }
    // The last message is in the player once a ping sent after it is answered.
    ASSERT_TRUE(device.send(MessageKind::Ping));
    auto pong = device.receive();
    ASSERT_TRUE(pong && pong->kind == kind_byte(MessageKind::Pong));
    const size_t written_before = floats_in(file);

    const double step = 44100.0 / 48000.0;
    const auto played = static_cast<size_t>(std::ceil((kPerMessage * kMessages - 1) / step));
    ASSERT_TRUE(eventually([&] { return floats_in(file) >= written_before + 2 * (played + 4800); }, 60000ms))
        << "the disk device wrote too little";

    const auto samples = read_floats(file);
    size_t first = 0;
    while (first < samples.size() && samples[first] == 0.0f) ++first;
    ASSERT_LT(first, samples.size());
    size_t n = 0;
    for (; first + 2 * n + 1 < samples.size() && samples[first + 2 * n] != 0.0f; ++n) {
        const double expected = (1000 + static_cast<double>(n) * step) / 32768.0;
        ASSERT_NEAR(samples[first + 2 * n], expected, 1e-6) << "output frame " << n;
        ASSERT_EQ(samples[first + 2 * n + 1], samples[first + 2 * n]) << "output frame " << n;
    }
    EXPECT_EQ(n, played);
}

}  // namespace
}  // namespace vorlana::test
