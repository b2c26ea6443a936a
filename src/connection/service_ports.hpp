#pragma once
// The board's two fixed ports and the pieces of them that start-up needs before any
// worker runs: the single-instance bind and the second-instance request.

#include <cstdint>
#include <string_view>

#include "platform/socket.hpp"

namespace vorlana {

inline constexpr uint16_t kServicePort = 47800;    // TCP: the teacher-device protocol
inline constexpr uint16_t kDiscoveryPort = 47801;  // UDP: discovery and the raise request

inline constexpr std::string_view kRaiseRequest = "ZUNDARO^";

// Binds a TCP socket to 0.0.0.0:port and listens. SO_REUSEADDR is set so that old
// connections in TIME_WAIT after a restart do not look like a running instance.
SysResult<UniqueFd> bind_service_listener(uint16_t port);

// Sends "ZUNDARO^" from a loopback socket to 127.0.0.1:port; every failure is ignored.
void notify_running_instance(uint16_t port = kDiscoveryPort);

}  // namespace vorlana
