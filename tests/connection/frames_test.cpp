/*
 * Checks the plain frame format, the buffered reader beneath it and the byte layout of the message
 * payloads. A plain frame is a kind byte, a 4-byte little-endian payload length and the payload.
 * The first tests push bytes through a socket pair, often from a second thread, and look at what
 * the reader returns, what it leaves behind and how it fails. The later ones need no socket: they
 * encode fields, decode them again, and try payloads that are one byte short or carry unknown
 * codes.
 */
#include "connection/frames.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <numeric>
#include <set>
#include <thread>

namespace vorlana {
namespace {

using Bytes = std::vector<uint8_t>;

// The board socket is kept beside the reader that shares it, so a test can set a time-out or shut
// the socket down while the reader is using it.
struct Pipe {
    std::shared_ptr<Socket> board;  // read side, inside the reader
    Socket device;                  // write side
    BufferedReader reader;

    static Pipe make(size_t capacity = kConnectionReaderCapacity) {
        auto pair = socket_pair();
        EXPECT_TRUE(pair.has_value());
        auto board = std::make_shared<Socket>(std::move(pair->first));
        BufferedReader reader(board, capacity);
        return Pipe{board, std::move(pair->second), std::move(reader)};
    }
    void send(std::span<const uint8_t> bytes) { ASSERT_TRUE(device.write_all(bytes).has_value()); }
    void close_device() { device = Socket(); }
};

// Builds the five header bytes alone, so a test can announce a length without sending that many
// bytes. header(7, 4097) is 07 01 10 00 00.
Bytes header(uint8_t kind, uint32_t n) {
    Bytes h{kind};
    put_u32(h, n);
    return h;
}

// The values wrap after 255: counting(4, 254) gives 254, 255, 0, 1. A different start makes one
// frame's bytes distinguishable from another's.
Bytes counting(size_t n, uint8_t start = 0) {
    Bytes b(n);
    std::iota(b.begin(), b.end(), start);
    return b;
}

TEST(PlainFrame, ReadsUpTo4096AndRefusesLongerBeforeReadingThePayload) {
    auto p = Pipe::make();
    const Bytes max_payload = counting(4096);
    p.send(plain_frame_bytes(kind_byte(MessageKind::Hello), max_payload));
    p.send(header(7, 4097));
    p.send(Bytes{0xAB, 0xCD});  // would be the first payload bytes

    auto ok = read_plain_frame(p.reader);
    ASSERT_TRUE(ok.has_value());
    EXPECT_EQ(ok->kind, 1);
    EXPECT_EQ(ok->payload, max_payload);

    auto big = read_plain_frame(p.reader);
    ASSERT_FALSE(big.has_value());
    EXPECT_EQ(big.error().code, EBADMSG);
    EXPECT_EQ(big.error().text(), "mesaj çok büyük");
    // The refusal took the header only.
    std::array<uint8_t, 2> rest{};
    // The two bytes come out in order, so the connection is still positioned right behind the
    // refused header.
    ASSERT_TRUE(p.reader.read_exact(rest).has_value());
    EXPECT_EQ(rest, (std::array<uint8_t, 2>{0xAB, 0xCD}));
}

TEST(PlainFrame, LengthZeroGivesAnEmptyPayload) {
    auto p = Pipe::make();
    p.send(header(1, 0));
    auto f = read_plain_frame(p.reader);
    ASSERT_TRUE(f.has_value());
    EXPECT_EQ(f->kind, 1);
    EXPECT_TRUE(f->payload.empty());
    // An empty Hello carries no mode: an invalid greeting.
    EXPECT_FALSE(decode_hello(f->payload).has_value());
}

TEST(PlainFrame, EndOfStreamAndTimeOutAreReturnedUnchanged) {
    struct Case {
        const char* name;
        Bytes sent;
    };
    // The stream ends before the header, inside it (3 of 5 bytes) and inside the payload (3 of 32
    // bytes). All three must give the same error.
    const Case cases[] = {
        {"nothing", {}},
        {"half a header", {5, 32, 0}},
        {"header, payload cut short", {5, 32, 0, 0, 0, 1, 2, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto p = Pipe::make();
        p.send(c.sent);
        p.close_device();
        auto f = read_plain_frame(p.reader);
        ASSERT_FALSE(f.has_value());
        // An orderly close is an end of stream with a text of its own, not ECONNRESET's.
        EXPECT_TRUE(f.error().end_of_stream());
        EXPECT_EQ(f.error().text(), "bağlantı karşı taraftan kapatıldı");
    }
    // This time the device stays open after 2 header bytes, so the reader has to run into its
    // time-out instead of an end of stream.
    auto p = Pipe::make();
    ASSERT_TRUE(p.board->set_read_timeout(std::chrono::milliseconds(50)).has_value());
    p.send(Bytes{5, 32});
    auto f = read_plain_frame(p.reader);
    ASSERT_FALSE(f.has_value());
    EXPECT_TRUE(f.error().timed_out());
}

TEST(FrameTimeOut, FollowsTheFrameNotSingleReads) {
    using namespace std::chrono_literals;
    // A byte every 150 ms: each read returns long before the 600 ms time-out, yet the frame's 105
    // bytes can never all arrive within it, so the frame read must give up.
    {
        auto p = Pipe::make();
        ASSERT_TRUE(p.board->set_read_timeout(600ms).has_value());
        Bytes frame = header(kind_byte(MessageKind::Hello), 100);
        frame.resize(105, 7);
        std::thread trickler([&] {
            // Sends at most 25 of the 105 bytes, which bounds the thread to about 3.75 s. A failed
            // write ends the loop earlier.
            for (size_t i = 0; i < 25 && p.device.write_all(std::span(frame).subspan(i, 1)); ++i) {
                std::this_thread::sleep_for(150ms);
            }
            // Wakes a reader that is still waiting after the last byte. It would then report an
            // end of stream, and the timed_out check below would fail rather than hang.
            p.device.shutdown_both();
        });
        auto f = read_plain_frame(p.reader);
        // Makes the trickler's next write fail, so the join does not wait for the remaining bytes.
        p.board->shutdown_both();
        trickler.join();
        ASSERT_FALSE(f.has_value());
        EXPECT_TRUE(f.error().timed_out()) << f.error().text();
    }
    // A frame that keeps moving goes through, however long it takes in all: 40 KiB at 2 KiB
    // every 100 ms takes 2 s, longer than the 1.5 s time-out.
    {
        auto p = Pipe::make(4096);
        ASSERT_TRUE(p.board->set_read_timeout(1500ms).has_value());
        // 40 KiB is above the 4096 bytes that read_plain_frame accepts, so this part reads with
        // read_exact inside a FrameRead of its own.
        const Bytes sent = counting(40 * 1024, 1);
        std::thread sender([&] {
            for (size_t at = 0; at < sent.size(); at += 2048) {
                if (!p.device.write_all(std::span(sent).subspan(at, 2048))) return;
                std::this_thread::sleep_for(100ms);
            }
        });
        Bytes got(sent.size());
        SysResult<void> r;
        {
            // The FrameRead lives exactly as long as the read it covers. Together the two parts
            // rule out a limit per read, which the trickle would never reach, and a fixed limit
            // for the whole frame, which these 2 s would exceed.
            FrameRead frame(p.reader);
            r = p.reader.read_exact(got);
        }
        // Joined before the first ASSERT, because returning with a joinable std::thread would
        // terminate the process.
        sender.join();
        ASSERT_TRUE(r.has_value()) << r.error().text();
        EXPECT_EQ(got, sent);
    }
}

TEST(BufferedReaderGrowth, ABufferGrowsWithTheBytesThatArriveNotWithTheLength) {
    auto p = Pipe::make();
    p.send(counting(1000));
    p.close_device();
    Bytes out;
    auto r = p.reader.read_growing(out, 64u << 20);  // a 64 MiB length field, 1000 bytes behind it
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().end_of_stream());
    // The capacity stays under 1 MiB although 64 MiB were announced, so a peer has to send bytes
    // before memory is spent on them.
    EXPECT_LT(out.capacity(), size_t{1} << 20);

    // What does arrive is all there, in order.
    auto q = Pipe::make();
    const Bytes sent = counting(300'000, 3);
    std::thread sender([&] { q.send(sent); });
    // One byte is already in the buffer. read_growing appends behind it, which is why the size is
    // one more than was sent and the comparison starts at index 1.
    Bytes got{9};
    ASSERT_TRUE(q.reader.read_growing(got, sent.size()).has_value());
    sender.join();
    ASSERT_EQ(got.size(), sent.size() + 1);
    EXPECT_TRUE(std::equal(sent.begin(), sent.end(), got.begin() + 1));
}

TEST(BufferedReaderGrowth, AKeptBufferGrowsWithArrivalsAndIsReusedForFramesNoLargerThanBefore) {
    auto p = Pipe::make();
    p.send(counting(1000));
    p.close_device();
    Bytes out;
    auto r = p.reader.read_reusing(out, 64u << 20);  // a 64 MiB length field, 1000 bytes behind it
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().end_of_stream());
    EXPECT_LT(out.capacity(), size_t{1} << 20);

    // Frames of 1 MiB, then smaller, then 1 MiB again, through one buffer: it grows for the
    // first and is the same memory for the others, each frame whole at its front.
    auto q = Pipe::make();
    const size_t sizes[] = {1u << 20, 10, 300'000, 1u << 20, 0};
    std::thread sender([&] {
        // Frame i starts counting at i, so bytes left over from the frame before would not match.
        for (size_t i = 0; i < std::size(sizes); ++i) q.send(counting(sizes[i], static_cast<uint8_t>(i)));
    });
    Bytes buffer;
    const uint8_t* first = nullptr;
    for (size_t i = 0; i < std::size(sizes); ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(q.reader.read_reusing(buffer, sizes[i]).has_value());
        // The buffer may be larger than the frame: after the 10-byte frame it is still 1 MiB. Its
        // size does not tell the frame's length, so the caller has to keep that itself.
        ASSERT_GE(buffer.size(), sizes[i]);
        const Bytes want = counting(sizes[i], static_cast<uint8_t>(i));
        EXPECT_TRUE(std::equal(want.begin(), want.end(), buffer.begin()));
        // The address is taken after the first and largest frame. Any later reallocation would
        // change it.
        if (i == 0) first = buffer.data();
        EXPECT_EQ(buffer.data(), first);
        EXPECT_EQ(buffer.size(), size_t{1} << 20);
    }
    sender.join();
}

TEST(PlainFrame, WriteIsOneBufferOfFivePlusN) {
    auto p = Pipe::make();
    Bytes share(kShareSize, 0x04);
    ASSERT_TRUE(write_plain_frame(p.device, kind_byte(MessageKind::BoardShare), share).has_value());
    // 5 header bytes and 65 of payload, 0x41 in the length field.
    std::array<uint8_t, 70> got{};
    ASSERT_TRUE(p.reader.read_exact(got).has_value());
    EXPECT_EQ(got[0], 0x83);
    EXPECT_EQ((std::array<uint8_t, 4>{got[1], got[2], got[3], got[4]}), (std::array<uint8_t, 4>{0x41, 0, 0, 0}));
    EXPECT_TRUE(std::equal(share.begin(), share.end(), got.begin() + 5));
    // Nothing came in behind the 70 bytes.
    EXPECT_EQ(p.reader.buffered(), 0u);

    // The refusal of a wrong confirmation, byte for byte.
    EXPECT_EQ(plain_frame_bytes(kind_byte(MessageKind::Refused), encode_refused(RefusalCode::WrongPassword)),
              (Bytes{0x82, 0x01, 0x00, 0x00, 0x00, 0x01}));
}

TEST(BufferedReader, KeepsBytesBehindAFrameForTheNextRead) {
    // A small buffer makes every path run: taken from the buffer, refilled, and read straight
    // into the caller's memory when the request is larger than the buffer.
    for (size_t capacity : {size_t{7}, size_t{64}, kConnectionReaderCapacity}) {
        SCOPED_TRACE(capacity);
        auto p = Pipe::make(capacity);
        const Bytes big = counting(300'000, 3);
        Bytes all = plain_frame_bytes(5, counting(32));
        const Bytes second = plain_frame_bytes(1, counting(10, 100));
        all.insert(all.end(), second.begin(), second.end());
        all.insert(all.end(), big.begin(), big.end());
        std::thread writer([&] { p.send(all); });  // larger than the socket's buffer

        // Results are collected first and checked after the join. An early return would leave the
        // writer blocked on a full socket and still joinable.
        auto f1 = read_plain_frame(p.reader);
        auto f2 = read_plain_frame(p.reader);
        Bytes tail(big.size());
        auto t = p.reader.read_exact(tail);
        writer.join();
        ASSERT_TRUE(f1.has_value());
        ASSERT_TRUE(f2.has_value());
        ASSERT_TRUE(t.has_value());
        EXPECT_EQ(f1->payload, counting(32));
        EXPECT_EQ(f2->payload, counting(10, 100));
        EXPECT_EQ(tail, big);
    }
}

TEST(KindTable, CodesAndDirectionsAreThoseOfTheProtocol) {
    std::set<uint8_t> seen;
    for (const auto& k : message_kind_table()) {
        const uint8_t code = kind_byte(k.kind);
        // insert reports false for a code already in the set, so two kinds with one code fail
        // here, with the kind's name.
        EXPECT_TRUE(seen.insert(code).second) << k.name;
        if (k.direction == MessageDirection::DeviceToBoard) {
            EXPECT_GE(code, 1);
            EXPECT_LE(code, 67);
        } else {
            EXPECT_GE(code, 129);
            EXPECT_LE(code, 159);
        }
        // Compares addresses: the lookup has to return the table's own entry, not a copy.
        EXPECT_EQ(message_kind_info(code), &k);
    }
    EXPECT_EQ(seen.size(), 43u);
    // Some of these lie outside both ranges, such as 0, 68 and 160. Others are gaps inside them,
    // such as 4 and 158, which a plain range check would let through.
    for (uint8_t unknown : {0, 4, 8, 15, 20, 31, 33, 47, 56, 58, 63, 68, 128, 158, 160, 255})
        EXPECT_EQ(message_kind_info(unknown), nullptr) << int(unknown);
    EXPECT_EQ(message_kind_info(130)->minimum, 1u);
    // Two bytes of version and one of mode.
    EXPECT_EQ(message_kind_info(1)->minimum, 3u);
    EXPECT_TRUE(message_kind_info(131)->plain);
    EXPECT_FALSE(message_kind_info(6)->plain);
}

TEST(LittleEndian, ReadsAtOffsetsAndRefusesPastTheEnd) {
    Bytes b;
    // The fields land at offsets 0, 2, 6 and 14, and 2 + 4 + 8 + 4 gives 18. The bytes up to
    // offset 13 count from 0x01 to 0x0E, so each one shows its own position.
    put_u16(b, 0x0201);
    put_u32(b, 0x06050403);
    put_u64(b, 0x0E0D0C0B0A090807);
    put_f32(b, 0.25f);
    EXPECT_EQ(b.size(), 18u);
    EXPECT_EQ(b[0], 0x01);
    EXPECT_EQ(b[13], 0x0E);
    EXPECT_EQ(get_u16(b, 0), 0x0201);
    EXPECT_EQ(get_u32(b, 2), 0x06050403u);
    EXPECT_EQ(get_u64(b, 6), 0x0E0D0C0B0A090807u);
    EXPECT_EQ(get_f32(b, 14), 0.25f);
    // An odd offset that crosses two fields: bytes 02 03 04 05 read as 0x05040302. No alignment is
    // required.
    EXPECT_EQ(get_u32(b, 1), 0x05040302u);
    // Offset 15 plus 4 bytes would end at 19, one past the end.
    EXPECT_FALSE(get_u32(b, 15).has_value());
    EXPECT_FALSE(get_u8(b, 18).has_value());
    // SIZE_MAX - 2 + 8 wraps to 5, so a bounds check that simply adds offset and width would
    // accept it.
    EXPECT_FALSE(get_u64(b, SIZE_MAX - 2).has_value());  // no wrap-around
    EXPECT_TRUE(bytes_from(b, 18).empty());
    EXPECT_TRUE(bytes_from(b, SIZE_MAX).empty());
}

TEST(Layouts, HelloModesCarryTheirFieldsAndTheShare) {
    const Bytes share = counting(65, 4);
    HelloFields resume{PairingMode::Resume, 0x1122334455667788, {}, share};
    Bytes p = encode_hello(resume);
    // Resume mode puts 2 bytes of version, 1 of mode and 8 of session id in front of the share.
    EXPECT_EQ(p.size(), 11 + 65u);
    EXPECT_EQ(get_u16(p, 0), kProtocolVersion);
    auto d = decode_hello(p);
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(d->mode, PairingMode::Resume);
    EXPECT_EQ(d->session_id, 0x1122334455667788u);
    EXPECT_TRUE(std::ranges::equal(d->share, share));

    HelloFields known{PairingMode::KnownDevice, 0, {}, share};
    // Marks the first and the last of the 16 id bytes, so a field that is shifted or cut by one
    // shows.
    known.device_id[0] = 9;
    known.device_id[15] = 7;
    d = decode_hello(encode_hello(known));
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(d->device_id, known.device_id);
    // Only the share's size is read here, as the encoded payload was a temporary that ended with
    // the decode statement.
    EXPECT_EQ(d->share.size(), 65u);

    struct Case {
        const char* name;
        Bytes payload;
        bool valid;
        size_t share_size;
    };
    // Resume needs 3 + 8 = 11 bytes and a known device 3 + 16 = 19, so 10 and 18 are each one
    // short. The share may be missing or have any size at this level: decode_hello does not check
    // it.
    const Case cases[] = {
        {"version only", {3, 0}, false, 0},
        {"qr, no share", {3, 0, 0}, true, 0},
        {"short code, 2 share bytes", {3, 0, 3, 9, 9}, true, 2},
        {"resume with 10 bytes", {3, 0, 1, 1, 2, 3, 4, 5, 6, 7}, false, 0},
        {"resume with 11 bytes", {3, 0, 1, 1, 2, 3, 4, 5, 6, 7, 8}, true, 0},
        {"known device with 18 bytes", Bytes{3, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, false, 0},
        {"mode 4", {3, 0, 4, 1, 2}, false, 0},
        {"mode 255", {3, 0, 255}, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto h = decode_hello(c.payload);
        ASSERT_EQ(h.has_value(), c.valid);
        if (h) {
            EXPECT_EQ(h->share.size(), c.share_size);
        }
    }
}

TEST(Layouts, ShortPayloadsAreRefusedAtTheirMinimumOnly) {
    // For each decoder: the kind's minimum length decodes, one byte less does not.
    struct Case {
        MessageKind kind;
        // Lambdas without captures convert to this plain pointer. Each one reduces its decoder's
        // own result type to a bool, so that all fit in one table.
        bool (*decodes)(std::span<const uint8_t>);
    };
    const Case cases[] = {
        {MessageKind::VideoFrame, [](std::span<const uint8_t> p) { return decode_video_frame(p).has_value(); }},
        {MessageKind::AudioData, [](std::span<const uint8_t> p) { return decode_audio_data(p).has_value(); }},
        {MessageKind::PrivacyMode, [](std::span<const uint8_t> p) { return decode_privacy_mode(p).has_value(); }},
        {MessageKind::ClassTool, [](std::span<const uint8_t> p) { return decode_class_tool(p).has_value(); }},
        {MessageKind::FileOffer, [](std::span<const uint8_t> p) { return decode_file_offer(p).has_value(); }},
        {MessageKind::FileData, [](std::span<const uint8_t> p) { return decode_file_data(p).has_value(); }},
        {MessageKind::FileEnd, [](std::span<const uint8_t> p) { return decode_file_id(p).has_value(); }},
        {MessageKind::FileRefused, [](std::span<const uint8_t> p) { return decode_file_refused(p).has_value(); }},
        {MessageKind::PointerEvent, [](std::span<const uint8_t> p) { return decode_pointer_event(p).has_value(); }},
        {MessageKind::Snapshot, [](std::span<const uint8_t> p) { return decode_snapshot(p).has_value(); }},
        {MessageKind::SessionId, [](std::span<const uint8_t> p) { return decode_session_id(p).has_value(); }},
        {MessageKind::PairingCredentials,
         [](std::span<const uint8_t> p) { return decode_pairing_credentials(p).has_value(); }},
        {MessageKind::DirectWifiInfo,
         [](std::span<const uint8_t> p) { return decode_direct_wifi_info(p).has_value(); }},
        {MessageKind::ShortCodeIssued,
         [](std::span<const uint8_t> p) { return decode_short_code_issued(p).has_value(); }},
        {MessageKind::Refused, [](std::span<const uint8_t> p) { return decode_refused(p).has_value(); }},
        {MessageKind::MagnifierReport,
         [](std::span<const uint8_t> p) { return decode_magnifier_report(p).has_value(); }},
    };
    for (const auto& c : cases) {
        const auto* info = message_kind_info(kind_byte(c.kind));
        ASSERT_NE(info, nullptr);
        SCOPED_TRACE(info->name);
        // The length comes from the kind table, so the table and the decoder have to agree. All
        // fields are zero, which means each decoder must also take zero as a value.
        const Bytes zeros(info->minimum, 0);
        EXPECT_TRUE(c.decodes(zeros));
        // Needs a minimum of at least 1, since 0 - 1 would wrap to a huge length.
        EXPECT_FALSE(c.decodes(std::span<const uint8_t>(zeros).first(info->minimum - 1)));
    }
    // Locked carries its seconds: 3 bytes.
    EXPECT_FALSE(decode_refused(Bytes{7, 1}).has_value());
    // One byte of code and two of seconds. 600 does not fit in one byte, so both are needed.
    EXPECT_EQ(decode_refused(encode_refused_locked(600))->seconds, 600);
}

TEST(Layouts, FieldsRoundTripAndPartialFieldsFallBack) {
    // FileOffer whose name length runs past the payload yields the bytes that are there.
    Bytes offer = encode_file_offer(77, 1ull << 40, "ödev.pdf");
    // The name is 9 bytes in UTF-8, since its first letter takes two. Cutting 2 leaves 7 bytes,
    // while the length field still says 9.
    offer.resize(offer.size() - 2);
    auto fo = decode_file_offer(offer);
    ASSERT_TRUE(fo.has_value());
    EXPECT_EQ(fo->file_id, 77u);
    // 2^40 needs more than 32 bits, so a size narrowed on the way would come back as 0.
    EXPECT_EQ(fo->size, 1ull << 40);
    EXPECT_EQ(as_text(fo->name), "ödev.p");

    // MirrorStart: 9 bytes set the camera flag from [8], the rotation stays 0.
    Bytes ms = encode_mirror_start(1920, 1080, true, 7);
    // Width and height take 4 bytes each, the camera flag is byte 8 and the rotation byte 9. With
    // 9 bytes the rotation is absent, and with 7 the size is incomplete and stays unset.
    auto m = decode_mirror_start(std::span<const uint8_t>(ms).first(9));
    ASSERT_TRUE(m.size.has_value());
    EXPECT_EQ(m.size->first, 1920u);
    EXPECT_EQ(m.size->second, 1080u);
    EXPECT_TRUE(m.document_camera);
    EXPECT_EQ(m.rotation, 0);
    // 7 is 0b111, and keeping the low two bits leaves 3.
    EXPECT_EQ(decode_mirror_start(ms).rotation, 3);  // low two bits of 7
    EXPECT_FALSE(decode_mirror_start(std::span<const uint8_t>(ms).first(7)).size.has_value());
    ms[8] = 2;  // only 1 means yes
    EXPECT_FALSE(decode_mirror_start(ms).document_camera);

    // Decoded spans point into the payload, so each payload is kept while its fields are read.
    const Bytes vb = encode_video_frame(0x0102030405060708, Bytes{0, 0, 0, 1, 0x67});
    auto v = decode_video_frame(vb);
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(v->capture_timestamp, 0x0102030405060708u);
    EXPECT_EQ(Bytes(v->data.begin(), v->data.end()), (Bytes{0, 0, 0, 1, 0x67}));

    auto ct = decode_class_tool(encode_class_tool(1, 60'000, 59'000, true));
    ASSERT_TRUE(ct.has_value());
    EXPECT_EQ(ct->total_ms, 60'000u);
    EXPECT_EQ(ct->remaining_ms, 59'000u);
    EXPECT_TRUE(ct->running);

    PointerEventFields pe{1, 4, 0.5f, 0.75f, 0xFFFFFFF0};
    Bytes pb = encode_pointer_event(pe);
    // Two single bytes, two 4-byte floats and a 4-byte time.
    EXPECT_EQ(pb.size(), 14u);
    auto pd = decode_pointer_event(pb);
    ASSERT_TRUE(pd.has_value());
    EXPECT_EQ(pd->pointer_id, 4);
    // 0.5 and 0.75 are exact in binary, so the floats can be compared with plain equality.
    EXPECT_EQ(pd->y, 0.75f);
    EXPECT_EQ(pd->time_ms, 0xFFFFFFF0u);

    // Each magnifier command carries only its own fields; pan offsets keep their sign.
    const MagnifierControlFields controls[] = {
        {.command = 0},
        {.command = 1, .factor = 2000, .x = 500, .y = 1000},
        {.command = 2, .dx = -250, .dy = 32767},
        {.command = 3},
        {.command = 4, .value = 1},
        {.command = 5, .value = 3},
        {.command = 6},
        {.command = 7},
    };
    // One command byte, then 2 bytes for each of factor, x, y, dx and dy, and 1 for value. Command
    // 1 takes 1 + 3 * 2 = 7 and command 2 takes 1 + 2 * 2 = 5.
    const size_t control_sizes[] = {1, 7, 5, 1, 2, 2, 1, 1};
    for (size_t i = 0; i < std::size(controls); ++i) {
        const Bytes cb = encode_magnifier_control(controls[i]);
        EXPECT_EQ(cb.size(), control_sizes[i]);
        auto cd = decode_magnifier_control(cb);
        ASSERT_TRUE(cd.has_value()) << i;
        EXPECT_EQ(cd->command, controls[i].command);
        // Fields that a command does not carry are compared too. They must come back with the
        // defaults they had before encoding.
        EXPECT_EQ(cd->factor, controls[i].factor);
        EXPECT_EQ(cd->x, controls[i].x);
        EXPECT_EQ(cd->y, controls[i].y);
        EXPECT_EQ(cd->dx, controls[i].dx);
        EXPECT_EQ(cd->dy, controls[i].dy);
        EXPECT_EQ(cd->value, controls[i].value);
        // Commands of one byte are left out, as nothing would remain of them. The others must be
        // refused when a single byte is missing.
        if (cb.size() > 1) {
            EXPECT_FALSE(decode_magnifier_control(std::span<const uint8_t>(cb).first(cb.size() - 1)));
        }
    }
    // One past the last command in the table above.
    EXPECT_FALSE(decode_magnifier_control(Bytes{8}).has_value());
    const Bytes rb = encode_magnifier_report({true, 250, false, 2, true});
    // The zoom takes two bytes, low byte first, so 250 is written as 250, 0. The flags are single
    // bytes of 0 or 1.
    EXPECT_EQ(rb, (Bytes{1, 250, 0, 0, 2, 1}));
    auto rd = decode_magnifier_report(rb);
    ASSERT_TRUE(rd.has_value());
    EXPECT_EQ(rd->zoom_percent, 250);
    EXPECT_TRUE(rd->undo_available);

    const Bytes png{0x89, 'P', 'N', 'G'};
    const Bytes snb = encode_snapshot("Tahta_2026.png", png);
    auto sn = decode_snapshot(snb);
    ASSERT_TRUE(sn.has_value());
    EXPECT_EQ(as_text(sn->file_name), "Tahta_2026.png");
    EXPECT_EQ(Bytes(sn->png.begin(), sn->png.end()), png);
    // The length field says 5 but one byte follows. A file offer would keep the partial name; a
    // snapshot is refused, because the image starts where the name ends.
    EXPECT_FALSE(decode_snapshot(Bytes{1, 5, 0, 'a'}).has_value());  // name runs past the end

    const Bytes wb = encode_direct_wifi_info("Lumitra-5B", "gizli-parola");
    auto wifi = decode_direct_wifi_info(wb);
    ASSERT_TRUE(wifi.has_value());
    EXPECT_EQ(as_text(wifi->ssid), "Lumitra-5B");
    EXPECT_EQ(as_text(wifi->passphrase), "gizli-parola");

    PairingCredentialsFields pc;
    // A different fill for each field exposes fields that are swapped or overlap.
    pc.board_id.fill(1);
    pc.device_id.fill(2);
    pc.device_key.fill(3);
    Bytes pcb = encode_pairing_credentials(pc);
    ASSERT_EQ(pcb.size(), 64u);
    auto pcd = decode_pairing_credentials(pcb);
    ASSERT_TRUE(pcd.has_value());
    EXPECT_EQ(pcd->device_key, pc.device_key);
    // The board id takes bytes 0 to 15, so byte 16 is the first of the device id.
    EXPECT_EQ(pcb[16], 2);

    auto sc = decode_short_code_issued(encode_short_code_issued(true));
    ASSERT_TRUE(sc.has_value());
    EXPECT_TRUE(sc->pin_follows);
    // The encoder was given only the flag; the 120 seconds are its own value.
    EXPECT_EQ(sc->validity_seconds, 120);
    EXPECT_EQ(decode_session_id(encode_session_id(42)), 42u);
    // The request opens with the same 2-byte value 3 that starts the Hello payloads above.
    EXPECT_EQ(get_u16(encode_request_short_code("Öğretmen PC"), 0), 3);
}

}  // namespace
}  // namespace vorlana
