/*
 * Runs a command to its end and turns the outcome into success or an error text, keeping a failed
 * start apart from a bad exit.
 */
#include "desktop/shutdown_command.hpp"

#include <fmt/format.h>

#include "platform/child_process.hpp"

namespace vorlana {
namespace {

constexpr std::string_view kCommandFailed = "shutdown komutu başarısız ({})";

std::string exit_status_text(const ChildExit& e) {
    if (e.signaled) {
        return fmt::format("signal: {} ({}){}", e.signal, signal_name(e.signal), e.core_dumped ? " (core dumped)" : "");
    }
    // Negative codes wrap to the upper half and print in hex: -1 becomes 0xffffffff, while 1 stays
    // 1.
    const auto code = static_cast<uint32_t>(e.code);
    return code >= 0x80000000u ? fmt::format("exit code: {:#x}", code) : fmt::format("exit code: {}", code);
}

}  // namespace

std::vector<std::string> default_shutdown_command() {
    return {"/usr/bin/systemctl", "poweroff"};
}

Result<void> run_shutdown_command(std::span<const std::string> argv) {
    auto ended = run_child_and_wait(argv);
    if (!ended) return fail(ended.error().text());
    // A signalled child counts as failed whatever its code says.
    if (!ended->signaled && ended->code == 0) return {};
    return fail(fmt::format(kCommandFailed, exit_status_text(*ended)));
}

}  // namespace vorlana
