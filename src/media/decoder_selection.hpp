#pragma once
// Which decoder the board uses: candidates judged by a self-test in a child process of the
// program's own executable, the GPU crash counter, and the VORLANA_COZUCU setting.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <span>

#include "common/error.hpp"
#include "media/codec.hpp"
#include "media/decoder_kind.hpp"

namespace vorlana {

// After this many board processes in a row died with a GPU decoder alive, the GPU is skipped.
inline constexpr uint32_t kGpuCrashLimit = 2;

struct SelectionConfig {
    // The child is started from this file with "--cozucu-sina" and the kind's argument.
    std::filesystem::path self_test_executable = "/proc/self/exe";
    // A child still running then is killed and the candidate fails.
    std::chrono::milliseconds self_test_deadline{20'000};
    std::chrono::milliseconds poll_interval{50};
    CodecConfig codec;
};

// What VORLANA_COZUCU asks for; its whole value counts, case-sensitively.
enum class DecoderOverride {
    None,
    CiscoOnly,      // "cisco": only the downloaded OpenH264 (the GPU is dropped from the system list)
    ProcessorOnly,  // "islemci": the GPU is dropped
};
DecoderOverride decoder_override_from_env();

// Parent side of the self-test: passes exactly when the child exits with code 0 in time.
bool run_decoder_self_test(const DecoderKind& kind, const SelectionConfig& config = {});

// The first candidate that passes, testing them one at a time in order.
std::optional<DecoderKind> first_working_decoder(std::span<const DecoderKind> candidates,
                                                 const SelectionConfig& config = {});

// The GPU decoder (unless the setting or the crash counter rules it out), then the CPU one.
std::optional<DecoderKind> choose_system_decoder(const SelectionConfig& config = {});

// --cozucu-hazirla: reports the working system decoder, or installs OpenH264 into folder.
Result<void> prepare_decoder_command(const std::filesystem::path& folder, std::ostream& out,
                                     const SelectionConfig& config = {});

}  // namespace vorlana
