// The decoder maintenance flags and the decoder preparation step, as the real executable.

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>

#include "support/board_home.hpp"
#include "support/netns.hpp"
#include "support/process.hpp"

namespace vorlana::test {
namespace {

namespace fs = std::filesystem;

// Runs the board executable with a throwaway home directory and checks its exit code, output and
// files on disk. The tests go through run_board, which adds the home's variables and the decoder
// setting to whatever options the caller passed. Two of them run inside a private network
// namespace, so the result returns as text: encode packs it inside, decode unpacks it outside.
ProcessResult run_board(const std::vector<std::string>& args, const Home& home, ProcessOptions options = {}) {
    std::vector<std::string> argv{VORLANA_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    // emplace leaves an existing key alone, so a variable the caller has already set wins over the
    // home's.
    for (auto& [k, v] : home.env()) options.env.emplace(k, v);
    // The same candidates on machines with and without a GPU.
    options.env.emplace("VORLANA_COZUCU", "islemci");
    options.timeout = std::chrono::seconds(120);
    return run_process(argv, options);
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

TEST(DecoderFlags, PrepareReportsTheWorkingSystemDecoder) {
    Home home;
    auto r = run_board({"--cozucu-hazirla", home.dir / "kurulum"}, home);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "Sistemdeki görüntü çözücü kullanılacak: Windows Media Foundation (işlemci)\n");
    EXPECT_TRUE(contains(r.err, "Ekran kartıyla çözme kullanılmayacak: VORLANA_COZUCU ayarı")) << r.err;
    EXPECT_TRUE(contains(r.err, "Görüntü çözücü adayı Windows Media Foundation (işlemci): çalışıyor")) << r.err;
    // A working system decoder is enough, so the folder named on the command line is not even
    // created.
    EXPECT_FALSE(fs::exists(home.dir / "kurulum"));
}

TEST(DecoderFlags, InstallWithoutARouteFailsAndLeavesTheFolderEmpty) {
    Home home;
    const std::string folder = home.dir / "kurulum";
    fs::create_directories(folder);
    auto text = run_in_private_netns([&] { return encode(run_board({"--cozucu-indir", folder}, home)); });
    ASSERT_TRUE(text.has_value()) << "could not enter a private network namespace";
    auto r = decode(*text);
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_EQ(r.out, "Görüntü çözücü (OpenH264) Cisco'dan indiriliyor…\n");
    // ends_with pins this as the last thing written to stderr; the line with the address must come
    // somewhere before it.
    EXPECT_TRUE(r.err.ends_with("Error: Görüntü çözücü indirilemedi: internete bağlanılamadı\n")) << r.err;
    EXPECT_TRUE(contains(r.err,
                         "Görüntü çözücü Cisco'dan indiriliyor: "
                         "http://ciscobinary.openh264.org/libopenh264-2.4.0-linux64.7.so.bz2"))
        << r.err;
    // The folder existed before the run, so this also catches a partial download left behind.
    EXPECT_TRUE(fs::is_empty(folder));
    EXPECT_FALSE(fs::exists(home.dir / "data"));
}

TEST(DecoderFlags, TheBoardPreparesItsDecoderAtStartUp) {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "this test needs an X server (scripts/test runs it under Xvfb)";
    Home home;
    auto text = run_in_private_netns([&] {
        ProcessOptions o;
        o.watch = [](int pid, const std::string&, const std::string& err) {
            // The colon matters: candidate lines read "Görüntü çözücü adayı …" and do not match,
            // so the board is stopped only once it has named its choice. Without that line it
            // would run into the 120 s limit, which the timed_out check reports.
            if (err.find("Görüntü çözücü: ") != std::string::npos) kill(pid, SIGTERM);
        };
        return encode(run_board({}, home, o));
    });
    ASSERT_TRUE(text.has_value()) << "could not enter a private network namespace";
    auto r = decode(*text);
    EXPECT_FALSE(r.timed_out) << r.err;
    EXPECT_TRUE(contains(r.err, "Görüntü çözücü adayı Windows Media Foundation (işlemci): çalışıyor")) << r.err;
    EXPECT_TRUE(contains(r.err, "Görüntü çözücü: Windows Media Foundation (işlemci)")) << r.err;
}

}  // namespace
}  // namespace vorlana::test
