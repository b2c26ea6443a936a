#pragma once
// The content of the board state's session slot.

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/socket.hpp"

namespace vorlana {

struct TeacherSession {
    std::string teacher_name;
    uint64_t session_id = 0;
    std::shared_ptr<Socket> socket;  // none while the session is suspended
    uint64_t generation = 0;
    uint64_t connection_number = 0;
    std::array<uint8_t, 32> reconnection_secret{};
};

}  // namespace vorlana
