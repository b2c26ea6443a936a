/*
 * Keeps a count on disk of processes that ended while a guard was alive. The first guard raises it
 * at once; the last guard to go, or release_gpu_crash_guards, writes 0, so a process that dies in
 * between leaves the raised number behind. One mutex covers the guard count, the release flag and
 * these file updates.
 */
#include "media/gpu_crash_counter.hpp"

#include <charconv>
#include <fstream>
#include <mutex>
#include <string>
#include <system_error>

#include "common/text.hpp"
#include "platform/folders.hpp"
#include "platform/whole_file.hpp"

namespace vorlana {
namespace {

std::mutex g_guard_mutex;
size_t g_armed_guards = 0;
bool g_guards_released = false;  // the process is ending normally; the counter is down

}  // namespace

std::optional<std::filesystem::path> gpu_crash_counter_path() {
    auto base = folders::local_app_data();
    if (!base) return std::nullopt;
    return *base / "Vorlana" / kGpuCrashCounterFile;
}

uint32_t parse_gpu_crash_count(std::string_view text) {
    text = trim_whitespace(text);
    // from_chars accepts no leading plus sign, so one is removed here: "+3" gives 3, "++3" gives
    // 0.
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return 0;
    for (char c : text) {
        if (c < '0' || c > '9') return 0;
    }
    uint32_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // A number too large for 32 bits, such as 4294967296, also reads as 0.
    if (ec != std::errc() || end != text.data() + text.size()) return 0;
    return value;
}

uint32_t read_gpu_crash_count() {
    auto path = gpu_crash_counter_path();
    if (!path) return 0;
    // Missing or unreadable counts as no crash.
    auto text = read_whole_file(*path);
    if (!text) return 0;
    return parse_gpu_crash_count(*text);
}

void write_gpu_crash_count(uint32_t value) {
    auto path = gpu_crash_counter_path();
    if (!path) return;
    std::error_code ec;
    std::filesystem::create_directories(path->parent_path(), ec);
    std::ofstream out(*path, std::ios::binary | std::ios::trunc);
    out << value;
}

GpuCrashGuard::GpuCrashGuard() {
    std::lock_guard<std::mutex> lock(g_guard_mutex);
    // Only the step from no guards to one writes, so several guards alive together count as one
    // crash.
    if (g_armed_guards++ == 0 && !g_guards_released)
        write_gpu_crash_count(read_gpu_crash_count() + 1);  // wraps at 2^32
}

GpuCrashGuard::~GpuCrashGuard() {
    std::lock_guard<std::mutex> lock(g_guard_mutex);
    if (--g_armed_guards == 0 && !g_guards_released) write_gpu_crash_count(0);
}

void release_gpu_crash_guards() {
    std::lock_guard<std::mutex> lock(g_guard_mutex);
    if (g_armed_guards > 0 && !g_guards_released) write_gpu_crash_count(0);
    // Set even with no guard alive; from here on guards leave the file alone.
    g_guards_released = true;
}

}  // namespace vorlana
