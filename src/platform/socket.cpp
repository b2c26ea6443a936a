#include "platform/socket.hpp"

#include "common/error.hpp"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vorlana {

std::string SysError::text() const { return detail.empty() ? errno_text(code) : detail; }
bool SysError::timed_out() const { return code == EAGAIN || code == EWOULDBLOCK; }

UniqueFd& UniqueFd::operator=(UniqueFd&& o) noexcept {
    if (this != &o) reset(o.release());
    return *this;
}

UniqueFd::~UniqueFd() { reset(); }

void UniqueFd::reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

SysResult<size_t> Socket::read_some(std::span<uint8_t> buf) {
    for (;;) {
        ssize_t n = ::recv(fd_.get(), buf.data(), buf.size(), 0);
        if (n >= 0) return static_cast<size_t>(n);
        if (errno == EINTR) continue;
        return std::unexpected(SysError{errno});
    }
}

SysResult<void> Socket::read_exact(std::span<uint8_t> buf) {
    size_t done = 0;
    while (done < buf.size()) {
        auto n = read_some(buf.subspan(done));
        if (!n) return std::unexpected(n.error());
        if (*n == 0) return std::unexpected(SysError{ECONNRESET});
        done += *n;
    }
    return {};
}

SysResult<void> Socket::write_all(std::span<const uint8_t> buf) {
    size_t done = 0;
    while (done < buf.size()) {
        ssize_t n = ::send(fd_.get(), buf.data() + done, buf.size() - done, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(SysError{errno});
        }
        done += static_cast<size_t>(n);
    }
    return {};
}

namespace {
SysResult<void> set_timeout(int fd, int opt, std::chrono::milliseconds t) {
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(t.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((t.count() % 1000) * 1000);
    if (::setsockopt(fd, SOL_SOCKET, opt, &tv, sizeof tv) != 0) return std::unexpected(SysError{errno});
    return {};
}
}  // namespace

SysResult<void> Socket::set_read_timeout(std::chrono::milliseconds t) { return set_timeout(fd_.get(), SO_RCVTIMEO, t); }
SysResult<void> Socket::set_write_timeout(std::chrono::milliseconds t) { return set_timeout(fd_.get(), SO_SNDTIMEO, t); }

SysResult<void> Socket::set_nodelay(bool on) {
    int v = on ? 1 : 0;
    if (::setsockopt(fd_.get(), IPPROTO_TCP, TCP_NODELAY, &v, sizeof v) != 0) return std::unexpected(SysError{errno});
    return {};
}

void Socket::shutdown_both() {
    if (fd_) ::shutdown(fd_.get(), SHUT_RDWR);
}

std::string Socket::peer_address() const {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (::getpeername(fd_.get(), reinterpret_cast<sockaddr*>(&ss), &len) != 0 || ss.ss_family != AF_INET) return "?";
    auto* in = reinterpret_cast<sockaddr_in*>(&ss);
    char ip[INET_ADDRSTRLEN];
    ::inet_ntop(AF_INET, &in->sin_addr, ip, sizeof ip);
    return std::string(ip) + ":" + std::to_string(ntohs(in->sin_port));
}

SysResult<std::pair<Socket, Socket>> socket_pair() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return std::unexpected(SysError{errno});
    return std::pair<Socket, Socket>{Socket(UniqueFd(fds[0])), Socket(UniqueFd(fds[1]))};
}

SysResult<Socket> tcp_connect(const std::string& host, uint16_t port) {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return std::unexpected(SysError{errno});
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    if (::inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1) return std::unexpected(SysError{EINVAL});
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return std::unexpected(SysError{errno});
    return Socket(std::move(fd));
}

}  // namespace vorlana
