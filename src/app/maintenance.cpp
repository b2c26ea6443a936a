#include "app/maintenance.hpp"

#include <cstdio>
#include <functional>
#include <iostream>
#include <string_view>

#include "common/error.hpp"
#include "common/text.hpp"
#include "connection/pairing_store.hpp"
#include "connection/pin.hpp"
#include "media/codec.hpp"
#include "media/decoder_selection.hpp"
#include "media/self_test.hpp"

namespace vorlana {
namespace {

// How the argument after the flag is treated: None leaves it alone, OptionalNext passes an empty
// string when it is missing, RequiredFolder makes a missing one an error, and TrimmedNext strips
// surrounding whitespace.
enum class ValueRule { None, OptionalNext, RequiredFolder, TrimmedNext };

struct Flag {
    std::string_view name;
    ValueRule rule;
    std::string_view error_prefix;  // placeholder {} holds the lower error's text
};

// Search order: the first flag of this table found anywhere on the command line wins.
constexpr Flag kFlags[] = {
    {"--cozucu-sina", ValueRule::OptionalNext, "Çözücü sınavı başarısız: {}"},
    {"--cozucu-hazirla", ValueRule::RequiredFolder, "Görüntü çözücü hazırlanamadı: {}"},
    {"--cozucu-indir", ValueRule::RequiredFolder, "Görüntü çözücü indirilemedi: {}"},
    {"--pin-ayarla", ValueRule::TrimmedNext, "PIN kaydedilemedi: {}"},
    {"--pin-kaldir", ValueRule::None, "PIN kaldırılamadı: {}"},
    {"--eslesmeleri-sil", ValueRule::None, ""},
};

// Only the first {} is replaced, and the inserted text is not searched again, so braces inside an
// error message stay as they are.
std::string fill(std::string_view templ, const std::string& inner) {
    std::string out(templ);
    auto at = out.find("{}");
    if (at != std::string::npos) out.replace(at, 2, inner);
    return out;
}

// Returns 1 so that callers can hand the result straight on as the exit code.
int print_error(const Error& e) {
    std::fputs(e.report().c_str(), stderr);
    std::fflush(stderr);
    return 1;
}

// The tasks. Each returns the task's error; the caller adds the flag's prefix.
Result<void> task_decoder_self_test(const std::string& kind) {
    return decoder_self_test_main(kind);
}
Result<void> task_prepare_decoder(const std::string& folder) {
    return prepare_decoder_command(folder, std::cout);
}
Result<void> task_install_decoder(const std::string& folder) {
    auto installed = install_codec(folder, std::cout);
    if (!installed) return std::unexpected(installed.error());
    return {};
}
Result<void> task_set_pin(const std::string& pin) {
    return set_pin(pin);
}
Result<void> task_clear_pin() {
    return clear_pin();
}
Result<void> task_forget_pairings() {
    PairingStore store = load_pairings();
    // Telling the administrator that every pairing is gone when the save failed would be false.
    if (auto saved = forget_all_devices(store); !saved) return saved;
    std::fputs("Tüm eşleşmeler silindi. Telefonların QR kodunu yeniden okutması gerekir.\n", stdout);
    std::fflush(stdout);
    return {};
}

int run(const Flag& flag, const std::optional<std::string>& value) {
    const std::string v = value.value_or("");
    if (flag.rule == ValueRule::RequiredFolder && !value) return print_error(Error("klasör verilmedi"));

    Result<void> r;
    if (flag.name == "--cozucu-sina") {
        r = task_decoder_self_test(v);
        if (!r) {
            // The self-test child is judged by its exit code; no "Error: " prefix here.
            std::fprintf(stderr, "%s\n", fill(flag.error_prefix, r.error().chain()).c_str());
            std::fflush(stderr);
            return 1;
        }
        return 0;
    }
    if (flag.name == "--cozucu-hazirla")
        r = task_prepare_decoder(v);
    else if (flag.name == "--cozucu-indir")
        r = task_install_decoder(v);
    else if (flag.name == "--pin-ayarla")
        r = task_set_pin(v);
    else if (flag.name == "--pin-kaldir")
        r = task_clear_pin();
    else if (flag.name == "--eslesmeleri-sil")
        r = task_forget_pairings();

    if (!r) {
        if (flag.error_prefix.empty()) return print_error(r.error());
        return print_error(Error(fill(flag.error_prefix, r.error().message()), r.error().causes()));
    }
    return 0;
}

}  // namespace

// The outer loop walks the table, so table order beats command-line order: "--pin-kaldir
// --pin-ayarla 1234" sets the PIN and does not clear it.
std::optional<int> run_maintenance_flag(const std::vector<std::string>& args) {
    for (const Flag& flag : kFlags) {
        for (size_t i = 0; i < args.size(); ++i) {
            if (args[i] != flag.name) continue;  // exact bytes: "--pin-ayarla=1234" is no match
            std::optional<std::string> value;
            // A flag that stands last has no next argument, and value stays unset.
            if (flag.rule != ValueRule::None && i + 1 < args.size()) {
                value = args[i + 1];
                if (flag.rule == ValueRule::TrimmedNext) value = std::string(trim_whitespace(*value));
            }
            return run(flag, value);
        }
    }
    return std::nullopt;
}

}  // namespace vorlana
