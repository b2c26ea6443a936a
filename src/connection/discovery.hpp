#pragma once
// Discovery on UDP: devices ask "ZUNDARO?" and the board answers with its port, board id and
// name; a second start of the program on this PC asks "ZUNDARO^" to bring the window forward.

#include <sys/socket.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "app/board_state.hpp"
#include "app/user_event.hpp"
#include "platform/socket.hpp"

namespace vorlana {

inline constexpr std::string_view kDiscoveryQuery = "ZUNDARO?";
inline constexpr std::string_view kDiscoveryReplyTag = "ZUNDARO!";
inline constexpr size_t kDiscoveryReceiveBuffer = 512;

// "ZUNDARO!", the u16 port, the 16-byte board id, the board name to the end.
std::vector<uint8_t> discovery_reply(uint16_t port, const std::array<uint8_t, 16>& board_id,
                                     std::string_view board_name);

// An IPv4 address whose first byte is 127, or the IPv6 address ::1.
bool is_loopback_source(const sockaddr* address, socklen_t length);

// A UDP socket bound to 0.0.0.0:port.
SysResult<UniqueFd> bind_discovery_socket(uint16_t port);

// Body of "tahta-bulma": answers queries on the bound socket and raises the window for a
// request from this PC, until stop_fd becomes readable.
void run_discovery_responder(std::shared_ptr<BoardState> state, EventProxy proxy, UniqueFd socket,
                             uint16_t advertised_port, int stop_fd);

}  // namespace vorlana
