// The pairing PIN file on real files.

#include "connection/pin.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "common/error.hpp"
#include "support/process.hpp"

namespace vorlana {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

// Compared word for word with the returned messages, so a changed wording in the PIN code has to
// be changed here too.
const std::string kDigitsError = "PIN 4 haneli bir sayı olmalı";
const std::string kNoFolder = "PIN klasörü bulunamadı";

// Points ProgramData at a temporary folder before each test and removes the variable afterwards,
// so that no test works on the machine's real PIN file. Nothing below the folder is created here;
// tests that need it make it.
class PinTest : public ::testing::Test {
protected:
    void SetUp() override { setenv("ProgramData", (dir_ / "programdata").c_str(), 1); }
    void TearDown() override { unsetenv("ProgramData"); }

    fs::path file() const { return fs::path(dir_ / "programdata") / "Vorlana" / "pin.txt"; }

    test::TempDir dir_;
};

mode_t mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

TEST_F(PinTest, PathFollowsProgramData) {
    EXPECT_EQ(pin_path(), file());
    for (const char* unset_or_empty : {static_cast<const char*>(nullptr), ""}) {
        if (unset_or_empty)
            setenv("ProgramData", unset_or_empty, 1);
        else
            unsetenv("ProgramData");
        EXPECT_EQ(pin_path(), fs::path("/var/lib/Vorlana/pin.txt"));
    }
}

TEST_F(PinTest, ReadsOnlyFourAsciiDigits) {
    struct Case {
        std::string content;
        std::optional<std::string> pin;
    } cases[] = {
        {"0123\n", "0123"},
        {"9876", "9876"},
        {"  4567 \r\n", "4567"},
        {"\xc2\xa0"
         "1234\xe3\x80\x80",
         "1234"},  // Unicode blanks around it
        {"12345\n", std::nullopt},
        {"123\n", std::nullopt},
        {"12a4\n", std::nullopt},
        {"12 34\n", std::nullopt},
        {"", std::nullopt},
        {"\xd9\xa1\xd9\xa2\xd9\xa3\xd9\xa4", std::nullopt},  // Arabic-Indic digits
        {"\xff"
         "1234",
         std::nullopt},  // not UTF-8
    };
    for (const auto& c : cases) {
        write_file(file(), c.content);
        EXPECT_EQ(read_pin(), c.pin) << c.content;
    }
    fs::remove(file());
    EXPECT_EQ(read_pin(), std::nullopt);
    fs::create_directories(file());
    EXPECT_EQ(read_pin(), std::nullopt);
    EXPECT_EQ(read_pin(std::nullopt), std::nullopt);
}

TEST_F(PinTest, SetPinRules) {
    struct Case {
        std::string pin;
        bool has_path;
        std::optional<std::string> error;
    } cases[] = {
        {"0042", true, std::nullopt},
        {"123", true, kDigitsError},
        {"12345", true, kDigitsError},
        {"12a4", true, kDigitsError},
        {" 1234", true, kDigitsError},  // the flag trims; set_pin itself takes the
                                        // bytes as given
        {"1234\n", true, kDigitsError},
        {"", true, kDigitsError},
        {"\xd9\xa1\xd9\xa2", true, kDigitsError},
        {"1234", false, kNoFolder},   // no folder variable to name a place
        {"12", false, kDigitsError},  // the digits are checked first
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pin);
        write_file(file(), "7777\n");
        std::optional<fs::path> path;
        if (c.has_path) path = file();
        auto r = set_pin(c.pin, path);
        if (c.error) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().message(), *c.error);
            EXPECT_EQ(read_file(file()), "7777\n");  // left unchanged
        } else {
            ASSERT_TRUE(r) << r.error().message();
            EXPECT_EQ(read_file(file()), c.pin + "\n");
            EXPECT_EQ(read_pin(), c.pin);
        }
    }
}

TEST_F(PinTest, SetPinReplacesTheFileInOneStep) {
    const mode_t old_umask = ::umask(077);  // an administrator's strict umask must not hide it from the board
    ASSERT_TRUE(set_pin("1111"));
    // Under the umask 077 a plain create would end up with 0700 and 0600, so these modes have to
    // be set explicitly.
    EXPECT_EQ(mode_of(file().parent_path()), 0755u);
    EXPECT_EQ(mode_of(file()), 0644u);

    // A reader that opened the old file keeps reading the old content: it was never rewritten in place.
    int old_fd = ::open(file().c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(old_fd, 0);
    ASSERT_TRUE(set_pin("2222"));
    ::umask(old_umask);
    // The zeros behind the five bytes read end the string for the comparison.
    char buf[16] = {};
    // Five bytes are the four digits and the line break. Writing into the same file would show
    // 2222 through this descriptor; a rename leaves the old file to those who have it open.
    EXPECT_EQ(::pread(old_fd, buf, sizeof buf, 0), 5);
    EXPECT_STREQ(buf, "1111\n");
    ::close(old_fd);
    EXPECT_EQ(read_file(file()), "2222\n");
    EXPECT_EQ(mode_of(file()), 0644u);
    EXPECT_FALSE(fs::exists(fs::symlink_status(file().parent_path() / "pin.yeni")));
}

TEST_F(PinTest, AStalePinYeniIsNeverWrittenThrough) {
    const fs::path victim = dir_ / "victim";
    write_file(victim, "untouched");
    fs::create_directories(file().parent_path());
    // A write through this leftover link would land in the victim file.
    fs::create_symlink(victim, file().parent_path() / "pin.yeni");
    ASSERT_TRUE(set_pin("3333"));
    EXPECT_EQ(read_file(victim), "untouched");
    EXPECT_EQ(read_file(file()), "3333\n");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file())));

    // One that cannot be removed fails the write and leaves the PIN as it was.
    fs::create_directories(file().parent_path() / "pin.yeni" / "dolu");
    auto r = set_pin("4444");
    ASSERT_FALSE(r);
    // EEXIST is what an exclusive create reports for a name still taken. The old PIN stays valid
    // because the rename is not reached.
    EXPECT_EQ(r.error().message(), errno_text(EEXIST));
    EXPECT_EQ(read_file(file()), "3333\n");
}

TEST_F(PinTest, SetPinReportsTheFolderError) {
    write_file(dir_ / "programdata", "a file where the folder should be");
    auto r = set_pin("1234");
    ASSERT_FALSE(r);
    // The bare system text, without the prefix that the pairing store puts before its save errors.
    EXPECT_EQ(r.error().message(), errno_text(ENOTDIR));
}

// Clearing asks for a state, not for an action: an absent file or folder counts as success. Only
// an unknown path or a failed removal is an error.
TEST_F(PinTest, ClearPin) {
    write_file(file(), "1234\n");
    EXPECT_TRUE(clear_pin());
    EXPECT_FALSE(fs::exists(file()));
    EXPECT_EQ(read_pin(), std::nullopt);
    EXPECT_TRUE(clear_pin());  // no PIN: nothing to do
    fs::remove_all(dir_ / "programdata");
    EXPECT_TRUE(clear_pin());  // nor without the folder

    auto no_path = clear_pin(std::nullopt);
    ASSERT_FALSE(no_path);
    EXPECT_EQ(no_path.error().message(), kNoFolder);

    fs::create_directories(file() / "x");
    auto r = clear_pin();
    ASSERT_FALSE(r);
    // On Linux, unlink() on a folder gives EISDIR, so the PIN code does not remove a folder in
    // place of its file.
    EXPECT_EQ(r.error().message(), errno_text(EISDIR));
}

TEST(PairingPassword, TheSecretThenThePinDigits) {
    const std::vector<uint8_t> qr(16, 0xA5);
    const std::string code = "048213";
    // A view of the digits as bytes; it copies nothing, so the string has to outlive it.
    const std::span<const uint8_t> code_bytes(reinterpret_cast<const uint8_t*>(code.data()), code.size());

    auto qr_pin = pairing_password(qr, std::string("0071"));
    ASSERT_EQ(qr_pin.size(), 20u);
    EXPECT_TRUE(std::equal(qr.begin(), qr.end(), qr_pin.begin()));
    // The digits are appended as characters, not as a number, so 0071 keeps its zeros and the
    // length is 16 + 4 = 20.
    EXPECT_EQ(std::string(qr_pin.begin() + 16, qr_pin.end()), "0071");
    EXPECT_EQ(pairing_password(qr, std::nullopt), qr);

    auto short_pin = pairing_password(code_bytes, std::string("0071"));
    // Six code digits and four PIN digits follow each other without a separator. Both ends must
    // build the same bytes, so the order matters.
    EXPECT_EQ(std::string(short_pin.begin(), short_pin.end()), "0482130071");
    auto short_only = pairing_password(code_bytes, std::nullopt);
    EXPECT_EQ(std::string(short_only.begin(), short_only.end()), "048213");
}

}  // namespace
}  // namespace vorlana
