/*
 * Wraps stream sockets with timed reads and writes that report failures as SysError values. A
 * transfer first tries the non-blocking call and enters wait_for only when the kernel has nothing
 * to give or no room to take. That wait ends at the earlier of two times: the one TransferProgress
 * derives from the read or write timeout, and the socket-wide deadline. A wait that runs out comes
 * back as EAGAIN, which timed_out() recognises. UniqueFd owns the descriptor and closes it.
 */
#include "platform/socket.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

#include "common/error.hpp"

namespace vorlana {

std::string SysError::text() const {
    return detail.empty() ? errno_text(code) : detail;
}
bool SysError::timed_out() const {
    return code == EAGAIN || code == EWOULDBLOCK;
}
bool SysError::end_of_stream() const {
    return code == kEndOfStreamCode;
}

SysError end_of_stream_error() {
    return SysError{kEndOfStreamCode, std::string(kEndOfStreamText)};
}

// The mark moves only once kProgressBytes have gathered, so smaller moves leave the deadline where
// it is until they add up. Bytes beyond the threshold are dropped, not carried over.
void TransferProgress::moved(size_t bytes, Clock::time_point now) {
    since_mark_ += bytes;
    if (since_mark_ >= kProgressBytes) {
        mark_ = now;
        since_mark_ = 0;
    }
}

std::optional<TransferProgress::Clock::time_point> TransferProgress::deadline() const {
    if (timeout_.count() <= 0) return std::nullopt;
    return mark_ + timeout_;
}

UniqueFd& UniqueFd::operator=(UniqueFd&& o) noexcept {
    if (this != &o) reset(o.release());
    return *this;
}

UniqueFd::~UniqueFd() {
    reset();
}

// The old descriptor is closed before fd is stored, so fd must not be the one already held.
void UniqueFd::reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

// Atomics cannot be moved, so their values are copied one by one; no other thread may use either
// socket meanwhile.
Socket::Socket(Socket&& o) noexcept
    : fd_(std::move(o.fd_)),
      read_timeout_ms_(o.read_timeout_ms_.load()),
      write_timeout_ms_(o.write_timeout_ms_.load()),
      deadline_ns_(o.deadline_ns_.load()),
      shut_down_(o.shut_down_.load()) {}

Socket& Socket::operator=(Socket&& o) noexcept {
    if (this != &o) {
        fd_ = std::move(o.fd_);
        read_timeout_ms_.store(o.read_timeout_ms_.load());
        write_timeout_ms_.store(o.write_timeout_ms_.load());
        deadline_ns_.store(o.deadline_ns_.load());
        shut_down_.store(o.shut_down_.load());
    }
    return *this;
}

namespace {

std::optional<Socket::Clock::time_point> earlier(std::optional<Socket::Clock::time_point> a,
                                                 std::optional<Socket::Clock::time_point> b) {
    if (!a) return b;
    if (!b) return a;
    return std::min(*a, *b);
}

}  // namespace

void Socket::set_deadline(std::optional<Clock::time_point> deadline) {
    // 0 stands for none; a deadline that falls on tick 0 is one tick later.
    deadline_ns_.store(deadline ? std::max<int64_t>(deadline->time_since_epoch().count(), 1) : 0);
}

std::optional<Socket::Clock::time_point> Socket::deadline() const {
    const int64_t d = deadline_ns_.load();
    if (d == 0) return std::nullopt;
    return Clock::time_point(Clock::duration(d));
}

// Returns true when the call is worth trying again, false when time is up. The socket deadline is
// read once on entry, so one set during a wait counts from the next wait.
SysResult<bool> Socket::wait_for(short events, std::optional<Clock::time_point> until) {
    until = earlier(until, deadline());
    for (;;) {
        int wait_ms = -1;
        if (until) {
            const auto left = *until - Clock::now();
            if (left <= Clock::duration::zero()) return false;
            // Rounded up, so that the wait never ends just before the time.
            const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
            // poll takes an int, so a longer wait is cut to its maximum and the loop goes round
            // for the rest.
            wait_ms = static_cast<int>(std::min<int64_t>(ms, std::numeric_limits<int>::max()));
        }
        pollfd p{fd_.get(), events, 0};
        const int n = ::poll(&p, 1, wait_ms);
        if (n > 0) return true;  // ready, or an error or hang-up that the call will report
        if (n < 0 && errno != EINTR) return std::unexpected(SysError{errno});
    }
}

// Trying recv first means bytes already queued are returned even when the deadline has passed. A
// result of 0 is the end of the stream, or an empty buf.
SysResult<size_t> Socket::read_some_until(std::span<uint8_t> buf, std::optional<Clock::time_point> until) {
    for (;;) {
        ssize_t n = ::recv(fd_.get(), buf.data(), buf.size(), MSG_DONTWAIT);
        if (n >= 0) return static_cast<size_t>(n);
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return std::unexpected(SysError{errno});
        auto ready = wait_for(POLLIN, until);
        if (!ready) return std::unexpected(ready.error());
        if (!*ready) return std::unexpected(SysError{EAGAIN});
    }
}

SysResult<size_t> Socket::read_some(std::span<uint8_t> buf) {
    return read_some_until(buf, TransferProgress(read_timeout()).deadline());
}

// One TransferProgress spans the whole buffer, unlike read_some, which starts one per call. On
// failure the bytes read so far stay in buf, but their count is lost.
SysResult<void> Socket::read_exact(std::span<uint8_t> buf) {
    TransferProgress progress(read_timeout());
    size_t done = 0;
    while (done < buf.size()) {
        auto n = read_some_until(buf.subspan(done), progress.deadline());
        if (!n) return std::unexpected(n.error());
        if (*n == 0) return std::unexpected(end_of_stream_error());
        done += *n;
        progress.moved(*n);
    }
    return {};
}

SysResult<void> Socket::write_all(std::span<const uint8_t> buf) {
    TransferProgress progress(write_timeout());
    size_t done = 0;
    while (done < buf.size()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a SIGPIPE. If
        // 300 of 1000 bytes are taken, done becomes 300 and the next send offers the other 700.
        ssize_t n = ::send(fd_.get(), buf.data() + done, buf.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) return std::unexpected(SysError{errno});
            auto ready = wait_for(POLLOUT, progress.deadline());
            if (!ready) return std::unexpected(ready.error());
            if (!*ready) return std::unexpected(SysError{EAGAIN});
            continue;
        }
        done += static_cast<size_t>(n);
        progress.moved(static_cast<size_t>(n));
    }
    return {};
}

SysResult<void> Socket::set_read_timeout(std::chrono::milliseconds t) {
    // A negative time becomes 0, which gives TransferProgress no deadline.
    read_timeout_ms_.store(std::max<int64_t>(t.count(), 0));
    return {};
}

SysResult<void> Socket::set_write_timeout(std::chrono::milliseconds t) {
    write_timeout_ms_.store(std::max<int64_t>(t.count(), 0));
    return {};
}

SysResult<void> Socket::set_nodelay(bool on) {
    int v = on ? 1 : 0;
    if (::setsockopt(fd_.get(), IPPROTO_TCP, TCP_NODELAY, &v, sizeof v) != 0) return std::unexpected(SysError{errno});
    return {};
}

void Socket::shutdown_both() {
    if (!fd_) return;
    // Set before the shutdown call, so a thread woken by it already finds the flag. The descriptor
    // stays open until UniqueFd closes it.
    shut_down_.store(true);
    ::shutdown(fd_.get(), SHUT_RDWR);
}

namespace {
// False for an unconnected socket or one that is not IPv4, such as either end of socket_pair(),
// whose address then reads "?".
bool peer_of(int fd, sockaddr_in& in) {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0 || ss.ss_family != AF_INET) return false;
    in = *reinterpret_cast<sockaddr_in*>(&ss);
    return true;
}
std::string host_text(const sockaddr_in& in) {
    char ip[INET_ADDRSTRLEN];
    ::inet_ntop(AF_INET, &in.sin_addr, ip, sizeof ip);
    return ip;
}
}  // namespace

std::string Socket::peer_address() const {
    sockaddr_in in{};
    if (!peer_of(fd_.get(), in)) return "?";
    return host_text(in) + ":" + std::to_string(ntohs(in.sin_port));
}

std::string Socket::peer_host() const {
    sockaddr_in in{};
    if (!peer_of(fd_.get(), in)) return "?";
    return host_text(in);
}

SysResult<std::pair<Socket, Socket>> socket_pair() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return std::unexpected(SysError{errno});
    return std::pair<Socket, Socket>{Socket(UniqueFd(fds[0])), Socket(UniqueFd(fds[1]))};
}

// host and source must be dotted IPv4 addresses; names are not looked up and give EINVAL. On an
// early return the UniqueFd closes the socket.
SysResult<Socket> tcp_connect(const std::string& host, uint16_t port, const std::string& source) {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return std::unexpected(SysError{errno});
    if (!source.empty()) {
        sockaddr_in local{};
        // The port stays 0, so the kernel picks one and only the address is fixed.
        local.sin_family = AF_INET;
        if (::inet_pton(AF_INET, source.c_str(), &local.sin_addr) != 1) return std::unexpected(SysError{EINVAL});
        if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
            return std::unexpected(SysError{errno});
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    if (::inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1) return std::unexpected(SysError{EINVAL});
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        return std::unexpected(SysError{errno});
    return Socket(std::move(fd));
}

}  // namespace vorlana
