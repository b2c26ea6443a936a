#pragma once
// The board PC's shutdown command.

#include <span>
#include <string>
#include <vector>

#include "common/error.hpp"

namespace vorlana {

// By absolute path, so that no search path decides what runs.
std::vector<std::string> default_shutdown_command();

// Runs the command (an argument vector, no shell) and waits for it. Success when it exits with
// code 0; the system's text when it cannot start; "shutdown komutu başarısız ({})" with its
// exit status otherwise. Tests pass a command of their own and never reach the real one.
Result<void> run_shutdown_command(std::span<const std::string> argv);

}  // namespace vorlana
