// An established session fed with whatever a paired device may send: the input is a sequence
// of messages, each [kind][u16 length][payload] (a length past the end takes what is left),
// encrypted with the session's key and read by the session loop from a real socket, followed by
// the end of the stream. A CPU decoder is ready, so video reaches the real decoder; an audio
// player without a device takes the PCM; offered files are written into a session folder under
// a temporary folder of the run. Every reply goes back over the same socket.

#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "app/board_state.hpp"
#include "app/user_event.hpp"
#include "common/log.hpp"
#include "connection/dispatcher.hpp"
#include "connection/frame_cipher.hpp"
#include "connection/incoming_cleanup.hpp"
#include "connection/incoming_files.hpp"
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Board* board = new Board();
    board->reset();

    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) std::abort();
    Socket device{UniqueFd(fds[0])};
    auto socket = std::make_shared<Socket>(UniqueFd(fds[1]));

    FrameCipher device_send(kDeviceKey);
    std::vector<uint8_t> wire;
    for (size_t pos = 0; pos < size;) {
        const uint8_t kind = data[pos++];
        size_t n = 0;
        if (pos + 2 <= size) n = size_t{data[pos]} | size_t{data[pos + 1]} << 8;
        pos = std::min(pos + 2, size);
        n = std::min(n, size - pos);
        auto frame = encrypt_frame(device_send, kind, std::span(data + pos, n));
        if (!frame) std::abort();
        wire.insert(wire.end(), frame->begin(), frame->end());
        pos += n;
    }
    // The socket buffers hold any input libFuzzer makes; a reply that does not fit gives up soon.
    if (!wire.empty() && !device.write_all(wire)) std::abort();
    ::shutdown(device.fd(), SHUT_WR);

    board->state->teacher_link.set(make_teacher_link(FrameCipher(kBoardKey), socket));
    (void)socket->set_write_timeout(std::chrono::milliseconds(100));
    BufferedReader reader(socket);
    FrameCipher receive(kDeviceKey);
    (void)run_session(reader, receive, *board->state, board->inbox.proxy(), "Ayşe", board->config);
    board->state->teacher_link.set(std::nullopt);
    (void)board->inbox.take_all();
    return 0;
}
