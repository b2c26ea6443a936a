// The PIN and pairing maintenance flags, run as the real executable in a home of its own.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <regex>

#include "support/process.hpp"

namespace vorlana::test {
namespace {

namespace fs = std::filesystem;

// Compared with the whole of standard output, final newline included, so one extra printed line
// fails the tests that use it.
const std::string kForgotten = "Tüm eşleşmeler silindi. Telefonların QR kodunu yeniden okutması gerekir.\n";
const std::string kDigitsError = "Error: PIN kaydedilemedi: PIN 4 haneli bir sayı olmalı\n";
// 32 hex digits, the 16 bytes of a board id. It is fixed so that ForgetPairings can tell a kept id
// from a newly made one.
const std::string kBoardHex = "00112233445566778899aabbccddeeff";
const std::string kKey = std::string(64, 'c');

// GoogleTest builds a new fixture for each test, so no files pass from one test to the next. Runs
// within one test share home_, and several tests rely on what an earlier run left there.
class PairingFlags : public ::testing::Test {
protected:
    // Puts the program's path ahead of the flags and points its home, config, data, cache and
    // ProgramData folders below home_. The path helpers below repeat two of these folders: change
    // "config" or "programdata" in both places, or the tests look at files the program never
    // touches.
    ProcessResult run(const std::vector<std::string>& args) {
        std::vector<std::string> argv{VORLANA_EXE};
        argv.insert(argv.end(), args.begin(), args.end());
        ProcessOptions options;
        options.env = {{"HOME", home_.path()},
                       {"XDG_CONFIG_HOME", home_ / "config"},
                       {"XDG_DATA_HOME", home_ / "data"},
                       {"XDG_CACHE_HOME", home_ / "cache"},
                       {"ProgramData", home_ / "programdata"},
                       {"VORLANA_LOG", std::nullopt},
                       {"VORLANA_LOG_STYLE", "never"}};
        options.timeout = std::chrono::seconds(60);
        return run_process(argv, options);
    }

    std::string pin_file() const { return home_ / "programdata/Vorlana/pin.txt"; }
    std::string store_folder() const { return home_ / "config/Vorlana"; }
    std::string store_file() const { return store_folder() + "/eslesmeler.txt"; }

    TempDir home_;
};

TEST_F(PairingFlags, SetPin) {
    // A PIN is kept as text, so the leading zero of 0123 survives. When the flag is repeated the
    // first value wins: 0789 is stored, not 1111. The stray byte stands in a literal of its own
    // because a hex escape would otherwise take the digits 1234 into itself.
    struct Case {
        std::vector<std::string> args;
        int exit_code;
        std::string err;
        std::string file_after;  // the PIN file starts as "5555\n"
    } cases[] = {
        {{"--pin-ayarla", "0123"}, 0, "", "0123\n"},
        {{"--pin-ayarla", " \t0456\u3000"}, 0, "", "0456\n"},  // Unicode blanks around it go
        {{"--pin-ayarla", "0789", "--pin-ayarla", "1111"}, 0, "", "0789\n"},
        {{"--pin-ayarla", "123"}, 1, kDigitsError, "5555\n"},
        {{"--pin-ayarla", "12345"}, 1, kDigitsError, "5555\n"},
        {{"--pin-ayarla", "12a4"}, 1, kDigitsError, "5555\n"},
        {{"--pin-ayarla",
          "\xa0"
          "1234"},
         1,
         kDigitsError,
         "5555\n"},                                     // a stray byte, not a blank
        {{"--pin-ayarla"}, 1, kDigitsError, "5555\n"},  // the last argument: an empty text
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back());
        // Written afresh for each row: a refused PIN must leave 5555, which would prove nothing if
        // the file still held the previous row's 0789.
        write_file(pin_file(), "5555\n");
        ProcessResult r = run(c.args);
        EXPECT_EQ(r.exit_code, c.exit_code);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(read_file(pin_file()), c.file_after);
    }
    struct stat st {};
    ASSERT_EQ(::stat(pin_file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);  // the board, running as another user, reads it
}

TEST_F(PairingFlags, SetPinReportsAnIoError) {
    // The PIN itself is valid, so the run gets past the digit check and fails on the path, where a
    // plain file stands as a parent folder.
    write_file(home_ / "programdata", "a file where the folder should be");
    ProcessResult r = run({"--pin-ayarla", "1234"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "Error: PIN kaydedilemedi: Not a directory (os error 20)\n");
}

TEST_F(PairingFlags, ClearPin) {
    write_file(pin_file(), "1234\n");
    ProcessResult r = run({"--pin-kaldir"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out + r.err, "");
    EXPECT_FALSE(fs::exists(pin_file()));

    // The first run already deleted the file, so this one shows that removing an absent PIN counts
    // as success.
    r = run({"--pin-kaldir"});  // no PIN to remove
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out + r.err, "");

    // Makes pin.txt itself a folder with something in it, so it cannot be removed as a file.
    fs::create_directories(pin_file() + "/x");
    r = run({"--pin-kaldir"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "Error: PIN kaldırılamadı: Is a directory (os error 21)\n");
}

// Whichever flag stands first, only the PIN is cleared: the output lacks kForgotten and no store
// appears, though forgetting would create one even on a first run. The PIN is written once, so the
// second order runs without one.
TEST_F(PairingFlags, ClearPinComesBeforeForgettingPairings) {
    write_file(pin_file(), "1234\n");
    for (auto args : {std::vector<std::string>{"--eslesmeleri-sil", "--pin-kaldir"},
                      std::vector<std::string>{"--pin-kaldir", "--eslesmeleri-sil"}}) {
        ProcessResult r = run(args);
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.out, "");
    }
    EXPECT_FALSE(fs::exists(pin_file()));
    EXPECT_FALSE(fs::exists(store_file()));
}

TEST_F(PairingFlags, ForgetPairings) {
    const std::string old_store = "tahta " + kBoardHex + "\nwifi eskiparola\n" + "telefon " + std::string(32, 'a') +
                                  " " + kKey + " Ayşe Öğretmen\n" + "telefon " + std::string(32, 'b') + " " + kKey +
                                  " Can\n";
    write_file(store_file(), old_store);
    ProcessResult r = run({"--eslesmeleri-sil"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, kForgotten);
    EXPECT_EQ(r.err, "");
    const std::string after = read_file(store_file());
    // The match covers the whole file, so no telefon line can remain. The board id must be the old
    // one, while the wifi word is new: 16 characters from a set without i, l, o, 0 and 1.
    EXPECT_TRUE(std::regex_match(after, std::regex("tahta " + kBoardHex + "\nwifi [a-hjkmnp-z2-9]{16}\n"))) << after;
    EXPECT_EQ(after.find("eskiparola"), std::string::npos);

    // A first run: the store is made, then emptied.
    fs::remove_all(store_folder());
    r = run({"--eslesmeleri-sil"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, kForgotten);
    const std::string made = read_file(store_file());
    // With no earlier store there is no id to keep, so any 32 lowercase hex digits will do.
    EXPECT_TRUE(std::regex_match(made, std::regex("tahta [0-9a-f]{32}\nwifi [a-hjkmnp-z2-9]{16}\n"))) << made;
    // The folder was deleted above, so these modes are the program's own and not left by
    // write_file: owner only, for the folder and the file.
    struct stat st {};
    ASSERT_EQ(::stat(store_folder().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(store_file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(PairingFlags, ForgetPairingsReportsAFailedSave) {
    // The Vorlana folder cannot be made: a file stands in its place.
    write_file(store_folder(), "a file where the folder should be");
    ProcessResult r = run({"--eslesmeleri-sil"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    const std::string error = "Error: Eşleşmeler kaydedilemedi: Not a directory (os error 20)\n";
    // Only the end of the error output is compared, as other lines may come before it. The size
    // check must stay first: with a shorter text the unsigned subtraction would wrap and substr
    // would throw.
    ASSERT_GE(r.err.size(), error.size()) << r.err;
    EXPECT_EQ(r.err.substr(r.err.size() - error.size()), error) << r.err;

    // A store that exists but cannot be replaced stays as it was.
    fs::remove(store_folder());
    const std::string old_store =
        "tahta " + kBoardHex + "\nwifi eskiparola\ntelefon " + std::string(32, 'a') + " " + kKey + " Ayşe\n";
    write_file(store_file(), old_store);
    // A folder with content occupies the name eslesmeler.tmp, which makes the save fail while the
    // store itself stays readable. The system's reason is left out of the check below.
    fs::create_directories(store_folder() + "/eslesmeler.tmp/dolu");
    r = run({"--eslesmeleri-sil"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("Error: Eşleşmeler kaydedilemedi: "), std::string::npos) << r.err;
    EXPECT_EQ(read_file(store_file()), old_store);
}

}  // namespace
}  // namespace vorlana::test
