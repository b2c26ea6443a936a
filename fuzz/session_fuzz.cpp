// An established session fed with whatever a paired device may send: the input is a sequence
// of messages, each [kind][u16 length][payload] (a length past the end takes what is left),
// encrypted with the session's key and read by the session loop from a real socket, followed by
// the end of the stream. A CPU decoder is ready, so video reaches the real decoder; an audio
// player without a device takes the PCM; offered files are written into a session folder under
// a temporary folder of the run; magnifier commands also drive a magnifier core of the harness.
//
// After each input the harness checks what the board must keep to: the frame queue within its
// bound, every reply well-formed and owed to a message that asks for one (none at all for
// kinds without an answer), and replies only on the connection's own link. An input of odd
// length runs on a connection whose link another one has taken over: nothing may reach either.

#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "app/board_state.hpp"
#include "app/user_event.hpp"
#include "common/log.hpp"
#include "connection/dispatcher.hpp"
#include "connection/frame_cipher.hpp"
#include "connection/incoming_cleanup.hpp"
#include "connection/incoming_files.hpp"
#include "desktop/magnifier.hpp"
#include "desktop/magnifier_core.hpp"
#include "media/audio_player.hpp"
#include "media/frame_queue.hpp"

using namespace vorlana;

namespace {

constexpr std::array<uint8_t, 32> kDeviceKey = [] {
    std::array<uint8_t, 32> k{};
    k.fill(0x11);
    return k;
}();
constexpr std::array<uint8_t, 32> kBoardKey = [] {
    std::array<uint8_t, 32> k{};
    k.fill(0x22);
    return k;
}();

struct Board {
    std::shared_ptr<BoardState> state = std::make_shared<BoardState>();
    EventInbox inbox{[] {}};
    ConnectionConfig config;

    Board() {
        log::configure("off", "never");
        // A rename writes the name file and files go to the cache folder: both in a folder of
        // the run's own.
        static std::string dir = (std::filesystem::temp_directory_path() / "vorlana-session-fuzz-XXXXXX").string();
        if (::mkdtemp(dir.data()) == nullptr) std::abort();
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(dir, ec);
        });
        ::setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (dir + "/cache").c_str(), 1);
        PairingStore store;
        store.wifi_passphrase = "abcdefghjkmnpqrs";
        store.board_id.fill(0x42);
        state->pairing_store.set(std::move(store));
        state->audio.set(std::make_shared<AudioPlayer>());
        config.read_timeout = std::chrono::milliseconds(500);
        config.asleep_timeout = std::chrono::milliseconds(500);
    }

    // What one input may have changed, back to the start.
    void reset() {
        state->board_name.set("Sınıf 7-B");
        state->decoder_status.set(DecoderStatus{DecoderStatus::Ready{DecoderKind::media_foundation_cpu()}});
        reset_frame_queue(*state->frames.lock());
        state->teacher_link.set(std::nullopt);
        state->connection_status.set(ConnectionStatus::connected("Ayşe"));
        auto audio = state->audio.get();
        reset_audio(*audio);
        // Files of the last input go; offers of this one land in a fresh session folder.
        reset_incoming_files(*state->incoming_files.lock());
        cleanup_after_session(*state);
        begin_incoming_folder(*state->incoming_files.lock());
    }
};

[[noreturn]] void broken(const char* what, int kind = -1) {
    std::fprintf(stderr, "session_fuzz: %s (kind %d)\n", what, kind);
    std::abort();
}

// The replies a message of each kind may ask for, and how many at most.
std::map<uint8_t, size_t> replies_owed(const std::map<uint8_t, size_t>& sent) {
    auto n = [&](MessageKind k) {
        auto it = sent.find(kind_byte(k));
        return it == sent.end() ? size_t{0} : it->second;
    };
    const size_t file_messages = n(MessageKind::FileOffer) + n(MessageKind::FileData) + n(MessageKind::FileEnd);
    return {
        {kind_byte(MessageKind::Pong), n(MessageKind::Ping)},
        {kind_byte(MessageKind::StopMirroring), n(MessageKind::MirrorStart)},
        {kind_byte(MessageKind::KeyFrameRequest), n(MessageKind::VideoFrame)},
        {kind_byte(MessageKind::BoardName), n(MessageKind::RenameBoard)},
        {kind_byte(MessageKind::DirectWifiInfo), n(MessageKind::RenameBoard)},
        {kind_byte(MessageKind::FileAccepted), n(MessageKind::FileOffer)},
        {kind_byte(MessageKind::FileRefused), file_messages},
        {kind_byte(MessageKind::FileReceived), n(MessageKind::FileEnd)},
    };
}

// The board's frames that reached a device's end, decrypted; a frame that does not decrypt
// stops the run. A reply cut short by a failed write may end the stream.
std::vector<EncryptedMessage> replies_on(const std::shared_ptr<Socket>& device) {
    std::vector<EncryptedMessage> out;
    BufferedReader reader(device);
    FrameCipher cipher(kBoardKey);
    for (;;) {
        auto m = read_encrypted(cipher, reader);
        if (!m) {
            if (m.error().end_of_stream()) return out;
            broken("a reply that does not decrypt");
        }
        out.push_back(std::move(*m));
    }
}

// The window layer of the harness's magnifier core: nothing on a screen.
class NoSurface : public MagnifierSurface {
public:
    static constexpr uint32_t kWidth = 64;
    static constexpr uint32_t kHeight = 48;
    void show() override {}
    void hide() override {}
    void raise() override {}
    bool set_transform(float, int32_t, int32_t) override { return true; }
    // A grey desktop, so that the core composes its own view of it.
    bool capture(std::vector<uint8_t>& bgra) override {
        bgra.assign(size_t{kWidth} * kHeight * 4, 0x80);
        return true;
    }
    bool live_capture() const override { return false; }
    void present(std::span<const uint8_t>, uint32_t, DirtyRect, bool) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Board* board = new Board();
    board->reset();

    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) std::abort();
    auto device = std::make_shared<Socket>(UniqueFd(fds[0]));
    auto socket = std::make_shared<Socket>(UniqueFd(fds[1]));
    // The link of a newer connection of the same device, for inputs that run on a stale one.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) std::abort();
    auto newer_device = std::make_shared<Socket>(UniqueFd(fds[0]));
    auto newer = std::make_shared<Socket>(UniqueFd(fds[1]));
    const bool stale = size % 2 == 1;

    static NoSurface surface;
    auto now = std::chrono::steady_clock::now();
    MagnifierCore magnifier(
        NoSurface::kWidth, NoSurface::kHeight, surface, [&now] { return now; }, [](const MagnifierStatus&) {});

    FrameCipher device_send(kDeviceKey);
    std::vector<uint8_t> wire;
    std::map<uint8_t, size_t> sent;
    for (size_t pos = 0; pos < size;) {
        const uint8_t kind = data[pos++];
        size_t n = 0;
        if (pos + 2 <= size) n = size_t{data[pos]} | size_t{data[pos + 1]} << 8;
        pos = std::min(pos + 2, size);
        n = std::min(n, size - pos);
        const auto payload = std::span(data + pos, n);
        auto frame = encrypt_frame(device_send, kind, payload);
        if (!frame) std::abort();
        wire.insert(wire.end(), frame->begin(), frame->end());
        sent[kind] += 1;
        if (kind == kind_byte(MessageKind::MagnifierControl)) {
            if (auto command = decode_magnifier_command(payload)) {
                magnifier.handle_command(*command);
                now += std::chrono::milliseconds(16);
                magnifier.tick();
            }
        }
        pos += n;
    }
    // The socket buffers hold any input libFuzzer makes; a reply that does not fit gives up soon.
    if (!wire.empty() && !device->write_all(wire)) std::abort();
    ::shutdown(device->fd(), SHUT_WR);

    board->state->teacher_link.set(make_teacher_link(FrameCipher(kBoardKey), stale ? newer : socket));
    (void)socket->set_write_timeout(std::chrono::milliseconds(100));
    (void)newer->set_write_timeout(std::chrono::milliseconds(100));
    BufferedReader reader(socket);
    FrameCipher receive(kDeviceKey);
    (void)run_session(reader, receive, *board->state, board->inbox.proxy(), "Ayşe", board->config);
    board->state->teacher_link.set(std::nullopt);
    (void)board->inbox.take_all();

    if (board->state->frames.lock()->entries.size() > kMaxQueuedFrames) broken("the frame queue outgrew its bound");
    socket->shutdown_both();
    newer->shutdown_both();
    const auto own_replies = replies_on(device);
    const auto newer_replies = replies_on(newer_device);
    if (!newer_replies.empty()) broken("a reply on another connection's link", newer_replies.front().kind);
    if (stale && !own_replies.empty())
        broken("a reply from a connection whose link was taken over", own_replies.front().kind);
    auto owed = replies_owed(sent);
    for (const auto& r : own_replies) {
        auto it = owed.find(r.kind);
        if (it == owed.end() || it->second == 0) broken("a reply that no message asked for", r.kind);
        it->second -= 1;
    }
    return 0;
}
