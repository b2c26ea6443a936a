// A teacher connection right after the accept, fed with whatever a peer sends: the greeting
// loop, short-code requests, every pairing mode, the SPAKE2 shares and the key confirmation
// with its throttle and lockout. The bytes arrive over a real loopback TCP connection, followed
// by the end of the stream.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "app/board_state.hpp"
#include "app/user_event.hpp"
#include "common/log.hpp"
#include "connection/handshake.hpp"
#include "connection/pairing_store.hpp"
#include "connection/service_ports.hpp"
#include "connection/spake2.hpp"

using namespace vorlana;

namespace {

struct Board {
    UniqueFd listener;
    sockaddr_in address{};
    std::shared_ptr<BoardState> state = std::make_shared<BoardState>();
    EventInbox inbox{[] {}};

    Board() {
        log::configure("off", "never");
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
        state->pairing_store.set(std::move(store));
    }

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Board* board = new Board();
    board->reset();

    UniqueFd client = connect_to(board->address);
    UniqueFd accepted = accept_from(board->listener.get());
    Socket input(std::move(client));
    if (size > 0) {
        // write_all retries interrupted sends itself.
        if (auto w = input.write_all(std::span(data, size)); !w) give_up("send", w.error().code);
    }
    ::shutdown(input.fd(), SHUT_WR);

    ConnectionConfig config;
    config.read_timeout = std::chrono::milliseconds(500);
    config.short_code_timeout = std::chrono::milliseconds(500);
    config.send_timeout = std::chrono::milliseconds(500);
    config.penalty_sleep = [](std::chrono::milliseconds) {};
    config.pin_file = std::nullopt;
    auto context = std::make_shared<NetworkContext>(std::move(config));
    (void)handle_connection(std::make_shared<Socket>(std::move(accepted)), board->state, board->inbox.proxy(), context);
    (void)board->inbox.take_all();

    // A reset rather than an orderly close, so that no connection lingers in TIME_WAIT and the
    // loopback ports last the whole run.
    linger l{1, 0};
    ::setsockopt(input.fd(), SOL_SOCKET, SO_LINGER, &l, sizeof l);
    return 0;
}
