// The wire as the protocol's tables give it, written here as literals, and a whole pairing
// checked byte for byte against the device side computed by the independent golden code
// (tests/connection/golden_device.py over tools/golden/secure_golden.py). The simulated device
// shares the board's encoders, so it cannot tell when both ends agree on a wrong wire; these
// tests can.

#include <gtest/gtest.h>

#include <sstream>

#include "common/text.hpp"
#include "connection/connection_config.hpp"
#include "connection/frame_cipher.hpp"
#include "connection/frames.hpp"
#include "support/process.hpp"
#include "support/test_board.hpp"

namespace vorlana::test {
namespace {

using Bytes = std::vector<uint8_t>;

// Device codes lie at 67 and below and board codes at 129 and above, so a wrong direction shows up
// as a wrong code range as well. The loop below looks up each code through message_kind_info and
// compares the four properties one by one.
TEST(Wire, EveryMessageKindHasTheTablesCodeDirectionAndMinimum) {
    constexpr auto D = MessageDirection::DeviceToBoard;
    constexpr auto B = MessageDirection::BoardToDevice;
    struct Row {
        uint8_t code;
        const char* name;
        MessageDirection dir;
        bool plain;
        // The smallest payload in bytes, not the exact length. Refused needs 1 byte, yet a locked
        // refusal carries 3; Hello needs 3, its two version bytes and the mode, and then goes on
        // with fields and a share.
        size_t minimum;
    } rows[] = {
        {1, "Hello", D, true, 3},
        {5, "DeviceConfirm", D, true, 32},
        {7, "RequestShortCode", D, true, 2},
        {129, "BoardConfirm", B, true, 32},
        {130, "Refused", B, true, 1},
        {131, "BoardShare", B, true, 65},
        {132, "ShortCodeIssued", B, true, 3},
        {6, "TeacherName", D, false, 0},
        {2, "Bye", D, false, 0},
        {3, "Ping", D, false, 0},
        {16, "MirrorStart", D, false, 0},
        {17, "VideoFrame", D, false, 9},
        {18, "MirrorStop", D, false, 0},
        {19, "MirrorRotation", D, false, 1},
        {32, "AudioData", D, false, 6},
        {48, "PresentationControl", D, false, 1},
        {49, "RemoteInput", D, false, 0},
        {50, "PrivacyDelay", D, false, 2},
        {51, "PrivacyMode", D, false, 9},
        {52, "RenameBoard", D, false, 0},
        {53, "DeviceSleep", D, false, 0},
        {54, "ShutdownRequest", D, false, 0},
        {55, "ClassTool", D, false, 10},
        {57, "MagnifierControl", D, false, 1},
        {64, "FileOffer", D, false, 14},
        {65, "FileData", D, false, 4},
        {66, "FileEnd", D, false, 4},
        {67, "FileCancel", D, false, 4},
        {144, "PointerEvent", B, false, 14},
        {145, "NavigationKey", B, false, 1},
        {146, "KeyFrameRequest", B, false, 0},
        {147, "StopMirroring", B, false, 0},
        {148, "Snapshot", B, false, 3},
        {149, "FileAccepted", B, false, 4},
        {150, "FileRefused", B, false, 5},
        {151, "FileReceived", B, false, 4},
        {152, "BoardName", B, false, 0},
        {153, "SessionId", B, false, 8},
        {154, "Pong", B, false, 0},
        {155, "PairingCredentials", B, false, 64},
        {156, "DirectWifiInfo", B, false, 1},
        {157, "TimerCommand", B, false, 1},
        {159, "MagnifierReport", B, false, 6},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const MessageKindInfo* info = message_kind_info(row.code);
        // Fatal, because the lines after it dereference info. A missing kind therefore ends the
        // whole test at that row, and the trace above names it.
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->name, row.name);
        EXPECT_EQ(info->direction, row.dir);
        EXPECT_EQ(info->plain, row.plain);
        EXPECT_EQ(info->minimum, row.minimum);
    }
    // Nothing else: no kind 158, none of the unknown device kinds.
    EXPECT_EQ(message_kind_table().size(), std::size(rows));
    // The probes sit at the ends of the byte range and in the gaps between assigned codes, such as
    // 128 just below the board's first code. Together with the size check, an extra kind fails
    // even where no probe hits it.
    for (uint8_t code : {0, 4, 8, 15, 20, 56, 58, 63, 68, 128, 158, 160, 255})
        EXPECT_EQ(message_kind_info(code), nullptr);

    // The refusal codes and pairing modes as they travel.
    const std::pair<RefusalCode, uint8_t> refusals[] = {
        {RefusalCode::WrongPassword, 1}, {RefusalCode::Busy, 2},          {RefusalCode::VersionMismatch, 3},
        {RefusalCode::SessionGone, 4},   {RefusalCode::UnknownDevice, 5}, {RefusalCode::NoCode, 6},
    };
    // These six refusals are the bare code, with no bytes behind it.
    for (auto [code, byte] : refusals) EXPECT_EQ(encode_refused(code), Bytes{byte});
    // The locked refusal adds a 16-bit number, low byte first: 300 is 0x012C, so 2C comes before
    // 01.
    EXPECT_EQ(encode_refused_locked(300), (Bytes{7, 0x2C, 0x01}));
    // The first element spells out std::pair so that the list's element type can be deduced; the
    // braced ones follow it. Its second member is an int, hence the cast back to a byte below.
    for (auto [mode, byte] : {std::pair{PairingMode::QrPairing, 0},
                              {PairingMode::Resume, 1},
                              {PairingMode::KnownDevice, 2},
                              {PairingMode::ShortCode, 3}}) {
        EXPECT_EQ(pairing_mode_from_byte(static_cast<uint8_t>(byte)), mode);
    }
}

TEST(Wire, TheDefaultsAreTheProtocolsOwnValues) {
    using namespace std::chrono_literals;
    // Default constructed and left untouched, so the checks see the member initialisers
    // themselves. Changing a default on purpose means changing it here too.
    const ConnectionConfig c;
    EXPECT_EQ(c.advertised_port, 47800);
    EXPECT_EQ(c.discovery_port, 47801);
    EXPECT_EQ(c.read_timeout, 10s);
    EXPECT_EQ(c.short_code_timeout, 120s);
    EXPECT_EQ(c.asleep_timeout, 60s);
    EXPECT_EQ(c.send_timeout, 10s);
    EXPECT_EQ(c.grace_period, 60s);
    EXPECT_EQ(c.penalty_step, 1s);
    EXPECT_EQ(c.handshake_deadline, 30s);
    EXPECT_EQ(c.max_pending_connections, 64u);
    EXPECT_EQ(c.max_pending_per_address, 8u);
    EXPECT_EQ(kTeacherSendTimeout, 10s);
    EXPECT_EQ(kMaxPlainPayload, 4096u);
    EXPECT_EQ(kConnectionReaderCapacity, 262'144u);
    EXPECT_EQ(kMinEncryptedLength, 17u);
    // This is 2^26 + 17, so the upper limit lies exactly 64 MiB above the lower one. The two
    // constants have to move together.
    EXPECT_EQ(kMaxEncryptedLength, 67'108'881u);
    EXPECT_EQ(kProtocolVersion, 3);
    EXPECT_EQ(kProgressBytes, 1024u);
}

// ---- The board's bytes on a raw socket --------------------------------------------------

std::vector<std::string> golden(const std::vector<std::string>& args) {
    // Every call starts a new Python process, so nothing carries over from one operation to the
    // next. Keys, counters and secrets have to be passed in again each time.
    std::vector<std::string> argv{"/usr/bin/python3",
                                  std::string(VORLANA_SOURCE_DIR) + "/tests/connection/golden_device.py"};
    argv.insert(argv.end(), args.begin(), args.end());
    const ProcessResult r = run_process(argv);
    // A non-fatal check, since gtest's fatal ones cannot be used in a function that returns a
    // value. The lines printed before a failure are still returned, so callers check the count
    // before they index.
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::vector<std::string> lines;
    std::istringstream in(r.out);
    // An empty line in the output becomes an empty string in the vector. The Pong check depends on
    // this: its kind and its empty payload must still count as two lines.
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The one line an operation prints ("" after a failure, which the call has reported).
std::string golden_one(const std::vector<std::string>& args) {
    auto lines = golden(args);
    if (lines.empty()) {
        ADD_FAILURE() << "no output for " << args[0];
        return "";
    }
    return lines[0];
}

// Takes two digits per byte, so "2a1b" gives 42 and 27. An empty string gives no bytes, a single
// digit left at the end is ignored, and std::stoi throws on a pair that does not start with a hex
// digit.
Bytes unhex(const std::string& hex) {
    Bytes out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// A client that knows only bytes. It leaves framing, sealing and key derivation to the tests and
// the golden code, and its socket and reader share ownership of one connection.
struct RawDevice {
    std::shared_ptr<Socket> socket;
    std::unique_ptr<BufferedReader> reader;

    // Throws on a failed connection because a constructor cannot use gtest's fatal assertions. The
    // exception fails the test before any member is used.
    explicit RawDevice(uint16_t port) {
        auto s = tcp_connect("127.0.0.1", port);
        if (!s) throw std::runtime_error(s.error().text());
        // The five-second read timeout set next keeps a silent board from holding the test up for
        // good.
        socket = std::make_shared<Socket>(std::move(*s));
        (void)socket->set_read_timeout(std::chrono::seconds(5));
        reader = std::make_unique<BufferedReader>(socket);
    }
    // The fatal check leaves only this method. The calling test records the failure and runs on.
    void send(const Bytes& b) { ASSERT_TRUE(socket->write_all(b)); }
    // The result has n bytes even when the read fails, so callers may index into it; the failure
    // is already recorded by then.
    Bytes read(size_t n) {
        Bytes b(n);
        EXPECT_TRUE(reader->read_exact(b));
        return b;
    }
    // One encrypted frame as it came: its length field and the bytes behind it.
    Bytes read_frame() {
        // The length is four bytes, low byte first, and counts what follows it. Head and body are
        // joined again because the golden code's open operation is given the complete frame.
        Bytes head = read(4);
        Bytes body = read(load_u32_le(head.data()));
        head.insert(head.end(), body.begin(), body.end());
        return head;
    }
};

// Builds the greeting: the version low byte first, the mode, then whatever the mode calls for.
// Version 3 with mode 0 starts 03 00 00 and goes straight on to the share, while modes 1 and 2 put
// an id before it.
Bytes hello(uint16_t version, uint8_t mode, const Bytes& fields_and_share) {
    Bytes payload{static_cast<uint8_t>(version), static_cast<uint8_t>(version >> 8), mode};
    payload.insert(payload.end(), fields_and_share.begin(), fields_and_share.end());
    return plain_frame_bytes(1, payload);
}

TEST(Wire, APairingMatchesTheIndependentDeviceSideByteForByte) {
    TestBoard board;
    const auto code = board.qr_code();
    const std::string password = to_hex(code);  // no PIN is set
    // A fixed device secret. It goes to both the share and the keys operation, which run in
    // separate processes and must work from the same value.
    const std::string x = "2a1b3c4d5e6f708192a3b4c5d6e7f8091a2b3c4d5e6f708192a3b4c5d6e7f809";
    const auto share = golden({"share", password, x});
    ASSERT_EQ(share.size(), 1u);

    RawDevice device(board.port());
    device.send(hello(3, 0, unhex(share[0])));
    // BoardShare: kind 131, length 65, an uncompressed point.
    const Bytes head = device.read(5);
    // 0x83 is 131 and 0x41 is 65. A plain frame puts its kind first and then a four-byte length,
    // whereas an encrypted one begins with the length.
    ASSERT_EQ(head, (Bytes{0x83, 0x41, 0, 0, 0}));
    const Bytes board_share = device.read(65);
    EXPECT_EQ(board_share[0], 0x04);

    // Possible only now, since the keys depend on the board's share. The four lines are the
    // device's confirmation, the board's confirmation, the device's key and the board's key, in
    // that order.
    const auto keys = golden({"keys", password, x, to_hex(board_share)});
    ASSERT_EQ(keys.size(), 4u);
    device.send(plain_frame_bytes(5, unhex(keys[0])));
    // BoardConfirm: kind 129 and the confirmation the independent code expects.
    EXPECT_EQ(device.read(5), (Bytes{0x81, 0x20, 0, 0, 0}));
    EXPECT_EQ(device.read(32), unhex(keys[1]));

    // The device's frames under "anahtar telefon>tahta", the board's under "anahtar tahta>telefon".
    const std::string device_key = keys[2], board_key = keys[3];
    // The arguments are key, frame counter, kind and payload in hex: counter 0, kind 6,
    // TeacherName. Each direction has its own key and its own counter from 0.
    device.send(unhex(golden_one({"seal", device_key, "0", "6", to_hex(text_bytes("Ayşe"))})));
    std::vector<std::pair<int, Bytes>> opened;
    // The counter follows the order of the frames on the wire, so a frame left out or added by the
    // board would shift all the later ones and fail here.
    for (int counter = 0; counter < 4; ++counter) {
        const auto o = golden({"open", board_key, std::to_string(counter), to_hex(device.read_frame())});
        ASSERT_EQ(o.size(), 2u) << (o.empty() ? "nothing" : o[0]);
        opened.emplace_back(std::stoi(o[0]), unhex(o[1]));
    }
    // PairingCredentials, DirectWifiInfo, SessionId, BoardName, in that order.
    ASSERT_EQ(opened[0].first, 155);
    // Fatal, because the first 16 bytes are cut out next. They hold the board's id and must match
    // the one in its pairing store.
    ASSERT_EQ(opened[0].second.size(), 64u);
    const auto store = board.state->pairing_store.get();
    EXPECT_EQ(Bytes(opened[0].second.begin(), opened[0].second.begin() + 16),
              Bytes(store.board_id.begin(), store.board_id.end()));
    EXPECT_EQ(opened[1].first, 156);
    EXPECT_EQ(opened[2].first, 153);
    // The session id is eight bytes, low half first. The upper half is widened to 64 bits before
    // the shift, since shifting a 32-bit value by 32 is undefined. The board must know this very
    // id as its live session.
    ASSERT_TRUE(board.wait_live(load_u32_le(opened[2].second.data()) |
                                uint64_t{load_u32_le(opened[2].second.data() + 4)} << 32));
    EXPECT_EQ(opened[3].first, 152);
    EXPECT_EQ(opened[3].second, Bytes(text_bytes("Sınıf 7-B").begin(), text_bytes("Sınıf 7-B").end()));

    // A Ping is answered by a Pong (154, empty) as the board's fifth frame.
    device.send(unhex(golden_one({"seal", device_key, "1", "3", ""})));
    const auto pong = golden({"open", board_key, "4", to_hex(device.read_frame())});
    ASSERT_EQ(pong.size(), 2u);
    EXPECT_EQ(pong[0], "154");
    EXPECT_EQ(pong[1], "");
}

TEST(Wire, RefusalsAreTheTablesBytes) {
    TestBoard board;
    // A well-formed share made with a password that is not the board's code. The greetings below
    // get their refusals from version, mode or id, before any confirmation is compared.
    const Bytes share = unhex(golden_one({"share", "00", "05"}));
    // The full frame: kind 130, length 1 in four bytes, then the code.
    auto refusal = [](uint8_t code) { return Bytes{0x82, 0x01, 0, 0, 0, code}; };
    // Opens a new connection for each greeting, so one refusal cannot influence the next.
    auto answer = [&](const Bytes& greeting) {
        RawDevice d(board.port());
        d.send(greeting);
        return d.read(6);
    };
    // Mode 2 carries a 16-byte device id before the share; mode 1, below, carries an 8-byte
    // session id instead.
    Bytes unknown_id(16, 0xEE);
    unknown_id.insert(unknown_id.end(), share.begin(), share.end());
    Bytes unknown_session(8, 0xEE);
    unknown_session.insert(unknown_session.end(), share.begin(), share.end());
    EXPECT_EQ(answer(hello(2, 0, share)), refusal(3));
    EXPECT_EQ(answer(hello(3, 1, unknown_session)), refusal(4));
    EXPECT_EQ(answer(hello(3, 2, unknown_id)), refusal(5));
    // Mode 3 without a short code having been requested first, hence NoCode.
    EXPECT_EQ(answer(hello(3, 3, share)), refusal(6));
    // A wrong confirmation: refused with code 1 after the penalty.
    {
        // The 70 bytes skipped below are the BoardShare frame, 5 of header and 65 of point. The
        // confirmation sent after it has the right length of 32, so it is refused for its content.
        RawDevice d(board.port());
        d.send(hello(3, 0, share));
        (void)d.read(70);
        d.send(plain_frame_bytes(5, Bytes(32, 0)));
        EXPECT_EQ(d.read(6), refusal(1));
    }
    // Busy while a device holds the board.
    auto [holder, info] = board.paired_device();
    // The same greeting earned a share in the block above. This check stays last because holder
    // keeps the board occupied until the test ends, and the earlier answers need it free.
    EXPECT_EQ(answer(hello(3, 0, share)), refusal(2));
}

}  // namespace
}  // namespace vorlana::test
