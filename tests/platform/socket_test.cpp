#include "platform/socket.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace vorlana {
namespace {

using namespace std::chrono_literals;
using Clock = TransferProgress::Clock;

TEST(TransferProgress, TheTimeOutRestartsOnlyOnceAKibibyteMoved) {
    const Clock::time_point t0{};
    TransferProgress p(10s, t0);
    EXPECT_EQ(p.deadline(), t0 + 10s);
    // A byte every few seconds is no progress: the deadline stays where it was.
    for (int i = 1; i <= 3; ++i) p.moved(1, t0 + std::chrono::seconds(3 * i));
    EXPECT_EQ(p.deadline(), t0 + 10s);
    p.moved(1020, t0 + 9s);  // 1023 in all
    EXPECT_EQ(p.deadline(), t0 + 10s);
    p.moved(1, t0 + 9500ms);  // the 1024th byte
    EXPECT_EQ(p.deadline(), t0 + 9500ms + 10s);
    // A large transfer that keeps moving keeps its deadline ahead.
    p.moved(64 * 1024, t0 + 15s);
    EXPECT_EQ(p.deadline(), t0 + 25s);
    // No time-out at all.
    EXPECT_FALSE(TransferProgress(0ms, t0).deadline());
}

TEST(SocketWrite, AStalledPeerEndsAWriteThatMadeProgressBefore) {
    // The peer reads nothing: the kernel buffers take what they can, then nothing moves, and the
    // write gives up with a time-out instead of waiting afresh after each partial write.
    auto pair = socket_pair();
    ASSERT_TRUE(pair);
    Socket& board = pair->first;
    ASSERT_TRUE(board.set_write_timeout(300ms));
    const std::vector<uint8_t> big(16 << 20, 7);
    auto r = board.write_all(big);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().timed_out()) << r.error().text();
    // A shut-down socket is known as such.
    EXPECT_FALSE(board.was_shut_down());
    board.shutdown_both();
    EXPECT_TRUE(board.was_shut_down());
}

TEST(SocketDeadline, AHardDeadlineEndsAReadThatWouldStillBeWithinItsTimeOut) {
    auto pair = socket_pair();
    ASSERT_TRUE(pair);
    Socket& board = pair->first;
    ASSERT_TRUE(board.set_read_timeout(60s));
    board.set_deadline(Clock::now() + 200ms);
    uint8_t b[4];
    auto r = board.read_exact(b);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().timed_out());
    board.set_deadline(std::nullopt);
    EXPECT_FALSE(board.deadline());
}

}  // namespace
}  // namespace vorlana
