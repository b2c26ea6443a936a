// A teacher connection right after the accept, fed with whatever a peer sends: the greeting
// loop, short-code requests, every pairing mode, the SPAKE2 shares and the key confirmation
// with its throttle and lockout. The bytes arrive over a real loopback TCP connection, followed
// by the end of the stream.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Board* board = new Board();
    board->reset();

    UniqueFd client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (::connect(client.get(), reinterpret_cast<sockaddr*>(&board->address), sizeof board->address) != 0) std::abort();
    UniqueFd accepted(::accept4(board->listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!accepted) std::abort();
    Socket input(std::move(client));
    if (size > 0 && !input.write_all(std::span(data, size))) std::abort();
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
