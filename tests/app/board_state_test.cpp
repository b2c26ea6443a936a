#include "app/board_state.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <spdlog/sinks/ostream_sink.h>
#include <sys/socket.h>

#include <chrono>
#include <cstring>
#include <sstream>
#include <thread>

#include "common/log.hpp"
#include "common/log_sink.hpp"

namespace vorlana {
namespace {

constexpr std::array<uint8_t, 32> kKey = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                                          17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};

// Decrypts one frame independently of the program's cipher: 4 zero bytes and the counter
// as u64 little-endian make the nonce, no associated data, the tag last.
std::optional<std::vector<uint8_t>> open_frame(const std::vector<uint8_t>& body, uint64_t counter) {
    if (body.size() < 17) return std::nullopt;
    uint8_t nonce[12] = {};
    for (int i = 0; i < 8; ++i) nonce[4 + i] = static_cast<uint8_t>(counter >> (8 * i));
    std::vector<uint8_t> plain(body.size() - 16);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int len = 0;
    bool ok =
        EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, kKey.data(), nonce) == 1 &&
        EVP_DecryptUpdate(ctx, plain.data(), &len, body.data(), static_cast<int>(plain.size())) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, const_cast<uint8_t*>(body.data() + plain.size())) == 1 &&
        EVP_DecryptFinal_ex(ctx, plain.data() + len, &len) == 1;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok) return std::nullopt;
    return plain;
}

struct LogCapture {
    std::ostringstream out;
    LogCapture() {
        auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(out);
        // Level, logger name and text, without a time, so that tests can compare whole pieces of a
        // line.
        sink->set_pattern("%l %n %v");
        log::set_sink(sink);
    }
    // Runs while out still exists: the sink writes to it by reference.
    ~LogCapture() { log::configure("", "never"); }
};

std::shared_ptr<BoardState> state_with_link(Socket board_end) {
    auto state = std::make_shared<BoardState>();
    auto socket = std::make_shared<Socket>(std::move(board_end));
    state->teacher_link.set(make_teacher_link(FrameCipher(kKey), socket));
    return state;
}

TEST(SendToTeacher, WithoutLinkNothingIsSentOrLogged) {
    LogCapture logs;
    BoardState state;
    const uint8_t payload[] = {1, 2, 3};
    send_to_teacher(state, 7, payload);
    EXPECT_EQ(logs.out.str(), "");
}

TEST(SendToTeacher, ConcurrentSendersProduceWholeFramesInCounterOrder) {
    auto pair = socket_pair();
    ASSERT_TRUE(pair);
    auto state = state_with_link(std::move(pair->first));
    Socket device = std::move(pair->second);

    constexpr int kThreads = 6, kEach = 150;
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t) {
        senders.emplace_back([state, t] {
            for (int i = 0; i < kEach; ++i) {
                // Sizes vary so that interleaved writes could not line up by chance.
                std::vector<uint8_t> payload(3 + static_cast<size_t>((i * 37 + t * 11) % 3000),
                                             static_cast<uint8_t>(t));
                payload[0] = static_cast<uint8_t>(t);
                payload[1] = static_cast<uint8_t>(i & 0xff);
                payload[2] = static_cast<uint8_t>(i >> 8);
                send_to_teacher(*state, static_cast<uint8_t>(0x40 + t), payload);
            }
        });
    }
    std::vector<int> next(kThreads, 0);
    for (uint64_t counter = 0; counter < uint64_t{kThreads * kEach}; ++counter) {
        uint8_t head[4];
        ASSERT_TRUE(device.read_exact(head));
        uint32_t n = head[0] | head[1] << 8 | head[2] << 16 | static_cast<uint32_t>(head[3]) << 24;
        std::vector<uint8_t> body(n);
        ASSERT_TRUE(device.read_exact(body));
        auto plain = open_frame(body, counter);
        ASSERT_TRUE(plain) << "frame " << counter << " does not open with counter " << counter;
        int t = (*plain)[1];
        ASSERT_LT(t, kThreads);
        EXPECT_EQ((*plain)[0], 0x40 + t);
        int i = (*plain)[2] | (*plain)[3] << 8;
        EXPECT_EQ(i, next[t]++);
        for (size_t k = 4; k < plain->size(); ++k) ASSERT_EQ((*plain)[k], t);
    }
    for (auto& s : senders) s.join();
    EXPECT_EQ(state->teacher_link.lock()->value().cipher.counter(), uint64_t{kThreads * kEach});
}

TEST(SendToTeacher, TeacherSocketsGetASendTimeOut) {
    auto pair = socket_pair();
    ASSERT_TRUE(pair);
    auto socket = std::make_shared<Socket>(std::move(pair->first));
    auto link = make_teacher_link(FrameCipher(kKey), socket);
    EXPECT_EQ(socket->write_timeout(), std::chrono::seconds(10));
}

TEST(SendToTeacher, APeerThatStopsReadingCannotHoldTheSenderAndTheLinkIsShutDown) {
    LogCapture logs;
    auto pair = socket_pair();
    ASSERT_TRUE(pair);
    auto state = state_with_link(std::move(pair->first));
    Socket device = std::move(pair->second);
    // A shorter time-out than the real 10 s keeps the test quick; the mechanism is the same.
    ASSERT_TRUE(state->teacher_link.lock()->value().socket->set_write_timeout(std::chrono::milliseconds(200)));

    const std::vector<uint8_t> big(1 << 20, 0xAA);
    auto start = std::chrono::steady_clock::now();
    // The device reads nothing during these 8 MiB, so the socket buffer fills and a write has to
    // run into the time-out.
    for (int i = 0; i < 8; ++i) send_to_teacher(*state, 1, big);
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, std::chrono::seconds(5));

    const std::string text = logs.out.str();
    EXPECT_NE(text.find("warning vorlana Öğretmene gönderilemedi: "), std::string::npos) << text;
    // The link stays installed (only the session code removes it), but its socket is shut
    // down, so the device sees the end of the stream once it reads what was sent.
    EXPECT_TRUE(state->teacher_link.lock()->has_value());
    std::vector<uint8_t> buf(1 << 16);
    size_t total = 0;
    // Ends only at the end of the stream. The link still holds its socket open, so without the
    // shutdown this read would wait for more.
    for (;;) {
        auto n = device.read_some(buf);
        ASSERT_TRUE(n);
        if (*n == 0) break;
        total += *n;
    }
    EXPECT_GT(total, 0u);
}

// ---- Messages queued for the teacher ---------------------------------------------------------

// The device's end: frames in counter order, opened independently of the program's cipher.
struct DeviceEnd {
    Socket socket;
    uint64_t counter = 0;
    // Kind and payload of the next frame; none when the stream ends or nothing comes in 5 s.
    std::optional<std::pair<uint8_t, std::vector<uint8_t>>> next() {
        uint8_t head[4];
        if (!socket.read_exact(head)) return std::nullopt;
        const uint32_t n = head[0] | head[1] << 8 | head[2] << 16 | static_cast<uint32_t>(head[3]) << 24;
        std::vector<uint8_t> body(n);
        if (!socket.read_exact(body)) return std::nullopt;
        auto plain = open_frame(body, counter++);
        if (!plain || plain->empty()) return std::nullopt;
        return std::pair{(*plain)[0], std::vector<uint8_t>(plain->begin() + 1, plain->end())};
    }
};

struct QueuedLink {
    std::shared_ptr<BoardState> state;
    DeviceEnd device;
    static QueuedLink make() {
        auto pair = socket_pair();
        if (!pair) throw std::runtime_error("socket_pair");
        QueuedLink q{state_with_link(std::move(pair->first)), DeviceEnd{std::move(pair->second)}};
        (void)q.device.socket.set_read_timeout(std::chrono::seconds(5));
        return q;
    }
    size_t waiting() {
        std::lock_guard<std::mutex> g(state->outbox->mutex);
        return state->outbox->queue.size();
    }
    // Sends one message through and waits until the device has it, so the writer knows the link
    // and nothing is in flight.
    void settle() {
        const uint8_t plug[] = {0xEE};
        post_to_teacher(state, 0x70, plug);
        auto m = device.next();
        if (!m || m->first != 0x70) throw std::runtime_error("no plug");
    }
};

TEST(TeacherQueue, WhileTheLinkIsBusyOnlyTheLatestMoveOfAPointerWaitsAndEverythingElseGoesInOrder) {
    auto q = QueuedLink::make();
    q.settle();
    using D = Delivery;
    struct Post {
        uint8_t kind;
        uint8_t value;
        D delivery;
        uint32_t stream;
    };
    // 0x90 stands for pointer messages (stream = the pointer), 0x91 for a toolbar key.
    const Post posts[] = {
        {0x90, 1, D::Keep, 0},                               // press of pointer 0
        {0x90, 2, D::Latest, 0},                             // moves of pointer 0 ...
        {0x90, 3, D::Latest, 0},  {0x90, 10, D::Keep, 1},    // press of pointer 1 between them: another stream
        {0x90, 4, D::Latest, 0},                             // ... only the last one waits
        {0x91, 50, D::Keep, 0},                              // a key: another kind
        {0x90, 5, D::Latest, 0},                             // still replaces 4: the key is of another kind
        {0x90, 6, D::Keep, 0},                               // release
        {0x90, 7, D::Latest, 0},                             // a move after the release does not replace one before it
        {0x90, 11, D::Latest, 1},                            // pointer 1 moves
        {0x91, 51, D::Keep, 0},   {0x91, 52, D::Latest, 0},  // a Latest behind a Keep of its kind and stream waits too
    };
    {
        // The writer waits for the link as it would behind a write to a device that does not read.
        auto busy = q.state->teacher_link.lock();
        for (const Post& p : posts) post_to_teacher(q.state, p.kind, std::span(&p.value, 1), p.delivery, p.stream);
    }
    const std::vector<std::pair<uint8_t, uint8_t>> expected = {{0x90, 1}, {0x90, 5},  {0x90, 10}, {0x91, 50}, {0x90, 6},
                                                               {0x90, 7}, {0x90, 11}, {0x91, 51}, {0x91, 52}};
    std::vector<std::pair<uint8_t, uint8_t>> got;
    while (got.size() < expected.size()) {
        auto m = q.device.next();
        ASSERT_TRUE(m) << "after " << got.size();
        ASSERT_EQ(m->second.size(), 1u);
        got.emplace_back(m->first, m->second[0]);
    }
    EXPECT_EQ(got, expected);
}

TEST(TeacherQueue, OnACongestedLinkNewMovesAreDroppedAndWhatMustGoIsKept) {
    auto q = QueuedLink::make();
    q.settle();
    size_t keys = 0;
    {
        auto busy = q.state->teacher_link.lock();
        for (uint32_t i = 0; i < 200; ++i) {
            const uint8_t v = static_cast<uint8_t>(i);
            // Each move is of a pointer of its own, so none replaces another.
            post_to_teacher(q.state, 0x90, std::span(&v, 1), Delivery::Latest, 100 + i);
            post_to_teacher(q.state, 0x91, std::span(&v, 1), Delivery::Keep, 0);
            ++keys;
        }
        EXPECT_LE(q.waiting(), keys + kCongestedOutgoingMessages);
    }
    size_t got_keys = 0, got_moves = 0;
    while (got_keys < keys) {
        auto m = q.device.next();
        ASSERT_TRUE(m);
        if (m->first == 0x91) {
            EXPECT_EQ(m->second[0], static_cast<uint8_t>(got_keys));
            ++got_keys;
        } else {
            ++got_moves;
        }
    }
    EXPECT_LE(got_moves, kCongestedOutgoingMessages);
}

TEST(TeacherQueue, ALinkThatCannotTakeWhatMustGoIsShutDownAndItsQueueForgotten) {
    LogCapture logs;
    auto q = QueuedLink::make();
    q.settle();
    {
        auto busy = q.state->teacher_link.lock();
        const uint8_t v = 1;
        // One of them may already be with the writer, waiting for the link.
        size_t posted = 0;
        while (!(*busy)->socket->was_shut_down() && posted < kMaxOutgoingMessages + 2) {
            post_to_teacher(q.state, 0x91, std::span(&v, 1));
            ++posted;
        }
        EXPECT_GE(posted, kMaxOutgoingMessages + 1);
        EXPECT_EQ(q.waiting(), 0u);
        EXPECT_TRUE((*busy)->socket->was_shut_down());
    }
    EXPECT_NE(logs.out.str().find("warning vorlana Öğretmene gönderilemedi: "), std::string::npos) << logs.out.str();
    // The device sees the end of the stream, with nothing of the forgotten queue before it.
    EXPECT_FALSE(q.device.next().has_value());
}

TEST(TeacherQueue, WhatWaitedForOneLinkNeverGoesOutOnTheNext) {
    auto q = QueuedLink::make();
    q.settle();
    auto pair = socket_pair();
    ASSERT_TRUE(pair);
    DeviceEnd next{std::move(pair->second)};
    ASSERT_TRUE(next.socket.set_read_timeout(std::chrono::seconds(5)));
    {
        auto link = q.state->teacher_link.lock();
        const uint8_t old = 1;
        post_to_teacher(q.state, 0x91, std::span(&old, 1));
        // A resumption installs the new link as the session code does.
        *link = make_teacher_link(FrameCipher(kKey), std::make_shared<Socket>(std::move(pair->first)));
        forget_queued_messages(*q.state);
    }
    const uint8_t fresh = 2;
    post_to_teacher(q.state, 0x91, std::span(&fresh, 1));
    auto m = next.next();
    ASSERT_TRUE(m);
    EXPECT_EQ(m->second, std::vector<uint8_t>{2});
}

// The board's own order: a session change holds session and then teacher_link, and takes the
// stores under them; each pair below taken the other way round stops a debug build.
TEST(BoardStateDeathTest, LocksTakenAgainstTheBoardsOrderStop) {
#ifdef NDEBUG
    GTEST_SKIP() << "release builds keep no lock record";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    BoardState state;
    {
        // The order itself is accepted.
        auto slot = state.session.lock();
        auto link = state.teacher_link.lock();
        (void)state.short_code_request.get();
        (void)state.qr_code.get();
        (void)state.pairing_store.lock()->devices.size();
        EXPECT_EQ(board_name(state), "");
    }
    EXPECT_DEATH(
        {
            auto link = state.teacher_link.lock();
            auto slot = state.session.lock();
        },
        "lock order: session \\(3\\) taken while teacher_link \\(4\\) is held");
    EXPECT_DEATH(
        {
            auto store = state.pairing_store.lock();
            (void)state.qr_code.get();
        },
        "qr_code \\(7\\) taken while pairing_store \\(8\\) is held");
    EXPECT_DEATH(
        {
            auto files = state.incoming_files.lock();
            auto slot = state.session.lock();
        },
        "session \\(3\\) taken while incoming_files \\(11\\) is held");
    EXPECT_DEATH(
        {
            auto name = state.board_name.lock();
            auto link = state.teacher_link.lock();
        },
        "teacher_link \\(4\\) taken while board_name \\(9\\) is held");
}

}  // namespace
}  // namespace vorlana
