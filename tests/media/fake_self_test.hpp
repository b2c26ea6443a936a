#pragma once
// A stand-in for the self-test child: a shell script that the parent starts in place of the
// program, which notes each argument it was given and then behaves as told per candidate.

#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "media_test_util.hpp"

namespace vorlana::media_test {

// Shell commands for a candidate's child.
inline constexpr const char* kPass = "exit 0";
inline constexpr const char* kFail = "echo bozuk >&2; exit 1";
inline constexpr const char* kCrash = "kill -SEGV $$";
inline constexpr const char* kHang = "exec sleep 1000";

class FakeChild {
public:
    // behaviour: shell case patterns ("mf-gpu", "mf", "cisco:*") and their commands; any
    // other argument exits with 3.
    explicit FakeChild(std::initializer_list<std::pair<std::string, std::string>> behaviour) {
        std::ostringstream s;
        s << "#!/bin/sh\n"
          << "printf '%s %s\\n' \"$1\" \"$2\" >> '" << (dir_ / "calls").string() << "'\n"
          << "echo $$ > '" << (dir_ / "pid").string() << "'\n"
          << "case \"$2\" in\n";
        for (const auto& [pattern, command] : behaviour) s << "  " << pattern << ") " << command << " ;;\n";
        s << "  *) exit 3 ;;\nesac\n";
        const auto path = dir_ / "child.sh";
        std::ofstream(path) << s.str();
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    }
    std::filesystem::path executable() const { return dir_ / "child.sh"; }
    const ScratchDir& dir() const { return dir_; }
    // The arguments after "--cozucu-sina" of every start, in order.
    std::vector<std::string> calls() const {
        std::vector<std::string> out;
        std::istringstream in(slurp(dir_ / "calls"));
        std::string line;
        while (std::getline(in, line)) {
            const std::string flag = "--cozucu-sina ";
            out.push_back(line.starts_with(flag) ? line.substr(flag.size()) : "?" + line);
        }
        return out;
    }
    int last_pid() const { return std::atoi(slurp(dir_ / "pid").c_str()); }

private:
    ScratchDir dir_;
};

}  // namespace vorlana::media_test
