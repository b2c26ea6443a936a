// The pairing store on real files in a home of its own, and short-code requests.

#include "connection/pairing_store.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <set>

#include "common/log.hpp"
#include "common/log_sink.hpp"
#include "common/text.hpp"
#include "support/process.hpp"

namespace vorlana {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

// The hex of an id whose bytes are all `b` (32 digits) and of a key (64 digits).
std::string id_hex(uint8_t b) {
    // The fill sets all sixteen bytes, so the array needs no initial value.
    std::array<uint8_t, 16> a;
    a.fill(b);
    return to_hex(a);
}
std::string key_hex(uint8_t b) {
    std::array<uint8_t, 32> a;
    a.fill(b);
    return to_hex(a);
}
// Builds one stored device line: keyword, id, key and name, parted by single blanks. The key byte
// is one above the id byte, so phone(1, "a") holds 01 sixteen times, then 02 thirty-two times,
// then a. An empty name still leaves the blank after the key.
std::string phone(uint8_t b, const std::string& name) {
    return "telefon " + id_hex(b) + " " + key_hex(static_cast<uint8_t>(b + 1)) + " " + name;
}

// Kept in lower case because the tests compare it directly with to_hex() of the loaded id;
// upper-case input has to come back in this form.
const std::string kBoardHex = "00112233445566778899aabbccddeeff";

// Gives each test its own temporary home and points the environment there, so that the default
// path resolves inside it and no real store is touched. Log lines go to a memory buffer which
// logged() searches.
class PairingStoreTest : public ::testing::Test {
protected:
    // The variables are set before the test body runs, because pairings_path() and load_pairings()
    // without an argument depend on them. The last argument 1 overwrites values left by an earlier
    // test.
    void SetUp() override {
        setenv("HOME", home_.path().c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home_ / "config").c_str(), 1);
        setenv("ProgramData", (home_ / "programdata").c_str(), 1);
        // The ring holds the last 32 lines; a test that logs more loses the oldest ones.
        log_ = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(32);
        // Level, logger name and text only, without a time, so a test can search for fixed text
        // such as "warning vorlana::pairing".
        log_->set_pattern("%l %n %v");
        log::set_sink(log_);
    }
    // Hands the logger a one-line sink, so that lines written after the test do not go to this
    // fixture's buffer.
    void TearDown() override { log::set_sink(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(1)); }

    fs::path folder() const { return fs::path(home_ / "config") / "Vorlana"; }
    fs::path file() const { return folder() / "eslesmeler.txt"; }
    // The first name an unusable store file is moved to. Further copies take the same name with .1
    // to .9 behind it.
    fs::path aside() const { return folder() / "eslesmeler.bozuk"; }
    // Joins the lines still in the ring into one string, so a test can search for a text without
    // knowing which line carries it.
    std::string logged() const {
        std::string all;
        for (auto& line : log_->last_formatted()) all += line;
        return all;
    }

    test::TempDir home_;
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> log_;
};

// The length check also rejects an empty string, for which find_first_not_of() gives npos just as
// it does for a good one.
bool from_alphabet(const std::string& p) {
    return p.size() == kPassphraseLength && p.find_first_not_of(kPassphraseAlphabet) == std::string::npos;
}

// Masks off the file type and leaves the permission, set-id and sticky bits. stat() follows
// symbolic links, so for a link this is the mode of its target. A failed stat() is recorded but
// does not stop the test.
mode_t mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

TEST_F(PairingStoreTest, FirstRunMakesAPrivateStoreOfTwoLines) {
    ASSERT_EQ(pairings_path(), file());
    // A umask of 0 takes no bits away, so the 0700 and 0600 checked further down can only come
    // from the store code. The umask belongs to the whole process and is therefore put back right
    // after the call.
    const mode_t old_umask = ::umask(0);  // the modes must not depend on the caller's umask
    PairingStore store = load_pairings();
    ::umask(old_umask);

    EXPECT_EQ(store.file, file());
    EXPECT_TRUE(store.devices.empty());
    EXPECT_TRUE(from_alphabet(store.wifi_passphrase)) << store.wifi_passphrase;
    EXPECT_NE(store.board_id, (std::array<uint8_t, 16>{}));
    // The order is fixed: board line, wifi line, then the devices, of which there are none yet.
    // Each line ends in a single LF.
    EXPECT_EQ(read_file(file()), "tahta " + to_hex(store.board_id) + "\nwifi " + store.wifi_passphrase + "\n");
    EXPECT_EQ(mode_of(folder()), 0700u);
    EXPECT_EQ(mode_of(file()), 0600u);
    // The temporary name has to be gone once the store file stands, and a missing file must not be
    // handled like a broken one, which would leave a copy aside.
    EXPECT_FALSE(fs::exists(folder() / "eslesmeler.tmp"));
    EXPECT_FALSE(fs::exists(aside()));

    // The next start reads the same identity back.
    PairingStore again = load_pairings();
    // Both values are random when made, so equality means the second call took them from the file.
    EXPECT_EQ(again.board_id, store.board_id);
    EXPECT_EQ(again.wifi_passphrase, store.wifi_passphrase);
}

// Saves a store made by hand, compares the exact text, then loads it again. The two directions are
// checked apart because they treat names differently: outer blanks are written but trimmed on
// reading.
TEST_F(PairingStoreTest, WritesTheFileByteForByteAndReadsItBack) {
    PairingStore store;
    store.file = file();
    // The same sixteen bytes that kBoardHex spells out.
    store.board_id = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
    store.wifi_passphrase = "abcdefghjkmnpqrs";
    // Mirrors phone(): the id is filled with b and the key with b + 1, so the expected lines can
    // be built from the same byte.
    auto dev = [](uint8_t b, std::string name) {
        PairedDevice d;
        d.name = std::move(name);
        d.device_id.fill(b);
        d.device_key.fill(static_cast<uint8_t>(b + 1));
        return d;
    };
    // Each name covers one edge: non-ASCII letters with a double blank inside, no name at all,
    // blanks at both ends, and control characters including a line break.
    store.devices = {dev(0xA0, "Ayşe  Öğretmen Yılmaz"), dev(0xB0, ""), dev(0xC0, "  kenar  "),
                     dev(0xD0, "satır\nkırık\r\x1b")};
    // Nothing has made the folder in this home yet, so the save has to create it as well.
    ASSERT_TRUE(save_pairings(store));

    // Line break, carriage return and escape are dropped from the last name. A line break that got
    // through would cut the device line in two and the next load would read a damaged store.
    EXPECT_EQ(read_file(file()), "tahta " + kBoardHex + "\nwifi abcdefghjkmnpqrs\n" +  //
                                     phone(0xA0, "Ayşe  Öğretmen Yılmaz") + "\n" +     //
                                     phone(0xB0, "") + "\n" +                          // ends in a blank
                                     phone(0xC0, "  kenar  ") + "\n" +                 //
                                     phone(0xD0, "satırkırık") + "\n");

    PairingStore loaded = load_pairings(file());
    EXPECT_EQ(loaded.board_id, store.board_id);
    EXPECT_EQ(loaded.wifi_passphrase, store.wifi_passphrase);
    ASSERT_EQ(loaded.devices.size(), 4u);
    // What the loader makes of the written names: "  kenar  " loses its outer blanks, while the
    // double blank inside the first name stays.
    const char* names[] = {"Ayşe  Öğretmen Yılmaz", "", "kenar", "satırkırık"};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(loaded.devices[i].name, names[i]);
        EXPECT_EQ(loaded.devices[i].device_id, store.devices[i].device_id);
        EXPECT_EQ(loaded.devices[i].device_key, store.devices[i].device_key);
    }
}

TEST_F(PairingStoreTest, ParsesLineByLine) {
    const std::string upper = "00112233445566778899AABBCCDDEEFF";
    const std::string good = "tahta " + kBoardHex + "\n";
    struct Case {
        const char* what;
        std::string text;
        bool keeps_board_id;                    // else a fresh id and no devices
        std::optional<std::string> passphrase;  // none: a new one is made
        std::vector<std::string> names;         // the devices read, in order
    } cases[] = {
        {"CR LF line ends",
         "tahta " + kBoardHex + "\r\nwifi abc\r\n" + phone(1, "Ad Soyad") + "\r\n",
         true,
         "abc",
         {"Ad Soyad"}},
        {"upper-case hex",
         "tahta " + upper + "\nwifi p\ntelefon " + id_hex(0xAB) + " " + key_hex(0xCD) + " X\n",
         true,
         "p",
         {"X"}},
        {"no line break at the end", good + "wifi abc", true, "abc", {}},
        {"bad lines skipped",
         good + "wifi w\n" + phone(1, "bir") + "\n" + "telefon " + id_hex(2).substr(1) + " " + key_hex(2) +
             " kısa kimlik\n" + "telefon " + id_hex(3) + " " + key_hex(3).substr(1) + " kısa anahtar\n" + "telefon " +
             id_hex(4) + " " + key_hex(4).replace(5, 1, "g") + " harf\n" + "telefon " + id_hex(5) + "\n" + "telefon  " +
             id_hex(6) + " " + key_hex(6) + " iki boşluk\n" + "Telefon " + id_hex(7) + " " + key_hex(7) +
             " büyük harf\n" + " " + phone(8, "başta boşluk") + "\n" + "\n" + "bilinmeyen satır\n" + phone(9, "iki") +
             "\n" + phone(10, "") + "\n",
         true,
         "w",
         {"bir", "iki", ""}},
        {"extra fields after the board id", "tahta " + kBoardHex + " fazla alan\nwifi p q\n", true, "p", {}},
        {"the last wifi line wins", good + "wifi ilk\nwifi son\n", true, "son", {}},
        {"an empty last wifi line", good + "wifi ilk\nwifi\n" + phone(1, "a") + "\n", true, std::nullopt, {"a"}},
        {"no wifi line keeps the devices",
         good + phone(1, "a") + "\n" + phone(2, "b") + "\n",
         true,
         std::nullopt,
         {"a", "b"}},
        {"a bad last board id cancels a good one",
         good + "wifi p\n" + phone(1, "a") + "\ntahta " + kBoardHex.substr(1) + "\n",
         false,
         std::nullopt,
         {}},
        {"a good last board id", "tahta xyz\n" + good + "wifi p\n", true, "p", {}},
        {"31 hex digits",
         "tahta " + kBoardHex.substr(1) + "\nwifi p\n" + phone(1, "a") + "\n",
         false,
         std::nullopt,
         {}},
        {"no board id", "wifi p\n" + phone(1, "a") + "\n", false, std::nullopt, {}},
        {"names keep inner blanks", good + "wifi p\n" + phone(1, " a  b   c ") + "\n", true, "p", {"a  b   c"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(folder());
        write_file(file(), c.text);

        PairingStore store = load_pairings(file());
        const std::string after = read_file(file());
        if (c.keeps_board_id) {
            EXPECT_EQ(to_hex(store.board_id), kBoardHex);
            EXPECT_FALSE(fs::exists(aside()));
        } else {
            EXPECT_NE(to_hex(store.board_id), kBoardHex);
            EXPECT_EQ(read_file(aside()), c.text);  // kept, not wiped
        }
        std::vector<std::string> names;
        for (auto& d : store.devices) names.push_back(d.name);
        EXPECT_EQ(names, c.names);
        if (c.passphrase) {
            EXPECT_EQ(store.wifi_passphrase, *c.passphrase);
            EXPECT_EQ(after, c.text);  // nothing was made, so nothing was written
        } else {
            EXPECT_TRUE(from_alphabet(store.wifi_passphrase)) << store.wifi_passphrase;
            PairingStore reread = load_pairings(file());
            EXPECT_EQ(reread.board_id, store.board_id);
            EXPECT_EQ(reread.wifi_passphrase, store.wifi_passphrase);
            EXPECT_EQ(reread.devices.size(), store.devices.size());
        }
    }
}

// The order of the lines is the age of the devices: loading keeps it, an addition goes to the back
// and the front one makes room.
TEST_F(PairingStoreTest, TheOldestDeviceGoesAtTheLimit) {
    // With 200 stored devices an addition already pushes one out; 201 shows that a longer list is
    // neither cut on loading nor shortened to 200 by the addition.
    for (size_t stored : {size_t{200}, size_t{201}}) {
        SCOPED_TRACE(stored);
        std::string text = "tahta " + kBoardHex + "\nwifi p\n";
        // The index runs to 200 at most and fits a byte, so all ids differ. The names t0, t1 and
        // so on tell the position in the file.
        for (size_t i = 0; i < stored; ++i) text += phone(static_cast<uint8_t>(i), "t" + std::to_string(i)) + "\n";
        write_file(file(), text);

        PairingStore store = load_pairings(file());
        ASSERT_EQ(store.devices.size(), stored);  // loading keeps every stored device
        PairedDevice added = add_paired_device(store, "yeni öğretmen");
        // One in and one out: 200 + 1 - 1 = 200, and 201 + 1 - 1 = 201.
        ASSERT_EQ(store.devices.size(), stored);  // one only is dropped, however many there are
        // t0 stood on the first device line and is the one dropped.
        EXPECT_EQ(store.devices.front().name, "t1");
        EXPECT_EQ(store.devices.back().name, "yeni öğretmen");
        EXPECT_EQ(store.devices.back().device_id, added.device_id);
        EXPECT_EQ(store.devices.back().device_key, added.device_key);

        PairingStore reread = load_pairings(file());  // the addition was saved
        ASSERT_EQ(reread.devices.size(), stored);
        EXPECT_EQ(reread.devices.back().device_key, added.device_key);
        EXPECT_EQ(find_device_key(reread, added.device_id), added.device_key);
    }
}

TEST_F(PairingStoreTest, NewDevicesGetTheirOwnRandomIdAndKey) {
    PairingStore store = load_pairings(file());
    // Held by value, so the first device stays readable after the second addition has changed the
    // list in the store.
    PairedDevice a = add_paired_device(store, "a");
    PairedDevice b = add_paired_device(store, "b");
    EXPECT_NE(a.device_id, b.device_id);
    EXPECT_NE(a.device_key, b.device_key);
    EXPECT_NE(a.device_key, (std::array<uint8_t, 32>{}));
}

TEST_F(PairingStoreTest, LookupFindsTheOlderOfTwoEqualIds) {
    write_file(file(), "tahta " + kBoardHex + "\nwifi p\n" + "telefon " + id_hex(7) + " " + key_hex(0x11) + " eski\n" +
                           "telefon " + id_hex(7) + " " + key_hex(0x22) + " yeni\n");
    PairingStore store = load_pairings(file());
    ASSERT_EQ(store.devices.size(), 2u);  // duplicates are kept
    std::array<uint8_t, 16> id;
    id.fill(7);
    std::array<uint8_t, 32> older;
    older.fill(0x11);
    EXPECT_EQ(find_device_key(store, id), older);
    id[15] = 8;
    EXPECT_EQ(find_device_key(store, id), std::nullopt);
}

// Forgetting empties the list and draws a new passphrase, so a phone that was paired before does
// not know the current one. The board id stays, since it is the identity of the board and not of a
// pairing.
TEST_F(PairingStoreTest, ForgettingKeepsTheBoardIdAndRenewsThePassphrase) {
    PairingStore store = load_pairings(file());
    add_paired_device(store, "a");
    add_paired_device(store, "b");
    // Copies, because forget_all_devices() changes the store it is given.
    const auto id = store.board_id;
    const auto old_pass = store.wifi_passphrase;

    ASSERT_TRUE(forget_all_devices(store));
    EXPECT_TRUE(store.devices.empty());
    EXPECT_EQ(store.board_id, id);
    EXPECT_NE(store.wifi_passphrase, old_pass);
    EXPECT_TRUE(from_alphabet(store.wifi_passphrase));
    // The file is back to its two lines, so the device keys are gone from disk as well as from
    // memory.
    EXPECT_EQ(read_file(file()), "tahta " + to_hex(id) + "\nwifi " + store.wifi_passphrase + "\n");
}

TEST_F(PairingStoreTest, AnExistingFileThatCannotBeUsedIsMovedAside) {
    // Not UTF-8: the whole file is unusable, but its bytes are kept.
    const std::string broken = "tahta " + kBoardHex + "\nwifi p\n" + phone(1, "bozuk \xff\xfe ad") + "\n";
    write_file(file(), broken);
    PairingStore store = load_pairings(file());
    // The board line in this file is well formed, yet its id is not used: one invalid byte in a
    // device name makes the whole text unusable, unlike a merely malformed line, which is skipped.
    EXPECT_NE(to_hex(store.board_id), kBoardHex);
    EXPECT_TRUE(store.devices.empty());
    EXPECT_EQ(read_file(aside()), broken);
    EXPECT_EQ(read_file(file()), "tahta " + to_hex(store.board_id) + "\nwifi " + store.wifi_passphrase + "\n");
    // The warning has to name the new file and the cause, so that someone can find the old
    // pairings again.
    EXPECT_NE(logged().find("warning vorlana::pairing"), std::string::npos) << logged();
    EXPECT_NE(logged().find("eslesmeler.bozuk"), std::string::npos) << logged();
    EXPECT_NE(logged().find("geçerli UTF-8 değil"), std::string::npos) << logged();

    // A read error (here the name is a folder) is no missing file either.
    fs::remove_all(folder());
    // Creates a folder under the store file's own name, so that reading fails with an error other
    // than "not found". Taking that for a first run would leave the board unable to put its file
    // there.
    fs::create_directories(file() / "icerik");
    store = load_pairings(file());
    // The folder was moved as a whole with its content, and a regular file now stands in its
    // place.
    EXPECT_TRUE(fs::is_directory(aside() / "icerik"));
    EXPECT_TRUE(fs::is_regular_file(file()));
    EXPECT_EQ(load_pairings(file()).board_id, store.board_id);
}

TEST_F(PairingStoreTest, EveryUnusableFileIsKeptUpToTenTheOldestGoingFirst) {
    // Twelve starts in a row, each with an unusable file of its own content.
    for (int i = 1; i <= 12; ++i) {
        // The number makes each content unique, so the copies can be told apart later; the byte
        // 0xff is not valid in UTF-8 and makes the file unusable.
        write_file(file(), "bozuk " + std::to_string(i) + "\xff");
        (void)load_pairings(file());
        // Start 1 takes the plain name, start 2 takes .1 and start 10 takes .9. From start 11 on
        // all ten names are in use, so the older copies move up by one and the new one again
        // becomes .9.
        const std::string kept = i == 1    ? "eslesmeler.bozuk"
                                 : i <= 10 ? "eslesmeler.bozuk." + std::to_string(i - 1)
                                           : "eslesmeler.bozuk.9";
        EXPECT_NE(logged().find("geçerli UTF-8 değil); " + kept + " adıyla saklandı, yeni bir kayıt başlatılıyor"),
                  std::string::npos)
            << i << ": " << logged();
        // A fresh buffer for each start. Starts 10, 11 and 12 all report the same name, so a line
        // left from an earlier one could satisfy the search.
        log_ = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(32);
        log_->set_pattern("%l %n %v");
        log::set_sink(log_);
    }
    // The first two went; the others are in order, the newest last.
    EXPECT_EQ(read_file(aside()), "bozuk 3\xff");
    // Number i holds start i + 3, because the plain name holds start 3: .1 has the content of
    // start 4 and .9 that of start 12.
    for (int i = 1; i < 10; ++i) {
        EXPECT_EQ(read_file(folder() / ("eslesmeler.bozuk." + std::to_string(i))),
                  "bozuk " + std::to_string(i + 3) + "\xff");
    }
    EXPECT_FALSE(fs::exists(folder() / "eslesmeler.bozuk.10"));
}

TEST_F(PairingStoreTest, AFileThatCannotBeMovedAsideIsNeverOverwritten) {
    const std::string broken = "tahta " + kBoardHex + "\nwifi p\n\xff\n";
    write_file(file(), broken);
    // Every name a copy may be kept under is a folder that cannot be removed or replaced.
    fs::create_directories(aside() / "dolu");
    // The inner folder keeps each of them non-empty. A non-empty folder can be neither removed by
    // a plain remove nor replaced by a rename.
    for (int i = 1; i < 10; ++i) fs::create_directories(folder() / ("eslesmeler.bozuk." + std::to_string(i)) / "dolu");

    PairingStore store = load_pairings(file());
    EXPECT_TRUE(from_alphabet(store.wifi_passphrase));  // the board works on from memory
    EXPECT_EQ(read_file(file()), broken);
    // The addition tries to save too. The ban on writing therefore has to last beyond the load, or
    // the first pairing would wipe the file that could not be kept.
    add_paired_device(store, "a");
    EXPECT_EQ(read_file(file()), broken);
    auto forgot = forget_all_devices(store);
    ASSERT_FALSE(forgot);
    // rfind() with position 0 tests for a prefix; the cause that follows it is left open here.
    EXPECT_EQ(forgot.error().message().rfind("Eşleşmeler kaydedilemedi: ", 0), 0u) << forgot.error().message();
    EXPECT_EQ(read_file(file()), broken);
}

TEST_F(PairingStoreTest, AFailedSaveIsLoggedAndReturned) {
    // Makes only the parent, so that the folder's own name is still free for the plain file
    // written next.
    fs::create_directories(folder().parent_path());
    write_file(folder(), "a file where the folder should be");
    PairingStore store = load_pairings(file());
    const auto before = store.devices.size();
    auto saved = save_pairings(store);
    ASSERT_FALSE(saved);
    // A plain file stands where a path component should be a folder, for which the system reports
    // ENOTDIR.
    EXPECT_EQ(saved.error().message(), "Eşleşmeler kaydedilemedi: " + errno_text(ENOTDIR));
    EXPECT_NE(logged().find("warning vorlana::pairing Eşleşmeler kaydedilemedi: " + errno_text(ENOTDIR)),
              std::string::npos)
        << logged();
    add_paired_device(store, "a");  // the pairing itself still succeeds
    EXPECT_EQ(store.devices.size(), before + 1);
}

TEST_F(PairingStoreTest, AStaleTemporaryFileIsReplacedNotWrittenThrough) {
    const fs::path victim = home_ / "victim";
    write_file(victim, "untouched");
    fs::create_directories(folder());
    // Opening this name for writing without clearing it first would follow the link and overwrite
    // the victim.
    fs::create_symlink(victim, folder() / "eslesmeler.tmp");

    PairingStore store = load_pairings(file());
    EXPECT_EQ(read_file(victim), "untouched");
    // symlink_status() looks at the name itself. A link renamed onto the store's name would pass a
    // check that follows links.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file())));
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder() / "eslesmeler.tmp")));
    EXPECT_EQ(load_pairings(file()).board_id, store.board_id);

    // A temporary name that cannot be cleared fails the save and leaves the store file alone.
    const std::string before = read_file(file());
    // Not empty, so it cannot be cleared with a plain remove.
    fs::create_directories(folder() / "eslesmeler.tmp" / "dolu");
    EXPECT_FALSE(forget_all_devices(store));
    EXPECT_EQ(read_file(file()), before);
}

// With no folder to be found the store lives in memory only: loading, adding and forgetting all
// work, and none of them makes a file.
TEST_F(PairingStoreTest, WithoutARoamingFolderNothingIsReadOrWritten) {
    // Both have to go, since either can lead to a config folder. ProgramData is still set by the
    // fixture, which shows that it is no fallback for the pairings.
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("HOME");
    EXPECT_EQ(pairings_path(), std::nullopt);
    PairingStore store = load_pairings();
    EXPECT_EQ(store.file, std::nullopt);
    EXPECT_TRUE(from_alphabet(store.wifi_passphrase));
    add_paired_device(store, "a");
    // Having no file is not a failed save; compare the store whose file exists but may not be
    // written, where the same call returns an error.
    EXPECT_TRUE(forget_all_devices(store));
    EXPECT_FALSE(fs::exists(home_ / "config"));
}

TEST(ShortCode, SixDigitsWithLeadingZeros) {
    struct Case {
        uint32_t drawn;
        std::string code;
    } cases[] = {{0, "000000"},       {7, "000007"},       {42, "000042"},        {99'999, "099999"},
                 {100'000, "100000"}, {999'999, "999999"}, {1'000'042, "000042"}, {0xFFFFFFFF, "967295"}};
    for (const auto& c : cases) {
        auto code = short_code_from(c.drawn);
        EXPECT_EQ(std::string(code.begin(), code.end()), c.code) << c.drawn;
    }
}

TEST(ShortCode, ARequestExpires120SecondsAfterItWasMade) {
    // The time is handed in rather than read from the clock, so the expiry can be compared
    // exactly.
    const auto now = std::chrono::steady_clock::time_point(std::chrono::hours(5));
    std::set<std::string> codes;
    for (int i = 0; i < 20; ++i) {
        ShortCodeRequest r = new_short_code_request(9, "  Öğretmen PC  ", now);
        EXPECT_EQ(r.expires_at, now + std::chrono::seconds(120));
        EXPECT_EQ(r.connection_number, 9u);
        EXPECT_EQ(r.socket, nullptr);
        // The name is cleaned when the request is made, so later users of the request get the
        // trimmed form.
        EXPECT_EQ(r.device_name, "Öğretmen PC");
        ASSERT_EQ(r.code_text().find_first_not_of("0123456789"), std::string::npos) << r.code_text();
        codes.insert(std::string(r.code_text()));
    }
    // Asks for two different codes, not twenty: among a million codes, twenty draws contain a
    // repeat about once in five thousand runs.
    EXPECT_GT(codes.size(), 1u);  // drawn afresh each time
}

TEST(ShortCode, ComputerNameCleaning) {
    const std::string fifty_g = [] {
        std::string s;
        for (int i = 0; i < 50; ++i) s += "ğ";
        return s;
    }();
    struct Case {
        std::string in;
        std::string want;
    } cases[] = {
        {"  Sınıf Bilgisayarı  ", "Sınıf Bilgisayarı"},
        {"", "Bilgisayar"},
        {" \t \u3000 ", "Bilgisayar"},
        {"\x01\x02\x7f", "Bilgisayar"},
        {"PC\t1\x1b[2J", "PC1[2J"},
        {fifty_g, fifty_g.substr(0, 80)},                                  // 40 characters of two bytes each
        {std::string(39, 'a') + "\n" + "bc", std::string(39, 'a') + "b"},  // the control character does not count
    };
    for (const auto& c : cases) EXPECT_EQ(clean_computer_name(c.in), c.want) << c.in;
}

TEST(Passphrase, EachByteModulo31PicksASymbol) {
    std::array<uint8_t, 16> drawn{};
    for (size_t i = 0; i < drawn.size(); ++i) drawn[i] = static_cast<uint8_t>(i);
    // Bytes 0 to 15 pick the first sixteen symbols in order; the letters i, l and o are absent
    // from the sequence.
    EXPECT_EQ(passphrase_from(drawn), "abcdefghjkmnpqrs");
    // Covers the wrap-around: 30, 61 and 247 all leave 30 and give 9, while 31, 62 and 248 leave 0
    // and give a. 255 is 8 * 31 + 7 and gives h; the highest bytes are used like the others, not
    // drawn again.
    drawn = {30, 31, 61, 62, 255, 248, 247, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(passphrase_from(drawn), "9a9aha9aaaaaaaaa");
}

}  // namespace
}  // namespace vorlana
