// The session lifecycle end to end: good-bye, a dropped link and its grace period, resumption,
// replacement by another device, the board's own disconnect and the read and write time-outs.

#include "connection/session.hpp"

#include <gtest/gtest.h>

#include <future>
#include <set>

#include "support/test_board.hpp"

namespace vorlana::test {
namespace {

// Turns the kinds into their wire bytes, so they can be compared with the list a device recorded.
std::vector<uint8_t> kinds(std::initializer_list<MessageKind> list) {
    std::vector<uint8_t> out;
    for (auto k : list) out.push_back(kind_byte(k));
    return out;
}

// Suspended means that the session still exists, has no socket and the flag is set. All three are
// asked for because a drop is handled while the test runs on; until it is complete this gives
// false, which is why callers poll it.
bool suspended(const TestBoard& board) {
    auto s = board.session();
    return s && !s->socket && board.state->session_suspended.load();
}

// ---- Normal end -------------------------------------------------------------------------

TEST(SessionEnd, ByeEndsTheSessionAtOnce) {
    TestBoard board;
    auto [device, info] = board.paired_device("Ayşe");
    // The pairing sends this event itself. Clearing before it has arrived would let it slip in
    // among the events of the good-bye.
    ASSERT_TRUE(board.events.wait_for(UserEventKind::ConnectionChanged));
    board.events.clear();
    ASSERT_TRUE(device.send(MessageKind::Bye));
    EXPECT_TRUE(board.logs.wait_for("info vorlana::net Ayşe ayrıldı"));
    EXPECT_TRUE(device.wait_closed());
    EXPECT_FALSE(board.session());
    EXPECT_FALSE(board.link_present());
    EXPECT_EQ(board.status(), ConnectionStatus::idle());
    EXPECT_TRUE(board.events.wait_for(UserEventKind::ConnectionChanged));
    // Order and number both count. ConnectionChanged comes last, so having waited for it means the
    // list is complete.
    const auto events = board.events.kinds();
    EXPECT_EQ(events, (std::vector{UserEventKind::FilesChanged, UserEventKind::PhoneStateChanged,
                                   UserEventKind::ConnectionChanged}));
    EXPECT_FALSE(board.logs.contains("bağlantısı koptu"));
    // The id is gone: it cannot be resumed.
    auto again = board.connect();
    // The hello alone is enough for the refusal here, because the id is no longer known. Where the
    // id still exists, the tests go through the handshake to have the secret refused.
    EXPECT_TRUE(again.send_hello(DeviceHello::resume(info.session_id, info.reconnection_secret))
                    .refused(RefusalCode::SessionGone));
}

TEST(SessionEnd, SessionEndResetsTheFlagsAndThePlayoutDelay) {
    TestBoard board;
    auto [device, info] = board.paired_device();
    // Everything is moved away from its resting value first; otherwise the checks after the end
    // would pass without any reset.
    set_frame_delay(*board.state->frames.lock(), 700);
    board.state->remote_input_off.store(true);
    board.state->phone_asleep.store(true);
    board.state->document_camera.store(true);
    ASSERT_TRUE(device.send(MessageKind::Bye));
    // The connection ends the session while the test runs on, so both the status and the session
    // are polled before the rest is checked.
    ASSERT_TRUE(eventually([&] { return board.status() == ConnectionStatus::idle() && !board.session(); }));
    EXPECT_EQ(board.state->frames.lock()->delay, std::chrono::nanoseconds(0));
    EXPECT_FALSE(board.state->remote_input_off.load());
    EXPECT_FALSE(board.state->phone_asleep.load());
    EXPECT_TRUE(board.state->document_camera.load());  // left to the main thread's Idle handling
}

// ---- Dropped link, grace period and resumption ------------------------------------------

TEST(Resumption, ADropSuspendsAndAResumeWithinGraceRestoresWithNewKeys) {
    TestBoard board;
    auto [device, info] = board.paired_device("Ayşe");
    ASSERT_TRUE(board.events.wait_for(UserEventKind::ConnectionChanged));
    board.events.clear();
    // Closes the link without a good-bye, which is what makes this a drop and not an end.
    device.reset();

    ASSERT_TRUE(eventually([&] { return suspended(board); }));
    EXPECT_TRUE(board.logs.wait_for("Ayşe bağlantısı koptu; 30 sn bekleniyor"));
    EXPECT_FALSE(board.link_present());
    // The generation counts the changes of the link: 1 after this drop, 2 after the resumption
    // below. A waiting grace period can tell by it whether the session has moved on.
    EXPECT_EQ(board.session()->generation, 1u);
    EXPECT_EQ(board.status(), ConnectionStatus::connected("Ayşe"));  // unchanged while suspended
    EXPECT_TRUE(board.events.wait_for(UserEventKind::PhoneStateChanged));
    // The drop shows up as a changed phone state only; the connection counts as unchanged until
    // the grace period is over.
    EXPECT_EQ(board.events.count(UserEventKind::ConnectionChanged), 0u);

    auto back = board.connect();
    const std::string peer = back.address();
    // Sends another name on purpose, to show further down that the session keeps the first one.
    auto resumed = back.pair(DeviceHello::resume(info.session_id, info.reconnection_secret), "başka ad");
    ASSERT_TRUE(resumed.ok()) << resumed.outcome;
    ASSERT_TRUE(board.wait_live(info.session_id));
    // A resumed device receives these two kinds in this order and nothing more.
    EXPECT_EQ(resumed.session.kinds, kinds({MessageKind::SessionId, MessageKind::BoardName}));
    EXPECT_EQ(resumed.session.session_id, info.session_id);
    EXPECT_EQ(resumed.session.board_name, "Sınıf 7-B");
    // Each link gets its own secret, so one that was used or overheard earlier is worthless for
    // the next resumption.
    EXPECT_NE(resumed.session.reconnection_secret, info.reconnection_secret);

    auto s = board.session();
    ASSERT_TRUE(s);
    EXPECT_TRUE(s->socket);
    EXPECT_EQ(s->teacher_name, "Ayşe");  // the resumed session keeps its name
    EXPECT_EQ(s->generation, 2u);
    EXPECT_EQ(s->reconnection_secret, resumed.session.reconnection_secret);
    EXPECT_FALSE(board.state->session_suspended.load());
    // The counter stays at 1 and the stored devices at one: a resumption is neither a new session
    // nor a new pairing.
    EXPECT_EQ(board.state->session_counter.load(), 1u);
    EXPECT_EQ(board.paired_devices(), 1u);
    EXPECT_TRUE(board.logs.wait_for("Ayşe yeniden bağlandı (" + peer + ")"));
    // Two since the list was cleared, one for the drop and one for the return.
    EXPECT_TRUE(board.events.wait_for(UserEventKind::PhoneStateChanged, 2));
    EXPECT_EQ(board.events.count(UserEventKind::ConnectionChanged), 0u);

    // Messages of other threads go out through the new link.
    const std::vector<uint8_t> payload = {1, 2, 3};
    // The caller passes only the state, not a socket; the message has to find the link that is
    // current now.
    send_to_teacher(*board.state, kind_byte(MessageKind::KeyFrameRequest), payload);
    auto m = back.receive();
    ASSERT_TRUE(m);
    EXPECT_EQ(m->kind, kind_byte(MessageKind::KeyFrameRequest));

    // The new secret resumes the next drop; the old one no longer does.
    back.reset();
    ASSERT_TRUE(eventually([&] { return suspended(board); }));
    auto stale = board.connect();
    EXPECT_TRUE(stale.handshake(DeviceHello::resume(info.session_id, info.reconnection_secret))
                    .refused(RefusalCode::SessionGone));
    auto third = board.connect();
    // The refused attempt before this must neither end the waiting session nor use up its valid
    // secret.
    EXPECT_TRUE(third.pair(DeviceHello::resume(info.session_id, resumed.session.reconnection_secret)).ok());
}

TEST(Resumption, NoResumeWithinGraceEndsTheSession) {
    // Shortens the wait so that it runs out within the test.
    TestBoard board([](ConnectionConfig& c) { c.grace_period = 300ms; });
    auto [device, info] = board.paired_device("Ayşe");
    device.reset();
    EXPECT_TRUE(board.logs.wait_for("info vorlana::net Ayşe geri gelmedi; oturum bitti"));
    EXPECT_TRUE(eventually([&] { return board.status() == ConnectionStatus::idle(); }));
    EXPECT_FALSE(board.session());
    EXPECT_FALSE(board.state->session_suspended.load());
    // A session that runs out and one ended by a good-bye have different log lines, so the two can
    // be told apart afterwards.
    EXPECT_FALSE(board.logs.contains("Ayşe ayrıldı"));
    auto late = board.connect();
    EXPECT_TRUE(late.send_hello(DeviceHello::resume(info.session_id, info.reconnection_secret))
                    .refused(RefusalCode::SessionGone));
}

// Each drop starts a wait of its own, and a wait may end the session only if the generation is
// still the one it began with. Without that check the first wait would cut the second one short.
TEST(Resumption, TwoDropsAndOneResumeLeaveTheEndToTheSecondWait) {
    TestBoard board([](ConnectionConfig& c) { c.grace_period = 1500ms; });
    auto [device, info] = board.paired_device("Ayşe");
    device.reset();  // first drop: its wait ends about 1.5 s from now
    ASSERT_TRUE(eventually([&] { return suspended(board); }));
    auto back = board.connect();
    auto resumed = back.pair(DeviceHello::resume(info.session_id, info.reconnection_secret));
    ASSERT_TRUE(resumed.ok());
    ASSERT_TRUE(board.wait_live(info.session_id));
    // Uses up part of the first wait, so that the two waits end at clearly different times.
    std::this_thread::sleep_for(800ms);
    back.reset();  // second drop: its wait ends about 2.3 s from the first
    ASSERT_TRUE(eventually([&] { return suspended(board); }));
    // Drop, resumption, drop: 1, 2, 3.
    EXPECT_EQ(board.session()->generation, 3u);

    // The first wait is over and has found a newer generation.
    std::this_thread::sleep_for(1100ms);
    // About 800 + 1100 = 1900 ms have passed since the first drop, beyond its limit of 1500 ms but
    // short of the second limit at 800 + 1500 = 2300 ms.
    EXPECT_TRUE(suspended(board));
    EXPECT_FALSE(board.logs.contains("geri gelmedi"));
    // The second one ends it.
    EXPECT_TRUE(board.logs.wait_for("Ayşe geri gelmedi; oturum bitti", 1, 3000ms));
    EXPECT_TRUE(eventually([&] { return !board.session(); }));
    // A single line in all, so the outdated wait ended without a word.
    EXPECT_EQ(board.logs.count("geri gelmedi"), 1u);
}

// The device returns on a new link while the board still holds the old one as live. The session
// moves over, and the end of the old connection must not touch it.
TEST(Resumption, AResumeWhileTheOldLinkLivesEndsTheOldConnectionOnly) {
    TestBoard board;
    auto [old_device, info] = board.paired_device("Ayşe");
    auto fresh = board.connect();
    auto resumed = fresh.pair(DeviceHello::resume(info.session_id, info.reconnection_secret));
    ASSERT_TRUE(resumed.ok()) << resumed.outcome;
    ASSERT_TRUE(board.wait_live(info.session_id));
    EXPECT_TRUE(old_device.wait_closed());
    EXPECT_TRUE(board.logs.wait_for("Ayşe: eski bağlantı kapandı (yenisi sürüyor)"));
    // Leaves the old connection time to log a drop by mistake; without the pause the check that
    // nothing was logged could come too early.
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(board.logs.contains("bağlantısı koptu"));
    auto s = board.session();
    ASSERT_TRUE(s);
    // The old connection's cleanup has to notice that the socket in the session is no longer its
    // own, or it would cut off the new link.
    EXPECT_TRUE(s->socket);
    EXPECT_EQ(board.status(), ConnectionStatus::connected("Ayşe"));
    ASSERT_TRUE(fresh.send(MessageKind::Ping));
    auto pong = fresh.receive();
    ASSERT_TRUE(pong) << pong.error().text();
    EXPECT_EQ(pong->kind, kind_byte(MessageKind::Pong));
}

TEST(Resumption, AWrongSecretOrAnUnknownIdIsRefusedAtOnce) {
    // Atomic because the hook may be called from a connection's thread, and declared before the
    // board so that it outlives it.
    std::atomic<int> penalties{0};
    // Counts the penalty waits in place of sleeping, which keeps the test fast and makes each wait
    // visible.
    TestBoard board([&](ConnectionConfig& c) { c.penalty_sleep = [&](std::chrono::milliseconds) { ++penalties; }; });
    auto [device, info] = board.paired_device();
    device.reset();
    ASSERT_TRUE(eventually([&] { return suspended(board); }));
    {
        auto guess = board.connect();
        Bytes32 wrong = info.reconnection_secret;
        // Flips a single bit, so the secret is wrong by as little as possible.
        wrong[7] ^= 0x40;
        const std::string peer = guess.address();
        // The id is valid here, so the refusal comes during the handshake, when the secret is put
        // to the proof.
        EXPECT_TRUE(guess.handshake(DeviceHello::resume(info.session_id, wrong)).refused(RefusalCode::SessionGone));
        EXPECT_TRUE(board.logs.wait_for(peer + ": yeniden bağlanma doğrulanamadı"));
    }
    {
        auto guess = board.connect();
        EXPECT_TRUE(guess.send_hello(DeviceHello::resume(info.session_id + 1, info.reconnection_secret))
                        .refused(RefusalCode::SessionGone));
        EXPECT_TRUE(board.logs.wait_for("oturum bitmiş, sürdürülemedi"));
    }
    EXPECT_EQ(penalties.load(), 0);  // resumption never waits on the throttle
    // Wrong guesses do not end the suspended session, so the real device can still return.
    EXPECT_TRUE(suspended(board));
    // A failed resumption does not count as a wrong PIN either, and so cannot lock others out of
    // pairing.
    EXPECT_FALSE(board.context().pin_lock.get().failures);
}

TEST(Resumption, AnotherDevicePairingReplacesASuspendedSession) {
    TestBoard board;
    auto [first, info] = board.paired_device("Ayşe");
    first.reset();
    ASSERT_TRUE(eventually([&] { return suspended(board); }));
    // Cleared after the drop, so that the two ConnectionChanged events awaited below are the end
    // of the old session and the start of the new one.
    board.events.clear();

    auto second = board.connect();
    auto paired = second.pair(DeviceHello::qr(board.qr_code()), "Mehmet");
    ASSERT_TRUE(paired.ok()) << paired.outcome;
    ASSERT_TRUE(board.wait_live(paired.session.session_id));
    EXPECT_TRUE(board.logs.contains("Kopan oturumun yerine yeni bağlantı"));
    auto s = board.session();
    ASSERT_TRUE(s);
    EXPECT_EQ(s->teacher_name, "Mehmet");
    EXPECT_NE(s->session_id, info.session_id);
    EXPECT_FALSE(board.state->session_suspended.load());
    // A replacement counts as a new session, unlike a resumption, which leaves the counter at 1.
    EXPECT_EQ(board.state->session_counter.load(), 2u);
    // The old session ended (Idle) before the new one was published.
    ASSERT_TRUE(board.events.wait_for(UserEventKind::ConnectionChanged, 2));
    EXPECT_EQ(board.status(), ConnectionStatus::connected("Mehmet"));
    auto resume = board.connect();
    // The replaced session has given up its id, so the first device cannot take the board back
    // with its old secret.
    EXPECT_TRUE(resume.send_hello(DeviceHello::resume(info.session_id, info.reconnection_secret))
                    .refused(RefusalCode::SessionGone));
}

TEST(Resumption, ConcurrentPairingsWhileSuspendedEndWithOneSessionAndItsStatus) {
    // Several devices pair at once while a session is suspended: exactly one registers, and the
    // end of the replaced session never overwrites the new session's status.
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        // A new board for each round. The outcome depends on how the threads interleave, so the
        // race is run several times.
        TestBoard board;
        // One stored device whose id and key all four connections can use, so they need no QR code
        // of their own.
        auto stored = add_paired_device(*board.state->pairing_store.lock(), "x");
        auto [first, info] = board.paired_device("Ayşe");
        first.reset();
        ASSERT_TRUE(eventually([&] { return suspended(board); }));
        std::vector<TeacherDevice> devices;
        // All links are opened before the first pairing starts, so that the pairings really
        // overlap.
        for (int i = 0; i < 4; ++i) devices.push_back(board.connect());
        std::vector<std::future<Paired>> results;
        for (auto& d : devices) {
            // launch::async forces a thread for each device. The references stay valid because the
            // vector no longer grows and both objects outlive the futures.
            results.push_back(std::async(std::launch::async, [&d, &stored] {
                return d.pair(DeviceHello::known_device(stored.device_id, stored.device_key), "Yeni");
            }));
        }
        int ok = 0;
        uint64_t id = 0;
        for (auto& r : results) {
            auto p = r.get();
            // Keeps the id of the one that got through; the exact count is asserted below.
            if (p.ok()) ++ok, id = p.session.session_id;
        }
        ASSERT_EQ(ok, 1);
        ASSERT_TRUE(board.wait_live(id));
        // Waits until the losing connections are finished too. Only then can nothing of theirs
        // still change the status checked next.
        ASSERT_TRUE(eventually([&] { return board.context().pending_connections.size() == 0; }));
        EXPECT_EQ(board.status(), ConnectionStatus::connected("Yeni"));
        auto s = board.session();
        ASSERT_TRUE(s);
        EXPECT_TRUE(s->socket);
    }
}

TEST(Registration, ACodeGoneBeforeTheNameIsRefusedAndLeavesTheBoardFree) {
    // The code a device confirmed with goes away before it names its teacher.
    struct Case {
        const char* what;
        std::function<DeviceHello(TestBoard&, TeacherDevice&)> confirm;
        std::function<void(TestBoard&)> take_code;
        const char* text;
    } cases[] = {
        {"a newer short-code request, since withdrawn",
         [](TestBoard& board, TeacherDevice& d) {
             EXPECT_TRUE(d.request_short_code("Sınıf PC").ok());
             return DeviceHello::short_code(board.short_code()->code_text());
         },
         [](TestBoard& board) {
             auto other = board.connect();
             ASSERT_TRUE(other.request_short_code("Başka PC").ok());
             other.close();
             ASSERT_TRUE(eventually([&] { return !board.short_code(); }));
         },
         "kısa kod bu arada kaldırıldı"},
        {"the invitation used by a device that came and went",
         [](TestBoard& board, TeacherDevice&) { return DeviceHello::qr(board.qr_code()); },
         [](TestBoard& board) {
             auto [other, info] = board.paired_device("Ali");
             ASSERT_TRUE(other.send(MessageKind::Bye));
             ASSERT_TRUE(eventually([&] { return !board.session(); }));
         },
         "eşleştirme kodu bu arada kullanıldı"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TestBoard board;
        auto device = board.connect();
        const std::string peer = device.address();
        ASSERT_TRUE(device.handshake(c.confirm(board, device)).ok());
        c.take_code(board);
        ASSERT_TRUE(device.send_name("Berk").ok());
        SessionInfo info;
        EXPECT_TRUE(device.read_burst(info).refused(RefusalCode::NoCode));
        EXPECT_TRUE(board.logs.wait_for(peer + ": " + c.text));
        EXPECT_FALSE(board.session());
        // Nothing stays held: the next device pairs.
        auto [next, next_info] = board.paired_device("Ayşe");
        EXPECT_TRUE(board.wait_live(next_info.session_id));
    }
}

// ---- The board's own disconnect ---------------------------------------------------------

TEST(Disconnect, ALiveSessionEndsThroughItsConnection) {
    // With a live link the connection itself carries out the end, so the results are waited for.
    // The log has to read like a good-bye, and no grace period may follow.
    TestBoard board;
    auto [device, info] = board.paired_device("Ayşe");
    disconnect_session(*board.state, board.events.proxy());
    EXPECT_TRUE(device.wait_closed());
    EXPECT_TRUE(board.logs.wait_for("Ayşe ayrıldı"));
    EXPECT_TRUE(eventually([&] { return board.status() == ConnectionStatus::idle() && !board.link_present(); }));
    EXPECT_FALSE(board.logs.contains("bağlantısı koptu"));
    auto again = board.connect();
    EXPECT_TRUE(again.send_hello(DeviceHello::resume(info.session_id, info.reconnection_secret))
                    .refused(RefusalCode::SessionGone));
}

TEST(Disconnect, ASuspendedSessionEndsAtOnce) {
    TestBoard board;
    auto [device, info] = board.paired_device("Ayşe");
    device.reset();
    ASSERT_TRUE(eventually([&] { return suspended(board); }));
    disconnect_session(*board.state, board.events.proxy());
    // Checked without waiting: no connection is left that could do the work, so
    // disconnect_session() has to finish the session before it returns.
    EXPECT_FALSE(board.session());
    EXPECT_EQ(board.status(), ConnectionStatus::idle());
    EXPECT_FALSE(board.state->session_suspended.load());
}

// ---- Time-outs --------------------------------------------------------------------------

TEST(TimeOuts, SilenceSuspendsTheSession) {
    TestBoard board([](ConnectionConfig& c) { c.read_timeout = 300ms; });
    auto [device, info] = board.paired_device("Ayşe");
    // The device sends nothing after pairing, so the read limit of 300 ms runs out. The 3000 ms
    // only bound the polling.
    EXPECT_TRUE(eventually([&] { return suspended(board); }, 3000ms));
    EXPECT_TRUE(board.logs.wait_for("Bağlantı sona erdi: "));
    EXPECT_TRUE(board.logs.contains("Ayşe bağlantısı koptu"));
    // Within the grace period the device comes back and carries on.
    auto back = board.connect();
    // Silence costs the link and not the session, so the usual resumption works.
    EXPECT_TRUE(back.pair(DeviceHello::resume(info.session_id, info.reconnection_secret)).ok());
}

TEST(TimeOuts, ASleepingDeviceMayStaySilentLonger) {
    TestBoard board([](ConnectionConfig& c) {
        // The two limits are ten times apart, so the test can tell which one is in force.
        c.read_timeout = 300ms;
        c.asleep_timeout = 3s;
    });
    auto [device, info] = board.paired_device();
    // The payload carries the state: one byte of 1 means asleep, an empty one awake.
    const std::vector<uint8_t> asleep = {1};
    ASSERT_TRUE(device.send(MessageKind::DeviceSleep, asleep));
    EXPECT_TRUE(board.logs.wait_for("info vorlana::net Telefon uyku modunda"));
    EXPECT_TRUE(board.events.wait_for(UserEventKind::PhoneStateChanged));
    EXPECT_TRUE(board.state->phone_asleep.load());
    // More than three times the normal limit but well below the 3 s for a sleeping device.
    std::this_thread::sleep_for(1000ms);
    EXPECT_FALSE(suspended(board));

    ASSERT_TRUE(device.send(MessageKind::DeviceSleep));  // empty: awake
    EXPECT_TRUE(board.logs.wait_for("info vorlana::net Telefon uyandı"));
    EXPECT_TRUE(eventually([&] { return !board.state->phone_asleep.load(); }));
    // Waits at most 2000 ms, less than the sleeping limit, so success means that the 300 ms limit
    // applies again.
    EXPECT_TRUE(eventually([&] { return suspended(board); }, 2000ms));
}

TEST(TimeOuts, ADeviceThatStopsReadingDoesNotFreezeTheBoard) {
    TestBoard board([](ConnectionConfig& c) { c.send_timeout = 300ms; });
    TeacherDevice::Options small;
    // A small buffer fills quickly once the device stops reading, after which the board's sends
    // begin to block.
    small.receive_buffer = 4096;
    auto device = board.connect(small);
    auto paired = device.pair(DeviceHello::qr(board.qr_code()));
    ASSERT_TRUE(paired.ok());
    ASSERT_TRUE(board.wait_live(paired.session.session_id));
    device.stop_reading();

    // Another thread keeps sending large messages; each send gives up after the send time-out,
    // the link's socket is shut, and the session is suspended instead of hanging.
    auto sender = std::async(std::launch::async, [&] {
        // Up to 200 messages of 256 KiB come to 50 MiB, which is meant to overrun the buffers
        // between the two ends. The loop stops as soon as the session is suspended.
        const std::vector<uint8_t> big(256 * 1024, 0x5a);
        for (int i = 0; i < 200 && !suspended(board); ++i) send_to_teacher(*board.state, 148, big);
    });
    // Bounds the whole run. Without a send time-out the sender would hang in one call and this
    // would fail.
    ASSERT_EQ(sender.wait_for(20s), std::future_status::ready);
    EXPECT_TRUE(board.logs.wait_for("Öğretmene gönderilemedi"));
    EXPECT_TRUE(eventually([&] { return suspended(board); }));
    // With the link gone a send returns at once.
    send_to_teacher(*board.state, 148, std::vector<uint8_t>(16));
}

TEST(TimeOuts, ARefusedDeviceThatDoesNotReadHoldsUpNoOneElse) {
    TestBoard board([](ConnectionConfig& c) {
        c.read_timeout = 30s;  // the late device waits with its name while the first one pairs
        c.send_timeout = 10s;
    });
    // A second device confirms its keys while the board is free, then the first one pairs
    // with the same invitation and goes live before the second one names its teacher.
    TeacherDevice::Options small;
    small.receive_buffer = 4096;
    auto late = board.connect(small);
    const std::string late_peer = late.address();
    ASSERT_TRUE(late.handshake(DeviceHello::qr(board.qr_code())).ok());
    auto [live, info] = board.paired_device("Ayşe");

    late.stop_reading();
    const int board_side = board_side_of(late);
    ASSERT_GE(board_side, 0);
    const size_t filled = fill_board_side(board_side);
    ASSERT_GT(filled, 0u);
    ASSERT_TRUE(late.send_name("Berk").ok());
    ASSERT_TRUE(eventually([&] { return unread_bytes(board_side) == 0; }));  // the board took the name

    // While the board's refusal to the second device cannot go out, the live teacher's replies
    // and the board's own messages keep flowing, each well within the board's write time-out
    // (the device's reads give up after 5 s).
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(live.send(MessageKind::Ping));
        post_to_teacher(board.state, kind_byte(MessageKind::KeyFrameRequest), {});
        std::multiset<uint8_t> got;
        for (int i = 0; i < 2; ++i) {
            auto m = live.receive();
            ASSERT_TRUE(m) << m.error().text();
            got.insert(m->kind);
        }
        EXPECT_EQ(got, (std::multiset{kind_byte(MessageKind::Pong), kind_byte(MessageKind::KeyFrameRequest)}));
        std::this_thread::sleep_for(100ms);
    }

    // The second device gets its refusal once it reads, and the live session is untouched.
    ASSERT_TRUE(late.resume_reading(filled));
    auto refusal = late.receive();
    ASSERT_TRUE(refusal) << refusal.error().text();
    ASSERT_EQ(refusal->kind, kind_byte(MessageKind::Refused));
    auto fields = decode_refused(refusal->payload);
    ASSERT_TRUE(fields);
    EXPECT_EQ(fields->code, static_cast<uint8_t>(RefusalCode::Busy));
    EXPECT_TRUE(late.wait_closed());
    EXPECT_TRUE(board.logs.wait_for(late_peer + ": tahta meşgul"));
    ASSERT_TRUE(board.wait_live(info.session_id));
    EXPECT_EQ(board.session()->teacher_name, "Ayşe");
}

// Each fault breaks the encrypted stream in its own way, and each must cost only the link: the
// session is suspended, the cause is logged and the device may resume.
TEST(TimeOuts, EncryptedFrameFaultsSuspendRatherThanEnd) {
    struct Case {
        const char* what;
        std::function<void(TeacherDevice&)> fault;
        const char* text;
    } cases[] = {
        {"tampered frame", [](TeacherDevice& d) { (void)d.send_tampered(kind_byte(MessageKind::Ping), {}, 3); },
         "mesaj doğrulanamadı (şifre uyuşmuyor)"},
        {"length 16", [](TeacherDevice& d) { (void)d.send_encrypted_length(16); }, "geçersiz şifreli mesaj boyu"},
        {"length 0", [](TeacherDevice& d) { (void)d.send_encrypted_length(0); }, "geçersiz şifreli mesaj boyu"},
        {"length 67108882", [](TeacherDevice& d) { (void)d.send_encrypted_length(67'108'882); },
         "geçersiz şifreli mesaj boyu"},
        {"cut frame",
         [](TeacherDevice& d) {
             (void)d.send_encrypted_length(40);
             (void)d.send_raw(std::vector<uint8_t>(10));
             // Closes after ten of the forty announced bytes, so the board is left in the middle
             // of a frame.
             d.close();
         },
         "Bağlantı sona erdi"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TestBoard board;
        auto [device, info] = board.paired_device("Ayşe");
        c.fault(device);
        EXPECT_TRUE(eventually([&] { return suspended(board); }));
        EXPECT_TRUE(board.logs.wait_for(c.text));
        EXPECT_TRUE(board.logs.contains("Ayşe bağlantısı koptu"));
        // This word belongs to a regular end, which would have discarded the session and made the
        // resumption below impossible.
        EXPECT_FALSE(board.logs.contains("ayrıldı"));
        auto back = board.connect();
        EXPECT_TRUE(back.pair(DeviceHello::resume(info.session_id, info.reconnection_secret)).ok());
    }
}

TEST(Dispatcher, UnknownKindsAreSkippedAndPingIsAnswered) {
    // Unknown kinds are logged at debug level, so the log has to be opened that far for the lines
    // to appear.
    TestBoard board({}, "Sınıf 7-B", "debug");
    auto [device, info] = board.paired_device();
    for (uint8_t kind : {uint8_t(56), uint8_t(5), uint8_t(6), uint8_t(1), uint8_t(200)}) {
        ASSERT_TRUE(device.send(kind, std::vector<uint8_t>{1, 2}));
    }
    // Sent after the unknown kinds. That the next message back is the Pong shows both that the
    // link survived them and that none was answered.
    ASSERT_TRUE(device.send(MessageKind::Ping));
    auto pong = device.receive();
    ASSERT_TRUE(pong) << pong.error().text();
    EXPECT_EQ(pong->kind, kind_byte(MessageKind::Pong));
    EXPECT_TRUE(pong->payload.empty());
    EXPECT_TRUE(board.session()->socket);
    // Each one logged with its kind in lower-case hexadecimal behind 0x.
    const auto lines = board.logs.lines();
    // The digits are not padded: 5 gives 0x5 and not 0x05, 56 gives 0x38 and 200 gives 0xc8. Whole
    // lines are compared, so 0x5 does not match a longer number.
    for (const char* hex : {"0x38", "0x5", "0x6", "0x1", "0xc8"}) {
        EXPECT_EQ(std::ranges::count(lines, std::string("debug vorlana::net Bilinmeyen mesaj: ") + hex), 1) << hex;
    }
}

}  // namespace
}  // namespace vorlana::test
