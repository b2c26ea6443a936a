#pragma once
// Processor time of a process or thread as the kernel counts it, for tests and benchmarks that
// measure how busy the program is. Header only.

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace vorlana::test {

// utime + stime of a /proc/.../stat file in clock ticks; -1 when it cannot be read.
inline long proc_stat_ticks(const std::string& stat_path) {
    std::ifstream in(stat_path);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');  // the name in parentheses may hold spaces
    if (close == std::string::npos || close + 2 > text.size()) return -1;
    std::istringstream rest(text.substr(close + 2));
    std::string field;
    long utime = 0, stime = 0;
    // After the name: the state is field 3; utime and stime are fields 14 and 15.
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14) utime = std::stol(field);
        if (i == 15) stime = std::stol(field);
    }
    return utime + stime;
}

}  // namespace vorlana::test
