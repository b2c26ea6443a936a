/*
 * Runs the encrypted framing over real socket pairs, with one end writing as the device and the
 * other reading through a BufferedReader as the board. A frame on the wire is a 4-byte
 * little-endian length, a kind byte, the ciphertext and a 16-byte tag, and the length counts all
 * but itself. Sender and receiver each hold a FrameCipher with its own counter. The two counters
 * must advance together, so most tests build a pair from one key and compare counter() after
 * successes and failures. Helpers either send through the socket or seal and open frames in memory
 * when no stream is needed.
 */
#include "connection/frame_cipher.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <cerrno>
#include <fstream>
#include <map>
#include <thread>
#include <type_traits>

namespace vorlana {
namespace {

using Bytes = std::vector<uint8_t>;

// A copy would hold the same key and the same counter, so two ciphers could seal different frames
// under one key and counter pair. Moving hands the counter on instead.
static_assert(!std::is_copy_constructible_v<FrameCipher> && !std::is_copy_assignable_v<FrameCipher>);
static_assert(std::is_nothrow_move_constructible_v<FrameCipher>);

// Text that is not valid hex turns into an empty result instead of an error, so callers check the
// size before they rely on the bytes.
Bytes hex(const std::string& h) {
    return spake2_internal::hex_to_bytes(h).value_or(Bytes{});
}

// Reads the "name = value" lines of one section. A "case = " line switches collecting on or off,
// and lines of other cases are skipped, so equal names there cannot overwrite these. A file that
// fails to open gives an empty map.
std::map<std::string, std::string> golden_frames() {
    std::ifstream in(VORLANA_TEST_DATA_DIR "/secure/golden.txt");
    std::map<std::string, std::string> out;
    std::string line;
    bool in_case = false;
    while (std::getline(in, line)) {
        if (line.rfind("case = ", 0) == 0) in_case = line == "case = frames";
        // The first " = " splits the line, so a value may itself contain one. The +3 skips the
        // separator.
        const auto eq = line.find(" = ");
        if (in_case && eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 3);
    }
    return out;
}

// Distinct seeds give distinct keys, and the same seed on both sides gives a matching pair. Bytes
// wrap modulo 256: seed 1 gives 1, 8, 15 and ends with 1 + 31 * 7 = 218.
std::array<uint8_t, 32> key_of(uint8_t seed) {
    std::array<uint8_t, 32> k{};
    for (size_t i = 0; i < k.size(); ++i) k[i] = static_cast<uint8_t>(seed + i * 7);
    return k;
}

// Both ends of one connection in one process. The board socket is shared between this struct and
// the reader, so it closes only when both let go of it.
struct Link {
    Socket device;
    std::shared_ptr<Socket> board;
    BufferedReader reader;

    static Link make() {
        auto pair = socket_pair();
        EXPECT_TRUE(pair.has_value());
        auto board = std::make_shared<Socket>(std::move(pair->second));
        BufferedReader reader(board);
        return Link{std::move(pair->first), board, std::move(reader)};
    }
    // The ASSERT leaves only this helper when it fails; the calling test runs on.
    void send_raw(std::span<const uint8_t> b) { ASSERT_TRUE(device.write_all(b).has_value()); }
    // True when the board side has nothing waiting.
    bool board_has_nothing() {
        uint8_t byte = 0;
        // MSG_PEEK leaves a waiting byte in place and MSG_DONTWAIT turns an empty queue into
        // EAGAIN. A closed peer gives 0, which counts as false here. Bytes the reader has already
        // buffered are not seen.
        return ::recv(board->fd(), &byte, 1, MSG_DONTWAIT | MSG_PEEK) < 0 && errno == EAGAIN;
    }
};

// Uses up one counter value of c per call, so the order of calls fixes the counter with which each
// frame must be opened.
Bytes seal(FrameCipher& c, uint8_t kind, std::span<const uint8_t> payload) {
    auto f = encrypt_frame(c, kind, payload);
    EXPECT_TRUE(f.has_value());
    return f.value_or(Bytes{});
}

// A whole frame opened as the reader opens it: length field off, kind byte apart.
SysResult<EncryptedMessage> open(FrameCipher& rx, const Bytes& frame) {
    // Byte 4 is the kind, and everything from 5 on is ciphertext followed by the tag. The frame
    // must hold at least those 5 bytes.
    return decrypt_frame(rx, frame[4], Bytes(frame.begin() + 5, frame.end()));
}

Bytes body_of(const Bytes& frame) {
    return Bytes(frame.begin() + 4, frame.end());
}

TEST(FrameCipherGolden, FramesMatchAnIndependentAesGcm) {
    auto g = golden_frames();
    const Bytes key = hex(g["key"]);
    // Stops here if the data file was missing or the key malformed, before the copy into a 32-byte
    // array.
    ASSERT_EQ(key.size(), 32u);
    std::array<uint8_t, 32> k{};
    std::copy(key.begin(), key.end(), k.begin());
    FrameCipher tx(k);
    auto link = Link::make();
    ASSERT_TRUE(send_encrypted(tx, link.device, hex(g["frame0_kind"])[0], hex(g["frame0_payload"])).has_value());
    // The second frame goes through the same cipher, so it only matches the golden bytes if the
    // first one moved the counter from 0 to 1.
    ASSERT_TRUE(send_encrypted(tx, link.device, hex(g["frame1_kind"])[0], {}).has_value());
    EXPECT_EQ(tx.counter(), 2u);

    Bytes wire(hex(g["frame0"]).size() + hex(g["frame1"]).size());
    ASSERT_TRUE(link.reader.read_exact(wire).has_value());
    Bytes expected = hex(g["frame0"]);
    const Bytes f1 = hex(g["frame1"]);
    expected.insert(expected.end(), f1.begin(), f1.end());
    EXPECT_EQ(wire, expected);

    // A fresh cipher starts at counter 0 again, as the sender did. The link can be used a second
    // time because the reads above emptied it.
    FrameCipher rx(k);
    link.send_raw(wire);
    auto m0 = read_encrypted(rx, link.reader);
    auto m1 = read_encrypted(rx, link.reader);
    ASSERT_TRUE(m0.has_value());
    ASSERT_TRUE(m1.has_value());
    EXPECT_EQ(m0->kind, 152);
    EXPECT_EQ(m0->payload, hex(g["frame0_payload"]));
    EXPECT_EQ(m1->kind, 154);  // n = 17: kind only
    EXPECT_TRUE(m1->payload.empty());
    EXPECT_EQ(rx.counter(), 2u);
}

TEST(FrameCipher, EachSideReadsWhatTheOtherSends) {
    const Bytes password = {'4', '2'};
    Spake2State b = spake2_start(Spake2Role::Board, password);
    Spake2State d = spake2_start(Spake2Role::Device, password);
    // Taken before b is moved into spake2_finish, since the device side still needs the board's
    // share afterwards.
    const Share bs = b.own_share();
    auto board = spake2_finish(std::move(b), d.own_share());
    auto device = spake2_finish(std::move(d), bs);
    ASSERT_TRUE(board && device);

    FrameCipher board_tx = send_cipher(*board);
    FrameCipher board_rx = receive_cipher(*board);
    FrameCipher device_tx = send_cipher(*device);
    FrameCipher device_rx = receive_cipher(*device);
    const Bytes text = {'a', 'y', 'n', 'i'};
    const Bytes a = seal(board_tx, 1, text);
    const Bytes again = seal(board_tx, 1, text);
    EXPECT_NE(body_of(a), body_of(again));  // consecutive counters

    auto got = open(device_rx, a);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->payload, text);
    EXPECT_TRUE(open(device_rx, again).has_value());
    auto up = open(board_rx, seal(device_tx, 6, text));
    ASSERT_TRUE(up.has_value());
    EXPECT_EQ(up->kind, 6);

    // The board's own send key does not open the board's own frames on its receive side.
    FrameCipher wrong = receive_cipher(*board);
    auto r = open(wrong, seal(board_tx, 1, text));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text(), kFrameNotAuthentic);

    // A moved cipher keeps its counter.
    FrameCipher moved = std::move(board_tx);
    // Three frames were sealed with board_tx: a, again and the one handed to wrong.
    EXPECT_EQ(moved.counter(), 3u);
}

TEST(FrameCipherReader, LengthBoundsAreCheckedBeforeAnythingElseIsRead) {
    // 16 is one less than the smallest valid length, a kind byte plus a 16-byte tag. 67,108,882 is
    // one more than the largest, 64 MiB + 17. The last two would be trouble for signed or
    // overflowing arithmetic.
    for (uint32_t n : {0u, 1u, 16u, 67'108'882u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
        SCOPED_TRACE(n);
        auto link = Link::make();
        Bytes wire(4);
        store_u32_le(wire.data(), n);
        const Bytes after = {0xDE, 0xAD, 0xBE, 0xEF};
        wire.insert(wire.end(), after.begin(), after.end());
        link.send_raw(wire);
        FrameCipher rx(key_of(1));
        auto r = read_encrypted(rx, link.reader);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().code, EBADMSG);
        EXPECT_EQ(r.error().text(), "geçersiz şifreli mesaj boyu");
        // No decryption was attempted, so no counter value was used up.
        EXPECT_EQ(rx.counter(), 0u);
        // The four bytes behind the length are still readable, which shows that the refusal
        // consumed the length field alone.
        Bytes rest(after.size());
        ASSERT_TRUE(link.reader.read_exact(rest).has_value());
        EXPECT_EQ(rest, after);
    }
}

TEST(FrameCipherReader, LargestFrameIsAcceptedFromTheStream) {
    // n = 67,108,881: a 64 MiB payload.
    Bytes payload(kMaxEncryptedPayload);
    // Marks one byte in each 4096-byte step with the step's number modulo 256, so payload[8192] is
    // 2. Misplaced blocks show up without filling all 64 MiB.
    for (size_t i = 0; i < payload.size(); i += 4096) payload[i] = static_cast<uint8_t>(i >> 12);
    FrameCipher tx(key_of(2));
    FrameCipher rx(key_of(2));
    auto link = Link::make();
    // The payload is far larger than a socket buffer, so writing and reading on one thread would
    // block for good.
    std::thread writer([&] { ASSERT_TRUE(send_encrypted(tx, link.device, 148, payload).has_value()); });
    auto m = read_encrypted(rx, link.reader);
    writer.join();
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->kind, 148);
    EXPECT_EQ(m->payload.size(), kMaxEncryptedPayload);
    EXPECT_TRUE(m->payload == payload);
}

TEST(FrameCipherReader, AKeptBufferReadsFrameAfterFrameAndRefusesAnAlteredOne) {
    FrameCipher tx(key_of(4));
    FrameCipher rx(key_of(4));
    auto link = Link::make();
    Bytes big(1u << 20);
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 13);
    const Bytes small = {1, 2, 3};
    struct Sent {
        uint8_t kind;
        const Bytes* payload;
    };
    const Bytes none;
    // Big, empty, small, then big again: the kept buffer has to serve shrinking and growing frames
    // alike.
    const Sent sent[] = {{17, &big}, {154, &none}, {64, &small}, {17, &big}};
    std::thread writer([&] {
        for (const auto& f : sent) ASSERT_TRUE(send_encrypted(tx, link.device, f.kind, *f.payload).has_value());
        // The last frame with one bit of its payload flipped.
        Bytes bad = seal(tx, 17, big);
        // Index 100 of the frame is payload byte 95, after 4 length bytes and the kind.
        bad[100] ^= 0x01;
        ASSERT_TRUE(link.device.write_all(bad).has_value());
    });
    Bytes buffer;
    for (size_t i = 0; i < std::size(sent); ++i) {
        SCOPED_TRACE(i);
        auto m = read_encrypted_reusing(rx, link.reader, buffer);
        ASSERT_TRUE(m.has_value()) << m.error().text();
        EXPECT_EQ(m->kind, sent[i].kind);
        EXPECT_TRUE(std::equal(m->payload.begin(), m->payload.end(), sent[i].payload->begin(), sent[i].payload->end()));
        // The payload is a view of the front of the buffer, so the next read through that buffer
        // overwrites it.
        EXPECT_EQ(m->payload.data(), buffer.data());
    }
    auto r = read_encrypted_reusing(rx, link.reader, buffer);
    writer.join();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text(), kFrameNotAuthentic);
    // Four accepted frames and the refused one make 5.
    EXPECT_EQ(rx.counter(), std::size(sent) + 1);
    // Nothing of the refused frame's plaintext stays in the buffer.
    EXPECT_TRUE(std::all_of(buffer.begin(), buffer.begin() + static_cast<ptrdiff_t>(big.size()),
                            [](uint8_t b) { return b == 0; }));
}

TEST(FrameCipherSender, RefusesAPayloadTheReaderWouldRefuseWithoutTouchingTheCounter) {
    FrameCipher tx(key_of(3));
    auto link = Link::make();
    const Bytes too_big(kMaxEncryptedPayload + 1);
    auto r = send_encrypted(tx, link.device, 148, too_big);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().code, EMSGSIZE);
    EXPECT_EQ(tx.counter(), 0u);
    // Not even a length field was written, so the reader cannot be left waiting for a body.
    EXPECT_TRUE(link.board_has_nothing());

    // The link stays in step: the next frame is read with counter 0.
    FrameCipher rx(key_of(3));
    ASSERT_TRUE(send_encrypted(tx, link.device, 154, {}).has_value());
    auto m = read_encrypted(rx, link.reader);
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->kind, 154);
}

TEST(FrameCipherSender, AWriteErrorIsReturnedAndTheCounterStaysAdvanced) {
    FrameCipher tx(key_of(4));
    auto link = Link::make();
    link.board.reset();
    link.reader = BufferedReader(std::make_shared<Socket>());  // drops the last handle of the board side
    auto r = send_encrypted(tx, link.device, 154, {});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().code, EPIPE);
    // The frame was sealed before the write failed, so counter 0 is spent and must not seal
    // another frame under this key.
    EXPECT_EQ(tx.counter(), 1u);
}

TEST(FrameCipherReader, AnyFlippedBitOfTheFrameIsRefused) {
    FrameCipher tx(key_of(5));
    const Bytes frame = seal(tx, 64, Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20});
    // The frame has 4 + 1 + 20 + 16 = 41 bytes, so 328 bits are flipped in turn, each with a fresh
    // link and a receiver at counter 0.
    for (size_t bit = 0; bit < frame.size() * 8; ++bit) {
        SCOPED_TRACE(bit);
        Bytes bad = frame;
        bad[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
        auto link = Link::make();
        link.send_raw(bad);
        link.device = Socket();  // end of stream after the frame
        FrameCipher rx(key_of(5));
        auto r = read_encrypted(rx, link.reader);
        ASSERT_FALSE(r.has_value());
        // Bits 0 to 31 belong to the length, here 37, and fail in different ways. Bit 0 makes it
        // 36 and the tag no longer fits, bit 1 makes it 39 and the stream ends early, bit 5 makes
        // it 5, below the minimum.
        if (bit >= 32) {
            EXPECT_EQ(r.error().text(), kFrameNotAuthentic);
        }
    }
}

TEST(FrameCipherReader, OrderMattersAndTheCounterMovesPastAFailedTag) {
    FrameCipher tx(key_of(6));
    const Bytes f0 = seal(tx, 3, {});
    const Bytes f1 = seal(tx, 3, Bytes{1});
    const Bytes f2 = seal(tx, 3, Bytes{2});

    struct Case {
        const char* name;
        std::vector<Bytes> sent;
        std::vector<bool> accepted;
    };
    Bytes f0_bad = f0;
    f0_bad.back() ^= 1;  // the tag
    // A frame opens only at the counter it was sealed with. In "swapped", f1 (sealed at 1) is
    // tried at 0 and f0 at 1, so both fail, while f2 meets counter 2 and opens.
    const Case cases[] = {
        {"in order", {f0, f1, f2}, {true, true, true}},
        {"swapped", {f1, f0, f2}, {false, false, true}},
        {"one dropped", {f0, f2}, {true, false}},
        {"replayed", {f0, f0}, {true, false}},
        // The failed frame still used counter 0, so the next frame is read with counter 1.
        {"altered, then the next", {f0_bad, f1, f2}, {false, true, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto link = Link::make();
        for (const auto& f : c.sent) link.send_raw(f);
        FrameCipher rx(key_of(6));
        for (size_t i = 0; i < c.sent.size(); ++i) {
            auto r = read_encrypted(rx, link.reader);
            EXPECT_EQ(r.has_value(), c.accepted[i]) << "frame " << i;
            if (!r) {
                EXPECT_EQ(r.error().text(), kFrameNotAuthentic);
            }
            // Each complete frame moves the counter by one, accepted or not.
            EXPECT_EQ(rx.counter(), i + 1);
        }
    }
}

TEST(FrameCipherReader, SocketErrorsComeBackUnchanged) {
    FrameCipher tx(key_of(7));
    const Bytes f = seal(tx, 2, Bytes(100, 9));
    {
        auto link = Link::make();
        // The frame is 121 bytes long, so 50 bytes give a full length field and a body cut short.
        link.send_raw(std::span<const uint8_t>(f).first(50));
        link.device = Socket();
        FrameCipher rx(key_of(7));
        auto r = read_encrypted(rx, link.reader);
        ASSERT_FALSE(r.has_value());
        // An orderly close is an end of stream, not a reset.
        EXPECT_TRUE(r.error().end_of_stream());
        EXPECT_EQ(r.error().text(), "bağlantı karşı taraftan kapatıldı");
    }
    {
        auto link = Link::make();
        ASSERT_TRUE(link.board->set_read_timeout(std::chrono::milliseconds(30)).has_value());
        // Three bytes do not even complete the length field. The device end stays open, so only
        // the time-out can end this read.
        link.send_raw(std::span<const uint8_t>(f).first(3));
        FrameCipher rx(key_of(7));
        auto r = read_encrypted(rx, link.reader);
        ASSERT_FALSE(r.has_value());
        EXPECT_TRUE(r.error().timed_out());
    }
}

TEST(FrameCipherReader, PlainFramesThenEncryptedOnesFromOneBuffer) {
    // The device's confirmation and its first encrypted message arrive in one segment.
    FrameCipher tx(key_of(8));
    // Plain frames put the kind first and count only the payload in their length, so this one
    // takes 5 + 32 bytes. Encrypted frames start with the length.
    Bytes wire = plain_frame_bytes(kind_byte(MessageKind::DeviceConfirm), Bytes(32, 0x5A));
    const Bytes name = seal(tx, kind_byte(MessageKind::TeacherName), text_bytes("Ayşe Öğretmen"));
    wire.insert(wire.end(), name.begin(), name.end());
    auto link = Link::make();
    link.send_raw(wire);
    auto confirm = read_plain_frame(link.reader);
    ASSERT_TRUE(confirm.has_value());
    EXPECT_EQ(confirm->payload.size(), 32u);
    // The reader drew the encrypted frame in along with the plain one. The same reader must
    // therefore carry on after the handshake; a new one on the same socket would miss these bytes.
    EXPECT_EQ(link.reader.buffered(), name.size());
    FrameCipher rx(key_of(8));
    auto m = read_encrypted(rx, link.reader);
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(as_text(m->payload), "Ayşe Öğretmen");
}

}  // namespace
}  // namespace vorlana
