// The codec download against a loopback HTTP server that serves Debian's OpenH264 library
// (compressed by the bzip2 tool, its digest taken by sha256sum) under the board's file name.

#include "media/codec.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "media/bzip2.hpp"
#include "media/self_test.hpp"
#include "media_test_util.hpp"
#include "support/http_server.hpp"

namespace vorlana {
namespace {

namespace fs = std::filesystem;
using media_test::kDebianOpenH264;
using media_test::ScratchDir;
using test::HttpReply;
using test::HttpServer;

// Output of a shell command line made of the test's own fixed texts.
std::string sh(const std::string& command) {
    // An ASSERT would not compile here, since it returns from the function without a value. A
    // failing command is therefore recorded as a test failure and the caller still receives
    // whatever it printed.
    auto r = media_test::run({"bash", "-c", command});
    EXPECT_EQ(r.exit_code, 0) << command << ": " << r.err;
    return r.out;
}

// The local static runs bzip2 once, on first use, and hands out the same bytes for the rest of the
// program. Its initialisation is thread-safe, so it does not matter which caller comes first.
const std::string& debian_bz2() {
    static const std::string bytes = sh(std::string("bzip2 -c ") + kDebianOpenH264);
    return bytes;
}

// This is the digest of the unpacked library, not of the bzip2 stream that is served, so it can
// match only after expansion. sha256sum prints 64 hex digits and then the file name; cut keeps the
// digits and tr removes the newline, which would otherwise make every comparison fail.
const std::string& debian_digest() {
    static const std::string digest =
        sh(std::string("sha256sum -b ") + kDebianOpenH264 + " | cut -c1-64 | tr -d '\\n'");
    return digest;
}

std::string file_name() {
    return std::string(kCodecFileName);
}
// The leading slash lets a test put a prefix in front: with a root ending in "hop5/" the request
// becomes "/hop5" followed by this path.
std::string served_path() {
    return "/" + file_name() + ".bz2";
}

// Every folder of the configuration inside one scratch folder; the digest and the list are
// those of Debian's library.
struct Scene {
    ScratchDir dir;
    CodecConfig config;
    PublishedDigest list[1];
    std::string digest = debian_digest();

    // Members are initialised before this body runs, so the digest is already there to be given
    // both to the expected digest and to the one-entry list. A test that wants the two checks to
    // disagree replaces one of them afterwards.
    explicit Scene(const std::string& root) {
        config.server_root = root;
        config.expected_digest = digest;
        list[0] = PublishedDigest{digest, kCodecFileName};
        config.published_digests = list;
        config.executable_dir = dir / "exe";
        config.local_app_data = dir / "data";
        // Only the executable's folder is made. The data folder stays absent, so a test can tell
        // from its mere existence whether something was written.
        fs::create_directories(dir / "exe");
    }
    fs::path target() const { return dir / "data" / "Vorlana" / file_name(); }
    // Everything under the local application-data folder, as relative paths.
    std::vector<std::string> data_entries() const {
        std::vector<std::string> out;
        // The recursive iterator throws on a folder that does not exist. A missing data folder
        // counts as no entries, which is what the failure cases expect.
        if (!fs::exists(dir / "data")) return out;
        for (const auto& e : fs::recursive_directory_iterator(dir / "data"))
            out.push_back(fs::relative(e.path(), dir / "data").string());
        // Directory iteration has no defined order, so the names are sorted before they are
        // compared with a fixed list.
        std::sort(out.begin(), out.end());
        return out;
    }
};

void copy_debian_to(const fs::path& to) {
    fs::create_directories(to.parent_path());
    fs::copy_file(kDebianOpenH264, to, fs::copy_options::overwrite_existing);
}

// Any other path gets a 404, so an address put together wrongly shows up as a server error. The
// installation test uses this on purpose with its "yok/" root.
HttpReply serve_library(const std::string& path) {
    if (path != served_path()) return HttpReply{404, {}, "no such file"};
    return HttpReply{200, {}, debian_bz2()};
}

TEST(CodecDownload, WholePathDownloadsFindsLoadsAndDecodesTheClip) {
    HttpServer server(serve_library);
    Scene s(server.root());

    auto got = ensure_codec_dll(s.config);
    ASSERT_TRUE(got) << got.error().chain();
    EXPECT_EQ(*got, s.target());
    // The whole list is compared, so an extra request fails the test as surely as a wrong path.
    ASSERT_EQ(server.paths(), std::vector<std::string>{served_path()});
    // No header of the program's own: the request is the client's plain GET.
    EXPECT_TRUE(server.requests()[0].starts_with("GET " + served_path() + " HTTP/1.1\r\n")) << server.requests()[0];
    EXPECT_EQ(s.data_entries(), (std::vector<std::string>{"Vorlana", "Vorlana/" + file_name()}));
    EXPECT_EQ(media_test::slurp(s.target()), media_test::slurp(kDebianOpenH264));

    // From here on only the stored file is used: the search must find it, the loader must accept
    // it against the published list, and the library handle is then moved into the decoder.
    EXPECT_EQ(find_codec_dll(s.config), s.target());
    auto lib = load_downloaded_decoder(s.config);
    ASSERT_TRUE(lib) << lib.error().chain();
    auto decoder = wrap_openh264_decoder(std::move(*lib));
    ASSERT_TRUE(decoder) << decoder.error().chain();
    auto pictures = decode_test_clip(**decoder);
    ASSERT_TRUE(pictures) << pictures.error().chain();
    ASSERT_EQ(pictures->size(), 5u);
    // Width and height are packed into one number so that a single comparison covers both: 160 by
    // 120 gives 160120.
    for (const auto& p : *pictures) EXPECT_EQ(p.width * 1000 + p.height, 160u * 1000 + 120u);

    // Once stored, the library is found again without the network.
    auto again = ensure_codec_dll(s.config);
    ASSERT_TRUE(again);
    EXPECT_EQ(server.paths().size(), 1u);
}

// Each case gets its own server and folders, and must end with its exact message and an untouched
// data folder.
TEST(CodecDownload, FailuresWriteNothingAndSayWhatWentWrong) {
    // 67108864 is 64 × 1024 × 1024, the default ceiling for expanded data. Zeros shrink to a tiny
    // stream, so the body cap plays no part. At exactly the ceiling expansion succeeds and the
    // digest check refuses the result; with one byte more, expansion itself fails.
    const std::string zeros_64m = sh("head -c 67108864 /dev/zero | bzip2 -c");
    const std::string zeros_64m_1 = sh("head -c 67108865 /dev/zero | bzip2 -c");
    // A well-formed bzip2 stream with the wrong content, so it gets through expansion and fails
    // only at the digest.
    const std::string other_file = sh("bzip2 -c " VORLANA_SOURCE_DIR "/assets/selftest_clip.bin");
    // The body starts as a real stream and is padded to 40 MiB, past the 32 MiB cap. The client
    // cuts it without reporting an error, so the failure appears one step later, in the expansion.
    std::string over_cap = debian_bz2().substr(0, 100);
    over_cap.resize(size_t{40} << 20, 'x');

    // Both objects live until the end of the test, because the cases hold only their port numbers.
    test::ClosedPort closed;
    test::MuteListener mute;
    struct Case {
        const char* what;
        std::function<HttpReply(const std::string&)> reply;  // none: the root below is used
        std::string root;
        std::string expected;
        // Set where the message ends in a detail this test does not pin down, so only its
        // beginning is compared.
        bool prefix = false;
        bool silent = false;  // ends only with the whole request's time-out, shortened here
    };
    // The reply is captured by value, as the temporary passed in is gone by the time the server
    // calls the lambda.
    auto always = [](HttpReply r) { return [r](const std::string&) { return r; }; };
    const Case cases[] = {
        {"not found", always({404, {}, "nope"}), "", "Cisco sunucusu 404 döndü"},
        {"server error", always({503, {}, ""}), "", "Cisco sunucusu 503 döndü"},
        {"six redirects", nullptr, "hop6/", "internete bağlanılamadı"},
        {"cut short", always({200, {}, debian_bz2().substr(0, 5000), 100000}), "", "indirme yarıda kaldı: ", true},
        {"cut short, nothing of the body", always({200, {}, "", 100000}), "", "indirme yarıda kaldı: ", true},
        {"not bzip2", always({200, {}, "MZ this is no bzip2 stream"}), "", "indirilen dosya açılamadı"},
        {"empty body", always({200, {}, ""}), "", "indirilen dosya açılamadı"},
        {"bzip2 cut short", always({200, {}, debian_bz2().substr(0, debian_bz2().size() / 2)}), "",
         "indirilen dosya açılamadı"},
        {"another file", always({200, {}, other_file}), "", "indirilen dosya doğrulanamadı (özet tutmuyor)"},
        {"expands to exactly 64 MiB", always({200, {}, zeros_64m}), "",
         "indirilen dosya doğrulanamadı (özet tutmuyor)"},
        {"expands past 64 MiB", always({200, {}, zeros_64m_1}), "", "indirilen dosya açılamadı"},
        {"body over 32 MiB, cut at the cap", always({200, {}, over_cap}), "", "indirilen dosya açılamadı"},
        {"closed port", nullptr, "http://127.0.0.1:" + std::to_string(closed.port()) + "/", "internete bağlanılamadı"},
        {"listener that never answers", nullptr, "http://127.0.0.1:" + std::to_string(mute.port()) + "/",
         "internete bağlanılamadı", false, true},
        {"server that reads and never answers", always({200, {}, "", 0, true}), "", "internete bağlanılamadı", false,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The server is made anew for each case, so its list of paths starts empty and the
        // redirect count below is exact.
        HttpServer server([&](const std::string& path) -> HttpReply {
            // /hopN/... redirects to /hop(N-1)/...; /hop0/... is the file.
            if (path.starts_with("/hop")) {
                // The search starts at 1 to skip the leading slash. For "/hop6/x" it finds
                // position 5, the substring from 4 with length 1 is "6", and the rest, "/x", is
                // carried along unchanged.
                const auto slash = path.find('/', 1);
                const int n = std::stoi(path.substr(4, slash - 4));
                if (n > 0) return {302, {{"Location", "/hop" + std::to_string(n - 1) + path.substr(slash)}}, ""};
                return serve_library(path.substr(slash));
            }
            // Cases without a reply fall back to the real library. Those whose root names another
            // port never reach this server.
            return c.reply ? c.reply(path) : serve_library(path);
        });
        std::string root = c.root.empty() ? server.root() : c.root;
        // A "hop" root is relative because the server's address is known only once it is running;
        // a full address is used as it stands.
        if (c.root.starts_with("hop")) root = server.root() + c.root;
        Scene s(root);
        // The default for the whole request is 120 seconds, which these cases would otherwise wait
        // out.
        if (c.silent) s.config.http.total_timeout = std::chrono::milliseconds(1500);

        auto r = ensure_codec_dll(s.config);
        ASSERT_FALSE(r);
        if (c.prefix) {
            EXPECT_TRUE(r.error().chain().starts_with(c.expected)) << r.error().chain();
        } else {
            EXPECT_EQ(r.error().chain(), c.expected);
        }
        // Not even the "Vorlana" folder may appear: the folder is made only after the download has
        // been verified.
        EXPECT_EQ(s.data_entries(), std::vector<std::string>{});
        if (c.root == "hop6/") {
            // The requests are hop6 down to hop1. The reply to hop1 carries the sixth redirect,
            // one more than the limit of five, so hop0 is never asked for.
            EXPECT_EQ(server.paths().size(), 6u);  // the sixth Location is not followed
        }
    }
}

TEST(CodecDownload, FiveRedirectsAreFollowed) {
    HttpServer server([](const std::string& path) -> HttpReply {
        const auto slash = path.find('/', 1);
        const int n = std::stoi(path.substr(4, slash - 4));
        if (n > 0) return {302, {{"Location", "/hop" + std::to_string(n - 1) + path.substr(slash)}}, ""};
        return serve_library(path.substr(slash));
    });
    Scene s(server.root() + "hop5/");
    auto r = ensure_codec_dll(s.config);
    ASSERT_TRUE(r) << r.error().chain();
    // Also six requests, hop5 to hop0, but here the last one is the file itself.
    EXPECT_EQ(server.paths().size(), 6u);
    EXPECT_EQ(server.paths().back(), "/hop0" + served_path());
    EXPECT_TRUE(codec_dll_is_valid(s.target(), s.config));
}

TEST(CodecDownload, WhereTheLibraryIsLookedForAndWhatIsLoaded) {
    // One server is shared by the blocks below. Its list of paths adds up across them, so each
    // check for an empty list also covers the blocks before it.
    HttpServer server(serve_library);
    {
        // A valid library beside the executable: no request, the data folder untouched.
        Scene s(server.root());
        copy_debian_to(s.dir / "exe" / file_name());
        auto r = ensure_codec_dll(s.config);
        ASSERT_TRUE(r) << r.error().chain();
        EXPECT_EQ(*r, s.dir / "exe" / file_name());
        EXPECT_FALSE(fs::exists(s.dir / "data"));
        EXPECT_TRUE(server.paths().empty());
    }
    {
        // A wrong file beside the executable and a valid one in the data folder.
        Scene s(server.root());
        media_test::spit(s.dir / "exe" / file_name(), std::vector<uint8_t>{1, 2, 3});
        copy_debian_to(s.target());
        // The invalid file is passed over and does not end the search.
        EXPECT_EQ(find_codec_dll(s.config), s.target());
        auto lib = load_downloaded_decoder(s.config);
        ASSERT_TRUE(lib) << lib.error().chain();
        EXPECT_EQ(lib->path(), s.target());
        EXPECT_TRUE(server.paths().empty());
    }
    {
        // Nothing found, an unknown data folder, a file the loader's list does not hold.
        Scene s(server.root());
        auto none = load_downloaded_decoder(s.config);
        ASSERT_FALSE(none);
        EXPECT_EQ(none.error().chain(), "görüntü çözücü henüz indirilmedi");

        copy_debian_to(s.target());
        const PublishedDigest other[] = {{std::string_view("00").data(), kCodecFileName}};
        s.config.published_digests = other;
        // The file still matches the expected digest, so it is found. The refusal comes from the
        // loader's separate check against the published list, hence a message different from the
        // one for a missing library.
        auto refused = load_downloaded_decoder(s.config);
        ASSERT_FALSE(refused);
        EXPECT_TRUE(refused.error().chain().starts_with("görüntü çözücü yüklenemedi: ")) << refused.error().chain();

        // Without a data folder there is no target path, and the call must fail before any request
        // is sent.
        s.config.local_app_data.reset();
        EXPECT_EQ(codec_dll_target_path(s.config), std::nullopt);
        auto unknown = ensure_codec_dll(s.config);
        ASSERT_FALSE(unknown);
        EXPECT_EQ(unknown.error().chain(), "kullanıcı klasörü bulunamadı");
        EXPECT_TRUE(server.paths().empty());
    }
}

TEST(CodecDownload, WriteFailuresKeepTheOldLibrary) {
    HttpServer server(serve_library);
    {
        // The data folder cannot be made: a file stands where it should be.
        Scene s(server.root());
        media_test::spit(s.dir / "data", std::vector<uint8_t>{1});
        // The download is called directly, without the search that comes first in
        // ensure_codec_dll.
        auto r = download_codec_dll(s.target(), s.config);
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().chain().starts_with("klasör oluşturulamadı: ")) << r.error().chain();
    }
    {
        // The temporary file cannot be written; the library already there stays as it was.
        Scene s(server.root());
        const fs::path temp = s.dir / "data" / "Vorlana" / "libopenh264-2.4.0-linux64.7.indiriliyor";
        // The temporary name is the library's with ".so" replaced. A folder standing there cannot
        // be opened as a file for writing. Making it also creates "Vorlana", which the old library
        // needs.
        fs::create_directories(temp);
        media_test::spit(s.target(), std::vector<uint8_t>{7, 7, 7});
        auto r = download_codec_dll(s.target(), s.config);
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().chain().starts_with("dosya yazılamadı: ")) << r.error().chain();
        EXPECT_EQ(media_test::slurp(s.target()), "\x07\x07\x07");
    }
    {
        // The final move fails: the temporary file stays for the next attempt to overwrite.
        Scene s(server.root());
        // A file cannot be renamed onto a folder, so everything up to the final move succeeds.
        fs::create_directories(s.target() / "in-the-way");
        auto r = download_codec_dll(s.target(), s.config);
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().chain().starts_with("dosya yazılamadı: ")) << r.error().chain();
        const fs::path temp = s.dir / "data" / "Vorlana" / "libopenh264-2.4.0-linux64.7.indiriliyor";
        EXPECT_EQ(media_test::slurp(temp), media_test::slurp(kDebianOpenH264));

        // With the obstacle gone, the retry has to write over the leftover temporary file and then
        // move it away.
        fs::remove_all(s.target());
        auto retry = download_codec_dll(s.target(), s.config);
        ASSERT_TRUE(retry) << retry.error().chain();
        EXPECT_FALSE(fs::exists(temp));
        EXPECT_TRUE(codec_dll_is_valid(s.target(), s.config));
    }
}

TEST(InstallCodec, PrintsItsProgressAndTheAttribution) {
    HttpServer server(serve_library);
    Scene s(server.root());
    const fs::path folder = s.dir / "kurulum";
    const std::string path = (folder / file_name()).string();

    std::ostringstream fresh;
    auto r = install_codec(folder, fresh, s.config);
    ASSERT_TRUE(r) << r.error().chain();
    EXPECT_EQ(*r, folder / file_name());
    EXPECT_EQ(fresh.str(), "Görüntü çözücü (OpenH264) Cisco'dan indiriliyor…\nKuruldu: " + path +
                               "\nOpenH264 Video Codec provided by Cisco Systems, Inc.\n");
    EXPECT_EQ(server.paths().size(), 1u);
    // The installation goes to the folder given, never to the data folder.
    EXPECT_FALSE(fs::exists(s.dir / "data"));

    // The second run finds the valid file, so it prints one line, sends no request and leaves out
    // the attribution.
    std::ostringstream again;
    ASSERT_TRUE(install_codec(folder, again, s.config));
    EXPECT_EQ(again.str(), "Görüntü çözücü zaten kurulu: " + path + "\n");
    EXPECT_EQ(server.paths().size(), 1u);

    Scene missing(server.root() + "yok/");
    std::ostringstream failed;
    auto f = install_codec(missing.dir / "kurulum", failed, missing.config);
    ASSERT_FALSE(f);
    EXPECT_EQ(f.error().chain(), "Cisco sunucusu 404 döndü");
    // The progress line is printed before the request, so it remains after a failure, without the
    // line that reports success.
    EXPECT_EQ(failed.str(), "Görüntü çözücü (OpenH264) Cisco'dan indiriliyor…\n");
    EXPECT_FALSE(fs::exists(missing.dir / "kurulum"));
}

TEST(CodecConfig, DefaultsAreTheBoardsOwn) {
    media_test::ScratchDir dir;
    ::setenv("XDG_DATA_HOME", dir.path().c_str(), 1);
    // The data folder's default is taken when the object is constructed, so the environment
    // variable has to be set before this line.
    const CodecConfig c;
    EXPECT_EQ(c.server_root, "http://ciscobinary.openh264.org/");
    EXPECT_EQ(c.file_name, "libopenh264-2.4.0-linux64.7.so");
    // The line of that file in the project's copy of the published list.
    EXPECT_EQ(c.expected_digest, "d66b0381e7158c6a61f7ba90e074f25d15ed6516231300e5319c8ad6afbf9f3b");
    EXPECT_EQ(c.http.connect_timeout, std::chrono::seconds(15));
    EXPECT_EQ(c.http.total_timeout, std::chrono::seconds(120));
    // 32 MiB for the compressed body and, below, 64 MiB once expanded: the limits the failure
    // cases are built around.
    EXPECT_EQ(c.http.max_body, 33'554'432u);
    EXPECT_EQ(c.http.max_redirects, 5);
    EXPECT_EQ(c.max_decompressed, 67'108'864u);
    EXPECT_EQ(codec_dll_target_path(c), dir.path() / "Vorlana" / "libopenh264-2.4.0-linux64.7.so");
    // The test program's own folder.
    EXPECT_EQ(c.executable_dir, fs::canonical("/proc/self/exe").parent_path());
    ::unsetenv("XDG_DATA_HOME");
}

TEST(HttpGet, TheBodyIsCutAtTheCapWithoutAnError) {
    const std::string body(1000, 'a');
    HttpServer server([&](const std::string&) { return HttpReply{200, {}, body}; });
    struct Case {
        size_t cap;
        size_t kept;
    };
    // The cap equal to the body, just under it, very small, and well above it. The result is the
    // smaller of cap and body length.
    for (const Case c : {Case{1000, 1000}, Case{999, 999}, Case{1, 1}, Case{5000, 1000}}) {
        HttpLimits limits;
        limits.max_body = c.cap;
        auto r = http_get(server.root() + "x", limits);
        ASSERT_TRUE(r) << c.cap << ": " << r.error().text;
        EXPECT_EQ(r->size(), c.kept) << c.cap;
    }
}

TEST(Bunzip2, OneWholeStreamWithinTheCeiling) {
    const std::string thousand = sh("head -c 1000 /dev/zero | tr '\\0' 'q' | bzip2 -c");
    // Two complete streams joined together. The bzip2 tool would unpack both to "abcdef"; bunzip2
    // here stops after the first.
    const std::string two = sh("printf abc | bzip2 -c; printf def | bzip2 -c");
    // The span only refers to the string's bytes, so the string must outlive the call. The cases
    // own theirs for the whole loop.
    auto bytes = [](const std::string& s) {
        return std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(s.data()), s.size());
    };
    struct Case {
        const char* what;
        std::string data;
        size_t max;
        std::optional<std::string> out;
    };
    const Case cases[] = {
        {"at the ceiling", thousand, 1000, std::string(1000, 'q')},
        {"one byte over", thousand, 999, std::nullopt},
        {"only the first of two streams", two, 100, std::string("abc")},
        {"trailing bytes", thousand + "junk", 1000, std::string(1000, 'q')},
        {"cut short", thousand.substr(0, thousand.size() - 1), 1000, std::nullopt},
        {"header only", "BZh9", 1000, std::nullopt},
        {"empty", "", 1000, std::nullopt},
    };
    for (const auto& c : cases) {
        auto r = bunzip2(bytes(c.data), c.max);
        // An empty optional means that expansion must fail; there is then no output to compare.
        if (!c.out) {
            EXPECT_FALSE(r) << c.what;
            continue;
        }
        ASSERT_TRUE(r) << c.what;
        EXPECT_EQ(std::string(r->begin(), r->end()), *c.out) << c.what;
    }
}

}  // namespace
}  // namespace vorlana
