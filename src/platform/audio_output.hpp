#pragma once
// The audio output layer: SDL2's audio device thread pulls samples through a data callback.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "common/error.hpp"

namespace vorlana {

// The device sample types the program converts to itself; SDL converts every other one.
enum class AudioSampleType : uint8_t { F32, I32, I16, U16, Other };

struct AudioOutputFormat {
    int rate = 48000;
    int channels = 2;
    uint16_t sdl_format = 0;  // SDL_AudioFormat
    AudioSampleType type() const;
    std::string short_name() const;  // "F32", "S16", ...
};

// The default device's own format when SDL can tell it, else 48 kHz stereo float. Fails when
// the audio subsystem cannot start, and with "hoparlör bulunamadı" when there is no output.
Result<AudioOutputFormat> default_audio_output_format();

// The format asked of the device for a default one: its rate and channels, and its sample type
// when that is one of the four converted here, else float.
AudioOutputFormat requested_audio_format(const AudioOutputFormat& device_default);

// Stops the audio subsystem when no output was opened: some drivers keep a thread that looks
// for new devices many times a second for as long as the subsystem is up.
void release_audio_layer();

// Frames per device buffer: the power of two nearest 10 ms at the rate.
uint16_t device_buffer_frames(int rate);

// Called on the device thread with one whole device buffer to fill.
using AudioFillFn = void (*)(void* user, uint8_t* buffer, size_t bytes);

class AudioOutput {
public:
    // Opens the default output device, allowing SDL to change rate and channel count but never
    // the sample type. Paused until start().
    static Result<std::unique_ptr<AudioOutput>> open(const AudioOutputFormat& wanted, AudioFillFn fill, void* user);
    ~AudioOutput();
    AudioOutput(const AudioOutput&) = delete;
    AudioOutput& operator=(const AudioOutput&) = delete;

    const AudioOutputFormat& format() const { return format_; }
    void start();
    // True once the device has stopped on its own (unplugged, sound server gone, a failed
    // write). The audio subsystem must stay up while this is asked.
    bool lost() const;

    using FillTarget = std::pair<AudioFillFn, void*>;

private:
    AudioOutput(uint32_t device, AudioOutputFormat format, std::unique_ptr<FillTarget> target)
        : target_(std::move(target)), device_(device), format_(format) {}
    std::unique_ptr<FillTarget> target_;  // the device's user data; outlives the open device
    uint32_t device_;
    AudioOutputFormat format_;
};

}  // namespace vorlana
