#pragma once
// The content of the board state's session slot: the one teacher session that owns the board.

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/socket.hpp"

namespace vorlana {

// The one thread that waits out the grace periods of a session (session.cpp).
struct GraceWait;

struct TeacherSession {
    std::string teacher_name;  // given at registration (at most 60 characters); kept by resumptions
    uint64_t session_id = 0;   // the device names it to resume
    // The socket of the connection that carries the session; none while it is suspended.
    std::shared_ptr<Socket> socket;
    // +1 when the link drops and at every resumption, so that only the grace wait of the
    // latest drop may end the session.
    uint64_t generation = 0;
    uint64_t connection_number = 0;  // of the connection that carries the session
    // The password of a Resume greeting; replaced at every resumption.
    std::array<uint8_t, 32> reconnection_secret{};
    // Started at the first drop; woken early by a resumption and by the end of the session.
    std::shared_ptr<GraceWait> grace;
};

}  // namespace vorlana
