// The whole output path on SDL's disk driver: the device thread writes what it plays into a
// file, at the pace of a real device.
#include "platform/audio_output.hpp"

#include <SDL_audio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>
#include <vector>

#include "media/audio_player.hpp"
#include "support/env.hpp"
#include "support/log_capture.hpp"
#include "support/own_process.hpp"
#include "support/process.hpp"

namespace vorlana {
namespace {

using namespace std::chrono_literals;

std::vector<float> read_floats(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<float> out(bytes.size() / sizeof(float));
    if (!out.empty()) std::memcpy(out.data(), bytes.data(), out.size() * sizeof(float));  // a file just started
    return out;
}

// Waits until the file holds at least `floats` samples.
bool wait_for_size(const std::string& path, size_t floats, std::chrono::seconds timeout = 60s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        std::error_code ec;
        const auto size = std::filesystem::file_size(path, ec);
        if (!ec && size >= floats * sizeof(float)) return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

struct Task {
    std::string name;
    long voluntary_switches = 0;
};

// The threads of this process by id.
std::map<std::string, Task> tasks() {
    std::map<std::string, Task> out;
    for (const auto& t : std::filesystem::directory_iterator("/proc/self/task")) {
        Task task;
        task.name = test::read_file((t.path() / "comm").string());
        if (!task.name.empty() && task.name.back() == '\n') task.name.pop_back();
        std::istringstream status(test::read_file((t.path() / "status").string()));
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0) task.voluntary_switches = std::stol(line.substr(24));
        }
        out[t.path().filename().string()] = task;
    }
    return out;
}

// SDL names its playback device thread "SDLAudioP<n>" and its device watchers "SDLHotplug...".
bool audio_layer_thread_runs() {
    for (const auto& [tid, t] : tasks()) {
        if (t.name.rfind("SDLAudio", 0) == 0 || t.name.rfind("SDLHotplug", 0) == 0) return true;
    }
    return false;
}

template <class Pred>
bool within(std::chrono::seconds timeout, Pred pred) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// Waits until the disk file holds `expected` (interleaved stereo floats) from its first sound
// on, followed by 10 ms of silence, and compares them sample by sample. The device writes the
// file afresh each time it is opened.
void expect_played_whole(const std::string& path, const std::vector<float>& expected, const char* what) {
    std::vector<float> samples;
    size_t first = 0;
    const bool complete = within(60s, [&] {
        samples = read_floats(path);
        first = 0;
        while (first < samples.size() && samples[first] == 0.0f) ++first;
        return first < samples.size() && samples.size() >= first + expected.size() + 2 * 480;
    });
    ASSERT_TRUE(complete) << what << ": the disk device wrote too little";
    ASSERT_EQ(first % 2, 0u) << what;
    for (size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(samples[first + i], expected[i]) << what << " sample " << i;
    for (size_t i = first + expected.size(); i < samples.size(); ++i) ASSERT_EQ(samples[i], 0.0f) << what << " " << i;
}

// Once the output has closed for idleness no thread of the audio layer is left, and nothing
// in the process wakes more than once a second (the calling thread sleeps once).
void expect_idle(AudioPlayer& player, const char* after) {
    ASSERT_TRUE(within(60s,
                       [&] {
                           std::lock_guard<std::mutex> lock(player.mutex);
                           return !player.fields.output_open;
                       }))
        << "the output is still open " << after;
    EXPECT_FALSE(audio_layer_thread_runs()) << after;
    constexpr long kSeconds = 3;
    const auto before = tasks();
    std::this_thread::sleep_for(std::chrono::seconds(kSeconds));
    for (const auto& [tid, t] : tasks()) {
        const auto was = before.find(tid);
        const long woke = t.voluntary_switches - (was == before.end() ? 0 : was->second.voluntary_switches);
        EXPECT_LE(woke, kSeconds) << "thread " << t.name << " " << after;
    }
}

TEST(AudioOutput, WithoutAnOutputTheBoardRunsWithoutAPlayer) {
    struct Case {
        const char* what;
        const char* driver;
        bool empty_alsa;  // ALSA with a configuration that knows no card at all
        const char* record;
    };
    const Case cases[] = {
        {"no driver", "no-such-driver", false, "Ses çıkışı açılamadı: Audio target 'no-such-driver' not available"},
        {"no output device", "alsa", true, "Ses çıkışı açılamadı: hoparlör bulunamadı"},
    };
    test::TempDir dir;
    const std::string alsa_conf = dir / "alsa.conf";
    test::write_file(alsa_conf, "");
    // In a child of its own each: the audio subsystem of this process stays untouched.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const auto& c : cases) {
        EXPECT_EXIT(
            {
                setenv("SDL_AUDIODRIVER", c.driver, 1);
                if (c.empty_alsa) setenv("ALSA_CONFIG_PATH", alsa_conf.c_str(), 1);
                auto* log = new test::LogCapture;
                const bool none = start_audio_player() == nullptr;
                const auto lines = log->lines();
                // No thread of the audio layer is left to wake (ALSA's looks for devices 10 times
                // a second while the subsystem is up).
                bool woken = false;
                for (const auto& t : std::filesystem::directory_iterator("/proc/self/task")) {
                    const std::string comm = test::read_file((t.path() / "comm").string());
                    woken = woken || comm.rfind("SDLHotplug", 0) == 0;
                }
                // The one record is the warning: without a device there is no format to tell.
                std::_Exit(none && !woken && lines.size() == 1 &&
                                   lines[0] == std::string("warning vorlana::audio ") + c.record
                               ? 0
                               : 1);
            },
            testing::ExitedWithCode(0), "")
            << c.what;
    }
}

TEST(AudioOutput, ReceivedPcmIsPlayedAfterThePrebufferResampledToTheDeviceRate) {
    test::TempDir dir;
    const std::string file = dir / "out.raw";
    test::ScopedEnv driver("SDL_AUDIODRIVER", "disk");
    test::ScopedEnv out("SDL_DISKAUDIOFILE", file.c_str());
    test::LogCapture log;

    auto player = start_audio_player();
    ASSERT_NE(player, nullptr) << log.text();
    // The disk driver cannot tell a default format: 48 kHz stereo float.
    EXPECT_TRUE(log.contains("info vorlana::audio Ses çıkışı: 48000 Hz, 2 kanal, F32")) << log.text();

    // 200 ms at 44.1 kHz: a ramp on the left, its negative on the right, none of it zero.
    constexpr int kFrames = 8820;
    std::vector<uint8_t> pcm;
    for (int k = 0; k < kFrames; ++k) {
        for (int v : {1000 + k, -(1000 + k)}) {
            pcm.push_back(static_cast<uint8_t>(static_cast<uint16_t>(v) & 0xff));
            pcm.push_back(static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8));
        }
    }
    // One message: pieces pushed one by one could leave the device, on a loaded machine, an
    // under-run between them.
    push_pcm(*player, 44100, 2, pcm);
    std::error_code ec;
    const size_t written_before = std::filesystem::file_size(file, ec) / sizeof(float);

    // Wait until everything pushed has been played, and 100 ms of silence after it.
    const double step = 44100.0 / 48000.0;
    const auto played = static_cast<size_t>(std::ceil((kFrames - 1) / step));
    ASSERT_TRUE(wait_for_size(file, written_before + 2 * (played + 4800))) << "the disk device wrote too little";
    const auto samples = read_floats(file);

    size_t first = 0;
    while (first < samples.size() && samples[first] == 0.0f) ++first;
    ASSERT_LT(first, samples.size());
    ASSERT_EQ(first % 2, 0u);
    size_t n = 0;
    for (; first + 2 * n + 1 < samples.size(); ++n) {
        const float left = samples[first + 2 * n];
        if (left == 0.0f) break;
        const double expected = (1000 + static_cast<double>(n) * step) / 32768.0;
        ASSERT_NEAR(left, expected, 1e-6) << "output frame " << n;
        ASSERT_EQ(samples[first + 2 * n + 1], -left) << "output frame " << n;
    }
    // Every frame with a following input frame was played, then silence.
    EXPECT_EQ(n, played);
    for (size_t i = first + 2 * n; i < samples.size(); ++i) ASSERT_EQ(samples[i], 0.0f) << i;
}

TEST(AudioOutput, AnIdleOutputClosesItsDeviceAndOpensItAgainForTheNextSound) {
    test::TempDir dir;
    const std::string file = dir / "out.raw";
    // In a child of its own: the audio subsystem goes up and down with the device.
    test::in_own_process([&] {
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);
        AudioPlayerConfig config;
        config.idle_close = 1000ms;
        auto player = start_audio_player(config);
        ASSERT_NE(player, nullptr);
        ASSERT_TRUE(within(60s, audio_layer_thread_runs)) << "no device thread at start";

        expect_idle(*player, "before any sound");

        // 200 ms of received audio at the device's rate, none of it zero, in one message.
        constexpr int kFrames = 9600;
        std::vector<uint8_t> pcm;
        std::vector<float> expected;
        for (int k = 0; k < kFrames; ++k) {
            for (int v : {1000 + k, -(1000 + k)}) {
                pcm.push_back(static_cast<uint8_t>(static_cast<uint16_t>(v) & 0xff));
                pcm.push_back(static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8));
                // Every frame but the last, which has no following frame to play towards.
                if (k + 1 < kFrames) expected.push_back(static_cast<float>(v) / 32768.0f);
            }
        }
        push_pcm(*player, 48000, 2, pcm);
        expect_played_whole(file, expected, "received audio");
        expect_idle(*player, "after the received audio");

        // A bell longer than the idle time: the output stays open while it rings.
        std::vector<float> bell(120000);
        expected.clear();
        for (size_t k = 0; k < bell.size(); ++k) {
            bell[k] = static_cast<float>(k % 4000 + 1) / 8192.0f;
            expected.insert(expected.end(), {bell[k], bell[k]});
        }
        start_bell(*player, bell);
        expect_played_whole(file, expected, "bell");
        expect_idle(*player, "after the bell");
    });
}

TEST(AudioOutput, AnIdleOutputOnAlsaAlsoStopsTheDriversDeviceWatcher) {
    test::TempDir dir;
    // ALSA's null device takes samples as fast as they come: the device thread spins while open,
    // so the idle time is short. SDL's ALSA driver looks for new devices ten times a second.
    const std::string conf = dir / "alsa.conf";
    test::write_file(conf,
                     "pcm.!default { type null hint { show on description \"null\" } }\n"
                     "pcm.nullout { type null hint { show on description \"null\" } }\n");
    test::in_own_process([&] {
        setenv("SDL_AUDIODRIVER", "alsa", 1);
        setenv("ALSA_CONFIG_PATH", conf.c_str(), 1);
        AudioPlayerConfig config;
        config.idle_close = 300ms;
        auto player = start_audio_player(config);
        ASSERT_NE(player, nullptr);
        expect_idle(*player, "before any sound");
        start_bell(*player, std::vector<float>(4800, 0.25f));
        ASSERT_TRUE(within(60s, [&] {
            std::lock_guard<std::mutex> lock(player->mutex);
            return player->fields.bell.empty();
        })) << "the bell was not played";
        expect_idle(*player, "after the bell");
    });
}

TEST(AudioOutput, AStreamThatFailsWhilePlayingIsLoggedOnceAndThePlayerStays) {
    // In a child that ends without tearing its log capture down under the thread "ses".
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            // The disk device cannot write to /dev/full: SDL then takes it for a lost device.
            setenv("SDL_AUDIODRIVER", "disk", 1);
            setenv("SDL_DISKAUDIOFILE", "/dev/full", 1);
            auto* log = new test::LogCapture;
            auto player = start_audio_player();
            if (player == nullptr) std::_Exit(2);
            if (!log->wait_for("warning vorlana::audio Ses akışı hatası: audio device stopped", 1, 60s)) std::_Exit(3);
            push_pcm(*player, 48000, 2, std::vector<uint8_t>(4, 1));
            std::this_thread::sleep_for(2500ms);  // two more looks at the device: no second record
            std::_Exit(log->count("Ses akışı hatası") == 1 ? 0 : 4);
        },
        testing::ExitedWithCode(0), "");
}

TEST(AudioOutput, ChoosesOneOfTheConvertedTypesForEveryDeviceFormat) {
    struct Case {
        uint16_t device;
        uint16_t asked;
        const char* name;
    };
    const Case cases[] = {
        {AUDIO_F32SYS, AUDIO_F32SYS, "F32"},    {AUDIO_S32SYS, AUDIO_S32SYS, "S32"},
        {AUDIO_S16SYS, AUDIO_S16SYS, "S16"},    {AUDIO_U16SYS, AUDIO_U16SYS, "U16"},
        {AUDIO_S8, AUDIO_F32SYS, "S8"},         {AUDIO_U8, AUDIO_F32SYS, "U8"},
        {AUDIO_S16MSB, AUDIO_S16SYS, "S16MSB"}, {AUDIO_F32MSB, AUDIO_F32SYS, "F32MSB"},
    };
    for (const auto& c : cases) {
        const AudioOutputFormat device{44100, 6, c.device};
        const auto asked = requested_audio_format(device);
        EXPECT_EQ(asked.sdl_format, c.asked) << c.name;
        EXPECT_NE(asked.type(), AudioSampleType::Other) << c.name;
        EXPECT_EQ(asked.rate, 44100) << c.name;
        EXPECT_EQ(asked.channels, 6) << c.name;
        EXPECT_EQ(device.short_name(), c.name);
    }
}

TEST(AudioOutput, DeviceBuffersAreNearTenMilliseconds) {
    for (int rate : {8000, 16000, 22050, 44100, 48000, 96000, 192000}) {
        const double ms = 1000.0 * device_buffer_frames(rate) / rate;
        EXPECT_GE(ms, 10.0 / 1.5) << rate;
        EXPECT_LE(ms, 10.0 * 1.5) << rate;
    }
}

}  // namespace
}  // namespace vorlana
