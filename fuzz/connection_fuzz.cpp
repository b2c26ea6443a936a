// A teacher connection right after the accept, fed with whatever a peer sends: the greeting
// loop, short-code requests, every pairing mode, the SPAKE2 shares and the key confirmation
// with its throttle and lockout. The bytes arrive over a real loopback TCP connection, followed
// by the end of the stream.
//
// An input that starts with 0xA5 is a device's script instead, played with the board's key
// exchange fixed (ConnectionConfig::key_exchange_random), so that it gets past the key
// confirmation into the encrypted greeting, registration or resumption and the session:
//   [0xA5][mode][name length][teacher name][messages: [kind][u16 length][payload] ...]
// mode & 3: 0 and 3 QR code, 1 known device, 2 resumption of the suspended session 1;
// mode & 0x80: a wrong confirmation. The harness writes the greeting with the device's share,
// the confirmation and the teacher's name, then encrypts each message with the device's key.

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <cstring>
#include <memory>

#include "app/board_state.hpp"
#include "app/user_event.hpp"
#include "common/log.hpp"
#include "connection/handshake.hpp"
#include "connection/pairing_store.hpp"
#include "connection/service_ports.hpp"
#include "connection/frame_cipher.hpp"
#include "connection/frames.hpp"
#include "connection/incoming_cleanup.hpp"
#include "connection/incoming_files.hpp"
#include "connection/pin.hpp"
#include "connection/spake2.hpp"

using namespace vorlana;

namespace {

struct Board {
    UniqueFd listener;
    sockaddr_in address{};
    std::shared_ptr<BoardState> state = std::make_shared<BoardState>();
    EventInbox inbox{[] {}};

    Board() {
        // VORLANA_FUZZ_LOG=debug shows how far an input gets.
        const char* level = std::getenv("VORLANA_FUZZ_LOG");
        log::configure(level ? level : "off", "never");
        // A registration makes a session folder in the cache folder: one of the run's own.
        static std::string dir = (std::filesystem::temp_directory_path() / "vorlana-connection-fuzz-XXXXXX").string();
        if (::mkdtemp(dir.data()) == nullptr) std::abort();
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(dir, ec);
        });
        ::setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (dir + "/cache").c_str(), 1);
        auto bound = bind_service_listener(0);
        if (!bound) std::abort();
        listener = std::move(*bound);
        socklen_t len = sizeof address;
        ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &len);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);

        state->board_name.set("Sınıf 7-B");
        PairingStore store;
        store.wifi_passphrase = "abcdefghjkmnpqrs";
        store.board_id.fill(0x42);
        PairedDevice device;
        device.name = "Ayşe";
        device.device_id.fill(0x01);  // a device the input can name
        device.device_key.fill(0x02);
        store.devices.push_back(device);
        initial_store = store;
    }
    PairingStore initial_store;

    // The fields a connection may change, back to the start of every input: a one-time code,
    // and a suspended session with id 1 that a Resume greeting can name.
    void reset() {
        std::array<uint8_t, 16> code{};
        code.fill(0x07);
        state->qr_code.set(code);
        TeacherSession session;
        session.teacher_name = "Ayşe";
        session.session_id = 1;
        session.reconnection_secret.fill(0x03);
        state->session.set(std::move(session));
        state->short_code_request.set(std::nullopt);
        state->teacher_link.set(std::nullopt);
        state->teacher_link_up.store(false);
        state->session_suspended.store(true);
        // A QR pairing adds a device; the known one must stay the one the scripts name.
        state->pairing_store.set(initial_store);
        reset_incoming_files(*state->incoming_files.lock());
        cleanup_after_session(*state);
    }
};

// The harness's own socket calls fail only for reasons outside the input; it says which call
// and why before it stops the run.
[[noreturn]] void give_up(const char* call, int err) {
    std::fprintf(stderr, "connection_fuzz: %s: %s (errno %d)\n", call, std::strerror(err), err);
    std::abort();
}

// connect() on a blocking socket, also when a signal (libFuzzer's time-out alarm) interrupts it:
// the connection then goes on by itself and its outcome is awaited. A shortage of local ports
// passes once the kernel has freed some.
UniqueFd connect_to(const sockaddr_in& address) {
    for (int attempt = 0;; ++attempt) {
        UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (!fd) give_up("socket", errno);
        if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return fd;
        int err = errno;
        if (err == EINTR) {
            pollfd p{fd.get(), POLLOUT, 0};
            while (::poll(&p, 1, -1) < 0) {
                if (errno != EINTR) give_up("poll", errno);
            }
            socklen_t len = sizeof err;
            if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0) give_up("getsockopt", errno);
            if (err == 0) return fd;
        }
        if (err != EADDRNOTAVAIL || attempt == 100) give_up("connect", err);
        ::usleep(10'000);
    }
}

UniqueFd accept_from(int listener) {
    for (;;) {
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) return UniqueFd(fd);
        if (errno != EINTR) give_up("accept", errno);
    }
}

constexpr uint8_t kScript = 0xA5;

size_t thread_count() {
    size_t n = 0;
    if (DIR* d = ::opendir("/proc/self/task")) {
        while (const dirent* e = ::readdir(d)) n += e->d_name[0] != '.';
        ::closedir(d);
    }
    return n;
}

// The fixed secret scalars of a replayed exchange.
void board_scalar(std::span<uint8_t> x) {
    for (size_t i = 0; i < x.size(); ++i) x[i] = static_cast<uint8_t>(0x10 + i);
}
void device_scalar(std::span<uint8_t> x) {
    for (size_t i = 0; i < x.size(); ++i) x[i] = static_cast<uint8_t>(0x40 + 3 * i);
}

// The bytes a device writes for a script: a greeting whose share fits the board's fixed one,
// the key confirmation, the name and the messages, encrypted as the keys demand.
std::vector<uint8_t> play_script(std::span<const uint8_t> in) {
    const uint8_t mode_byte = in.size() > 1 ? in[1] : 0;
    const size_t name_length = in.size() > 2 ? in[2] : 0;
    size_t pos = std::min<size_t>(3, in.size());
    const auto name = in.subspan(pos, std::min(name_length, in.size() - pos));
    pos += name.size();

    HelloFields hello;
    std::vector<uint8_t> password;
    switch (mode_byte & 3) {
        case 1: {
            hello.mode = PairingMode::KnownDevice;
            hello.device_id.fill(0x01);
            password.assign(32, 0x02);
            break;
        }
        case 2: {
            hello.mode = PairingMode::Resume;
            hello.session_id = 1;
            password.assign(32, 0x03);
            break;
        }
        default: {
            hello.mode = PairingMode::QrPairing;
            std::array<uint8_t, 16> code{};
            code.fill(0x07);
            password = pairing_password(code, std::nullopt);
            break;
        }
    }
    Spake2State device = spake2_start(Spake2Role::Device, password, device_scalar);
    const Share board_share = spake2_start(Spake2Role::Board, password, board_scalar).own_share();
    hello.share = device.own_share();
    std::vector<uint8_t> wire = plain_frame_bytes(kind_byte(MessageKind::Hello), encode_hello(hello));
    auto keys = spake2_finish(std::move(device), board_share);
    if (!keys) std::abort();
    Bytes32 confirmation = keys->own_confirmation;
    if (mode_byte & 0x80) confirmation[5] ^= 0x20;
    const auto confirm = plain_frame_bytes(kind_byte(MessageKind::DeviceConfirm), confirmation);
    wire.insert(wire.end(), confirm.begin(), confirm.end());

    FrameCipher send = send_cipher(*keys);
    auto add = [&](uint8_t kind, std::span<const uint8_t> payload) {
        auto frame = encrypt_frame(send, kind, payload);
        if (!frame) std::abort();
        wire.insert(wire.end(), frame->begin(), frame->end());
    };
    add(kind_byte(MessageKind::TeacherName), name);
    while (pos < in.size()) {
        const uint8_t kind = in[pos++];
        size_t n = 0;
        if (pos + 2 <= in.size()) n = size_t{in[pos]} | size_t{in[pos + 1]} << 8;
        pos = std::min(pos + 2, in.size());
        n = std::min(n, in.size() - pos);
        add(kind, in.subspan(pos, n));
        pos += n;
    }
    return wire;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Board* board = new Board();
    board->reset();
    const size_t threads_before = thread_count();

    UniqueFd client = connect_to(board->address);
    UniqueFd accepted = accept_from(board->listener.get());
    Socket input(std::move(client));
    const bool scripted = size > 0 && data[0] == kScript;
    const std::vector<uint8_t> wire =
        scripted ? play_script(std::span(data, size)) : std::vector<uint8_t>(data, data + size);
    if (!wire.empty()) {
        // write_all retries interrupted sends itself.
        if (auto w = input.write_all(wire); !w) give_up("send", w.error().code);
    }
    ::shutdown(input.fd(), SHUT_WR);

    ConnectionConfig config;
    config.read_timeout = std::chrono::milliseconds(500);
    config.short_code_timeout = std::chrono::milliseconds(500);
    config.send_timeout = std::chrono::milliseconds(500);
    config.penalty_sleep = [](std::chrono::milliseconds) {};
    config.pin_file = std::nullopt;
    config.grace_period = std::chrono::milliseconds(0);
    config.key_exchange_random = board_scalar;
    auto context = std::make_shared<NetworkContext>(std::move(config));
    (void)handle_connection(std::make_shared<Socket>(std::move(accepted)), board->state, board->inbox.proxy(), context);
    // A session that this input registered or resumed is suspended now; its grace wait, on a
    // thread of its own, ends it at once. The input is over once that thread is gone: the next
    // one starts from the fixture again, and the leak check sees no half-ended thread.
    for (int i = 0; i < 2000 && thread_count() > threads_before; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    (void)board->inbox.take_all();

    // A reset rather than an orderly close, so that no connection lingers in TIME_WAIT and the
    // loopback ports last the whole run.
    linger l{1, 0};
    ::setsockopt(input.fd(), SOL_SOCKET, SO_LINGER, &l, sizeof l);
    return 0;
}
