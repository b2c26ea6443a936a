// The encrypted-frame reader: raw bytes from a peer, and genuine frames with one bit flipped.
// Every other frame is read the session's way, into one buffer kept across frames.
#include <cstdlib>

#include "connection/frame_cipher.hpp"

using namespace vorlana;

namespace {

const std::array<uint8_t, 32> kKey = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                                      17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};

struct Pipe {
    Socket writer;
    BufferedReader reader;
};

Pipe make_pipe(std::span<const uint8_t> bytes, size_t capacity) {
    auto pair = socket_pair();
    if (!pair) std::abort();
    BufferedReader reader(std::make_shared<Socket>(std::move(pair->first)), capacity);
    if (!pair->second.write_all(bytes)) std::abort();
    return Pipe{Socket(), std::move(reader)};  // the writer closes: end of stream after the bytes
}

// One frame, owned (odd calls) or in the kept buffer (even calls).
struct Read {
    std::vector<uint8_t> kept;
    size_t count = 0;
    SysResult<EncryptedView> next(FrameCipher& rx, BufferedReader& reader, EncryptedMessage& owned) {
        if (count++ % 2 == 1) return read_encrypted_reusing(rx, reader, kept);
        auto m = read_encrypted(rx, reader);
        if (!m) return std::unexpected(m.error());
        owned = std::move(*m);
        return EncryptedView{owned.kind, owned.payload};
    }
};

// Raw bytes: whatever is read must fit the bounds; nothing authenticates by chance.
void raw(std::span<const uint8_t> bytes, size_t capacity) {
    Pipe p = make_pipe(bytes, capacity);
    FrameCipher rx(kKey);
    Read read;
    EncryptedMessage owned;
    for (;;) {
        auto m = read.next(rx, p.reader, owned);
        if (!m) break;
        if (m->payload.size() > kMaxEncryptedPayload) std::abort();
    }
}

// The input as payloads of genuine frames, one bit of the stream flipped: every frame before the
// flip reads back exactly, the frame holding the flip never does.
void flipped(std::span<const uint8_t> in, size_t capacity) {
    if (in.size() < 2) return;
    const size_t flip_at = static_cast<size_t>(in[0]) << 8 | in[1];
    in = in.subspan(2);
    FrameCipher tx(kKey);
    std::vector<uint8_t> stream;
    std::vector<std::pair<size_t, std::span<const uint8_t>>> frames;  // start offset, payload
    // The whole stream stays within one socket buffer, so that it is written before reading.
    while (!in.empty() && stream.size() < 60000) {
        const size_t len = std::min<size_t>(in[0], in.size() - 1);
        auto payload = in.subspan(1, len);
        auto f = encrypt_frame(tx, static_cast<uint8_t>(len), payload);
        if (!f) std::abort();
        frames.emplace_back(stream.size(), payload);
        stream.insert(stream.end(), f->begin(), f->end());
        in = in.subspan(1 + len);
    }
    const size_t bit = stream.empty() ? 0 : flip_at % (stream.size() * 8);
    if (!stream.empty()) stream[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
    Pipe p = make_pipe(stream, capacity);
    FrameCipher rx(kKey);
    Read read;
    EncryptedMessage owned;
    for (size_t i = 0; i < frames.size(); ++i) {
        const size_t end = i + 1 < frames.size() ? frames[i + 1].first : stream.size();
        const bool holds_flip = bit / 8 >= frames[i].first && bit / 8 < end;
        auto m = read.next(rx, p.reader, owned);
        if (holds_flip) {
            if (m) std::abort();
            break;
        }
        if (!m || m->kind != frames[i].second.size() ||
            !std::equal(m->payload.begin(), m->payload.end(), frames[i].second.begin(), frames[i].second.end()))
            std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 32768) return 0;
    const size_t capacity = 1 + (data[0] >> 1) * 97;
    const std::span<const uint8_t> rest(data + 1, size - 1);
    if (data[0] & 1)
        flipped(rest, capacity);
    else
        raw(rest, capacity);
    return 0;
}
