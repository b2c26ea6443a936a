// Many boards of the real executable stopped by a signal at once, each in a network namespace
// of its own.

#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/board_home.hpp"
#include "support/private_xvfb.hpp"
#include "support/process.hpp"

namespace vorlana::test {
namespace {

// The id of the process's thread with this name; -1 when it has none.
int thread_named(int pid, const std::string& name) {
    const std::string dir = "/proc/" + std::to_string(pid) + "/task";
    DIR* d = opendir(dir.c_str());
    if (!d) return -1;
    int found = -1;
    while (dirent* e = readdir(d)) {
        std::ifstream comm(dir + "/" + e->d_name + "/comm");
        std::string line;
        if (std::getline(comm, line) && line == name) found = std::atoi(e->d_name);
    }
    closedir(d);
    return found;
}

// Many boards stopped at once under load: each ends with 0 through its exit steps, whether the
// signal is handed to the main thread or to a worker thread, and no wake reaches the X server
// after the window is gone.
TEST(Startup, StopsCleanlyWhenSignalledWhileManyRunAtOnce) {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "this test needs an X server (scripts/test runs it under Xvfb)";
    constexpr int kBoards = 8, kRounds = 3;
    for (int round = 0; round < kRounds; ++round) {
        std::vector<ProcessResult> results(kBoards);
        std::vector<std::thread> runs;
        for (int i = 0; i < kBoards; ++i) {
            runs.emplace_back([&, i] {
                Home home;
                ProcessOptions o;
                bool stopped = false;
                o.watch = [&](int pid, const std::string&, const std::string& err) {
                    // Once the window and its renderer are up.
                    if (stopped || err.find("Ekran kartı:") == std::string::npos) return;
                    // Odd boards get the signal on their accepting thread instead of the process.
                    const int tid = i % 2 ? thread_named(pid, "tahta-sunucu") : -1;
                    stopped = tid > 0 ? syscall(SYS_tgkill, pid, tid, SIGTERM) == 0 : kill(pid, SIGTERM) == 0;
                };
                for (auto& [k, v] : home.env()) o.env.emplace(k, v);
                o.timeout = std::chrono::seconds(60);
                // Fixed ports: each board in a network namespace of its own.
                results[i] = run_process({"/usr/bin/unshare", "-rn", VORLANA_EXE}, o);
            });
        }
        for (auto& t : runs) t.join();
        for (int i = 0; i < kBoards; ++i) {
            const auto& r = results[i];
            EXPECT_EQ(r.exit_code, 0) << "round " << round << " board " << i << "\n" << r.err;
            EXPECT_EQ(r.err.find("X Error"), std::string::npos) << r.err;
            EXPECT_EQ(r.err.find("X hatası"), std::string::npos) << r.err;
        }
    }
}

// The X server goes away under a running board: the event loop has failed, and the program says
// so in its own words and ends with 1 (not Xlib's "XIO:" line and exit).
TEST(Startup, LosingTheXServerEndsTheProgramAsAFailedEventLoop) {
    PrivateXvfb x;
    Home home;
    ProcessOptions o = board_options(home, x.display());
    bool stopped = false;
    o.watch = [&](int, const std::string&, const std::string& err) {
        if (stopped || err.find("Ekran kartı:") == std::string::npos) return;
        stopped = true;
        x.stop();
    };
    const auto r = run_process({"/usr/bin/unshare", "-rn", VORLANA_EXE}, o);
    EXPECT_TRUE(stopped) << r.err;
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_NE(r.err.find("Error: X connection to " + x.display() + " broken: "), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("XIO:"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace vorlana::test
