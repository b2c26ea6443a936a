// The bell against samples computed independently (tools/golden/bell_golden.py).
#include "media/bell.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>

namespace vorlana {
namespace {

TEST(Bell, MatchesTheIndependentlyComputedSamples) {
    std::ifstream in(std::string(VORLANA_TEST_DATA_DIR) + "/bell/golden.txt");
    ASSERT_TRUE(in) << "tests/data/bell/golden.txt";
    const auto bell = make_bell();
    size_t length = 0, silent_from = 0, compared = 0;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream s(line);
        std::string key;
        s >> key;
        if (key == "length") s >> length;
        if (key == "silent_from") s >> silent_from;
        if (key != "sample") continue;
        size_t index = 0;
        double value = 0;
        s >> index >> value;
        ASSERT_LT(index, bell.size());
        // Maths libraries may differ in the last bits of a sine or an exponential; a wrong
        // constant or order of operations moves a sample by far more.
        EXPECT_NEAR(bell[index], value, 2e-6) << "sample " << index;
        ++compared;
    }
    ASSERT_GT(compared, 0u);
    EXPECT_EQ(bell.size(), length);
    EXPECT_EQ(bell.size(), kBellSamples);

    // Only the click sounds at the very first sample.
    EXPECT_FLOAT_EQ(bell[0], 0.85f * std::tanh(1.4f * -0.08f));
    // After the last hit: silence, exactly.
    ASSERT_GT(silent_from, 0u);
    EXPECT_NE(bell[silent_from - 1], 0.0f);
    for (size_t i = silent_from; i < bell.size(); ++i) ASSERT_EQ(bell[i], 0.0f) << i;
    // The soft limit keeps every sample inside ±0.85.
    for (size_t i = 0; i < bell.size(); ++i) ASSERT_LT(std::fabs(bell[i]), 0.85f) << i;
}

}  // namespace
}  // namespace vorlana
