/*
 * Opens the default output through SDL and settles which sample format, rate and buffer size to
 * use. A caller reads the device's default, maps it with requested_audio_format, opens an
 * AudioOutput with the result and calls start(). From then on SDL's device thread calls the fill
 * function through a small trampoline. The audio subsystem is started on demand by the first
 * function that needs it and stays up until release_audio_layer.
 */
#include "platform/audio_output.hpp"

#include <SDL.h>
#include <fmt/format.h>

namespace vorlana {
namespace {

constexpr std::string_view kNoSpeaker = "hoparlör bulunamadı";

// Copies the text because SDL owns the buffer and later errors overwrite it; an empty SDL error
// gives the fallback.
std::string sdl_error(std::string_view fallback) {
    const char* e = SDL_GetError();
    return (e != nullptr && *e != '\0') ? std::string(e) : std::string(fallback);
}

}  // namespace

AudioSampleType AudioOutputFormat::type() const {
    if (sdl_format == AUDIO_F32SYS) return AudioSampleType::F32;
    if (sdl_format == AUDIO_S32SYS) return AudioSampleType::I32;
    if (sdl_format == AUDIO_S16SYS) return AudioSampleType::I16;
    if (sdl_format == AUDIO_U16SYS) return AudioSampleType::U16;
    return AudioSampleType::Other;
}

// The byte order is appended only when it differs from the host's: on a little-endian machine
// AUDIO_S16LSB gives "S16" and AUDIO_S16MSB gives "S16MSB". Samples of 8 bits have no byte order.
std::string AudioOutputFormat::short_name() const {
    const SDL_AudioFormat f = sdl_format;
    std::string name = SDL_AUDIO_ISFLOAT(f) ? "F" : (SDL_AUDIO_ISSIGNED(f) ? "S" : "U");
    name += std::to_string(SDL_AUDIO_BITSIZE(f));
    if (SDL_AUDIO_BITSIZE(f) > 8 && SDL_AUDIO_ISBIGENDIAN(f) != (SDL_BYTEORDER == SDL_BIG_ENDIAN)) {
        name += SDL_AUDIO_ISBIGENDIAN(f) ? "MSB" : "LSB";
    }
    return name;
}

Result<AudioOutputFormat> default_audio_output_format() {
    // SDL counts subsystem starts, so the SDL_WasInit test keeps repeated calls from adding
    // references that the single quit in release_audio_layer would not undo.
    if (SDL_WasInit(SDL_INIT_AUDIO) == 0 && SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        return fail(sdl_error("SDL audio"));
    }
    AudioOutputFormat out{48000, 2, AUDIO_F32SYS};
    char* name = nullptr;
    SDL_AudioSpec spec{};
    if (SDL_GetDefaultAudioInfo(&name, &spec, 0) == 0) {
        // SDL allocates the name for the caller, so it has to be freed here although it is not
        // used.
        SDL_free(name);
        // A field SDL leaves at zero means unknown and keeps its 48 kHz stereo float default.
        if (spec.freq > 0) out.rate = spec.freq;
        if (spec.channels > 0) out.channels = spec.channels;
        if (spec.format != 0) out.sdl_format = spec.format;
    } else if (SDL_GetNumAudioDevices(0) == 0) {
        // A driver that cannot tell a default device may still have one; a driver that lists
        // no output at all has none.
        return fail(std::string(kNoSpeaker));
    }
    return out;
}

// Only kind and width are compared, not byte order: a big-endian S16 device on a little-endian
// host is asked for native S16, and SDL swaps the bytes. U8 matches no branch and becomes float.
AudioOutputFormat requested_audio_format(const AudioOutputFormat& device_default) {
    AudioOutputFormat wanted = device_default;
    const SDL_AudioFormat f = device_default.sdl_format;
    const int bits = SDL_AUDIO_BITSIZE(f);
    if (SDL_AUDIO_ISFLOAT(f) && bits == 32) {
        wanted.sdl_format = AUDIO_F32SYS;
    } else if (!SDL_AUDIO_ISFLOAT(f) && SDL_AUDIO_ISSIGNED(f) && bits == 32) {
        wanted.sdl_format = AUDIO_S32SYS;
    } else if (SDL_AUDIO_ISSIGNED(f) && bits == 16) {
        wanted.sdl_format = AUDIO_S16SYS;
    } else if (!SDL_AUDIO_ISSIGNED(f) && bits == 16) {
        wanted.sdl_format = AUDIO_U16SYS;
    } else {
        wanted.sdl_format = AUDIO_F32SYS;
    }
    return wanted;
}

void release_audio_layer() {
    if (SDL_WasInit(SDL_INIT_AUDIO) != 0) SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

// The result lies between 64 and 8192, which fits uint16_t. At 48000 Hz the target is 480: p stops
// at 256, and 480 / 256 = 1.88 exceeds 512 / 480 = 1.07, so 512 is chosen. At 32000 Hz the target
// is 320, where 1.25 against 1.6 keeps 256. A rate of zero or less uses 480 as its target.
uint16_t device_buffer_frames(int rate) {
    const double target = rate > 0 ? rate / 100.0 : 480.0;
    uint32_t p = 64;
    // The nearer of the two powers of two around the target (by ratio).
    while (p < 8192 && p * 2 <= target) p *= 2;
    if (p < 8192 && target / p > (2.0 * p) / target) p *= 2;
    return static_cast<uint16_t>(p);
}

Result<std::unique_ptr<AudioOutput>> AudioOutput::open(const AudioOutputFormat& wanted, AudioFillFn fill, void* user) {
    if (SDL_WasInit(SDL_INIT_AUDIO) == 0 && SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        return fail(sdl_error("SDL audio"));
    }
    struct Trampoline {
        static void call(void* u, Uint8* stream, int len) {
            auto* t = static_cast<FillTarget*>(u);
            t->first(t->second, stream, static_cast<size_t>(len));
        }
    };
    // Lives on the heap because SDL keeps the raw pointer: the address must stay the same when
    // ownership moves into the AudioOutput.
    auto target = std::make_unique<FillTarget>(fill, user);
    SDL_AudioSpec want{};
    want.freq = wanted.rate;
    want.format = wanted.sdl_format;
    want.channels = static_cast<Uint8>(wanted.channels);
    want.samples = device_buffer_frames(wanted.rate);
    want.callback = &Trampoline::call;
    want.userdata = target.get();
    SDL_AudioSpec got{};
    const SDL_AudioDeviceID dev = SDL_OpenAudioDevice(
        nullptr, 0, &want, &got, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_CHANNELS_CHANGE);
    if (dev == 0) {
        if (SDL_GetNumAudioDevices(0) == 0) return fail(std::string(kNoSpeaker));
        return fail(sdl_error(kNoSpeaker));
    }
    // Stores what SDL granted, not what was asked; rate and channels may differ from `wanted`, so
    // the fill function's data must follow format().
    return std::unique_ptr<AudioOutput>(
        new AudioOutput(dev, AudioOutputFormat{got.freq, got.channels, got.format}, std::move(target)));
}

// Closing the device ends its callbacks before the members are destroyed, so target_ is still
// valid for the last one.
AudioOutput::~AudioOutput() {
    SDL_CloseAudioDevice(device_);
}

void AudioOutput::start() {
    SDL_PauseAudioDevice(device_, 0);
}

// A paused device has a status of its own, so an output that has not been started yet does not
// count as lost.
bool AudioOutput::lost() const {
    return SDL_GetAudioDeviceStatus(device_) == SDL_AUDIO_STOPPED;
}

}  // namespace vorlana
