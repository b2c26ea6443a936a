// The shutdown command against injected commands; no test reaches the real one.
#include "desktop/shutdown_command.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/process.hpp"

namespace vorlana {
namespace {

TEST(ShutdownCommand, TheBoardsCommandIsSystemctlByAbsolutePath) {
    EXPECT_EQ(default_shutdown_command(), (std::vector<std::string>{"/usr/bin/systemctl", "poweroff"}));
}

TEST(ShutdownCommand, OutcomesOfInjectedCommands) {
    struct Case {
        std::vector<std::string> argv;
        std::string error;  // empty: success
    };
    const Case cases[] = {
        {{"/bin/true"}, ""},
        {{"/bin/sh", "-c", "exit 1"}, "shutdown komutu başarısız (exit code: 1)"},
        {{"/bin/sh", "-c", "exit 5"}, "shutdown komutu başarısız (exit code: 5)"},
        {{"/bin/sh", "-c", "exit 255"}, "shutdown komutu başarısız (exit code: 255)"},
        {{"/bin/sh", "-c", "kill -KILL $$"}, "shutdown komutu başarısız (signal: 9 (SIGKILL))"},
        {{"/bin/sh", "-c", "kill -TERM $$"}, "shutdown komutu başarısız (signal: 15 (SIGTERM))"},
        {{"/nonexistent/usr/bin/systemctl", "poweroff"}, "No such file or directory (os error 2)"},
        // No search path: a bare name is not looked for in $PATH.
        {{"true"}, "No such file or directory (os error 2)"},
    };
    for (const auto& c : cases) {
        const auto r = run_shutdown_command(c.argv);
        if (c.error.empty()) {
            EXPECT_TRUE(r.has_value()) << c.argv[0] << ": " << r.error().message();
        } else {
            ASSERT_FALSE(r.has_value()) << c.argv.back();
            EXPECT_EQ(r.error().message(), c.error) << c.argv.back();
        }
    }
}

TEST(ShutdownCommand, ArgumentsReachTheCommandAsTheyAreWithoutAShell) {
    test::TempDir dir;
    const std::string out = dir / "args";
    // The script writes each argument on its own line; a shell would have split or run them.
    const std::vector<std::string> argv = {"/bin/sh", "-c", "printf '%s\\n' \"$@\" > \"$0\"", out, "a b",
                                           "$(id)",   ";x"};
    ASSERT_TRUE(run_shutdown_command(argv).has_value());
    EXPECT_EQ(test::read_file(out), "a b\n$(id)\n;x\n");
}

}  // namespace
}  // namespace vorlana
