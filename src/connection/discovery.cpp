/*
 * Serves eight-byte UDP datagrams from one loop: a query is answered with the board id and name
 * read at that moment, and a raise request from a loopback source becomes a user event. The socket
 * is bound separately and then handed to the responder, which owns it until the loop returns. A
 * readable stop descriptor is what ends the loop.
 */
#include "connection/discovery.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>

#include <cerrno>
#include <cstring>

#include "common/log.hpp"
#include "connection/frames.hpp"
#include "connection/service_ports.hpp"

namespace vorlana {
namespace {

constexpr std::string_view kLog = "vorlana::net";

// The text stays "?" for any other address family. IPv6 gets brackets so that the port's colon
// stands apart, as in "[::1]:5000".
std::string address_text(const sockaddr_storage& from) {
    char ip[INET6_ADDRSTRLEN] = "?";
    uint16_t port = 0;
    if (from.ss_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(&from);
        ::inet_ntop(AF_INET, &in->sin_addr, ip, sizeof ip);
        port = ntohs(in->sin_port);
        return std::string(ip) + ":" + std::to_string(port);
    }
    if (from.ss_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&from);
        ::inet_ntop(AF_INET6, &in6->sin6_addr, ip, sizeof ip);
        port = ntohs(in6->sin6_port);
        return "[" + std::string(ip) + "]:" + std::to_string(port);
    }
    return ip;
}

}  // namespace

std::vector<uint8_t> discovery_reply(uint16_t port, const std::array<uint8_t, 16>& board_id,
                                     std::string_view board_name) {
    std::vector<uint8_t> out;
    // 26 is the 8-byte tag, the 2-byte port and the 16-byte id; the name takes the rest and
    // carries no length.
    out.reserve(26 + board_name.size());
    put_text(out, kDiscoveryReplyTag);
    put_u16(out, port);
    put_bytes(out, board_id);
    put_text(out, board_name);
    return out;
}

bool is_loopback_source(const sockaddr* address, socklen_t length) {
    if (address->sa_family == AF_INET && length >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(address);
        return (ntohl(in->sin_addr.s_addr) >> 24) == 127;
    }
    if (address->sa_family == AF_INET6 && length >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(address);
        return IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr);
    }
    return false;
}

SysResult<UniqueFd> bind_discovery_socket(uint16_t port) {
    UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!fd) return std::unexpected(SysError{errno});
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return std::unexpected(SysError{errno});
    return fd;
}

void run_discovery_responder(std::shared_ptr<BoardState> state, EventProxy proxy, UniqueFd socket,
                             uint16_t advertised_port, int stop_fd) {
    std::array<uint8_t, kDiscoveryReceiveBuffer> buffer{};
    for (;;) {
        pollfd fds[2] = {{socket.get(), POLLIN, 0}, {stop_fd, POLLIN, 0}};
        // A negative stop_fd leaves the second entry out, and the loop then has no stop signal.
        if (::poll(fds, stop_fd >= 0 ? 2 : 1, -1) < 0) continue;
        // Checked before the socket, so a steady stream of datagrams cannot delay the stop.
        if (stop_fd >= 0 && (fds[1].revents & POLLIN)) return;
        if (!(fds[0].revents & POLLIN)) continue;

        sockaddr_storage from{};
        socklen_t from_len = sizeof from;
        // Linux may report a datagram as readable and then discard it for a bad checksum; a
        // blocking receive would hang there and miss stop_fd.
        const ssize_t n = ::recvfrom(socket.get(), buffer.data(), buffer.size(), MSG_DONTWAIT,
                                     reinterpret_cast<sockaddr*>(&from), &from_len);
        if (n != 8) continue;  // receive errors and every other length are ignored
        const std::string_view datagram(reinterpret_cast<const char*>(buffer.data()), 8);

        if (datagram == kDiscoveryQuery) {
            log::debug(kLog, "Bulma isteği: {}", address_text(from));
            // The id is copied out, so the store is not locked during the send.
            const std::array<uint8_t, 16> board_id = state->pairing_store.lock()->board_id;
            const auto reply = discovery_reply(advertised_port, board_id, board_name(*state));
            (void)::sendto(socket.get(), reply.data(), reply.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&from),
                           from_len);
        } else if (datagram == kRaiseRequest) {
            if (is_loopback_source(reinterpret_cast<const sockaddr*>(&from), from_len)) {
                proxy.post(UserEventKind::RaiseWindow);
            }
        }
    }
}

}  // namespace vorlana
