// The connection handshake end to end: the real listener on loopback and a simulated teacher
// device, grouped by pairing mode, then the guards against guessing and malformed input.

#include "connection/handshake.hpp"

#include <gtest/gtest.h>

#include <future>

#include "common/text.hpp"
#include "connection/hotspot_ssid.hpp"
#include "support/test_board.hpp"

namespace vorlana::test {
namespace {

// The board names a connection by this address in its log lines. Tests with several connections
// match on it, so that an earlier connection's line cannot satisfy the check, and they copy it
// right after connecting, before the board may close the link.
std::string peer_of(const TeacherDevice& device) {
    return device.address();
}

// The session information holds message kinds as raw bytes. Comparing whole vectors makes a
// missing, an extra and a swapped message all fail in one assertion.
std::vector<uint8_t> kinds(std::initializer_list<MessageKind> list) {
    std::vector<uint8_t> out;
    for (auto k : list) out.push_back(kind_byte(k));
    return out;
}

// ---- QR-code pairing --------------------------------------------------------------------

TEST(QrPairing, RegistersSendsTheBurstInOrderAndRenewsTheCode) {
    TestBoard board;
    const auto code = board.qr_code();
    // A copy taken before pairing; the growth by exactly one device is measured against it.
    const auto store_before = board.state->pairing_store.get();
    auto device = board.connect();
    const std::string peer = peer_of(device);

    auto paired = device.pair(DeviceHello::qr(code), "Ayşe Öğretmen");
    ASSERT_TRUE(paired.ok()) << paired.outcome;
    // The device can finish reading its messages before the board's own thread has put the session
    // in place, so the state checks below have to wait for it.
    ASSERT_TRUE(board.wait_live(paired.session.session_id));

    const SessionInfo& s = paired.session;
    // The order counts as well as the content. The credentials come first here; a device that
    // pairs with a stored key gets the same list without them.
    EXPECT_EQ(s.kinds, kinds({MessageKind::PairingCredentials, MessageKind::DirectWifiInfo, MessageKind::SessionId,
                              MessageKind::BoardName}));
    // The store grew by the new device, whose id and key the device now holds.
    const auto store = board.state->pairing_store.get();
    // This has to be an ASSERT: the checks below call back() on the list, which is undefined when
    // it is empty.
    ASSERT_EQ(store.devices.size(), store_before.devices.size() + 1);
    ASSERT_TRUE(s.credentials);
    EXPECT_EQ(s.credentials->board_id, store.board_id);
    EXPECT_EQ(s.credentials->device_id, store.devices.back().device_id);
    EXPECT_EQ(s.credentials->device_key, store.devices.back().device_key);
    EXPECT_EQ(store.devices.back().name, "Ayşe Öğretmen");
    // Checks the pairing file and not just the store in memory: the key must stand there in
    // hexadecimal.
    EXPECT_NE(read_file(board.dir / "config/Vorlana/eslesmeler.txt").find(to_hex(store.devices.back().device_key)),
              std::string::npos);
    // Derived from the board name "Sınıf 7-B": the Turkish letters become plain ASCII and the
    // space a hyphen. The HotspotSsid test below covers the rule.
    EXPECT_EQ(s.wifi_ssid, "Vorlana-Sinif-7-B");
    EXPECT_EQ(s.wifi_passphrase, store.wifi_passphrase);
    EXPECT_EQ(s.board_name, "Sınıf 7-B");

    // The one-time code is used up; the session and status are in place.
    EXPECT_NE(board.qr_code(), code);
    auto session = board.session();
    ASSERT_TRUE(session);
    EXPECT_EQ(session->session_id, s.session_id);
    EXPECT_EQ(session->teacher_name, "Ayşe Öğretmen");
    EXPECT_EQ(session->generation, 0u);
    // Compared with the device's own key set, because the two ends must hold the same secret.
    EXPECT_EQ(session->reconnection_secret, device.keys()->reconnection_secret);
    EXPECT_TRUE(board.link_present());
    EXPECT_EQ(board.state->session_counter.load(), 1u);
    EXPECT_EQ(board.status(), ConnectionStatus::connected("Ayşe Öğretmen"));
    EXPECT_EQ(board.events.count(UserEventKind::PairingsChanged), 1u);
    EXPECT_TRUE(board.logs.contains("info vorlana::net Yeni telefon eşleşti: Ayşe Öğretmen"));
    EXPECT_TRUE(board.logs.contains("info vorlana::net Ayşe Öğretmen bağlandı (" + peer + ", şifreli)"));

    // The session answers through the installed link.
    ASSERT_TRUE(device.send(MessageKind::Ping));
    auto pong = device.receive();
    ASSERT_TRUE(pong) << pong.error().text();
    EXPECT_EQ(pong->kind, kind_byte(MessageKind::Pong));
}

TEST(QrPairing, ThePinIsReadAtEachPairingAndAWrongOneIsRefused) {
    TestBoard board;
    board.set_pin("0427");  // set while the board runs
    {
        auto device = board.connect();
        const std::string peer = peer_of(device);
        // This greeting carries no PIN although one is set. Leaving it out is answered just like a
        // wrong one, with WrongPassword, and it counts as the first failure in a row.
        auto paired = device.pair(DeviceHello::qr(board.qr_code()));
        EXPECT_TRUE(paired.outcome.refused(RefusalCode::WrongPassword)) << paired.outcome;
        EXPECT_TRUE(device.wait_closed());
        EXPECT_TRUE(board.logs.wait_for("parola yanlış (art arda 1. deneme)"));
        EXPECT_TRUE(board.logs.wait_for("Bağlantı sona erdi: " + peer + ": parola yanlış"));
    }
    {
        auto device = board.connect();
        // The code is asked for again and not kept from the first attempt, so the test does not
        // depend on whether a refusal renews it.
        auto paired = device.pair(DeviceHello::qr(board.qr_code(), "0427"));
        ASSERT_TRUE(paired.ok()) << paired.outcome;
        // One device, not two: the refused attempt above registered nothing.
        EXPECT_EQ(board.paired_devices(), 1u);
    }
}

TEST(QrPairing, ABusyBoardOrAMissingCodeIsRefused) {
    TestBoard board;
    // The first device is held for the whole test because its open session is what makes the board
    // busy.
    auto [first, info] = board.paired_device();
    {
        auto second = board.connect();
        // The refusal already answers the greeting, so the second device never gets as far as a
        // confirmation.
        EXPECT_TRUE(second.send_hello(DeviceHello::qr(board.qr_code())).refused(RefusalCode::Busy));
        EXPECT_TRUE(second.wait_closed());
    }
    ASSERT_TRUE(first.send(MessageKind::Bye));
    // Bye is handled on the board's side in its own time. Without this wait the third connection
    // could still meet Busy, which would hide the missing code.
    ASSERT_TRUE(eventually([&] { return !board.session(); }));
    board.state->qr_code.set(std::nullopt);
    auto third = board.connect();
    EXPECT_TRUE(third.send_hello(DeviceHello::qr(std::array<uint8_t, 16>{})).refused(RefusalCode::NoCode));
    EXPECT_TRUE(board.logs.wait_for("eşleştirme istendi ama kod yok"));
}

TEST(QrPairing, TwoDevicesWithTheSameInvitationPairOneOfThem) {
    TestBoard board;
    const auto code = board.qr_code();
    // Both connections are opened and greeted while the board is free. Once one of them has a
    // session, a new greeting would be answered with Busy and the case under test would not arise.
    auto a = board.connect();
    auto b = board.connect();
    // A greeting does not use up the code, so both are accepted with the same one. It is spent
    // when the first device is registered.
    ASSERT_TRUE(a.send_hello(DeviceHello::qr(code)).ok());
    ASSERT_TRUE(b.send_hello(DeviceHello::qr(code)).ok());
    SessionInfo info;
    // The steps of a pairing are sent one at a time here, so that the whole of a's pairing falls
    // between b's greeting and b's confirmation.
    ASSERT_TRUE(a.send_confirmation().ok());
    ASSERT_TRUE(a.send_name("Ali").ok());
    ASSERT_TRUE(a.read_burst(info).ok());
    ASSERT_TRUE(board.wait_live(info.session_id));
    // The code is gone by the time b is judged: refused without being compared.
    EXPECT_TRUE(b.send_confirmation().refused(RefusalCode::NoCode));
    EXPECT_TRUE(board.logs.wait_for("eşleştirme kodu bu arada kullanıldı"));
    auto session = board.session();
    ASSERT_TRUE(session);
    EXPECT_EQ(session->teacher_name, "Ali");
    // The late confirmation neither replaced Ali's session nor added a second device.
    EXPECT_EQ(board.paired_devices(), 1u);
}

// ---- Stored device key ------------------------------------------------------------------

TEST(KnownDevice, PairsWithTheStoredKeyWithoutANewDevice) {
    TestBoard board;
    SessionInfo first_info;
    {
        auto [device, info] = board.paired_device("Ayşe");
        // Copied out of the block because the device goes away at its end, while the second
        // connection needs the id and key it was given.
        first_info = info;
        ASSERT_TRUE(device.send(MessageKind::Bye));
        ASSERT_TRUE(eventually([&] { return !board.session(); }));
    }
    // Taken after the first pairing, which renews the code. The comparison below then shows that a
    // stored key leaves the QR code alone.
    const auto code = board.qr_code();
    const auto lock_before = board.context().pin_lock.get();
    auto device = board.connect();
    auto paired = device.pair(
        DeviceHello::known_device(first_info.credentials->device_id, first_info.credentials->device_key), "Ayşe");
    ASSERT_TRUE(paired.ok()) << paired.outcome;
    ASSERT_TRUE(board.wait_live(paired.session.session_id));
    // No credentials this time, since the device already holds its id and key.
    EXPECT_EQ(paired.session.kinds,
              kinds({MessageKind::DirectWifiInfo, MessageKind::SessionId, MessageKind::BoardName}));
    EXPECT_EQ(board.paired_devices(), 1u);
    EXPECT_EQ(board.qr_code(), code);
    EXPECT_NE(paired.session.session_id, first_info.session_id);
    // The counter goes up with each session, not with each registered device: two sessions, one
    // device.
    EXPECT_EQ(board.state->session_counter.load(), 2u);
    EXPECT_EQ(board.context().pin_lock.get().failures, lock_before.failures);
}

TEST(KnownDevice, UnknownIdIsRefusedAndWrongKeysAreThrottledButNeverLock) {
    // Declared before the board on purpose. Locals are destroyed in reverse order, so the list and
    // its mutex outlive the board that calls the hook using them.
    std::vector<std::chrono::milliseconds> waits;
    std::mutex waits_mutex;
    TestBoard board([&](ConnectionConfig& c) {
        // Records the wait in place of sleeping, which keeps the test quick and lets it compare
        // the exact durations. The hook runs outside the test's own thread, hence the mutex.
        c.penalty_sleep = [&](std::chrono::milliseconds d) {
            std::lock_guard<std::mutex> g(waits_mutex);
            waits.push_back(d);
        };
    });
    {
        auto device = board.connect();
        std::array<uint8_t, 16> id{};
        id[0] = 1;
        // An unknown id is refused at the greeting and costs no penalty: the list compared below
        // has exactly twelve entries, all from the wrong keys.
        EXPECT_TRUE(device.send_hello(DeviceHello::known_device(id, {})).refused(RefusalCode::UnknownDevice));
        EXPECT_TRUE(board.logs.wait_for("eşleşmemiş telefon"));
    }
    PairedDevice stored;
    {
        // The device is put into the store directly, without a pairing. The block ends the lock on
        // the store before the next connection needs it.
        auto store = board.state->pairing_store.lock();
        stored = add_paired_device(*store, "Ayşe");
    }
    // Twelve wrong keys in a row: each waits min(count, 10) penalty steps, none locks pairing.
    for (int i = 0; i < 12; ++i) {
        auto device = board.connect();
        // One flipped bit in the real key gives a key that is sure to be wrong while the id stays
        // known.
        std::array<uint8_t, 32> wrong = stored.device_key;
        wrong[0] ^= 1;
        EXPECT_TRUE(
            device.handshake(DeviceHello::known_device(stored.device_id, wrong)).refused(RefusalCode::WrongPassword));
    }
    EXPECT_TRUE(board.logs.wait_for("parola yanlış (art arda 12. deneme)"));
    // Twelve failures pass the five that lock pairing for wrong PINs and codes, yet no lock is
    // set.
    EXPECT_FALSE(board.context().pin_lock.get().locked_until);
    {
        std::lock_guard<std::mutex> g(waits_mutex);
        // One step is one millisecond on the test board, so the expected waits are 1, 2 and so on
        // up to 10 ms, then 10 ms twice more for the 11th and 12th failure.
        std::vector<std::chrono::milliseconds> expected;
        for (int i = 1; i <= 12; ++i) expected.push_back(std::chrono::milliseconds(std::min(i, 10)));
        EXPECT_EQ(waits, expected);
    }
    // One success anywhere sets the next wait back to one step.
    {
        auto device = board.connect();
        ASSERT_TRUE(device.pair(DeviceHello::known_device(stored.device_id, stored.device_key)).ok());
        ASSERT_TRUE(device.send(MessageKind::Bye));
        ASSERT_TRUE(eventually([&] { return !board.session(); }));
    }
    {
        auto device = board.connect();
        EXPECT_TRUE(
            device.handshake(DeviceHello::known_device(stored.device_id, {})).refused(RefusalCode::WrongPassword));
        std::lock_guard<std::mutex> g(waits_mutex);
        // Had the count gone on, this 13th failure would wait min(13, 10) = 10 steps. One step
        // shows that the success reset it.
        EXPECT_EQ(waits.back(), std::chrono::milliseconds(1));
    }
}

TEST(KnownDevice, ARefusedGuessThatIsNotReadHoldsUpNoOtherConfirmation) {
    TestBoard board([](ConnectionConfig& c) { c.send_timeout = 10s; });
    PairedDevice stored;
    {
        auto store = board.state->pairing_store.lock();
        stored = add_paired_device(*store, "Ayşe");
    }
    // A wrong key whose refusal cannot go out: the device stopped reading on a full link.
    TeacherDevice::Options small;
    small.receive_buffer = 4096;
    auto guess = board.connect(small);
    const std::string guess_peer = guess.address();
    std::array<uint8_t, 32> wrong = stored.device_key;
    wrong[0] ^= 1;
    ASSERT_TRUE(guess.send_hello(DeviceHello::known_device(stored.device_id, wrong)).ok());
    guess.stop_reading();
    const int board_side = board_side_of(guess);
    ASSERT_GE(board_side, 0);
    const size_t filled = fill_board_side(board_side);
    ASSERT_GT(filled, 0u);
    ASSERT_TRUE(guess.send_plain(kind_byte(MessageKind::DeviceConfirm), guess.keys()->own_confirmation));
    ASSERT_TRUE(eventually([&] { return unread_bytes(board_side) == 0; }));  // the board took it

    // The key's owner is judged meanwhile and pairs, well within the board's write time-out
    // (the device's reads give up after 5 s).
    auto owner = board.connect();
    auto paired = owner.pair(DeviceHello::known_device(stored.device_id, stored.device_key));
    ASSERT_TRUE(paired.ok()) << paired.outcome;

    // The guess is refused once it reads.
    ASSERT_TRUE(guess.resume_reading(filled));
    auto refusal = guess.read_plain();
    ASSERT_TRUE(refusal) << refusal.error().text();
    EXPECT_EQ(refusal->kind, kind_byte(MessageKind::Refused));
    EXPECT_EQ(refusal->payload, (Bytes{static_cast<uint8_t>(RefusalCode::WrongPassword)}));
    EXPECT_TRUE(board.logs.wait_for(guess_peer + ": parola yanlış (art arda 1. deneme)"));
    EXPECT_TRUE(board.wait_live(paired.session.session_id));
}

// ---- Short code -------------------------------------------------------------------------

TEST(ShortCodePairing, IssuedThenAWrongCodeIsRetriedOnTheSameConnection) {
    TestBoard board;
    auto computer = board.connect();
    const std::string peer = peer_of(computer);
    // The name has outer blanks and a control character in it. The board must show and log it as
    // "Öğretmen PC", with the character dropped and the ends trimmed.
    ASSERT_TRUE(computer.request_short_code("  Öğretmen\x01 PC ").ok());
    EXPECT_FALSE(computer.short_code_issued().pin_follows);
    // The same 120 seconds that ExpiresAfterItsLifetime moves the clock by.
    EXPECT_EQ(computer.short_code_issued().validity_seconds, 120);
    auto request = board.short_code();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->device_name, "Öğretmen PC");
    EXPECT_TRUE(board.events.wait_for(UserEventKind::ShortCodeChanged));
    EXPECT_TRUE(board.logs.contains("Kısa kodla eşleştirme isteği: Öğretmen PC (" + peer + ")"));

    std::string wrong(request->code_text());
    // Changes the first digit to another digit, so the code keeps its length and is sure to
    // differ: 123456 becomes 223456, and 912345 becomes 012345.
    wrong[0] = wrong[0] == '9' ? '0' : static_cast<char>(wrong[0] + 1);
    // Unlike a refused QR attempt, this leaves the connection open, because the computer is
    // expected to type the code again.
    EXPECT_TRUE(computer.handshake(DeviceHello::short_code(wrong)).refused(RefusalCode::WrongPassword));
    EXPECT_TRUE(board.short_code());  // kept for the next try

    auto paired = computer.pair(DeviceHello::short_code(request->code_text()), "Ayşe");
    ASSERT_TRUE(paired.ok()) << paired.outcome;
    EXPECT_TRUE(paired.session.credentials);
    EXPECT_EQ(board.paired_devices(), 1u);
    EXPECT_FALSE(board.short_code());  // registration took it
    // Two events in all: one when the code was issued, one when registration took it.
    EXPECT_TRUE(board.events.wait_for(UserEventKind::ShortCodeChanged, 2));
    EXPECT_EQ(board.context().pin_lock.get().failures, 0u);  // a code pairing resets the count
}

TEST(ShortCodePairing, WithAPinTheComputerIsToldAndMustAddIt) {
    TestBoard board;
    board.set_pin("9051");
    auto computer = board.connect();
    ASSERT_TRUE(computer.request_short_code("PC").ok());
    // The computer learns here that the code alone will not do, so it can ask the user for the PIN
    // too.
    EXPECT_TRUE(computer.short_code_issued().pin_follows);
    const std::string code(board.short_code()->code_text());
    // The right code without the PIN is a wrong password. The request survives it, which is why
    // the same code works with the PIN on the next line.
    EXPECT_TRUE(computer.handshake(DeviceHello::short_code(code)).refused(RefusalCode::WrongPassword));
    EXPECT_TRUE(computer.pair(DeviceHello::short_code(code, "9051")).ok());
}

TEST(ShortCodePairing, ExpiresAfterItsLifetime) {
    TestBoard board;
    auto computer = board.connect();
    ASSERT_TRUE(computer.request_short_code("PC").ok());
    // Kept as a string of its own, since the test goes on using the code after the board has
    // stopped accepting it.
    const std::string code(board.short_code()->code_text());
    // Moves the board's clock instead of waiting. The step equals the validity exactly, so a code
    // is already expired at 120 seconds and not just after.
    board.clock.advance(120s);
    EXPECT_TRUE(computer.send_hello(DeviceHello::short_code(code)).refused(RefusalCode::NoCode));
    EXPECT_TRUE(board.logs.wait_for("kısa kod isteği yok veya süresi doldu"));
}

TEST(ShortCodePairing, BelongsToTheAskingConnectionAndIsWithdrawnWhenItCloses) {
    TestBoard board;
    auto computer = board.connect();
    ASSERT_TRUE(computer.request_short_code("PC").ok());
    const std::string code(board.short_code()->code_text());
    {
        auto other = board.connect();
        // The code is right but was issued on another connection, so for this one there is no code
        // at all.
        EXPECT_TRUE(other.send_hello(DeviceHello::short_code(code)).refused(RefusalCode::NoCode));
    }
    // The stranger's attempt must not withdraw the request of the connection that asked.
    EXPECT_TRUE(board.short_code());
    computer.close();
    // The board notices the closed connection in its own time, so the withdrawal is polled for.
    EXPECT_TRUE(eventually([&] { return !board.short_code(); }));
    EXPECT_TRUE(board.events.wait_for(UserEventKind::ShortCodeChanged, 2));
}

TEST(ShortCodePairing, ANewerRequestReplacesTheOlderOne) {
    TestBoard board;
    auto first = board.connect();
    auto second = board.connect();
    ASSERT_TRUE(first.request_short_code("Bir").ok());
    // Saved before the second request replaces it; afterwards the board can no longer supply it.
    const std::string old_code(board.short_code()->code_text());
    ASSERT_TRUE(second.request_short_code("İki").ok());
    EXPECT_EQ(board.short_code()->device_name, "İki");
    EXPECT_TRUE(first.send_hello(DeviceHello::short_code(old_code)).refused(RefusalCode::NoCode));
    // The closing first connection leaves the second one's request alone.
    EXPECT_TRUE(first.wait_closed());
    // The check is that something does not happen, so there is no event to wait for. The pause
    // gives the first connection's cleanup time to run and do damage if it would.
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(board.short_code());
}

TEST(ShortCodePairing, TheComputerHasLongerToTypeTheCodeAndTheSessionIsBackToTheNormalTimeOut) {
    TestBoard board([](ConnectionConfig& c) {
        // The two limits lie far apart so the test can tell which one applies: 900 ms of silence
        // is past the normal 300 ms but well within the 3 s for typing a code.
        c.read_timeout = 300ms;
        c.short_code_timeout = 3s;
    });
    auto computer = board.connect();
    ASSERT_TRUE(computer.request_short_code("PC").ok());
    std::this_thread::sleep_for(900ms);  // three normal time-outs: still waiting for the code
    auto paired = computer.pair(DeviceHello::short_code(board.short_code()->code_text()));
    ASSERT_TRUE(paired.ok()) << paired.outcome;
    ASSERT_TRUE(board.wait_live(paired.session.session_id));
    // A suspended session stays but loses its socket. The 2 s allowed here are less than the 3 s
    // typing limit, so a session still running on the longer limit would fail.
    EXPECT_TRUE(eventually([&] { return !board.session()->socket; }, 2000ms));  // silent session suspended
}

TEST(ShortCodePairing, ARequestWhileBusyIsRefused) {
    TestBoard board;
    auto [device, info] = board.paired_device();
    auto computer = board.connect();
    EXPECT_TRUE(computer.request_short_code("PC").refused(RefusalCode::Busy));
    // A refused request must leave no code behind on the board.
    EXPECT_FALSE(board.short_code());
}

// ---- Wrong-PIN lockout ------------------------------------------------------------------

TEST(Lockout, DurationsDoubleFromOneMinuteToHalfAnHour) {
    // The first number counts earlier lockouts. Each one doubles the 60 s, so 4 gives 960; 5 would
    // give 1920 and is capped at 1800. The two large counts make sure that the doubling cannot
    // overflow or wrap round to a short time.
    const std::pair<uint32_t, int> cases[] = {{0, 60},   {1, 120},  {2, 240},   {3, 480},          {4, 960},
                                              {5, 1800}, {6, 1800}, {40, 1800}, {UINT32_MAX, 1800}};
    for (auto [earlier, seconds] : cases) EXPECT_EQ(lockout_duration(earlier).count(), seconds) << earlier;
    // Whole seconds left plus one, so a device that waits this long is never early: 60 s gives 61,
    // and 59.999 s gives 59 + 1 = 60. The result stops at 65535, the largest 16-bit value.
    EXPECT_EQ(lock_wait_seconds(60s), 61);
    EXPECT_EQ(lock_wait_seconds(59'999ms), 60);
    EXPECT_EQ(lock_wait_seconds(100000s), 65535);
}

// Five wrong PINs by QR code, on five connections.
void guess_wrong_five_times(TestBoard& board) {
    for (int i = 0; i < 5; ++i) {
        auto device = board.connect();
        // The code is read anew for each attempt, since a lockout renews it and the attempts are
        // meant to fail on the PIN.
        auto outcome = device.handshake(DeviceHello::qr(board.qr_code(), "9999"));
        // A failed ASSERT leaves only this helper, not the test that called it; the caller's own
        // checks still run.
        ASSERT_TRUE(outcome.refused(RefusalCode::WrongPassword)) << "guess " << i << ": " << outcome;
    }
}

TEST(Lockout, FollowsTheScheduleOverTheWire) {
    TestBoard board;
    board.set_pin("1234");
    // The last length appears twice to show that the schedule stays at its cap.
    const int schedule[] = {60, 120, 240, 480, 960, 1800, 1800};
    for (size_t n = 0; n < std::size(schedule); ++n) {
        SCOPED_TRACE("lockout " + std::to_string(n + 1));
        guess_wrong_five_times(board);
        EXPECT_TRUE(board.logs.contains("warning vorlana::net Çok fazla yanlış PIN: eşleştirme " +
                                        std::to_string(schedule[n]) + " sn kapalı, QR kodu yenilendi"));
        // Refused while locked, with the whole seconds left plus one; such a refusal is not a guess.
        auto device = board.connect();
        // Even the right PIN is refused while the lock holds.
        auto outcome = device.send_hello(DeviceHello::qr(board.qr_code(), "1234"));
        EXPECT_TRUE(outcome.refused(RefusalCode::Locked)) << outcome;
        // Exact equality works because the board's clock moves only when the test advances it: the
        // full 60 s are left and are told as 61.
        EXPECT_EQ(outcome.seconds, schedule[n] + 1);
        // One second before the end, 1 s is left and is told as 2. The last second is added after
        // the check, and the next round's guesses are judged again, so the lock ends exactly on
        // time.
        board.clock.advance(std::chrono::seconds(schedule[n]) - 1s);
        auto late = board.connect();
        EXPECT_EQ(late.send_hello(DeviceHello::qr(board.qr_code(), "1234")).seconds, 2);
        board.clock.advance(1s);
    }
    // A successful code pairing resets the schedule.
    auto device = board.connect();
    ASSERT_TRUE(device.pair(DeviceHello::qr(board.qr_code(), "1234")).ok());
    ASSERT_TRUE(device.send(MessageKind::Bye));
    ASSERT_TRUE(eventually([&] { return !board.session(); }));
    guess_wrong_five_times(board);
    // One line from the first lockout and one from after the reset; without the reset the last
    // would say 1800. The word before the number keeps the 960 s line from matching.
    EXPECT_EQ(board.logs.count("eşleştirme 60 sn kapalı"), 2u);
}

TEST(Lockout, RenewsTheCodeAndWithdrawsTheShortCode) {
    TestBoard board;
    auto computer = board.connect();
    ASSERT_TRUE(computer.request_short_code("PC").ok());
    const std::string code(board.short_code()->code_text());
    // Four failures, one short of the lock, so that everything checked below comes from the fifth.
    // No PIN is set here: wrong short codes count on their own.
    for (int i = 0; i < 4; ++i) {
        // The extra character in front makes the text longer than the real code, so it can never
        // match it.
        EXPECT_TRUE(computer.handshake(DeviceHello::short_code("x" + code)).refused(RefusalCode::WrongPassword));
    }
    const auto qr_before = board.qr_code();
    // Drops the event from issuing the code, so the counts below belong to the fifth failure
    // alone.
    board.events.clear();
    EXPECT_TRUE(computer.handshake(DeviceHello::short_code("x" + code)).refused(RefusalCode::WrongPassword));
    EXPECT_NE(board.qr_code(), qr_before);
    EXPECT_FALSE(board.short_code());
    EXPECT_EQ(board.events.count(UserEventKind::PairingsChanged), 1u);
    EXPECT_EQ(board.events.count(UserEventKind::ShortCodeChanged), 1u);
    // The same connection's next try meets the lock, and so does a new request.
    EXPECT_TRUE(computer.send_hello(DeviceHello::short_code(code)).refused(RefusalCode::Locked));
    auto other = board.connect();
    auto outcome = other.request_short_code("PC");
    EXPECT_TRUE(outcome.refused(RefusalCode::Locked));
    EXPECT_EQ(outcome.seconds, 61);
    // The connection thread logs the refusal after it has sent it.
    EXPECT_TRUE(board.logs.wait_for("eşleştirme kilitli (61 sn)"));
}

TEST(Lockout, BusyIsCheckedFirstForHelloAndTheLockFirstForARequest) {
    TestBoard board;
    auto [device, info] = board.paired_device();
    board.set_pin("1234");
    // The lock is set directly because a busy board refuses guesses before judging them. The
    // access ends with the statement, so the board can read the lock straight after.
    board.context().pin_lock.lock()->locked_until = board.clock.now() + 60s;
    auto a = board.connect();
    EXPECT_TRUE(a.send_hello(DeviceHello::qr(board.qr_code())).refused(RefusalCode::Busy));
    auto b = board.connect();
    // No short code was asked for here, so Busy is answered ahead of the missing code too.
    EXPECT_TRUE(b.send_hello(DeviceHello::short_code("123456")).refused(RefusalCode::Busy));
    auto c = board.connect();
    // For a request the order is the other way round: the board is busy and locked, and the lock
    // is reported.
    EXPECT_TRUE(c.request_short_code("PC").refused(RefusalCode::Locked));
}

TEST(Lockout, GuessesParkedOnTheThrottleAreNotJudgedPastTheFifthFailure) {
    // The fifth failure serves its penalty until the test lets it go; meanwhile three more
    // guesses, one of them right, wait for the throttle.
    std::mutex m;
    // These are declared before the board so that they outlive the threads that wait on them.
    std::condition_variable cv;
    bool in_fifth_penalty = false;
    bool release = false;
    int penalties = 0;
    TestBoard board([&](ConnectionConfig& c) {
        c.penalty_sleep = [&](std::chrono::milliseconds) {
            std::unique_lock<std::mutex> g(m);
            // The other penalties return at once. Only the fifth is held, and its wait gives up
            // the mutex, so the test can set the release flag.
            if (++penalties != 5) return;
            in_fifth_penalty = true;
            cv.notify_all();
            cv.wait(g, [&] { return release; });
        };
    });
    board.set_pin("1234");
    // Read once for all devices, because the fifth failure renews the code while the parked ones
    // still hold this one.
    const auto code = board.qr_code();
    std::vector<TeacherDevice> parked;
    for (int i = 0; i < 3; ++i) {
        parked.push_back(board.connect());
        // Greeted before any failure, so these three pass the lock check at the greeting. Only a
        // second check after the throttle can stop them. The first one carries the right PIN.
        ASSERT_TRUE(parked.back().send_hello(DeviceHello::qr(code, i == 0 ? "1234" : "0000")).ok());
    }
    for (int i = 0; i < 4; ++i) {
        auto d = board.connect();
        ASSERT_TRUE(d.handshake(DeviceHello::qr(code, "0000")).refused(RefusalCode::WrongPassword));
    }
    auto fifth = board.connect();
    ASSERT_TRUE(fifth.send_hello(DeviceHello::qr(code, "0000")).ok());
    // Runs on another thread because the call waits for the board's answer, which cannot come
    // before the test releases the penalty.
    auto fifth_result = std::async(std::launch::async, [&] { return fifth.send_confirmation(); });
    {
        std::unique_lock<std::mutex> g(m);
        // Makes sure the fifth guess is really held before the others are sent; the five seconds
        // keep a failed run from waiting for ever.
        ASSERT_TRUE(cv.wait_for(g, 5s, [&] { return in_fifth_penalty; }));
    }
    std::vector<std::future<Outcome>> parked_results;
    // The tasks hold references into the vector, so it must not grow or shrink until their results
    // are in.
    for (auto& d : parked)
        parked_results.push_back(std::async(std::launch::async, [&d] { return d.send_confirmation(); }));
    std::this_thread::sleep_for(100ms);  // let them reach the throttle
    {
        std::lock_guard<std::mutex> g(m);
        release = true;
    }
    cv.notify_all();
    EXPECT_TRUE(fifth_result.get().refused(RefusalCode::WrongPassword));
    for (auto& r : parked_results) {
        auto outcome = r.get();
        // Locked, not WrongPassword, and for the right PIN as well: the board turned them away
        // without judging them.
        EXPECT_TRUE(outcome.refused(RefusalCode::Locked)) << outcome;
    }
    EXPECT_FALSE(board.session());
    // The three parked guesses add no failure. The fifth one starts the lockout, which sets the
    // failure count back to 0 and counts one lockout.
    EXPECT_EQ(board.logs.count("parola yanlış (art arda"), 5u);
    EXPECT_EQ(board.context().pin_lock.get().failures, 0u);
    EXPECT_EQ(board.context().pin_lock.get().lockouts, 1u);
}

// ---- Malformed input --------------------------------------------------------------------

Bytes hello_payload(uint8_t mode, size_t total) {
    Bytes p;
    put_u16(p, kProtocolVersion);
    p.push_back(mode);
    // The total includes the three bytes already written: hello_payload(0, 68) is the version, the
    // mode and 65 filler bytes.
    p.resize(total, 0x02);
    return p;
}

TEST(BadInput, InvalidGreetingsEndTheConnectionWithoutARefusal) {
    struct Case {
        const char* what;
        uint8_t kind;
        Bytes payload;
    } cases[] = {
        {"zero-length Hello", 1, {}},
        {"one-byte Hello", 1, {3}},
        {"Hello without a mode", 1, {3, 0}},
        {"unknown mode", 1, hello_payload(4, 68)},
        {"short Resume", 1, hello_payload(1, 10)},
        {"short KnownDevice", 1, hello_payload(2, 18)},
        {"first frame DeviceConfirm", 5, Bytes(32, 0)},
        {"first frame of another kind", 0, {3, 0, 0}},
        {"short RequestShortCode", 7, {3}},
    };
    TestBoard board;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto device = board.connect();
        const std::string peer = peer_of(device);
        // Sends the raw kind and payload, so greetings that a DeviceHello would not produce can
        // reach the board.
        ASSERT_TRUE(device.send_plain(c.kind, c.payload));
        auto reply = device.read_plain();
        // The reply is read for the message only when this check fails, which is when there is
        // one.
        EXPECT_FALSE(reply) << "the board answered kind " << int(reply->kind);
        EXPECT_TRUE(board.logs.wait_for("Bağlantı sona erdi: " + peer + ": geçersiz karşılama mesajı"));
    }
}

TEST(BadInput, PlainFramesUpTo4096BytesAreRead) {
    TestBoard board;
    {
        // 4096 bytes are read: the greeting fails on its share, not on its length.
        auto device = board.connect();
        const std::string peer = peer_of(device);
        ASSERT_TRUE(device.send_plain(1, hello_payload(0, 4096)));
        EXPECT_TRUE(device.wait_closed());
        EXPECT_TRUE(board.logs.wait_for(peer + ": geçersiz anahtar"));
    }
    {
        // 4097 is refused on the header alone: the payload need not even be sent.
        auto device = board.connect();
        // A frame header is the kind byte followed by the payload length in four bytes, lowest
        // first.
        Bytes header = {1, 0, 0, 0, 0};
        store_u32_le(header.data() + 1, 4097);
        ASSERT_TRUE(device.send_raw(header));
        EXPECT_TRUE(device.wait_closed());
        // This line carries no address, unlike the others, so there is no peer to match here.
        EXPECT_TRUE(board.logs.wait_for("info vorlana::net Bağlantı sona erdi: mesaj çok büyük"));
    }
}

TEST(BadInput, WrongVersionIsRefusedEvenWhenBusyOrLocked) {
    TestBoard board;
    auto check = [&](uint8_t kind, const char* when) {
        SCOPED_TRACE(when);
        auto device = board.connect();
        const std::string peer = peer_of(device);
        Bytes payload;
        // Version 2 is not the one the board speaks, and the log line must name it.
        put_u16(payload, 2);
        payload.push_back(0);
        ASSERT_TRUE(device.send_plain(kind, payload));
        auto reply = device.read_plain();
        // Leaves only the lambda on failure; the later checks still run.
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->kind, kind_byte(MessageKind::Refused));
        EXPECT_EQ(reply->payload, Bytes{3});
        EXPECT_TRUE(board.logs.wait_for(peer + ": protokol sürümü uyumsuz (2)"));
    };
    check(1, "free");
    board.context().pin_lock.lock()->locked_until = board.clock.now() + 60s;
    check(1, "locked");
    check(7, "locked, short-code request");
    // The lock has to go first, or the pairing that makes the board busy would itself be refused.
    board.context().pin_lock.lock()->locked_until.reset();
    auto [device, info] = board.paired_device();
    check(1, "busy");
}

TEST(BadInput, EveryBadShareEndsTheConnectionWithoutARefusal) {
    // The right length and tag for an uncompressed point, 1 + 32 + 32 bytes, so only the curve
    // equation can reject it.
    Bytes off_curve(65, 0x11);
    off_curve[0] = 0x04;
    Bytes x_without_point(33, 0);
    x_without_point[0] = 0x02;
    x_without_point[32] = 1;  // x = 1 gives no point on P-256
    const std::pair<const char*, Bytes> cases[] = {
        {"identity", {0x00}},          {"empty", {}},
        {"64 bytes", Bytes(64, 0x04)}, {"tag 4 with 33 bytes", Bytes(33, 0x04)},
        {"tag 1", Bytes(33, 0x01)},    {"tag 6", Bytes(33, 0x06)},
        {"off the curve", off_curve},  {"an x without a point", x_without_point},
    };
    TestBoard board;
    for (const auto& [what, share] : cases) {
        SCOPED_TRACE(what);
        auto device = board.connect();
        const std::string peer = peer_of(device);
        // The code is valid, which leaves the replaced share as the sole reason for the connection
        // to end.
        DeviceHello hello = DeviceHello::qr(board.qr_code());
        hello.share = share;
        EXPECT_TRUE(device.send_hello(hello).closed());
        EXPECT_TRUE(board.logs.wait_for(peer + ": geçersiz anahtar"));
    }
    // A compressed share is a good one.
    auto device = board.connect();
    DeviceHello hello = DeviceHello::qr(board.qr_code());
    hello.compressed_share = true;
    EXPECT_TRUE(device.pair(hello).ok());
}

TEST(BadInput, OutOfOrderFramesAndOddConfirmations) {
    TestBoard board;
    {
        auto device = board.connect();
        const std::string peer = peer_of(device);
        ASSERT_TRUE(device.send_hello(DeviceHello::qr(board.qr_code())).ok());
        // A second greeting, where only a confirmation may come.
        ASSERT_TRUE(device.send_plain(1, hello_payload(0, 68)));
        EXPECT_TRUE(device.wait_closed());
        EXPECT_TRUE(board.logs.wait_for(peer + ": onay beklenirken başka mesaj geldi"));
    }
    for (size_t size : {31u, 33u, 0u}) {
        SCOPED_TRACE(size);
        auto device = board.connect();
        ASSERT_TRUE(device.send_hello(DeviceHello::qr(board.qr_code())).ok());
        // Starts from the correct confirmation so that the length alone is wrong: 31 bytes are a
        // true prefix, and 33 are the true bytes with the last one repeated.
        Bytes confirmation(device.keys()->own_confirmation.begin(), device.keys()->own_confirmation.end());
        confirmation.resize(size, confirmation.empty() ? 0 : confirmation.back());
        // A wrong length is treated as a wrong password. The three sizes make three failures,
        // under the five that would lock pairing before the last block.
        EXPECT_TRUE(device.send_confirmation(confirmation).refused(RefusalCode::WrongPassword));
    }
    {
        auto device = board.connect();
        const std::string peer = peer_of(device);
        // Stops after the confirmation, so the board is still waiting for the teacher's name when
        // the Ping arrives.
        ASSERT_TRUE(device.handshake(DeviceHello::qr(board.qr_code())).ok());
        ASSERT_TRUE(device.send(MessageKind::Ping));
        EXPECT_TRUE(device.wait_closed());
        EXPECT_TRUE(board.logs.wait_for(peer + ": öğretmen adı beklenirken başka mesaj geldi"));
        // A confirmed device without a name does not get a session.
        EXPECT_FALSE(board.session());
    }
}

TEST(BadInput, SilenceDuringTheHandshakeEndsTheConnection) {
    // Shortened so that the silent connection below, which never sends a greeting, ends quickly.
    TestBoard board([](ConnectionConfig& c) { c.read_timeout = 200ms; });
    auto device = board.connect();
    EXPECT_TRUE(device.wait_closed());
    EXPECT_TRUE(board.logs.wait_for("Bağlantı sona erdi: "));
}

// ---- Teacher name -----------------------------------------------------------------------

TEST(TeacherName, IsCleanedTrimmedAndCut) {
    const std::string seventy(70, 'a');
    // A name with nothing left after cleaning becomes "Öğretmen". The limit is 60 characters, not
    // bytes: 59 letters and one "ğ" are kept although they take 61 bytes.
    const std::pair<std::string, std::string> cases[] = {
        {"Ayşe Öğretmen", "Ayşe Öğretmen"},
        {"   \t ", "Öğretmen"},
        {"", "Öğretmen"},
        {seventy, std::string(60, 'a')},
        {"  Ali\x01 ", "Ali"},                                      // the control character no longer hides the blank
        {"Al\x1b[2Ji", "Al[2Ji"},                                   // no terminal escapes into the log
        {"Ay\xffşe", "Ay\xEF\xBF\xBDşe"},                           // invalid UTF-8 becomes U+FFFD
        {"\xE2\x82", "\xEF\xBF\xBD"},                               // a cut sequence is one replacement
        {std::string(59, 'a') + "ğğ", std::string(59, 'a') + "ğ"},  // characters, not bytes
    };
    for (const auto& [in, out] : cases) {
        // The name is passed as bytes with an explicit length, as it would come from a message, so
        // nothing depends on a terminator.
        EXPECT_EQ(clean_teacher_name(std::span(reinterpret_cast<const uint8_t*>(in.data()), in.size())), out) << in;
    }
}

TEST(TeacherName, ABlankNameConnectsAsTheDefault) {
    TestBoard board;
    auto device = board.connect();
    ASSERT_TRUE(device.pair(DeviceHello::qr(board.qr_code()), "   ").ok());
    EXPECT_TRUE(eventually([&] { return board.status() == ConnectionStatus::connected("Öğretmen"); }));
}

TEST(HotspotSsid, FollowsTheNetworkNameRule) {
    // The prefix takes 8 of the 32 bytes and leaves 24. "Bilgisayar-Laboratuvari-Numara-12" is cut
    // there to "Bilgisayar-Laboratuvari-", and the hyphen now at the end is dropped. Runs of other
    // characters become one hyphen, and letters outside the Turkish set, such as "É", leave
    // nothing.
    const std::pair<std::string, std::string> cases[] = {
        {"Sınıf 7-B", "Vorlana-Sinif-7-B"},
        {"ÇĞİÖŞÜ çğıöşü âîû", "Vorlana-CGIOSU-cgiosu-aiu"},
        {"  --Lab!!  ", "Vorlana-Lab"},
        {"Éé", "Vorlana-"},
        {"", "Vorlana-"},
        {"Bilgisayar Laboratuvarı Numara 12", "Vorlana-Bilgisayar-Laboratuvari"},
        {"Bilgisayar Lab  x", "Vorlana-Bilgisayar-Lab-x"},
        {"Bilgisayar Laboratuvar 1", "Vorlana-Bilgisayar-Laboratuvar-1"},  // exactly 32 bytes
    };
    for (const auto& [name, ssid] : cases) EXPECT_EQ(hotspot_ssid(name), ssid) << name;
}

}  // namespace
}  // namespace vorlana::test
