#pragma once
// The GPU crash counter: how many board processes in a row died while a GPU decoder existed.
// File "ekran-karti-cozucu.txt" in "Vorlana" under the local application-data folder, holding
// a 32-bit unsigned number in decimal digits and nothing else.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace vorlana {

inline constexpr std::string_view kGpuCrashCounterFile = "ekran-karti-cozucu.txt";

// None when the local application-data folder is unknown.
std::optional<std::filesystem::path> gpu_crash_counter_path();

// White space trimmed, one leading "+" accepted; anything else that is not a u32 gives 0.
uint32_t parse_gpu_crash_count(std::string_view text);

// 0 when the file is missing or unreadable.
uint32_t read_gpu_crash_count();

// Creates the folder as needed; every error is ignored.
void write_gpu_crash_count(uint32_t value);

// Held while a guarded GPU decoder exists. The guards of one process are counted together:
// the file is raised by one only when the first guard arms and set back to 0 only when the
// last one is released, so one decoder's normal end never clears another's live guard.
class GpuCrashGuard {
public:
    GpuCrashGuard();  // arms
    ~GpuCrashGuard();
    GpuCrashGuard(const GpuCrashGuard&) = delete;
    GpuCrashGuard& operator=(const GpuCrashGuard&) = delete;
};

// At a normal exit: the counter goes back to 0 even while a decoder, left running on its own
// thread, still holds a guard, and no guard touches the file afterwards. A board closed while
// mirroring did not crash.
void release_gpu_crash_guards();

}  // namespace vorlana
