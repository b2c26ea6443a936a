#include "app/board_state.hpp"

#include "common/log.hpp"

#include <cerrno>

namespace vorlana {
namespace {
constexpr std::string_view kLog = "vorlana";
}

TeacherLink make_teacher_link(FrameCipher cipher, std::shared_ptr<Socket> socket) {
    if (socket) (void)socket->set_write_timeout(kTeacherSendTimeout);
    return TeacherLink{std::move(cipher), std::move(socket)};
}

std::string board_name(BoardState& state) { return state.board_name.get(); }

void set_connection_status(BoardState& state, ConnectionStatus status) {
    state.connection_status.set(std::move(status));
}

namespace {
bool send_on_link(BoardState& state, const Socket* own, uint8_t kind, std::span<const uint8_t> payload) {
    auto link = state.teacher_link.lock();
    if (!link->has_value() || !(*link)->socket) return false;
    auto& l = **link;
    if (own && l.socket.get() != own) return false;
    // Once a write failed the stream is broken; the session code removes the link shortly.
    if (l.socket->was_shut_down()) return false;
    auto sent = send_encrypted(l.cipher, *l.socket, kind, payload);
    if (!sent) {
        log::warn(kLog, "Öğretmene gönderilemedi: {}", sent.error().text());
        // A refused size wrote nothing; anything else may have left half a frame behind.
        if (sent.error().code != EMSGSIZE) l.socket->shutdown_both();
        return false;
    }
    return true;
}
}  // namespace

bool send_to_teacher(BoardState& state, uint8_t kind, std::span<const uint8_t> payload) {
    return send_on_link(state, nullptr, kind, payload);
}

bool send_to_teacher_on(BoardState& state, const Socket& own, uint8_t kind, std::span<const uint8_t> payload) {
    return send_on_link(state, &own, kind, payload);
}

}  // namespace vorlana
