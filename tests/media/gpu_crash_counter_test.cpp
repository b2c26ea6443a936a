#include "media/gpu_crash_counter.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "media/video_decoder.hpp"
#include "media_test_util.hpp"

namespace vorlana {
namespace {

using media_test::ScratchDir;
using media_test::slurp;

// Points the local application-data folder at a scratch folder for one test.
class CrashCounter : public ::testing::Test {
protected:
    void SetUp() override { ::setenv("XDG_DATA_HOME", dir_.path().c_str(), 1); }
    void TearDown() override { ::unsetenv("XDG_DATA_HOME"); }
    std::filesystem::path file() const { return dir_.path() / "Vorlana" / "ekran-karti-cozucu.txt"; }
    void put(const std::string& text) {
        std::filesystem::create_directories(file().parent_path());
        std::ofstream(file(), std::ios::binary) << text;
    }
    ScratchDir dir_;
};

TEST(GpuCrashCount, ParsesAnUnsignedDecimalAndGivesZeroForAnythingElse) {
    struct Case {
        std::string text;
        uint32_t value;
    };
    const Case cases[] = {
        {" 1\n", 1},   {"2", 2},   {"+3", 3},   {"\t+7 ", 7}, {"4294967295", 4294967295u},
        {"-1", 0},     {"x", 0},   {"", 0},     {"  ", 0},    {"4294967296", 0},
        {"++1", 0},    {"1 2", 0}, {"0x10", 0}, {"+", 0},     {"99999999999999999999", 0},
        {"00012", 12},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_gpu_crash_count(c.text), c.value) << "'" << c.text << "'";
}

TEST_F(CrashCounter, MissingFileReadsZeroAndWritesCreateTheFolderWithDigitsOnly) {
    EXPECT_EQ(read_gpu_crash_count(), 0u);
    write_gpu_crash_count(42);
    EXPECT_EQ(slurp(file()), "42");
    EXPECT_EQ(read_gpu_crash_count(), 42u);
    put("2\n");
    EXPECT_EQ(read_gpu_crash_count(), 2u);
}

TEST_F(CrashCounter, OverlappingGuardsRaiseOnceAndClearOnlyWhenTheLastOneGoes) {
    put("1");
    auto first = std::make_unique<GpuCrashGuard>();
    EXPECT_EQ(slurp(file()), "2");
    auto second = std::make_unique<GpuCrashGuard>();
    EXPECT_EQ(slurp(file()), "2");  // not raised twice by one process
    first.reset();
    EXPECT_EQ(slurp(file()), "2");  // the second decoder still holds the GPU
    second.reset();
    EXPECT_EQ(slurp(file()), "0");
}

TEST_F(CrashCounter, GuardWrapsAtTheTopOfTheRange) {
    put("4294967295");
    {
        GpuCrashGuard g;
        EXPECT_EQ(slurp(file()), "0");
    }
    EXPECT_EQ(slurp(file()), "0");
}

TEST_F(CrashCounter, ProcessorDecoderNeverTouchesTheCounter) {
    put("7");
    {
        auto d = create_decoder(DecoderKind::media_foundation_cpu(), true);
        ASSERT_TRUE(d) << d.error().chain();
        EXPECT_EQ(slurp(file()), "7");
    }
    EXPECT_EQ(slurp(file()), "7");
}

// The GPU set-up fails where there is no VA-API device: cleanly, with the counter back at 0.
TEST_F(CrashCounter, FailedGuardedGpuDecoderWritesTheCounterBackToZero) {
    if (std::filesystem::exists("/dev/dri")) GTEST_SKIP() << "this machine has a graphics device";
    put("1");
    auto d = create_decoder(DecoderKind::media_foundation_gpu(), true);
    ASSERT_FALSE(d);
    EXPECT_TRUE(d.error().chain().starts_with("Direct3D 11 aygıtı açılamadı: ")) << d.error().chain();
    EXPECT_EQ(slurp(file()), "0");

    // Without the guard (the self-test) the file is not touched.
    put("1");
    ASSERT_FALSE(create_decoder(DecoderKind::media_foundation_gpu(), false));
    EXPECT_EQ(slurp(file()), "1");
}

// Last in this file: after a normal exit's release no guard of the process writes again.
TEST_F(CrashCounter, ANormalExitPutsTheCounterDownWhileADecoderStillHoldsItsGuard) {
    put("3");
    auto held = std::make_unique<GpuCrashGuard>();  // a decoder left on its own thread
    EXPECT_EQ(slurp(file()), "4");
    release_gpu_crash_guards();
    EXPECT_EQ(slurp(file()), "0");
    put("7");  // a board started after this one
    held.reset();
    auto late = std::make_unique<GpuCrashGuard>();
    late.reset();
    EXPECT_EQ(slurp(file()), "7");
}

}  // namespace
}  // namespace vorlana
