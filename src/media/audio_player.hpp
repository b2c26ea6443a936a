#pragma once
// Audio output: the jitter buffer between the connection thread, which pushes received PCM in
// bursts, and the output device, which pulls samples at its own rate on a thread of the audio
// layer. Samples inside the program are floats in -1..1; the device type is reached only in the
// fill_output_* conversions. One player exists per process (BoardState.audio).

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace vorlana {

// PCM of a higher rate is ignored like rate 0: the buffer sizes follow the peer's rate, and a
// bogus one would make the board buffer gigabytes.
inline constexpr uint32_t kMaxInputRate = 384000;
inline constexpr uint32_t kDefaultInputRate = 48000;
inline constexpr uint32_t kBellRate = 48000;

// The derived sizes of the jitter buffer at a rate, in floats (two per stereo frame).
struct JitterSizes {
    size_t prebuffer;       // 60 ms
    size_t overflow_limit;  // 300 ms
    size_t trim_target;     // 80 ms
};
JitterSizes jitter_sizes(uint32_t input_rate);

// A fixed-capacity queue of floats: dropping from the front only moves the head, so the device
// callback never frees, and nothing grows once it is made.
class SampleRing {
public:
    explicit SampleRing(size_t capacity) : data_(capacity) {}
    size_t size() const { return size_; }
    size_t capacity() const { return data_.size(); }
    bool empty() const { return size_ == 0; }
    float operator[](size_t i) const { return data_[(head_ + i) % data_.size()]; }
    // Callers keep size() below capacity().
    void push_back(float v) {
        data_[(head_ + size_) % data_.size()] = v;
        ++size_;
    }
    void drop_front(size_t n);
    void clear() { head_ = size_ = 0; }

private:
    std::vector<float> data_;
    size_t head_ = 0;
    size_t size_ = 0;
};

// The fields of the player; every access holds AudioPlayer::mutex.
struct AudioPlayerFields {
    // Interleaved stereo at input_rate, always an even count; holds at most the overflow limit
    // of the highest accepted rate.
    SampleRing samples{2 * static_cast<size_t>(0.3f * static_cast<float>(kMaxInputRate))};
    std::vector<float> bell;  // mono at kBellRate; empty when no bell rings
    double read_pos = 0;      // next output frame, in input frames from the front of samples
    double bell_pos = 0;      // in bell samples
    uint32_t input_rate = kDefaultInputRate;
    bool primed = false;  // false: silent until the prebuffer has filled
    // Set by whatever plays or arrives (received audio, a bell, a callback that sounded),
    // cleared by the thread "ses" when it looks: nothing set for a while is an idle output.
    bool sounding = false;
    // False while the thread "ses" waits with the device closed for idleness; new sound then
    // wakes it.
    bool output_open = true;
};

class AudioPlayer {
public:
    std::mutex mutex;
    std::condition_variable wake;  // the thread "ses" waits on it, with mutex
    AudioPlayerFields fields;      // guarded by mutex
};

struct AudioPlayerConfig {
    // Nothing played for this long: the device (and its thread, which otherwise feeds silence
    // a hundred times a second) is closed until there is something to play again.
    std::chrono::milliseconds idle_close{5000};
};

// Opens the default output device on the thread "ses" and waits, without a time limit, for it
// to answer. Null when there is no output (the board then runs without sound).
std::shared_ptr<AudioPlayer> start_audio_player(AudioPlayerConfig config = {});

// Received PCM: 16-bit little-endian interleaved samples of `channels` channels at `rate`.
void push_pcm(AudioPlayer& player, uint32_t rate, uint8_t channels, std::span<const uint8_t> pcm);

// Received audio is dropped and the jitter buffer starts filling afresh; a ringing bell goes on.
void reset_audio(AudioPlayer& player);

// Rings `samples` (mono, kBellRate) from their beginning, replacing a bell that still rings.
void start_bell(AudioPlayer& player, std::vector<float> samples);

// One output frame from the jitter buffer (caller holds the player's mutex).
std::pair<float, float> next_audio_frame(AudioPlayerFields& f, double step, size_t prebuffer);

// What the device callback knows of its device.
struct AudioStreamContext {
    std::shared_ptr<AudioPlayer> player;
    double device_rate = 48000;
    int device_channels = 2;
};

// The device callbacks: fill one whole device buffer (interleaved, device_channels per frame).
void fill_output_f32(const AudioStreamContext& ctx, std::span<float> out);
void fill_output_i32(const AudioStreamContext& ctx, std::span<int32_t> out);
void fill_output_i16(const AudioStreamContext& ctx, std::span<int16_t> out);
void fill_output_u16(const AudioStreamContext& ctx, std::span<uint16_t> out);

// The device type conversions of a float value.
int32_t sample_to_i32(float v);
int16_t sample_to_i16(float v);
uint16_t sample_to_u16(float v);

// The output layer reports a stream error while playing; the stream and player stay.
void on_audio_stream_error(std::string_view text);

}  // namespace vorlana
