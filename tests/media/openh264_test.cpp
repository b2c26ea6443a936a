/*
 * Tests the OpenH264 path from the bottom up: cutting Annex B chunks into units, loading the
 * shared library with and without a digest check, opening the decoder and feeding it. Loading and
 * feeding run against a small C library compiled during the test, which records calls and answers
 * by the byte after the start code, so failures and call order can be provoked at will.
 * FakeLibrary builds it and reads the record back, units_of writes the commands, and FakeDecoding
 * joins both to an open decoder. The closing test uses Debian's real library, so that and a C
 * compiler have to be installed.
 */
#include "media/openh264.hpp"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <sstream>

#include "media/self_test.hpp"
#include "media/sha256.hpp"
#include "media_test_util.hpp"

namespace vorlana {
namespace {

using media_test::kDebianOpenH264;
using media_test::ScratchDir;
using Bytes = std::vector<uint8_t>;

Bytes bytes(std::initializer_list<int> v) {
    Bytes out;
    for (int b : v) out.push_back(static_cast<uint8_t>(b));
    return out;
}

TEST(SplitAnnexBUnits, UnitsBeginAtZeroZeroOneAndRunToTheNextOne) {
    struct Case {
        const char* what;
        Bytes chunk;
        std::vector<Bytes> units;
    };
    // A unit ends where the next 00 00 01 begins, so zeros before that code fall to the unit in
    // front. In 00 00 01 09 00 00 00 00 01 08 the first two of the four zeros close the first unit
    // and the last two open the second. A chunk without a start code gives no unit at all.
    const Case cases[] = {
        {"four-byte start codes: the first 0 of the next code ends the unit",
         bytes({0, 0, 0, 1, 0x67, 0xAA, 0, 0, 0, 1, 0x68, 0xBB, 0, 0, 0, 1, 0x65, 0xCC}),
         {bytes({0, 0, 1, 0x67, 0xAA, 0}), bytes({0, 0, 1, 0x68, 0xBB, 0}), bytes({0, 0, 1, 0x65, 0xCC})}},
        {"three-byte start codes",
         bytes({0, 0, 1, 0x41, 0, 0, 1, 0x41, 7}),
         {bytes({0, 0, 1, 0x41}), bytes({0, 0, 1, 0x41, 7})}},
        {"leading bytes are skipped", bytes({0xFF, 0xEE, 0, 1, 0, 0, 1, 0x65, 1}), {bytes({0, 0, 1, 0x65, 1})}},
        {"a longer run of zeros keeps its extra zeros in front",
         bytes({0, 0, 0, 0, 0, 1, 9, 0, 0, 0, 0, 1, 8}),
         {bytes({0, 0, 1, 9, 0, 0}), bytes({0, 0, 1, 8})}},
        {"a start code alone", bytes({0, 0, 1}), {bytes({0, 0, 1})}},
        {"one zero is no start code", bytes({0, 1, 0x65, 0, 2}), {}},
        {"only zeros", bytes({0, 0, 0, 0, 0}), {}},
        {"empty", {}, {}},
    };
    for (const auto& c : cases) {
        std::vector<Bytes> got;
        for (auto u : split_annex_b_units(c.chunk)) got.emplace_back(u.begin(), u.end());
        EXPECT_EQ(got, c.units) << c.what;
    }
}

TEST(OpenH264Digests, CompiledListMatchesThePublishedFile) {
    std::istringstream in(media_test::slurp(std::string(VORLANA_TEST_DATA_DIR) + "/openh264-2.4.0.sha256"));
    std::vector<std::pair<std::string, std::string>> published;
    // A line of the file is a digest, then a name with a star in front. The first character of the
    // name is cut off unseen, so the file has to keep that mark.
    std::string digest, name;
    while (in >> digest >> name) published.emplace_back(digest, name.substr(1));  // "*file"
    std::vector<std::pair<std::string, std::string>> compiled;
    for (const auto& d : openh264_published_digests()) compiled.emplace_back(d.digest, d.file_name);
    // An unreadable data file gives an empty list; the fixed count keeps two empty lists from
    // passing as equal.
    EXPECT_EQ(compiled.size(), 13u);
    // The lists are compared entry by entry, so the compiled one has to keep the file's order too.
    EXPECT_EQ(compiled, published);
}

TEST(OpenH264ErrorText, CarriesTheNativeValueOrTheProgramsOwnMessage) {
    EXPECT_EQ(openh264_error_text(16), "OpenH264 encountered an error. Native:16. Decoding State:0. User Message:None");
    // A message of the program's own goes with the native value 0 and is quoted inside Some(...);
    // without one the text ends in None.
    EXPECT_EQ(
        openh264_error_text(0, "VTable missing function."),
        "OpenH264 encountered an error. Native:0. Decoding State:0. User Message:Some(\"VTable missing function.\")");
}

// The stand-in library, built with the C compiler in variants, and a handle of the test's own
// on it so that its recorded calls can be read back (and outlive the decoder's handle).
class FakeLibrary {
public:
    FakeLibrary(const ScratchDir& dir, const std::string& name, const std::vector<std::string>& defines = {}) {
        path_ = dir / (name + ".so");
        // An empty CC counts as unset, since an empty program name could not be started.
        const char* cc = std::getenv("CC");
        std::vector<std::string> argv = {cc && *cc ? cc : "cc",
                                         "-shared",
                                         "-fPIC",
                                         "-O1",
                                         "-o",
                                         path_.string(),
                                         std::string(VORLANA_SOURCE_DIR) + "/tests/media/fake_openh264.c"};
        for (const auto& d : defines) argv.push_back("-D" + d);
        auto r = media_test::run(argv);
        // A constructor cannot use ASSERT_, so a failed build is only recorded here and the
        // opening of the library then fails as well.
        EXPECT_EQ(r.exit_code, 0) << r.err;
    }
    ~FakeLibrary() {
        if (handle_) ::dlclose(handle_);
    }
    const std::filesystem::path& path() const { return path_; }

    // Opens the test's handle (after the program's loader has had its turn, when it matters).
    void attach() {
        // dlopen on a library that is already loaded returns the same instance with its count
        // raised, so this handle sees the very records the decoder's calls leave. The reset below
        // wipes earlier ones, so a test attaches just before the calls it wants to see.
        if (!handle_) handle_ = ::dlopen(path_.c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle_, nullptr) << ::dlerror();
        call<void>("fake_reset");
    }
    template <class R, class... A>
    R call(const char* name, A... args) {
        // The function type comes from the template arguments alone and nothing compares it with
        // the C side, so R and the argument types have to match exactly. The name has to exist and
        // attach has to come first.
        auto fn = reinterpret_cast<R (*)(A...)>(::dlsym(handle_, name));
        return fn(args...);
    }
    std::string events() { return call<const char*>("fake_events"); }
    std::vector<std::pair<int, int>> options() {
        std::vector<std::pair<int, int>> out;
        for (int i = 0; i < call<int>("fake_option_count"); ++i) {
            out.emplace_back(call<int>("fake_option_id", i), call<int>("fake_option_value", i));
        }
        return out;
    }
    std::vector<std::pair<int, int>> units() {  // (length, byte after the start code)
        std::vector<std::pair<int, int>> out;
        for (int i = 0; i < call<int>("fake_unit_count"); ++i) {
            out.emplace_back(call<int>("fake_unit_len", i), call<int>("fake_unit_head", i));
        }
        return out;
    }

private:
    std::filesystem::path path_;
    // Null until attach; a test that only loads the library never opens a handle here.
    void* handle_ = nullptr;
};

std::string chain_of(const Error& e) {
    return e.chain();
}

TEST(LoadOpenH264, RefusesEmptyMissingAndIncompleteLibraries) {
    ScratchDir dir;
    FakeLibrary incomplete(dir, "incomplete", {"MISSING_EXPORT"});

    auto empty = load_openh264("");
    ASSERT_FALSE(empty);
    EXPECT_EQ(chain_of(empty.error()), "dosya yolu boş");

    auto missing = load_openh264(dir / "absent.so");
    ASSERT_FALSE(missing);
    // Only the file name is looked for, because the rest of the text is the system loader's and
    // varies.
    EXPECT_NE(chain_of(missing.error()).find("absent.so"), std::string::npos) << chain_of(missing.error());

    // This library opens but lacks a needed function. It has to fail at loading, with the symbol
    // named, and not at the first call.
    auto lacking = load_openh264(incomplete.path());
    ASSERT_FALSE(lacking);
    EXPECT_NE(chain_of(lacking.error()).find("WelsGetCodecVersionEx"), std::string::npos) << chain_of(lacking.error());

    // Through the factory the loader's text is wrapped with the path.
    auto made = create_decoder(DecoderKind::system_openh264(incomplete.path().string()), false);
    ASSERT_FALSE(made);
    EXPECT_TRUE(chain_of(made.error()).starts_with(incomplete.path().string() + " yüklenemedi: "));
}

TEST(LoadOpenH264Verified, LoadsOnlyFilesWhoseDigestIsListed) {
    ScratchDir dir;
    FakeLibrary fake(dir, "fake");
    const std::string digest = sha256_hex(media_test::slurp_bytes(fake.path()));

    auto refused = load_openh264_verified(fake.path());
    ASSERT_FALSE(refused);
    EXPECT_EQ(chain_of(refused.error()), "Invalid hash: " + digest);
    // RTLD_NOLOAD returns a handle only for a library already in the process. Null therefore shows
    // that the digest was checked before any code of the file could run.
    EXPECT_EQ(::dlopen(fake.path().c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr) << "refused before it was loaded";

    auto debian = load_openh264_verified(kDebianOpenH264);
    ASSERT_FALSE(debian);
    EXPECT_TRUE(chain_of(debian.error()).starts_with("Invalid hash: ")) << "Debian's 2.3.1 is not a 2.4.0 build";

    auto unreadable = load_openh264_verified(dir / "absent.so");
    ASSERT_FALSE(unreadable);
    // The file is read for its digest first, so the text is the system's for a missing file and
    // not the loader's.
    EXPECT_EQ(chain_of(unreadable.error()), errno_text(ENOENT));

    // The entry that does not match comes first, to show that the search goes on past it.
    const PublishedDigest listed[] = {{"00", "other"}, {digest, "fake.so"}};
    auto accepted = load_openh264_verified(fake.path(), listed);
    ASSERT_TRUE(accepted) << chain_of(accepted.error());
    EXPECT_EQ(accepted->path(), fake.path());
}

TEST(WrapOpenH264Decoder, ConfiguresTheDecoderAndClosesItBeforeTheLibrary) {
    ScratchDir dir;
    FakeLibrary fake(dir, "fake");
    auto lib = load_openh264(fake.path());
    ASSERT_TRUE(lib) << chain_of(lib.error());
    fake.attach();
    {
        // The library is handed over to the decoder, so leaving this block closes both.
        auto d = wrap_openh264_decoder(std::move(*lib));
        ASSERT_TRUE(d) << chain_of(d.error());
        EXPECT_EQ(fake.events(), "CI");  // created, initialised with an all-zero SDecodingParam
        const std::vector<std::pair<int, int>> options = {
            {9, 0}, {19, 0}, {8, 0}};  // trace level quiet, no threads, no error concealment
        EXPECT_EQ(fake.options(), options);
    }
    // The test's own handle keeps the library loaded after the decoder has let go, so the record
    // can still be read. U and D have to be there already, because they are calls into the library
    // and must come before it is closed.
    EXPECT_EQ(fake.events(), "CIUD");
}

TEST(WrapOpenH264Decoder, FailuresToOpenAreReportedAndTheObjectDestroyed) {
    struct Case {
        std::vector<std::string> defines;
        std::string error;
        std::string events;
    };
    const std::string none = ". Decoding State:0. User Message:None";
    // The events show how far the clean-up goes. A failed creation leaves nothing to destroy (C);
    // after that the object is destroyed in each case (CD, CID), but U is absent because the
    // set-up was never completed. Option 19 is the second of the three set, so that case fails
    // midway.
    const Case cases[] = {
        {{"CREATE_RESULT=3"}, "çözücü açılamadı: OpenH264 encountered an error. Native:3" + none, "C"},
        {{"NULL_METHOD"},
         "çözücü açılamadı: OpenH264 encountered an error. Native:0. Decoding State:0. User "
         "Message:Some(\"VTable missing function.\")",
         "CD"},
        {{"INIT_RESULT=5"}, "çözücü açılamadı: OpenH264 encountered an error. Native:5" + none, "CID"},
        {{"FAILING_OPTION=19"}, "çözücü açılamadı: OpenH264 encountered an error. Native:7" + none, "CID"},
    };
    ScratchDir dir;
    int n = 0;
    for (const auto& c : cases) {
        // Each variant gets a file name of its own, so that the loader cannot mistake it for one
        // opened before.
        FakeLibrary fake(dir, "variant" + std::to_string(n++), c.defines);
        auto lib = load_openh264(fake.path());
        ASSERT_TRUE(lib) << chain_of(lib.error());
        fake.attach();
        auto d = wrap_openh264_decoder(std::move(*lib));
        ASSERT_FALSE(d) << c.error;
        EXPECT_EQ(chain_of(d.error()), c.error);
        EXPECT_EQ(fake.events(), c.events) << c.error;
    }
}

// Units for the stand-in decoder: its answer is the byte after the start code.
Bytes units_of(const std::string& commands) {
    Bytes out;
    for (char c : commands) {
        for (int b : {0, 0, 0, 1}) out.push_back(static_cast<uint8_t>(b));
        out.push_back(static_cast<uint8_t>(c));
        out.push_back(0x11);
    }
    return out;
}

class FakeDecoding : public ::testing::Test {
protected:
    void SetUp() override {
        auto lib = load_openh264(fake_.path());
        // A fatal failure in SetUp makes gtest skip the test body, so the tests can use decoder_
        // without checking it.
        ASSERT_TRUE(lib) << chain_of(lib.error());
        auto d = wrap_openh264_decoder(std::move(*lib));
        ASSERT_TRUE(d) << chain_of(d.error());
        decoder_ = std::move(*d);
        // Attaching last wipes the records of opening the decoder, so a test sees only the units
        // it feeds itself.
        fake_.attach();
    }
    // Members are destroyed in reverse order: the decoder first, then the test's library handle,
    // then the folder that holds the file. The order of these declarations has to stay.
    ScratchDir dir_;
    FakeLibrary fake_{dir_, "fake"};
    std::unique_ptr<VideoDecoder> decoder_;
};

TEST_F(FakeDecoding, PicturesArePackedAndMalformedOnesAreNoPictures) {
    // P gives a good picture and the five letters between the two Ps give malformed ones. Those
    // are passed over without an error and without stopping, so the last P still yields its
    // picture and all seven units are fed.
    auto r = decoder_->decode(units_of("PZNSCMP"));
    ASSERT_TRUE(r) << chain_of(r.error());
    ASSERT_EQ(r->size(), 2u);  // zero width, negative height, short strides and a missing plane give none
    const DecodedFrame& f = (*r)[0];
    EXPECT_EQ(f.width, 5u);
    EXPECT_EQ(f.height, 3u);
    // The source rows start at 0, 16 and 32, so stride padding copied by mistake would show after
    // the 4. The 5 × 3 luma goes with 3 × 2 chroma, rounded up.
    EXPECT_EQ(f.y, bytes({0, 1, 2, 3, 4, 16, 17, 18, 19, 20, 32, 33, 34, 35, 36}));
    EXPECT_EQ(f.u, bytes({0x80, 0x81, 0x82, 0x90, 0x91, 0x92}));
    EXPECT_EQ(f.v, bytes({0xC0, 0xC1, 0xC2, 0xD0, 0xD1, 0xD2}));
    EXPECT_EQ(fake_.units().size(), 7u);
}

TEST_F(FakeDecoding, UnitsAreFedOneByOneFromTheirThreeByteStartCode) {
    Bytes chunk = {0xAB, 0xCD};  // bytes before the first start code are not fed
    auto body = units_of("abc");
    chunk.insert(chunk.end(), body.begin(), body.end());
    ASSERT_TRUE(decoder_->decode(chunk));
    // Each command is written as 00 00 00 01, the letter and 0x11. Feeding starts at the
    // three-byte code, which leaves 5 bytes, and the first zero of the following code adds one to
    // every unit but the last: 6, 6, 5.
    const std::vector<std::pair<int, int>> expected = {{6, 'a'}, {6, 'b'}, {5, 'c'}};
    EXPECT_EQ(fake_.units(), expected);

    // Nothing that holds no start code reaches the library.
    for (const Bytes& nothing : {Bytes{}, Bytes(64, 0), bytes({0, 1, 2, 3})}) {
        auto r = decoder_->decode(nothing);
        ASSERT_TRUE(r);
        EXPECT_TRUE(r->empty());
    }
    EXPECT_EQ(fake_.units().size(), 3u);
}

TEST_F(FakeDecoding, AHeldPictureLeavesInTheSameCall) {
    // H makes the library keep its picture back. decode has to ask for it before it returns, or
    // the picture would come out a call late.
    auto r = decoder_->decode(units_of("H"));
    ASSERT_TRUE(r) << chain_of(r.error());
    EXPECT_EQ(r->size(), 1u);

    // Here the library reports a held picture but does not hand it over, which has to be an error
    // and not a call with zero pictures.
    auto bad = decoder_->decode(units_of("F"));
    ASSERT_FALSE(bad);
    EXPECT_EQ(chain_of(bad.error()),
              "OpenH264 encountered an error. Native:0. Decoding State:0. User Message:Some(\"Buffer status invalid, "
              "we have outstanding frames but failed to flush them.\")");
}

TEST_F(FakeDecoding, AFailingUnitLosesTheCallsPicturesAndStopsFeeding) {
    // The first P yields a picture, E fails, and the second P is never fed: two units reach the
    // library and the caller gets the error alone.
    auto r = decoder_->decode(units_of("PEP"));
    ASSERT_FALSE(r);
    EXPECT_EQ(chain_of(r.error()), "OpenH264 encountered an error. Native:4. Decoding State:0. User Message:None");
    EXPECT_EQ(fake_.units().size(), 2u);

    auto again = decoder_->decode(units_of("P"));  // still usable
    ASSERT_TRUE(again);
    // One picture and not two: the one lost with the failed call does not turn up later.
    EXPECT_EQ(again->size(), 1u);
}

TEST_F(FakeDecoding, FlushReturnsThePicturesStillHeld) {
    // With nothing held, flushing succeeds and gives an empty list.
    auto empty = decoder_->flush();
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());

    auto r = decoder_->decode(units_of("Q"));  // one picture out, two left inside
    ASSERT_TRUE(r);
    EXPECT_EQ(r->size(), 1u);
    auto rest = decoder_->flush();
    ASSERT_TRUE(rest) << chain_of(rest.error());
    // Both held pictures have to come out of the one flush, not just the first.
    EXPECT_EQ(rest->size(), 2u);
}

TEST(DebianOpenH264, DecodesTheSelfTestClipOnePicturePerRecord) {
    // This kind loads the library by path without asking for a listed digest;
    // load_openh264_verified refuses the same file above.
    auto d = create_decoder(DecoderKind::system_openh264(kDebianOpenH264), false);
    ASSERT_TRUE(d) << chain_of(d.error());
    const auto records = media_test::read_records(self_test_clip());
    ASSERT_EQ(records.size(), 5u);
    for (const auto& rec : records) {
        auto r = (*d)->decode(rec);
        ASSERT_TRUE(r) << chain_of(r.error());
        ASSERT_EQ(r->size(), 1u) << "each picture leaves in the call that brought it";
        EXPECT_EQ((*r)[0].width, 160u);
        EXPECT_EQ((*r)[0].height, 120u);  // 160 × 128 coded, cropped by the library
        // 160 × 120 bytes: the planes are packed after cropping, without the 8 extra coded rows.
        // Each chroma plane is 80 × 60 = 4800.
        EXPECT_EQ((*r)[0].y.size(), 19200u);
        EXPECT_EQ((*r)[0].u.size(), 4800u);
    }
    auto rest = (*d)->flush();
    ASSERT_TRUE(rest);
    EXPECT_TRUE(rest->empty());
}

}  // namespace
}  // namespace vorlana
