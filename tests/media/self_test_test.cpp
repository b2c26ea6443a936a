/*
 * Checks the decoder self-test from the inside out. Frames built by hand pin down the picture
 * comparison, then the built-in clip goes through two decoders whose pictures are compared with
 * it. The entry function is then called in this process with its standard output captured, and
 * finally the built program runs as a child, judged by exit code and its two output streams. Each
 * child gets the fixture's scratch directory as its data home, where the counter file is looked
 * for.
 */
#include "media/self_test.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "media_test_util.hpp"

namespace vorlana {
namespace {

using media_test::kDebianOpenH264;
using media_test::ScratchDir;

DecodedFrame flat(uint32_t w, uint32_t h, uint8_t y, uint8_t c) {
    // Chroma dimensions round up, so an odd size keeps its last column and row: 5x3 gives 3 * 2 =
    // 6 samples a plane, and the 4x2 used below gives 2 beside 8 luma samples.
    const size_t cs = size_t{(w + 1) / 2} * ((h + 1) / 2);
    return DecodedFrame{std::vector<uint8_t>(size_t{w} * h, y),
                        std::vector<uint8_t>(cs, c),
                        std::vector<uint8_t>(cs, c),
                        w,
                        h,
                        nullptr};
}

TEST(MaxMeanAbsDiff, LargestPlaneMeanOverTheShorterList) {
    constexpr double kWorst = std::numeric_limits<double>::max();
    DecodedFrame half = flat(4, 2, 10, 10);
    // Four of the eight luma samples differ by 4, so the mean is 16 / 8 = 2; chroma is equal and
    // adds nothing.
    for (size_t i = 0; i < 4; ++i) half.y[i] = 14;  // half of Y off by 4: mean 2
    struct Case {
        const char* what;
        FrameList a, b;
        double expected;
    };
    // Unequal or empty planes give the largest double, which fails any upper limit. Surplus
    // pictures are ignored and an empty list gives 0.0, so a caller has to check the picture
    // counts itself.
    const Case cases[] = {
        {"identical", {flat(4, 2, 1, 2)}, {flat(4, 2, 1, 2)}, 0.0},
        {"chroma off by 3", {flat(4, 2, 1, 2)}, {flat(4, 2, 1, 5)}, 3.0},
        {"the larger of two pictures", {flat(4, 2, 1, 2), flat(4, 2, 0, 0)}, {flat(4, 2, 1, 2), flat(4, 2, 7, 0)}, 7.0},
        {"half the plane off", {half}, {flat(4, 2, 10, 10)}, 2.0},
        {"only the common count", {flat(4, 2, 1, 1)}, {flat(4, 2, 1, 1), flat(4, 2, 99, 99)}, 0.0},
        {"no pictures", {}, {flat(4, 2, 1, 1)}, 0.0},
        {"plane lengths differ", {flat(4, 2, 1, 1)}, {flat(4, 4, 1, 1)}, kWorst},
        {"empty plane", {DecodedFrame{}}, {DecodedFrame{}}, kWorst},
    };
    for (const auto& c : cases) EXPECT_EQ(max_mean_abs_diff(c.a, c.b), c.expected) << c.what;
}

TEST(DecodeTestClip, FiveProcessorPicturesEqualOpenH264s) {
    auto cpu = create_decoder(DecoderKind::media_foundation_cpu(), false);
    auto oh = create_decoder(DecoderKind::system_openh264(kDebianOpenH264), false);
    ASSERT_TRUE(cpu) << cpu.error().chain();
    ASSERT_TRUE(oh) << oh.error().chain();
    auto a = decode_test_clip(**cpu);
    auto b = decode_test_clip(**oh);
    ASSERT_TRUE(a) << a.error().chain();
    ASSERT_TRUE(b) << b.error().chain();
    // The counts come first because two empty lists would also differ by 0.0.
    ASSERT_EQ(a->size(), 5u);
    ASSERT_EQ(b->size(), 5u);
    for (const auto& f : *a) {
        EXPECT_EQ(f.width, 160u);
        EXPECT_EQ(f.height, 120u);
    }
    EXPECT_EQ(max_mean_abs_diff(*a, *b), 0.0);
}

TEST(DecodeTestClip, ARecordLongerThanWhatIsLeftIsABrokenSample) {
    auto d = create_decoder(DecoderKind::media_foundation_cpu(), false);
    ASSERT_TRUE(d);
    std::vector<uint8_t> clip(self_test_clip().begin(), self_test_clip().end());
    // With one byte gone the last record claims more than remains, and the whole call fails
    // although the records before it are intact.
    clip.resize(clip.size() - 1);
    auto r = decode_test_clip(**d, clip);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().chain(), "örnek bozuk");

    // Fewer than four bytes after the last record are left alone.
    auto d2 = create_decoder(DecoderKind::media_foundation_cpu(), false);
    ASSERT_TRUE(d2);
    clip.assign(self_test_clip().begin(), self_test_clip().end());
    // Three bytes is the longest tail that still counts as fewer than four.
    clip.insert(clip.end(), {9, 9, 9});
    auto ok = decode_test_clip(**d2, clip);
    ASSERT_TRUE(ok) << ok.error().chain();
    EXPECT_EQ(ok->size(), 5u);
}

TEST(DecoderSelfTestMain, ReportsThePictureCountOrTheFailure) {
    ::testing::internal::CaptureStdout();
    auto ok = decoder_self_test_main("mf");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Windows Media Foundation (işlemci): 5 kare çözüldü\n");
    EXPECT_TRUE(ok) << ok.error().chain();

    auto unknown = decoder_self_test_main("");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().chain(), "bilinmeyen aday");
}

// The program itself, as the board's self-test runs it in a child.
class SelfTestFlag : public ::testing::Test {
protected:
    // Without with_argument the flag stands last on the command line, which is not the same as
    // passing an empty string.
    media_test::Run run(const std::string& argument, bool with_argument = true) {
        std::vector<std::string> argv = {VORLANA_EXE, "--cozucu-sina"};
        if (with_argument) argv.push_back(argument);
        return media_test::run(argv, {"XDG_DATA_HOME=" + dir_.path().string()});
    }
    // Must stay under the directory that run() hands over as XDG_DATA_HOME, or the check would
    // look at a file the child never touches.
    std::filesystem::path counter() const { return dir_.path() / "Vorlana" / "ekran-karti-cozucu.txt"; }
    void SetUp() override { ASSERT_TRUE(std::filesystem::exists(VORLANA_EXE)) << "build the vorlana target"; }
    ScratchDir dir_;
};

TEST_F(SelfTestFlag, ProcessorAndOpenH264Pass) {
    auto mf = run("mf");
    EXPECT_EQ(mf.exit_code, 0) << mf.err;
    EXPECT_EQ(mf.out, "Windows Media Foundation (işlemci): 5 kare çözüldü\n");

    auto oh = run(std::string("sistem:") + kDebianOpenH264);
    EXPECT_EQ(oh.exit_code, 0) << oh.err;
    EXPECT_EQ(oh.out, std::string("sistemdeki OpenH264 (") + kDebianOpenH264 + "): 5 kare çözüldü\n");
}

TEST_F(SelfTestFlag, FailuresExitWithOneAndTheirText) {
    struct Case {
        std::string argument;
        bool with_argument;
        std::string err_prefix;
    };
    // "MF" shows that names are case-sensitive. A bare "sistem:" leaves an empty path, hence the
    // two spaces before "yüklenemedi".
    const Case cases[] = {
        {"", false, "Çözücü sınavı başarısız: bilinmeyen aday\n"},
        {"MF", true, "Çözücü sınavı başarısız: bilinmeyen aday\n"},
        {"sistem:", true, "Çözücü sınavı başarısız:  yüklenemedi: "},
        {"sistem:/nonexistent.so", true, "Çözücü sınavı başarısız: /nonexistent.so yüklenemedi: "},
    };
    for (const auto& c : cases) {
        auto r = run(c.argument, c.with_argument);
        EXPECT_EQ(r.exit_code, 1) << c.argument;
        EXPECT_TRUE(r.err.starts_with(c.err_prefix)) << c.argument << ": " << r.err;
        EXPECT_TRUE(r.out.empty()) << r.out;
    }
}

TEST_F(SelfTestFlag, GpuFailsCleanlyWithoutADeviceAndLeavesTheCounterAlone) {
    if (std::filesystem::exists("/dev/dri")) GTEST_SKIP() << "this machine has a graphics device";
    auto r = run("mf-gpu");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(r.err.starts_with("Çözücü sınavı başarısız: Direct3D 11 aygıtı açılamadı: ")) << r.err;
    // AddressSanitizer also exits with 1 by default, so the exit code alone could not tell a
    // memory error from an orderly failure.
    EXPECT_EQ(r.err.find("AddressSanitizer"), std::string::npos) << r.err;
    // A missing file and a stored "0" both pass; the file is read only if it exists.
    EXPECT_TRUE(!std::filesystem::exists(counter()) || media_test::slurp(counter()) == "0");
}

}  // namespace
}  // namespace vorlana
