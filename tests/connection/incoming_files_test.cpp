// Received files on a real file system: the names the board stores, the kinds and size texts,
// every refusal, the ".part" files, clean-up that never follows a link, and whole transfers from
// the simulated device across a dropped link and a resumption.

#include "connection/incoming_files.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include "connection/incoming_cleanup.hpp"
#include "platform/content_type.hpp"
#include "support/env.hpp"
#include "support/sample_files.hpp"
#include "support/test_board.hpp"

namespace vorlana::test {
namespace {

namespace fs = std::filesystem;

// Feeds offers, data and ends to the incoming-file functions and compares the rows and errors they
// give with what lies on disk. The name tests need no folder. The fixture tests point
// XDG_CACHE_HOME at a temporary folder, begin a session folder in one IncomingFiles record, then
// drive it in the order offer, append, finish or cancel. The board and transfer tests reach such a
// record through the lock in the board's state; the transfer tests fill it by messages from the
// device, so they wait for a reply or poll before they look at the disk.
TEST(IncomingFileNames, TheStoredNameIsCleanedAndCut) {
    const std::string long_docx = std::string(126, 'x') + ".docx";  // 131 characters
    // Path parts go first, so "a/b/" has nothing after its last separator and gets the bare
    // "dosya_", as do ".." and the empty name. Device names are reserved only with one digit:
    // "COM1" gets the prefix, "COM10" and "com" do not. U+0085 is two bytes in UTF-8 but one
    // character, hence one underscore. The long name loses characters from its stem only: 110 of
    // the 126 stay, and ".docx" comes on top of them.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"..\\..\\evil.txt", "evil.txt"},
        {"../../etc/passwd", "passwd"},
        {"a/b/", "dosya_"},
        {"rapor.pdf. . .", "rapor.pdf"},
        {"  not.txt \u3000", "not.txt"},
        {"\tsekme.txt", "_sekme.txt"},  // control characters go before white space is trimmed
        {"a<b>c:d\"e|f?g*h.txt", "a_b_c_d_e_f_g_h.txt"},
        {"sekme\there\x7f\u0085.txt", "sekme_here__.txt"},
        {"yarım\xC3.txt", "yarım\uFFFD.txt"},
        {"con.txt", "dosya_con.txt"},
        {"COM1", "dosya_COM1"},
        {"lpt9.log", "dosya_lpt9.log"},
        {"COM10.txt", "COM10.txt"},
        {"com.txt", "com.txt"},
        {"..", "dosya_"},
        {"", "dosya_"},
        {long_docx, std::string(110, 'x') + ".docx"},
    };
    for (const auto& [offered, stored] : cases) EXPECT_EQ(clean_file_name(offered), stored) << offered;

    // 119 two-byte letters: first cut to 110 characters (224 bytes), then to 200 bytes on a
    // character boundary, the extension kept.
    std::string turkish;
    for (int i = 0; i < 119; ++i) turkish += "ş";
    const std::string cut = clean_file_name(turkish + ".txt");
    EXPECT_LE(cut.size(), 200u);
    EXPECT_TRUE(cut.ends_with("ş.txt")) << cut;
    // The extension takes 4 of the 200 bytes, and the other 196 hold 98 letters of two bytes each,
    // so the result fills the limit exactly.
    EXPECT_EQ(cut.size(), 98 * 2 + 4);
}

TEST(IncomingFileNames, KindsAndBlockedTypesGoByTheLowerCasedExtension) {
    // Only the part after the last dot counts, so "a.tar.gz" goes by "gz". A leading dot starts no
    // extension (".bashrc"), and a final dot leaves an empty one ("son."); both end up as Other,
    // like a name without a dot.
    const std::vector<std::pair<std::string, FileKind>> kinds = {
        {"Resim.JPG", FileKind::Image},       {"ders.pptx", FileKind::Presentation},
        {"a.tar.gz", FileKind::Archive},      {".bashrc", FileKind::Other},
        {"noktasız", FileKind::Other},        {"son.", FileKind::Other},
        {"tablo.CSV", FileKind::Spreadsheet}, {"not.md", FileKind::Text},
        {"ses.opus", FileKind::Audio},        {"film.webm", FileKind::Video},
        {"kitap.pdf", FileKind::Pdf},         {"yazı.docm", FileKind::Word},
    };
    for (const auto& [name, kind] : kinds) EXPECT_EQ(file_kind(name), kind) << name;
    for (const char* blocked :
         {"setup.EXE", "a.ps1", "x.AppImage", "kisayol.desktop", "paket.deb", "p.rpm", "kur.run", "u.flatpakref",
          "j.jar", "betik.sh", "m.msixbundle", "kur.flatpak", "depo.flatpakrepo", "uygulama.Snap"})
        EXPECT_TRUE(is_blocked_file_name(blocked)) << blocked;
    // A blocked word counts only as an extension: "sh" and "run" have no dot, ".sh" is a name that
    // begins with one, and "deb.txt" goes by "txt".
    for (const char* allowed : {"sh", ".sh", "deb.txt", "run"}) EXPECT_FALSE(is_blocked_file_name(allowed)) << allowed;
}

TEST(IncomingFileNames, SizeTexts) {
    // Halves round to the even number: 1536 bytes are 1.5 KB and give 2, and 2560 are 2.5 KB and
    // give 2 as well. The unit is chosen by the byte count before rounding, so 1,048,575 reads
    // "1024 KB" and not "1,0 MB". Megabytes carry one decimal after a comma.
    const std::vector<std::pair<uint64_t, std::string>> cases = {
        {0, "0 B"},     {1023, "1023 B"},       {1024, "1 KB"},        {1536, "2 KB"},
        {2560, "2 KB"}, {1'048'575, "1024 KB"}, {1'048'576, "1,0 MB"}, {1'572'864, "1,5 MB"},
    };
    for (const auto& [n, text] : cases) EXPECT_EQ(format_size(n), text) << n;
}

// An IncomingFiles record whose temporary folder is a fresh one.
class IncomingFilesTest : public ::testing::Test {
protected:
    // The order of these members matters: env reads cache.path() when it is constructed, and the
    // record is destroyed before the folder it points into.
    TempDir cache;
    ScopedEnv env{"XDG_CACHE_HOME", cache.path().c_str()};
    IncomingFiles files;

    void SetUp() override { begin_incoming_folder(files); }
    // Valid only between begin_incoming_folder and reset_incoming_files, since it dereferences the
    // optional without a check.
    fs::path folder() const { return *files.folder; }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& r : files.rows) out.push_back(r.name);
        return out;
    }
    // Offers, fills and finishes a file in one go. A failed ASSERT here returns from this helper
    // only; the calling test carries on, so it must check the result on disk or in the rows
    // itself.
    void receive(uint32_t id, const std::string& name, const std::string& content) {
        ASSERT_TRUE(offer_incoming_file(files, id, content.size(), name));
        ASSERT_TRUE(append_incoming_data(files, id,
                                         std::span(reinterpret_cast<const uint8_t*>(content.data()), content.size())));
        ASSERT_TRUE(finish_incoming_file(files, id));
    }
    // A view without a copy. A temporary string passed in lives until the end of the full
    // expression, which covers the append call around it, but the span must not be kept in a
    // variable.
    static std::span<const uint8_t> bytes(const std::string& s) {
        return std::span(reinterpret_cast<const uint8_t*>(s.data()), s.size());
    }
};

TEST_F(IncomingFilesTest, AFileArrivesThroughItsPartFileIntoAPrivateFolder) {
    ASSERT_TRUE(files.folder);
    EXPECT_EQ(folder().parent_path(), fs::path(cache.path()) / "Vorlana" / "Gelen");
    // The declared size counts bytes, not letters: "merhaba " is 8 and "hoş" is 4, because ş takes
    // two bytes, which makes 12.
    ASSERT_TRUE(offer_incoming_file(files, 7, 12, "ödev.txt"));
    EXPECT_TRUE(fs::exists(folder() / "ödev.txt.part"));
    ASSERT_TRUE(append_incoming_data(files, 7, bytes("merhaba ")));
    ASSERT_TRUE(append_incoming_data(files, 7, bytes("hoş")));
    EXPECT_EQ(files.rows.at(0).received, 12u);
    auto name = finish_incoming_file(files, 7);
    ASSERT_TRUE(name);
    EXPECT_EQ(*name, "ödev.txt");
    EXPECT_TRUE(files.rows.at(0).complete);
    EXPECT_EQ(read_file((folder() / "ödev.txt").string()), "merhaba hoş");
    EXPECT_FALSE(fs::exists(folder() / "ödev.txt.part"));

    struct stat st {};
    ASSERT_EQ(::stat((folder() / "ödev.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0111, 0u);  // never executable
    // The session folder, "Gelen" and "Vorlana" in turn: each level the program creates is closed
    // to other users, not just the innermost one.
    for (const fs::path& p : {folder(), folder().parent_path(), folder().parent_path().parent_path()}) {
        ASSERT_EQ(::stat(p.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u) << p;
    }
}

// Pieces of every size the session hands over (small ones gathered, large ones written through)
// across several writeback windows: the file holds exactly the bytes in their order.
TEST_F(IncomingFilesTest, ALargeFileInPiecesOfEverySizeKeepsEveryByteInOrder) {
    // The odd 17 bytes keep the length off a multiple of the write buffer, so finishing has to
    // write out a remainder.
    std::string content(2 * kIncomingWriteback + 3 * kIncomingWriteBuffer + 17, '\0');
    // Each byte is worked out from its index, so a piece that is lost, repeated or out of place
    // shows up in the comparison, which a constant fill would hide.
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>((i * 2654435761u) >> 13);
    ASSERT_TRUE(offer_incoming_file(files, 3, content.size(), "ders.mp4"));
    // The sizes lie on both sides of the buffer's edge: one byte less than the buffer, exactly the
    // buffer, then 5 bytes right after it, with pieces of 1 MiB and 3 MiB between the small ones.
    const size_t pieces[] = {1, 1 << 20, 1000, kIncomingWriteBuffer - 1, kIncomingWriteBuffer, 5, 3 << 20};
    size_t at = 0;
    for (size_t i = 0; at < content.size(); ++i) {
        // The last piece is cut to what remains, because a single byte beyond the declared size
        // would cancel the file.
        const size_t n = std::min(pieces[i % std::size(pieces)], content.size() - at);
        ASSERT_TRUE(append_incoming_data(files, 3, bytes(content).subspan(at, n)));
        at += n;
    }
    ASSERT_TRUE(finish_incoming_file(files, 3));
    // A plain truth check, as EXPECT_EQ would print both whole strings on a mismatch.
    EXPECT_TRUE(read_file((folder() / "ders.mp4").string()) == content);
}

TEST_F(IncomingFilesTest, TakenNamesGetANumberAndNothingOnDiskIsEverTruncated) {
    receive(1, "a.txt", "bir");
    receive(2, "a.txt", "iki");
    ASSERT_TRUE(offer_incoming_file(files, 3, 3, "a.txt"));  // still arriving
    receive(4, "README", "x");
    receive(5, "README", "y");
    // The number goes before the extension, or at the end when there is none. The third "a.txt" is
    // still arriving and already holds "a (3).txt".
    EXPECT_EQ(names(), (std::vector<std::string>{"a.txt", "a (2).txt", "a (3).txt", "README", "README (2)"}));

    // Files that were there before the offer, or only their ".part", keep their name.
    write_file((folder() / "b.txt").string(), "eski");
    // A foreign ".part" file blocks the name as well: taking "c.txt" would mean writing into
    // "c.txt.part", so the offer moves on to "c (2).txt".
    write_file((folder() / "c.txt.part").string(), "başkası");
    receive(6, "b.txt", "yeni");
    receive(7, "c.txt", "yeni");
    EXPECT_EQ(read_file((folder() / "b.txt").string()), "eski");
    EXPECT_EQ(read_file((folder() / "b (2).txt").string()), "yeni");
    EXPECT_EQ(read_file((folder() / "c.txt.part").string()), "başkası");
    EXPECT_EQ(read_file((folder() / "c (2).txt").string()), "yeni");
}

TEST_F(IncomingFilesTest, RefusalsAndWhatTheyLeaveBehind) {
    // The limit itself is allowed; one byte more is not. This file is left arriving, so the offer
    // with id 1 below fails for its repeated id, although its name and size are fine.
    EXPECT_TRUE(offer_incoming_file(files, 1, kMaxIncomingFileSize, "büyük.zip"));
    EXPECT_EQ(offer_incoming_file(files, 2, kMaxIncomingFileSize + 1, "daha.zip").error(), FileRefusalReason::TooLarge);
    EXPECT_EQ(offer_incoming_file(files, 3, 10, "setup.EXE").error(), FileRefusalReason::BlockedType);
    EXPECT_EQ(offer_incoming_file(files, 1, 10, "tekrar.txt").error(), FileRefusalReason::BadRequest);

    // More than declared: cancelled.
    ASSERT_TRUE(offer_incoming_file(files, 4, 3, "kısa.txt"));
    // "dört" is 5 bytes because ö takes two, against the 3 declared.
    EXPECT_EQ(append_incoming_data(files, 4, bytes("dört")).error(), FileRefusalReason::BadRequest);
    EXPECT_FALSE(fs::exists(folder() / "kısa.txt.part"));
    // An end before all declared bytes came: deleted.
    ASSERT_TRUE(offer_incoming_file(files, 5, 10, "eksik.txt"));
    ASSERT_TRUE(append_incoming_data(files, 5, bytes("az")));
    EXPECT_EQ(finish_incoming_file(files, 5).error(), FileRefusalReason::BadRequest);
    EXPECT_FALSE(fs::exists(folder() / "eksik.txt.part"));
    // Data for an id that is not arriving are ignored; its end is a bad request.
    EXPECT_TRUE(append_incoming_data(files, 99, bytes("boş")));
    EXPECT_EQ(finish_incoming_file(files, 99).error(), FileRefusalReason::BadRequest);
    EXPECT_EQ(names(), (std::vector<std::string>{"büyük.zip"}));

    // Without a session folder nothing is accepted.
    reset_incoming_files(files);
    // Read the error only: the record has no folder any more, so calling folder() here would
    // dereference an empty optional.
    EXPECT_EQ(offer_incoming_file(files, 6, 1, "a.txt").error(), FileRefusalReason::BadRequest);
}

TEST_F(IncomingFilesTest, ProgramsAreRefusedAtTheirEndWhateverTheirNameAndLeaveNothing) {
    // The honest name, names of documents, no extension, and an extension hidden behind an
    // invisible character (which the desktop ignores and goes by the content).
    const std::vector<std::string> disguises = {"rapor.pdf", "rapor", "resim.png", "rapor.exe\u200b", "ders notu.docx"};
    uint32_t id = 100;
    for (const SampleFile& program : SampleFiles::get().programs()) {
        ASSERT_FALSE(program.content.empty()) << program.kind;
        std::vector<std::string> names = disguises;
        // The program's own name is tried first, then the disguises with the same content.
        names.insert(names.begin(), program.name);
        for (const std::string& name : names) {
            SCOPED_TRACE(program.kind + " as " + name);
            ++id;
            auto offered = offer_incoming_file(files, id, program.content.size(), name);
            // Either moment of refusal is accepted. A blocked extension fails at the offer, before
            // a byte is sent; any other name gets through to the end, where the content decides.
            // Both must give BlockedType.
            if (offered) {
                ASSERT_TRUE(append_incoming_data(files, id, bytes(program.content)));
                auto finished = finish_incoming_file(files, id);
                ASSERT_FALSE(finished);
                EXPECT_EQ(finished.error(), FileRefusalReason::BlockedType);
            } else {
                EXPECT_EQ(offered.error(), FileRefusalReason::BlockedType);
            }
            // Holds only while nothing else has been received, so this loop has to run before the
            // documents below are stored.
            EXPECT_TRUE(files.rows.empty());
            EXPECT_TRUE(files.in_progress.empty());
            // The folder may be missing or empty; is_empty throws on a missing path, so existence
            // is asked first.
            EXPECT_TRUE(!fs::exists(folder()) || fs::is_empty(folder()));
        }
    }

    // Documents stay, also under a name that says nothing about them.
    for (const SampleFile& doc : SampleFiles::get().documents()) {
        SCOPED_TRACE(doc.kind);
        ASSERT_FALSE(doc.content.empty());
        receive(++id, doc.name, doc.content);
        // The same name for each document, so the second and later ones get numbers; each document
        // therefore adds two rows, which the count below relies on.
        receive(++id, "adsız", doc.content);
        EXPECT_EQ(read_file(folder() / doc.name), doc.content);
        EXPECT_TRUE(may_open_incoming_file(folder() / doc.name));
    }
    EXPECT_EQ(files.rows.size(), 2 * SampleFiles::get().documents().size());

    // Checked again before opening: a listed file is judged by what is on disk now.
    const fs::path listed = files.rows.front().path;
    // Overwrites the first document in place. Its row and name stay as they were, so a verdict
    // remembered from its arrival would wrongly let it open.
    write_file(listed, SampleFiles::get().programs().front().content);
    EXPECT_FALSE(may_open_incoming_file(listed));
    EXPECT_FALSE(may_open_incoming_file(folder() / "yok.pdf"));
    // A folder with a document's name must not pass either: the check needs a file with content to
    // read.
    fs::create_directory(folder() / "klasör.pdf");
    EXPECT_FALSE(may_open_incoming_file(folder() / "klasör.pdf"));
}

TEST_F(IncomingFilesTest, AtMost32FilesArriveAtOnceAndCompleteOnesDoNotCount) {
    receive(1, "bitti.txt", "tamam");
    // These ids run from 10 upwards and must stay below 99 and 100, which are used for the extra
    // offers; a repeated id would give the same BadRequest and hide what is tested.
    for (uint32_t id = 10; id < 10 + kMaxFilesInProgress; ++id)
        ASSERT_TRUE(offer_incoming_file(files, id, 4, "parça.txt")) << id;
    const size_t listed = files.rows.size();
    EXPECT_EQ(offer_incoming_file(files, 99, 4, "fazla.txt").error(), FileRefusalReason::BadRequest);
    EXPECT_EQ(files.rows.size(), listed);
    EXPECT_FALSE(fs::exists(folder() / "fazla.txt.part"));

    // The files arriving go on; once one ends, cancelled or complete, a new offer is taken.
    ASSERT_TRUE(append_incoming_data(files, 10, bytes("veri")));
    ASSERT_TRUE(finish_incoming_file(files, 10));
    ASSERT_TRUE(offer_incoming_file(files, 99, 4, "fazla.txt"));
    EXPECT_EQ(offer_incoming_file(files, 100, 4, "daha.txt").error(), FileRefusalReason::BadRequest);
    cancel_incoming_file(files, 11);
    ASSERT_TRUE(offer_incoming_file(files, 100, 4, "daha.txt"));
    EXPECT_EQ(read_file(folder() / "bitti.txt"), "tamam");
    // One finished, one cancelled and two taken in their place: the record is back at the limit,
    // and the complete files are not part of the number.
    EXPECT_EQ(files.in_progress.size(), kMaxFilesInProgress);
}

// A session folder in memory (tmpfs when the machine has one): what the offers cost, without the
// waits of a disk that other programs keep busy.
class IncomingFilesInMemory : public IncomingFilesTest {
protected:
    // mkdtemp replaces the six X's in the string's own buffer, so the string returned holds the
    // real path. Static, because it runs as a member initialiser.
    static std::string memory_folder() {
        std::string tmpl = fs::is_directory("/dev/shm") ? "/dev/shm/vorlana-test-XXXXXX" : "/tmp/vorlana-test-XXXXXX";
        if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
        return tmpl;
    }
    // Replaces the base SetUp instead of calling it: the variable must name the memory folder
    // before the session folder is begun, or the folder would land under cache on the disk.
    void SetUp() override {
        memory_env.emplace("XDG_CACHE_HOME", memory.c_str());
        begin_incoming_folder(files);
    }
    // The record is reset before the folder is removed, so it never refers to a folder that is
    // gone.
    void TearDown() override {
        reset_incoming_files(files);
        fs::remove_all(memory);
    }
    std::string memory = memory_folder();
    // Empty until SetUp. It overrides the base class's env, and as a member of the derived class
    // it is destroyed before that one, so the two settings are undone in reverse order.
    std::optional<ScopedEnv> memory_env;
};

TEST_F(IncomingFilesInMemory, NumbersOfOneNameGoOnWithoutRetryingTakenOnesAndFreedOnesComeBack) {
    // Thousands of offers of one name: each finds its number at once. The bound is a generous
    // liveness bound (trying every earlier number takes far longer); bench/incoming_files_bench.cpp
    // measures the real cost.
    constexpr uint32_t kOffers = 3000;
    std::chrono::steady_clock::duration offering{};
    for (uint32_t id = 1; id <= kOffers; ++id) {
        const auto start = std::chrono::steady_clock::now();
        // A declared size of 0 lets the file be finished at once without any data.
        ASSERT_TRUE(offer_incoming_file(files, id, 0, "ödev.pdf")) << id;
        offering += std::chrono::steady_clock::now() - start;
        // Complete, so that the name stays taken (the time of its flush to disk is not counted).
        ASSERT_TRUE(finish_incoming_file(files, id)) << id;
    }
    EXPECT_LT(offering, std::chrono::seconds(10));
    EXPECT_EQ(files.rows.front().name, "ödev.pdf");
    // The first file has no number and the second gets (2), so the 3000th offer ends at (3000)
    // with no gaps.
    EXPECT_EQ(files.rows.back().name, "ödev (3000).pdf");

    // A number freed by a removed row is the next one given; a name taken on disk meanwhile is
    // still skipped, and a name taken by another offered name too.
    ASSERT_TRUE(offer_incoming_file(files, 5000, 10, "ödev.pdf"));
    EXPECT_EQ(files.rows.back().name, "ödev (3001).pdf");
    cancel_incoming_file(files, 5000);
    // Number 3001 was just freed by the cancel, but now a file made outside the record holds it.
    // 3002 goes to a file offered under that very name, so the next plain "ödev.pdf" has to become
    // 3003.
    write_file(folder() / "ödev (3001).pdf", "başkası");
    ASSERT_TRUE(offer_incoming_file(files, 5001, 0, "ödev (3002).pdf"));
    ASSERT_TRUE(offer_incoming_file(files, 5002, 0, "ödev.pdf"));
    EXPECT_EQ(files.rows.back().name, "ödev (3003).pdf");
    cancel_incoming_file(files, 5002);
    // Cancelling gave 3003 back, so it comes again; a counter that only went up would say 3004.
    ASSERT_TRUE(offer_incoming_file(files, 5003, 0, "ödev.pdf"));
    EXPECT_EQ(files.rows.back().name, "ödev (3003).pdf");
}

TEST_F(IncomingFilesTest, CancellingHidesACompleteFileAndDeletesAPartialOne) {
    receive(1, "tamam.txt", "tamam");
    ASSERT_TRUE(offer_incoming_file(files, 2, 100, "yarım.txt"));
    ASSERT_TRUE(append_incoming_data(files, 2, bytes("yarı")));
    cancel_all_incoming(files);
    EXPECT_EQ(names(), (std::vector<std::string>{"tamam.txt"}));
    EXPECT_FALSE(fs::exists(folder() / "yarım.txt.part"));

    // For a complete file the cancel takes away just the row; the content stays on disk until the
    // folder is cleaned up.
    cancel_incoming_file(files, 1);
    EXPECT_TRUE(files.rows.empty());
    EXPECT_EQ(read_file((folder() / "tamam.txt").string()), "tamam");
}

TEST_F(IncomingFilesTest, CleanUpKeepsTheCurrentFolderAndNeverFollowsALink) {
    receive(1, "bugün.txt", "x");
    const fs::path base = folder().parent_path();
    fs::create_directories(base / "20250101-080000-1" / "alt");
    write_file((base / "20250101-080000-1" / "alt" / "eski.txt").string(), "eski");
    TempDir outside;
    write_file(outside / "değerli.txt", "dokunma");
    // One link lies inside an old folder and one directly beside it, since the two are met at
    // different depths of the clean-up. Following either would delete "değerli.txt".
    fs::create_directory_symlink(outside.path(), base / "20250101-080000-1" / "bağ");
    fs::create_directory_symlink(outside.path(), base / "bağ");

    EXPECT_TRUE(cleanup_incoming_folders(files.folder));
    EXPECT_TRUE(fs::exists(folder() / "bugün.txt"));
    EXPECT_FALSE(fs::exists(base / "20250101-080000-1"));
    // Asks about the link itself. A plain exists() would follow it and look at the target instead.
    EXPECT_FALSE(fs::exists(fs::symlink_status(base / "bağ")));
    EXPECT_EQ(read_file(outside / "değerli.txt"), "dokunma");

    // Without a folder to keep, even the session's own goes. The base folder remains, as is_empty
    // would throw if it were missing.
    EXPECT_TRUE(cleanup_incoming_folders(std::nullopt));
    EXPECT_TRUE(fs::is_empty(base));
}

TEST(IncomingFilesBoard, ExitDeletesEverythingAndTheCleanUpThreadKeepsTheCurrentSession) {
    TempDir cache;
    ScopedEnv env("XDG_CACHE_HOME", cache.path().c_str());
    auto state = std::make_shared<BoardState>();
    const fs::path base = fs::path(cache.path()) / "Vorlana" / "Gelen";
    fs::create_directories(base / "eski-oturum");
    {
        // The lock ends with this block, so the clean-up thread and clear_incoming_files, which
        // work on the same state, find it free.
        auto files = state->incoming_files.lock();
        begin_incoming_folder(*files);
        ASSERT_TRUE(offer_incoming_file(*files, 1, 5, "açık.txt"));
    }
    std::jthread cleanup = start_incoming_cleanup(state);
    // The old folder's removal shows that the thread has done its work; only then does it mean
    // something that the current folder is still there.
    ASSERT_TRUE(eventually([&] { return !fs::exists(base / "eski-oturum"); }));
    const fs::path current = *state->incoming_files.lock()->folder;
    EXPECT_TRUE(fs::exists(current / "açık.txt.part"));

    clear_incoming_files(*state);
    EXPECT_TRUE(fs::is_empty(base));
    // Declared after the thread, so the lock is released before the jthread joins at the end of
    // the test.
    auto files = state->incoming_files.lock();
    EXPECT_TRUE(files->rows.empty() && files->in_progress.empty() && !files->folder);
}

// ---- Whole transfers from the simulated device ------------------------------------------

class Transfers : public ::testing::Test {
protected:
    TempDir cache;
    // Set before the board is constructed and kept until after it is destroyed, so its whole life
    // uses the temporary cache.
    ScopedEnv env{"XDG_CACHE_HOME", cache.path().c_str()};
    TestBoard board;

    fs::path folder() { return *board.state->incoming_files.lock()->folder; }
    // Returns a copy, so the lock is held for this one expression and the board's threads can go
    // on while a test looks at the rows.
    std::vector<FileRow> rows() { return board.state->incoming_files.lock()->rows; }
};

TEST_F(Transfers, AFileSentInPiecesIsStoredAndAcknowledged) {
    auto [device, info] = board.paired_device("Ayşe");
    const std::string content(600'000, 'k');  // larger than the write buffer
    // Four different bytes in the id make its order visible: 0x0A0B0C0D comes back as 0D 0C 0B 0A,
    // lowest byte first. The "../" in the name must not survive storing.
    ASSERT_TRUE(device.send(MessageKind::FileOffer, encode_file_offer(0x0A0B0C0D, content.size(), "../ders notu.pdf")));
    auto accepted = device.receive_kind(MessageKind::FileAccepted);
    ASSERT_TRUE(accepted);
    EXPECT_EQ(accepted->payload, (Bytes{0x0D, 0x0C, 0x0B, 0x0A}));
    // 600,000 bytes make nine pieces of 65,536 and a last one of 10,176.
    for (size_t at = 0; at < content.size(); at += 65'536) {
        const size_t n = std::min<size_t>(65'536, content.size() - at);
        ASSERT_TRUE(device.send(
            MessageKind::FileData,
            encode_file_data(0x0A0B0C0D, std::span(reinterpret_cast<const uint8_t*>(content.data()) + at, n))));
    }
    ASSERT_TRUE(device.send(MessageKind::FileEnd, encode_file_id(0x0A0B0C0D)));
    ASSERT_TRUE(device.receive_kind(MessageKind::FileReceived));
    EXPECT_EQ(read_file((folder() / "ders notu.pdf").string()), content);
    EXPECT_TRUE(board.events.wait_for(UserEventKind::FileIncoming));
    ASSERT_EQ(rows().size(), 1u);
    EXPECT_TRUE(rows()[0].complete);

    ASSERT_TRUE(device.send(MessageKind::FileOffer, encode_file_offer(2, 10, "kur.sh")));
    auto refused = device.receive_kind(MessageKind::FileRefused);
    ASSERT_TRUE(refused);
    // The id 2 in four bytes, lowest first, then one byte for the reason, here a blocked type.
    EXPECT_EQ(refused->payload, (Bytes{2, 0, 0, 0, 2}));
}

size_t open_descriptors() {
    size_t n = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++n;
    return n - 1;  // the listing's own
}

// A lower limit on open descriptors for the scope, as a board PC's usual 1,024 would be for a
// board that let files take all of them.
class DescriptorLimit {
public:
    // The soft limit may not exceed the hard one, hence the minimum. The hard limit is left alone,
    // so the destructor can raise the soft one again without privileges. It applies to the whole
    // process, board and simulated device alike.
    explicit DescriptorLimit(rlim_t soft) {
        ::getrlimit(RLIMIT_NOFILE, &saved_);
        rlimit lower = saved_;
        lower.rlim_cur = std::min(soft, saved_.rlim_max);
        ::setrlimit(RLIMIT_NOFILE, &lower);
    }
    ~DescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }

private:
    rlimit saved_{};
};

TEST_F(Transfers, AFloodOfOffersLeavesTheBoardItsDescriptorsAndALaterOfferSucceeds) {
    TempDir home;
    ScopedEnv config_home("XDG_CONFIG_HOME", (home / "config").c_str());
    (void)platform::is_program_content("a.txt", {});  // the MIME database is loaded once, before counting
    const size_t idle = open_descriptors();
    {
        auto [device, info] = board.paired_device("Ayşe");
        // Measured after pairing, so the 64 spare descriptors are for what follows: enough for the
        // files allowed at once, far too few for 1,100. Declared after the device, so the old
        // limit is back before the device is destroyed.
        DescriptorLimit limit(open_descriptors() + 64);
        constexpr uint32_t kOffers = 1100;
        for (uint32_t id = 1; id <= kOffers; ++id)
            ASSERT_TRUE(device.send(MessageKind::FileOffer, encode_file_offer(id, 4, "ödev.pdf"))) << id;
        // The replies are read only after all offers are sent, and must come in the order of the
        // offers: the first ones accepted up to the limit, and a refusal for each one after that.
        for (uint32_t id = 1; id <= kOffers; ++id) {
            auto reply = device.receive();
            ASSERT_TRUE(reply) << id;
            if (id <= kMaxFilesInProgress) {
                EXPECT_EQ(reply->kind, kind_byte(MessageKind::FileAccepted)) << id;
                EXPECT_EQ(reply->payload, encode_file_id(id));
            } else {
                EXPECT_EQ(reply->kind, kind_byte(MessageKind::FileRefused)) << id;
                EXPECT_EQ(reply->payload, encode_file_refused(id, 4)) << id;
            }
        }
        EXPECT_TRUE(board.logs.contains("info vorlana::net Dosya reddedildi: ödev.pdf (neden 4)"));
        EXPECT_EQ(rows().size(), kMaxFilesInProgress);

        // The board still takes connections (and answers them) and saves its name.
        TeacherDevice::Options quick;
        quick.read_timeout = 2000ms;
        auto other = board.connect(quick);
        // Even a refusal proves the point: the board needed a free descriptor to accept this
        // connection and answer it.
        EXPECT_TRUE(other.send_hello(DeviceHello::qr(board.qr_code())).refused(RefusalCode::Busy));
        ASSERT_TRUE(device.send(MessageKind::RenameBoard, text_bytes("Fen Lab")));
        auto name = device.receive_kind(MessageKind::BoardName);
        ASSERT_TRUE(name);
        EXPECT_EQ(read_file(home / "config/Vorlana/tahta-adi.txt"), "Fen Lab");

        // Once a file ends, the next offer is taken; the files arriving are untouched.
        ASSERT_TRUE(device.send(MessageKind::FileData, encode_file_data(1, Bytes{'a', 'b', 'c', 'd'})));
        ASSERT_TRUE(device.send(MessageKind::FileEnd, encode_file_id(1)));
        ASSERT_TRUE(device.receive_kind(MessageKind::FileReceived));
        ASSERT_TRUE(device.send(MessageKind::FileOffer, encode_file_offer(2000, 4, "ödev.pdf")));
        auto accepted = device.receive_kind(MessageKind::FileAccepted);
        ASSERT_TRUE(accepted);
        EXPECT_EQ(accepted->payload, encode_file_id(2000));
        // The first offer got the plain name; the later ones have numbers.
        EXPECT_EQ(read_file(folder() / "ödev.pdf"), "abcd");
        EXPECT_EQ(board.state->incoming_files.lock()->in_progress.size(), kMaxFilesInProgress);

        ASSERT_TRUE(device.send(MessageKind::Bye));
        ASSERT_TRUE(eventually([&] { return !board.session(); }));
    }
    // Polled, because the board may close its last descriptors shortly after the session is gone.
    // A count that stays higher means a leaked file or socket.
    EXPECT_TRUE(eventually([&] { return open_descriptors() == idle; }))
        << open_descriptors() << " open, " << idle << " before the session";
}

TEST_F(Transfers, ADroppedLinkDeletesThePartialFileAndAResumptionKeepsTheCompleteOne) {
    auto [device, info] = board.paired_device("Ayşe");
    ASSERT_TRUE(device.send(MessageKind::FileOffer, encode_file_offer(1, 3, "tamam.txt")));
    ASSERT_TRUE(device.send(MessageKind::FileData, encode_file_data(1, Bytes{'a', 'b', 'c'})));
    ASSERT_TRUE(device.send(MessageKind::FileEnd, encode_file_id(1)));
    ASSERT_TRUE(device.receive_kind(MessageKind::FileReceived));
    ASSERT_TRUE(device.send(MessageKind::FileOffer, encode_file_offer(2, 100, "yarım.txt")));
    ASSERT_TRUE(device.send(MessageKind::FileData, encode_file_data(2, Bytes(10, 'x'))));
    ASSERT_TRUE(device.receive_kind(MessageKind::FileAccepted));
    // Waits until the 10 bytes have been counted; if the link dropped earlier, there might be no
    // partial file to delete and the test would prove nothing.
    ASSERT_TRUE(eventually([&] { return rows().size() == 2 && rows()[1].received == 10; }));
    // Kept as a copy, because the path is needed after the session has ended, when folder() has
    // nothing to dereference.
    const fs::path session_folder = folder();
    // Closes without a Bye, which the board takes as a dropped link: the session and its folder
    // wait for a resumption. The Bye further down ends both.
    device.reset();

    ASSERT_TRUE(eventually([&] { return !board.link_present() && rows().size() == 1; }));
    EXPECT_FALSE(fs::exists(session_folder / "yarım.txt.part"));
    EXPECT_TRUE(fs::exists(session_folder / "tamam.txt"));

    auto back = board.connect();
    auto resumed = back.pair(DeviceHello::resume(info.session_id, info.reconnection_secret));
    ASSERT_TRUE(resumed.ok()) << resumed.outcome;
    ASSERT_TRUE(board.wait_live(info.session_id));
    EXPECT_EQ(folder(), session_folder);
    ASSERT_EQ(rows().size(), 1u);
    EXPECT_EQ(rows()[0].name, "tamam.txt");

    // The end of the session deletes the folder.
    ASSERT_TRUE(back.send(MessageKind::Bye));
    ASSERT_TRUE(eventually([&] { return !fs::exists(session_folder); }));
}

}  // namespace
}  // namespace vorlana::test
