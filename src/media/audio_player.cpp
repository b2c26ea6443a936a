#include "media/audio_player.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <future>
#include <optional>
#include <thread>

#include "common/log.hpp"
#include "common/thread.hpp"
#include "platform/audio_output.hpp"

namespace vorlana {
namespace {

constexpr std::string_view kLog = "vorlana::audio";

constexpr std::string_view kOutputInfo = "Ses çıkışı: {} Hz, {} kanal, {}";
constexpr std::string_view kOpenFailed = "Ses çıkışı açılamadı: {}";
constexpr std::string_view kStreamError = "Ses akışı hatası: {}";
constexpr std::string_view kUnsupportedFormat = "desteklenmeyen ses biçimi: ";
// SDL has no error callback: a lost device (unplugged, sound server gone, a failed write) only
// shows as stopped, without a text of its own.
constexpr std::string_view kDeviceLost = "audio device stopped";

size_t frames_of(float seconds, uint32_t rate) {
    // Single precision, truncated: the sizes every peer's rate gets.
    return static_cast<size_t>(seconds * static_cast<float>(rate));
}

int16_t read_s16le(const uint8_t* p) {
    return static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8)));
}

template <class T, class Convert>
void fill_output(const AudioStreamContext& ctx, std::span<T> out, Convert convert) {
    std::lock_guard<std::mutex> lock(ctx.player->mutex);
    AudioPlayerFields& f = ctx.player->fields;
    const size_t prebuffer = jitter_sizes(f.input_rate).prebuffer;
    const double step = static_cast<double>(f.input_rate) / ctx.device_rate;
    const double bell_step = static_cast<double>(kBellRate) / ctx.device_rate;
    const size_t channels = static_cast<size_t>(std::max(ctx.device_channels, 1));
    const bool sounded = f.primed || !f.bell.empty();

    for (size_t at = 0; at < out.size(); at += channels) {
        auto [left, right] = next_audio_frame(f, step, prebuffer);
        if (!f.bell.empty()) {
            const auto k = static_cast<size_t>(f.bell_pos);
            if (k < f.bell.size()) {
                left = std::clamp(left + f.bell[k], -1.0f, 1.0f);
                right = std::clamp(right + f.bell[k], -1.0f, 1.0f);
                f.bell_pos += bell_step;
            } else {
                f.bell.clear();  // keeps its storage: the device thread frees nothing
            }
        }
        const size_t n = std::min(channels, out.size() - at);
        if (channels == 1) {
            out[at] = convert((left + right) * 0.5f);
            continue;
        }
        out[at] = convert(left);
        if (n > 1) out[at + 1] = convert(right);
        for (size_t c = 2; c < n; ++c) out[at + c] = convert(0.0f);
    }

    const auto consumed = static_cast<size_t>(f.read_pos);
    if (consumed > 0) {
        f.samples.drop_front(std::min(2 * consumed, f.samples.size()));
        f.read_pos -= static_cast<double>(consumed);
    }
    if (sounded || f.primed) f.sounding = true;
}

// New sound keeps the output open, or opens it again.
void note_sound(AudioPlayer& player) {
    player.fields.sounding = true;
    if (!player.fields.output_open) player.wake.notify_one();
}

// The data callback as the output layer calls it: one device buffer of raw bytes.
struct OutputCallback {
    AudioStreamContext ctx;
    AudioSampleType type = AudioSampleType::Other;

    static void fill(void* user, uint8_t* buffer, size_t bytes) {
        auto* self = static_cast<OutputCallback*>(user);
        switch (self->type) {
            case AudioSampleType::F32:
                fill_output_f32(self->ctx, {reinterpret_cast<float*>(buffer), bytes / sizeof(float)});
                break;
            case AudioSampleType::I32:
                fill_output_i32(self->ctx, {reinterpret_cast<int32_t*>(buffer), bytes / sizeof(int32_t)});
                break;
            case AudioSampleType::I16:
                fill_output_i16(self->ctx, {reinterpret_cast<int16_t*>(buffer), bytes / sizeof(int16_t)});
                break;
            case AudioSampleType::U16:
                fill_output_u16(self->ctx, {reinterpret_cast<uint16_t*>(buffer), bytes / sizeof(uint16_t)});
                break;
            case AudioSampleType::Other:
                break;
        }
    }
};

// Opens the default device and starts it playing into `callback`, which must not be in use
// by an open device. `shown` is the device format last logged: a reopened device of the same
// format is not logged again.
Result<std::unique_ptr<AudioOutput>> open_output(OutputCallback& callback, std::optional<AudioOutputFormat>& shown) {
    auto device_default = default_audio_output_format();
    if (!device_default) return std::unexpected(device_default.error());
    if (!shown || shown->rate != device_default->rate || shown->channels != device_default->channels ||
        shown->sdl_format != device_default->sdl_format) {
        log::info(kLog, kOutputInfo, device_default->rate, device_default->channels, device_default->short_name());
        shown = *device_default;
    }

    const AudioOutputFormat wanted = requested_audio_format(*device_default);
    if (wanted.type() == AudioSampleType::Other) return fail(std::string(kUnsupportedFormat) + wanted.short_name());

    callback.type = wanted.type();
    auto output = AudioOutput::open(wanted, &OutputCallback::fill, &callback);
    if (!output) return std::unexpected(output.error());
    // SDL may change rate and channels, never the type asked for; checked all the same, since
    // the callback would otherwise write samples of the wrong width.
    const AudioOutputFormat& got = (*output)->format();
    if (got.type() != wanted.type()) return fail(std::string(kUnsupportedFormat) + got.short_name());
    callback.ctx.device_rate = got.rate;
    callback.ctx.device_channels = got.channels;
    (*output)->start();
    return std::move(*output);
}

// The thread "ses": opens the output, answers, then keeps the device for as long as something
// plays. An idle device is closed together with the audio layer (the device thread feeds
// silence a hundred times a second, some drivers look for new devices ten times a second) and
// opened again by the next sound, which waits in the jitter buffer meanwhile.
void run_audio_output(std::shared_ptr<AudioPlayer> player, AudioPlayerConfig config, std::promise<bool> reply) {
    using Clock = std::chrono::steady_clock;
    OutputCallback callback;
    callback.ctx.player = player;
    std::optional<AudioOutputFormat> shown;
    auto output = open_output(callback, shown);
    if (!output) {
        // The board runs without sound: nothing of the audio layer may keep waking.
        release_audio_layer();
        log::warn(kLog, kOpenFailed, output.error().chain());
        reply.set_value(false);
        return;
    }
    reply.set_value(true);

    std::unique_ptr<AudioOutput> device = std::move(*output);
    const Clock::duration idle = std::max(config.idle_close, std::chrono::milliseconds(1));
    // Looks at least once a second whether the device stopped on its own.
    const Clock::duration tick = std::min<Clock::duration>(idle, std::chrono::seconds(1));
    AudioPlayerFields& f = player->fields;
    auto last_sound = Clock::now();
    bool lost_reported = false;
    bool reopen_failed = false;
    std::unique_lock<std::mutex> lock(player->mutex, std::defer_lock);
    for (;;) {
        if (device) {
            lock.lock();
            player->wake.wait_for(lock, tick);
            const bool sounded = std::exchange(f.sounding, false);
            lock.unlock();
            const auto now = Clock::now();
            if (sounded) last_sound = now;
            if (!lost_reported && device->lost()) {
                on_audio_stream_error(kDeviceLost);
                lost_reported = true;
            }
            if (now - last_sound < idle) continue;
            // Paused, the device no longer takes samples: sound that came since the look above
            // keeps it, and none is taken that the closed device would not play.
            device->pause();
            lock.lock();
            const bool keep = f.sounding;
            lock.unlock();
            if (keep) {
                device->start();
                continue;
            }
            // Closing waits for the device thread, which takes the player's mutex: not held here.
            // Sound that comes meanwhile is seen by the wait below.
            device.reset();
            release_audio_layer();
            continue;
        }
        lock.lock();
        f.output_open = false;  // from here on new sound wakes this thread
        player->wake.wait(lock, [&] { return f.sounding; });
        lock.unlock();
        auto reopened = open_output(callback, shown);
        if (!reopened) {
            release_audio_layer();
            if (!reopen_failed) log::warn(kLog, kOpenFailed, reopened.error().chain());
            reopen_failed = true;
            // Tries again with the next sound, at most once a second.
            lock.lock();
            f.sounding = false;
            lock.unlock();
            std::this_thread::sleep_for(std::chrono::seconds(1));
            continue;
        }
        device = std::move(*reopened);
        reopen_failed = false;
        lost_reported = false;
        last_sound = Clock::now();
        lock.lock();
        f.output_open = true;
        lock.unlock();
    }
}

}  // namespace

JitterSizes jitter_sizes(uint32_t input_rate) {
    return {2 * frames_of(0.06f, input_rate), 2 * frames_of(0.3f, input_rate), 2 * frames_of(0.08f, input_rate)};
}

void SampleRing::drop_front(size_t n) {
    n = std::min(n, size_);
    head_ = (head_ + n) % data_.size();
    size_ -= n;
    if (size_ == 0) head_ = 0;
}

std::shared_ptr<AudioPlayer> start_audio_player(AudioPlayerConfig config) {
    auto player = std::make_shared<AudioPlayer>();
    auto reply = std::make_shared<std::promise<bool>>();
    std::future<bool> answer = reply->get_future();
    auto thread = spawn_named(
        "ses", [player, config, reply]() mutable { run_audio_output(std::move(player), config, std::move(*reply)); });
    if (!thread) return nullptr;
    thread->detach();
    try {
        return answer.get() ? player : nullptr;
    } catch (const std::future_error&) {
        return nullptr;  // the thread ended without answering
    }
}

void push_pcm(AudioPlayer& player, uint32_t rate, uint8_t channels, std::span<const uint8_t> pcm) {
    if (rate == 0 || channels == 0 || rate > kMaxInputRate) return;
    const size_t frame_bytes = 2 * static_cast<size_t>(channels);
    const size_t frames = pcm.size() / frame_bytes;  // a trailing partial frame is dropped

    std::lock_guard<std::mutex> lock(player.mutex);
    AudioPlayerFields& f = player.fields;
    if (rate != f.input_rate) {
        f.samples.clear();
        f.read_pos = 0;
        f.primed = false;
        f.input_rate = rate;
    }
    const JitterSizes sizes = jitter_sizes(rate);
    const size_t incoming = 2 * frames;
    size_t first = 0;
    if (f.samples.size() + incoming > sizes.overflow_limit) {
        // Too far ahead of the device: only the newest trim target of old and new together
        // remains, so the older part of the message need not be converted at all.
        if (incoming >= sizes.trim_target) {
            f.samples.clear();
            first = frames - sizes.trim_target / 2;
        } else {
            f.samples.drop_front(f.samples.size() - (sizes.trim_target - incoming));
        }
        f.read_pos = 0;
    }
    if (frames > 0) note_sound(player);
    for (size_t i = first; i < frames; ++i) {
        const uint8_t* frame = pcm.data() + i * frame_bytes;
        const float left = static_cast<float>(read_s16le(frame)) / 32768.0f;
        const float right = channels >= 2 ? static_cast<float>(read_s16le(frame + 2)) / 32768.0f : left;
        f.samples.push_back(left);
        f.samples.push_back(right);
    }
}

void reset_audio(AudioPlayer& player) {
    std::lock_guard<std::mutex> lock(player.mutex);
    player.fields.samples.clear();
    player.fields.read_pos = 0;
    player.fields.primed = false;
}

void start_bell(AudioPlayer& player, std::vector<float> samples) {
    {
        std::lock_guard<std::mutex> lock(player.mutex);
        player.fields.bell.swap(samples);
        player.fields.bell_pos = 0;
        if (!player.fields.bell.empty()) note_sound(player);
    }
    // `samples` now holds the old bell, freed here outside the player's lock.
}

std::pair<float, float> next_audio_frame(AudioPlayerFields& f, double step, size_t prebuffer) {
    if (!f.primed) {
        if (f.samples.size() < prebuffer) return {0.0f, 0.0f};
        f.primed = true;
        f.read_pos = 0;
    }
    const auto i = static_cast<size_t>(f.read_pos);
    if (i + 1 >= f.samples.size() / 2) {
        f.primed = false;
        return {0.0f, 0.0f};
    }
    const auto t = static_cast<float>(f.read_pos - static_cast<double>(i));
    const float left = f.samples[2 * i] * (1.0f - t) + f.samples[2 * i + 2] * t;
    const float right = f.samples[2 * i + 1] * (1.0f - t) + f.samples[2 * i + 3] * t;
    f.read_pos += step;
    return {left, right};
}

int32_t sample_to_i32(float v) {
    if (std::isnan(v)) return 0;
    const float x = v * 2147483648.0f;  // a power of two: exact
    if (x >= 2147483648.0f) return INT32_MAX;
    if (x <= -2147483648.0f) return INT32_MIN;
    return static_cast<int32_t>(x);
}

int16_t sample_to_i16(float v) {
    if (std::isnan(v)) return 0;
    return static_cast<int16_t>(std::clamp(v * 32768.0f, -32768.0f, 32767.0f));
}

uint16_t sample_to_u16(float v) {
    return static_cast<uint16_t>(static_cast<uint16_t>(sample_to_i16(v)) ^ 0x8000u);
}

void fill_output_f32(const AudioStreamContext& ctx, std::span<float> out) {
    fill_output(ctx, out, [](float v) { return v; });
}
void fill_output_i32(const AudioStreamContext& ctx, std::span<int32_t> out) {
    fill_output(ctx, out, sample_to_i32);
}
void fill_output_i16(const AudioStreamContext& ctx, std::span<int16_t> out) {
    fill_output(ctx, out, sample_to_i16);
}
void fill_output_u16(const AudioStreamContext& ctx, std::span<uint16_t> out) {
    fill_output(ctx, out, sample_to_u16);
}

void on_audio_stream_error(std::string_view text) {
    log::warn(kLog, kStreamError, text);
}

}  // namespace vorlana
