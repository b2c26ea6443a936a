#pragma once
// A shutdown command for tests: it writes the arguments it was run with, one a line, to a file
// of its own and powers nothing off. Header only.

#include <filesystem>
#include <string>
#include <vector>

#include "support/process.hpp"

namespace vorlana::test {

class ShutdownRecorder {
public:
    // The argument vector the board runs in place of its own command.
    std::vector<std::string> command() const {
        return {"/bin/sh", "-c", "printf '%s\\n' \"$@\" >> \"$0\"", file(), "poweroff"};
    }
    // What the runs wrote, run after run; empty when nothing ran.
    std::string calls() const { return std::filesystem::exists(file()) ? read_file(file()) : std::string(); }

private:
    std::string file() const { return dir_ / "shutdown-args"; }
    TempDir dir_;
};

}  // namespace vorlana::test
