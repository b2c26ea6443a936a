/*
 * Checks how session ids are formed against stored reference values. The golden file is read into
 * a map; the message built from its time and process number must match the recorded bytes, and the
 * keyed hash over that message the recorded result. A further test draws twenty ids and expects no
 * repeat.
 */
#include "connection/session_id.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <string>

#include "connection/spake2.hpp"

namespace vorlana {
namespace {

namespace sid = session_id_internal;
using Bytes = std::vector<uint8_t>;

std::map<std::string, std::string> golden_session_id() {
    std::ifstream in(VORLANA_TEST_DATA_DIR "/secure/golden.txt");
    std::map<std::string, std::string> out;
    std::string line;
    bool in_case = false;
    while (std::getline(in, line)) {
        // Each case line switches collecting on or off, so equal names in other cases do not mix
        // in.
        if (line.rfind("case = ", 0) == 0) in_case = line == "case = session-id";
        const auto eq = line.find(" = ");
        if (in_case && eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 3);
    }
    return out;
}

Bytes hex(const std::string& h) {
    return spake2_internal::hex_to_bytes(h).value_or(Bytes{});
}

TEST(SessionId, MessageAndHashMatchAnIndependentSipHash13) {
    auto g = golden_session_id();
    ASSERT_FALSE(g.empty());
    const auto ns = std::stoll(g["nanoseconds"]);
    const auto pid = static_cast<uint32_t>(std::stoul(g["pid"]));
    const std::chrono::system_clock::time_point t{std::chrono::nanoseconds(ns)};
    const auto msg = sid::session_id_message(t, pid);
    EXPECT_EQ(Bytes(msg.begin(), msg.end()), hex(g["message"]));
    EXPECT_EQ(sid::siphash_1_3(std::stoull(g["k0"]), std::stoull(g["k1"]), msg), std::stoull(g["siphash13"]));

    // Five seconds before 1970 gives a negative count, for which the message has a recorded form
    // of its own.
    const auto before = sid::session_id_message(std::chrono::system_clock::time_point{std::chrono::seconds(-5)}, pid);
    EXPECT_EQ(Bytes(before.begin(), before.end()), hex(g["message_before_1970"]));
}

TEST(SessionId, NewIdsDiffer) {
    std::set<uint64_t> ids;
    for (int i = 0; i < 20; ++i) ids.insert(new_session_id());
    EXPECT_EQ(ids.size(), 20u);
}

}  // namespace
}  // namespace vorlana
