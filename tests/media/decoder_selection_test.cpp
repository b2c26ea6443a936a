// The parent side of the self-test and the choice of decoder, with a script standing in for
// the self-test child (tests/media/fake_self_test.hpp).

#include "media/decoder_selection.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>

#include "fake_self_test.hpp"
#include "support/env.hpp"
#include "support/http_server.hpp"
#include "support/log_capture.hpp"

namespace vorlana {
namespace {

namespace fs = std::filesystem;
using media_test::FakeChild;
using media_test::kCrash;
using media_test::kFail;
using media_test::kHang;
using media_test::kPass;
using media_test::ScratchDir;

// The long default deadline keeps a slow machine from failing a script that would have passed; the
// test of a hung child passes a short one.
SelectionConfig config_for(const FakeChild& child, std::chrono::milliseconds deadline = std::chrono::seconds(20)) {
    SelectionConfig c;
    c.self_test_executable = child.executable();
    c.self_test_deadline = deadline;
    return c;
}

// The crash counter and the codec folders point at scratch folders.
class Selection : public ::testing::Test {
protected:
    // Writes the text byte for byte, so a case can include signs, spaces and line ends. The
    // temporary stream closes at the end of the statement, and the file is complete before the
    // code under test reads it.
    void put_counter(const std::string& text) {
        fs::create_directories(data_.path() / "Vorlana");
        std::ofstream(data_.path() / "Vorlana" / "ekran-karti-cozucu.txt", std::ios::binary) << text;
    }
    // Declared before xdg_, whose initializer needs the folder's path.
    ScratchDir data_;
    test::ScopedEnv xdg_{"XDG_DATA_HOME", data_.path().c_str()};
    test::ScopedEnv setting_{"VORLANA_COZUCU", nullptr};
};

TEST(SelfTestParent, PassesExactlyOnExitCodeZero) {
    struct Case {
        const char* behaviour;
        bool passes;
    };
    // Only the exit code decides. Output on either stream changes nothing, and a child ended by a
    // signal, whether SEGV or KILL, has not passed.
    const Case cases[] = {
        {kPass, true},   {"echo çok konuşkan; echo hata >&2; exit 0", true},
        {kFail, false},  {"exit 2", false},
        {kCrash, false}, {"kill -KILL $$", false},
    };
    for (const auto& c : cases) {
        FakeChild child({{"mf", c.behaviour}});
        EXPECT_EQ(run_decoder_self_test(DecoderKind::media_foundation_cpu(), config_for(child)), c.passes)
            << c.behaviour;
        // Exactly one entry: a failed self-test is not tried again.
        EXPECT_EQ(child.calls(), std::vector<std::string>{"mf"}) << c.behaviour;
    }
    // The path with a space has to arrive as one argument. Split at the space, the script's second
    // argument would be "cisco:/a" and the recorded call would differ.
    FakeChild child({{"cisco:*", kPass}});
    EXPECT_TRUE(run_decoder_self_test(DecoderKind::downloaded_openh264("/a b/lib.so"), config_for(child)));
    EXPECT_EQ(child.calls(), std::vector<std::string>{"cisco:/a b/lib.so"});

    // A program that cannot be started counts as a failed self-test, not as an error of its own.
    SelectionConfig missing;
    missing.self_test_executable = "/nonexistent/vorlana";
    EXPECT_FALSE(run_decoder_self_test(DecoderKind::media_foundation_cpu(), missing));
}

TEST(SelfTestParent, AHungChildIsKilledAtTheDeadlineAndReaped) {
    // kHang uses exec, so the sleep takes over the shell's process and its pid. Killing the child
    // therefore ends the sleep itself and leaves no orphan behind.
    FakeChild child({{"mf-gpu", kHang}});
    EXPECT_FALSE(
        run_decoder_self_test(DecoderKind::media_foundation_gpu(), config_for(child, std::chrono::milliseconds(300))));
    // This test program starts no other child, so none may be left, not even a zombie.
    errno = 0;
    // With WNOHANG this would return 0 for a child still running and a pid for a zombie; -1 with
    // ECHILD means there is no child of either sort.
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
    // An empty pid file reads as 0, and kill with pid 0 would address this test's own process
    // group, so that case is skipped.
    if (const int pid = child.last_pid(); pid > 0) {  // the script got as far as noting its pid
        errno = 0;
        // Signal 0 sends nothing and only asks whether the process exists; ESRCH says it does not.
        EXPECT_EQ(::kill(pid, 0), -1);
        EXPECT_EQ(errno, ESRCH);
    }
}

TEST(SelfTestParent, TheChildKeepsNoneOfTheParentsDescriptorsAndWritesToTheNullDevice) {
    int leaky[2];
    // With close-on-exec set, exec itself would close both ends, and the check would pass whatever
    // the parent did.
    ASSERT_EQ(::pipe(leaky), 0);  // deliberately without close-on-exec
    ScratchDir out;
    const std::string report = (out / "report").string();
    // The script writes five lines: the targets of descriptors 0, 1 and 2, then open or closed for
    // each pipe end. They go to a file because the child's own output ends in the null device.
    std::ostringstream cmd;
    // Read into variables first: a redirection on the command itself would change what it
    // reads (dash redirects in the shell before it forks).
    cmd << "a=$(readlink /proc/$$/fd/0); b=$(readlink /proc/$$/fd/1); c=$(readlink /proc/$$/fd/2); "
        << "d=closed; [ -e /proc/$$/fd/" << leaky[0] << " ] && d=open; "
        << "e=closed; [ -e /proc/$$/fd/" << leaky[1] << " ] && e=open; "
        << "printf '%s\\n' \"$a\" \"$b\" \"$c\" $d $e > '" << report << "'; exit 0";
    FakeChild child({{"mf", cmd.str()}});
    EXPECT_TRUE(run_decoder_self_test(DecoderKind::media_foundation_cpu(), config_for(child)));
    // The child inherits standard input, so the first expected line is whatever descriptor 0 is
    // here. readlink adds no terminator; the zeroed buffer and the size less one provide it.
    char own_stdin[4096] = {};
    const ssize_t n = ::readlink("/proc/self/fd/0", own_stdin, sizeof own_stdin - 1);
    ASSERT_GT(n, 0);
    EXPECT_EQ(media_test::slurp(report), std::string(own_stdin) + "\n/dev/null\n/dev/null\nclosed\nclosed\n");
    ::close(leaky[0]);
    ::close(leaky[1]);
}

TEST_F(Selection, CandidatesFollowTheCrashCounterAndTheSetting) {
    const std::string gpu = "Windows Media Foundation (ekran kartı)";
    const std::string cpu = "Windows Media Foundation (işlemci)";
    const std::string crash_reason =
        "Ekran kartıyla çözme kullanılmayacak: önceki çalıştırmalarda ekran kartıyla çözerken program beklenmedik "
        "şekilde kapandı";
    const std::string setting_reason = "Ekran kartıyla çözme kullanılmayacak: VORLANA_COZUCU ayarı";
    struct Case {
        const char* what;
        std::optional<std::string> counter;
        const char* setting;
        const char* gpu_child;
        const char* cpu_child;
        // Candidates in the order their self-tests must start; one that is ruled out beforehand is
        // missing from the list.
        std::vector<std::string> tested;
        std::optional<std::string> chosen;  // display text
        std::string reason;                 // empty: none logged
        // Only the hung child needs a shorter deadline; the passing one after it must still
        // finish within it, so it stays generous.
        std::chrono::milliseconds deadline = std::chrono::seconds(20);
    };
    // The counter rules out the GPU from 2 on: "1" still tries it, "2" and "+3" do not. Leading
    // space, a line end and a plus sign are accepted, and a negative number reads as 0. The
    // setting is matched by case, and "cisco" merely drops the GPU here, because this function
    // still tries the processor decoder.
    const Case cases[] = {
        {"no counter file, GPU works", std::nullopt, nullptr, kPass, kPass, {"mf-gpu"}, gpu, ""},
        {"counter 1 (line end), GPU fails", std::string(" 1\n"), nullptr, kFail, kPass, {"mf-gpu", "mf"}, cpu, ""},
        {"counter 1, GPU works", std::string("1"), nullptr, kPass, kPass, {"mf-gpu"}, gpu, ""},
        {"counter 2", std::string("2"), nullptr, kPass, kPass, {"mf"}, cpu, crash_reason},
        {"counter +3", std::string("+3"), nullptr, kPass, kPass, {"mf"}, cpu, crash_reason},
        {"counter -1 reads 0", std::string("-1"), nullptr, kPass, kPass, {"mf-gpu"}, gpu, ""},
        {"islemci", std::nullopt, "islemci", kPass, kPass, {"mf"}, cpu, setting_reason},
        {"cisco", std::nullopt, "cisco", kPass, kPass, {"mf"}, cpu, setting_reason},
        {"Cisco is no setting", std::nullopt, "Cisco", kPass, kPass, {"mf-gpu"}, gpu, ""},
        {"GPU crashes", std::nullopt, nullptr, kCrash, kPass, {"mf-gpu", "mf"}, cpu, ""},
        {"GPU hangs", std::nullopt, nullptr, kHang, kPass, {"mf-gpu", "mf"}, cpu, "", std::chrono::seconds(5)},
        {"nothing works", std::nullopt, nullptr, kFail, kFail, {"mf-gpu", "mf"}, std::nullopt, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears the counter a former case left, since all cases share one data folder.
        fs::remove_all(data_.path() / "Vorlana");
        if (c.counter) put_counter(*c.counter);
        setting_.set(c.setting);
        // A fresh capture for each case, so that the count of exactly one reason line does not
        // include earlier cases.
        test::LogCapture logs;
        FakeChild child({{"mf-gpu", c.gpu_child}, {"mf", c.cpu_child}});
        auto chosen = choose_system_decoder(config_for(child, c.deadline));
        EXPECT_EQ(child.calls(), c.tested);
        // Has to be an ASSERT: below, c.chosen is read whenever something was chosen.
        ASSERT_EQ(chosen.has_value(), c.chosen.has_value());
        if (chosen) {
            EXPECT_EQ(decoder_kind_label(*chosen), *c.chosen);
        }
        if (c.reason.empty()) {
            EXPECT_FALSE(logs.contains("Ekran kartıyla çözme kullanılmayacak")) << logs.text();
        } else {
            EXPECT_EQ(logs.count("info vorlana::decoder " + c.reason), 1u) << logs.text();
        }
        for (size_t i = 0; i < c.tested.size(); ++i) {
            // The search ends at the first success, so only the last one tested can be working.
            // For {"mf-gpu", "mf"} with the processor chosen, i = 0 expects "kullanılamıyor" and i
            // = 1 "çalışıyor". If nothing was chosen, both expect "kullanılamıyor".
            const bool last_and_chosen = chosen && i + 1 == c.tested.size();
            const std::string label = c.tested[i] == "mf" ? cpu : gpu;
            EXPECT_TRUE(logs.contains("info vorlana::decoder Görüntü çözücü adayı " + label + ": " +
                                      (last_and_chosen ? "çalışıyor" : "kullanılamıyor")))
                << logs.text();
        }
    }
}

TEST_F(Selection, PrepareCommandReportsTheSystemDecoderOrInstallsOpenH264) {
    {
        FakeChild child({{"mf-gpu", kFail}, {"mf", kPass}});
        std::ostringstream out;
        auto r = prepare_decoder_command(data_.path() / "kurulum", out, config_for(child));
        ASSERT_TRUE(r) << r.error().chain();
        EXPECT_EQ(out.str(), "Sistemdeki görüntü çözücü kullanılacak: Windows Media Foundation (işlemci)\n");
        // With a working system decoder the command does not even create the target folder.
        EXPECT_FALSE(fs::exists(data_.path() / "kurulum"));
    }
    // The server hands out the packed library, while the digest is that of the unpacked file. Both
    // strings are declared before the server, whose handler holds a reference to bz2.
    const std::string bz2 = media_test::run({"bzip2", "-c", media_test::kDebianOpenH264}).out;
    const std::string digest =
        media_test::run(
            {"bash", "-c", std::string("sha256sum -b ") + media_test::kDebianOpenH264 + " | cut -c1-64 | tr -d '\\n'"})
            .out;
    test::HttpServer server([&](const std::string& path) {
        if (path == "/libopenh264-2.4.0-linux64.7.so.bz2") return test::HttpReply{200, {}, bz2};
        return test::HttpReply{404, {}, ""};
    });
    // No pattern covers "cisco:", so such a self-test would exit with 3. The install below
    // succeeds all the same: the command does not depend on the new library passing one.
    FakeChild child({{"mf-gpu", kFail}, {"mf", kFail}});
    SelectionConfig c = config_for(child);
    c.codec.server_root = server.root();
    c.codec.expected_digest = digest;
    c.codec.executable_dir = data_.path() / "exe";
    {
        std::ostringstream out;
        const fs::path folder = data_.path() / "kurulum";
        auto r = prepare_decoder_command(folder, out, c);
        ASSERT_TRUE(r) << r.error().chain();
        EXPECT_EQ(out.str(),
                  "Sistemde uygun görüntü çözücü bulunamadı.\n"
                  "Görüntü çözücü (OpenH264) Cisco'dan indiriliyor…\n"
                  "Kuruldu: " +
                      (folder / "libopenh264-2.4.0-linux64.7.so").string() +
                      "\nOpenH264 Video Codec provided by Cisco Systems, Inc.\n");
    }
    {
        // The extra path segment matches nothing the server offers, which gives the 404. The
        // target is a new folder because "kurulum" already holds the library from the step before.
        c.codec.server_root = server.root() + "yok/";
        std::ostringstream out;
        auto r = prepare_decoder_command(data_.path() / "baska", out, c);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().chain(), "Cisco sunucusu 404 döndü");
    }
}

TEST(SelectionConfig, DefaultsAreTheBoardsOwn) {
    const SelectionConfig c;
    // On Linux this link names the running program, so by default the program starts itself as the
    // self-test child.
    EXPECT_EQ(c.self_test_executable, "/proc/self/exe");
    EXPECT_EQ(c.self_test_deadline, std::chrono::seconds(20));
    EXPECT_EQ(c.poll_interval, std::chrono::milliseconds(50));
    // The counter cases above rest on this value: 1 is below the limit and 2 reaches it.
    EXPECT_EQ(kGpuCrashLimit, 2u);
}

}  // namespace
}  // namespace vorlana
