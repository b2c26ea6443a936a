// The handshake's plain-frame reader and the payload decoders on whatever a peer sends.
#include <cstdlib>

#include "connection/frames.hpp"
#include "desktop/magnifier.hpp"

using namespace vorlana;

namespace {

// Every decoder a received payload may meet; each must stay inside the payload.
void decode_all(const PlainFrame& f) {
    const std::span<const uint8_t> p = f.payload;
    if (auto h = decode_hello(p)) {
        if (!h->share.empty() &&
            (h->share.data() < p.data() || h->share.data() + h->share.size() > p.data() + p.size()))
            std::abort();
    }
    (void)decode_refused(p);
    (void)decode_short_code_issued(p);
    (void)decode_mirror_start(p);
    (void)decode_video_frame(p);
    (void)decode_audio_data(p);
    (void)decode_privacy_mode(p);
    (void)decode_class_tool(p);
    if (auto o = decode_file_offer(p)) {
        if (o->name.size() > p.size() - 14) std::abort();
    }
    (void)decode_file_data(p);
    (void)decode_file_refused(p);
    (void)decode_pointer_event(p);
    (void)decode_magnifier_command(p);
    if (auto s = decode_snapshot(p)) {
        if (3 + s->file_name.size() + s->png.size() != p.size()) std::abort();
    }
    (void)decode_pairing_credentials(p);
    if (auto w = decode_direct_wifi_info(p)) {
        if (1 + w->ssid.size() + w->passphrase.size() != p.size()) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Keep the input within one socket buffer, so that writing it all before reading never blocks.
    if (size < 1 || size > 65536) return 0;
    auto pair = socket_pair();
    if (!pair) std::abort();
    // The first byte picks the reader's capacity, so that refills and direct reads both run.
    const size_t capacity = 1 + data[0] * 64;
    auto board = std::make_shared<Socket>(std::move(pair->first));
    BufferedReader reader(board, capacity);
    if (!pair->second.write_all({data + 1, size - 1})) std::abort();
    pair->second = Socket();
    size_t consumed = 0;
    for (;;) {
        auto f = read_plain_frame(reader);
        if (!f) break;
        if (f->payload.size() > kMaxPlainPayload) std::abort();
        consumed += kPlainHeaderSize + f->payload.size();
        if (consumed > size - 1) std::abort();
        decode_all(*f);
    }
    return 0;
}
