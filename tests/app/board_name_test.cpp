#include "app/board_name.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>

#include "support/log_capture.hpp"
#include "support/process.hpp"

namespace vorlana {
namespace {

TEST(BoardName, Normalize) {
    const std::string c45 = std::string(39, 'a') + " " + std::string(5, 'b');
    struct Case {
        std::string in;
        std::optional<std::string> want;
    } cases[] = {
        {"Sınıf 7-B\n", "Sınıf 7-B"},
        {"a\t\t  b \r\n c", "a b c"},
        {"a\x01 b", "a b"},  // a control character never leaves a double blank
        {"a\x01"
         "b",
         "ab"},
        {std::string(45, 'x'), std::string(40, 'x')},
        {c45, std::string(39, 'a')},  // the 40th character is a blank: 39 remain
        {"\xe3\x80\x80Ünite\xc2\xa0"
         "A\xe2\x80\xa9",
         "Ünite A"},
        {" \t\n", std::nullopt},
        {"\x01\x02\x7f", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(normalize_name(c.in), c.want) << c.in;
}

class BoardNameFiles : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
        unsetenv("COMPUTERNAME");
    }
    void TearDown() override {
        unsetenv("XDG_CONFIG_HOME");
        unsetenv("COMPUTERNAME");
    }
    std::string file() const { return dir / "config/Vorlana/tahta-adi.txt"; }
    test::TempDir dir;
};

TEST_F(BoardNameFiles, SaveAndLoadRoundTrip) {
    save_board_name("Fizik Laboratuvarı");
    EXPECT_EQ(test::read_file(file()), "Fizik Laboratuvarı");  // no line break, no header
    EXPECT_EQ(load_board_name(), "Fizik Laboratuvarı");
    save_board_name("Kısa");
    EXPECT_EQ(load_board_name(), "Kısa");  // content replaced, not appended
}

TEST_F(BoardNameFiles, Fallbacks) {
    // A file that normalises to nothing, or is not UTF-8, falls through to the computer name.
    setenv("COMPUTERNAME", "  LAB-PC\t02 ", 1);
    test::write_file(file(), " \n\t");
    EXPECT_EQ(load_board_name(), "LAB-PC 02");
    test::write_file(file(), "Ad\xff");
    EXPECT_EQ(load_board_name(), "LAB-PC 02");
    // A computer name that normalises to nothing gives the default without reading /etc/hostname.
    setenv("COMPUTERNAME", "\x01\x02", 1);
    EXPECT_EQ(load_board_name(), "Vorlana");
    test::write_file(file(), "Tahta 3\n");
    EXPECT_EQ(load_board_name(), "Tahta 3");
}

TEST_F(BoardNameFiles, AnUnreadableFileFallsThroughAndAFailedSaveIsLogged) {
    // A folder where the name file should be: loading takes the computer name instead.
    std::filesystem::create_directories(file());
    setenv("COMPUTERNAME", "LAB-PC", 1);
    EXPECT_EQ(load_board_name(), "LAB-PC");

    struct Case {
        const char* what;
        std::function<void()> make;
        const char* error;
    } cases[] = {
        {"the file is a folder", [&] { std::filesystem::create_directories(file()); }, "Is a directory (os error 21)"},
        {"the folder is a file",
         [&] {
             std::filesystem::remove_all(dir / "config/Vorlana");
             test::write_file(dir / "config/Vorlana", "not a folder");
         },
         "Not a directory (os error 20)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::LogCapture logs;
        c.make();
        save_board_name("X");  // the caller is not told
        EXPECT_EQ(logs.lines(),
                  std::vector<std::string>{std::string("warning vorlana::name Tahta adı kaydedilemedi: ") + c.error});
    }
}

TEST(BoardNamePath, NoRoamingFolderMeansNoFile) {
    const char* home = std::getenv("HOME");
    std::string saved = home ? home : "";
    unsetenv("HOME");
    unsetenv("XDG_CONFIG_HOME");
    EXPECT_FALSE(board_name_path().has_value());
    save_board_name("X");  // does nothing
    if (home) setenv("HOME", saved.c_str(), 1);
}

}  // namespace
}  // namespace vorlana
