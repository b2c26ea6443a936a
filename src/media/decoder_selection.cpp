/*
 * Finds a working video decoder by trial: a candidate is run in a child process, and the first
 * whose child exits cleanly is taken. choose_system_decoder builds the list from the environment
 * setting and the GPU crash counter, first_working_decoder walks it in order, and
 * run_decoder_self_test starts and times one child. prepare_decoder_command adds the OpenH264
 * installation as the fallback. No result is kept between calls, so a new call reads the setting
 * again and repeats the tests.
 */
#include "media/decoder_selection.hpp"

#include <cstdlib>
#include <thread>
#include <vector>

#include "common/log.hpp"
#include "media/gpu_crash_counter.hpp"
#include "platform/hidden_process.hpp"

namespace vorlana {
namespace {

constexpr std::string_view kLog = "vorlana::decoder";

constexpr std::string_view kSettingReason = "VORLANA_COZUCU ayarı";
constexpr std::string_view kCrashReason =
    "önceki çalıştırmalarda ekran kartıyla çözerken program beklenmedik şekilde kapandı";
constexpr std::string_view kWorks = "çalışıyor";
constexpr std::string_view kUnusable = "kullanılamıyor";
constexpr std::string_view kUsingSystem = "Sistemdeki görüntü çözücü kullanılacak: {}\n";
constexpr std::string_view kNoSystem = "Sistemde uygun görüntü çözücü bulunamadı.\n";

}  // namespace

DecoderOverride decoder_override_from_env() {
    const char* v = std::getenv("VORLANA_COZUCU");
    if (v == nullptr) return DecoderOverride::None;
    const std::string_view value(v);
    if (value == "cisco") return DecoderOverride::CiscoOnly;
    if (value == "islemci") return DecoderOverride::ProcessorOnly;
    return DecoderOverride::None;
}

// Polls instead of blocking so that the deadline can be enforced: with the defaults the child is
// looked at about every 50 ms for 20 s, roughly 400 times. A child that cannot be started fails
// the candidate like a bad exit does.
bool run_decoder_self_test(const DecoderKind& kind, const SelectionConfig& config) {
    auto child =
        process::Child::spawn_quiet(config.self_test_executable, {"--cozucu-sina", decoder_kind_argument(kind)});
    if (!child) {
        log::debug(kLog, "Çözücü sınavı başlatılamadı: {}", child.error().chain());
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + config.self_test_deadline;
    for (;;) {
        auto state = child->try_wait();
        if (!state) {
            child->kill_and_reap();
            return false;
        }
        // Checked before the deadline, so a child that finished during the last sleep still
        // passes. Death by a signal fails whatever the code field holds.
        if (*state) return !(*state)->signaled && (*state)->code == 0;
        if (std::chrono::steady_clock::now() >= deadline) {
            // A hung or stuck decoder must not hold the board's preparation, nor stay behind.
            child->kill_and_reap();
            return false;
        }
        std::this_thread::sleep_for(config.poll_interval);
    }
}

std::optional<DecoderKind> first_working_decoder(std::span<const DecoderKind> candidates,
                                                 const SelectionConfig& config) {
    for (const auto& kind : candidates) {
        const bool works = run_decoder_self_test(kind, config);
        log::info(kLog, "Görüntü çözücü adayı {}: {}", decoder_kind_label(kind), works ? kWorks : kUnusable);
        if (works) return kind;
    }
    return std::nullopt;
}

std::optional<DecoderKind> choose_system_decoder(const SelectionConfig& config) {
    std::vector<DecoderKind> candidates;
    std::string_view reason;
    // The setting is looked at first, so the counter file is not read when it applies. Otherwise
    // counts 0 and 1 still try the GPU, and 2 or more leaves it out.
    if (decoder_override_from_env() != DecoderOverride::None) {
        reason = kSettingReason;
    } else if (read_gpu_crash_count() >= kGpuCrashLimit) {
        reason = kCrashReason;
    } else {
        candidates.push_back(DecoderKind::media_foundation_gpu());
    }
    if (!reason.empty()) log::info(kLog, "Ekran kartıyla çözme kullanılmayacak: {}", reason);
    candidates.push_back(DecoderKind::media_foundation_cpu());
    return first_working_decoder(candidates, config);
}

Result<void> prepare_decoder_command(const std::filesystem::path& folder, std::ostream& out,
                                     const SelectionConfig& config) {
    if (auto kind = choose_system_decoder(config)) {
        out << fmt::format(fmt::runtime(kUsingSystem), decoder_kind_label(*kind)) << std::flush;
        return {};
    }
    // Flushed before install_codec starts, so the reader sees why a download follows.
    out << kNoSystem << std::flush;
    auto installed = install_codec(folder, out, config.codec);
    if (!installed) return std::unexpected(installed.error());
    return {};
}

}  // namespace vorlana
