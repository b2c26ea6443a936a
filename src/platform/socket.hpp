#pragma once
// POSIX sockets behind owning types. Every descriptor is close-on-exec; writes never raise
// SIGPIPE; a read time-out (SO_RCVTIMEO) comes back as an error whose timed_out() is true.

#include <chrono>
#include <cstdint>
#include <expected>
#include <span>
#include <string>

namespace vorlana {

// An errno value from a failed system call.
struct SysError {
    int code = 0;
    // Set where the program's own text says more than errno can (an invalid-data error of a
    // protocol reader carries EBADMSG and its text here).
    std::string detail{};
    std::string text() const;  // detail when set, else the system's text as errno_text gives it
    bool timed_out() const;    // EAGAIN/EWOULDBLOCK from an expired socket time-out
};

template <class T>
using SysResult = std::expected<T, SysError>;

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& o) noexcept : fd_(o.release()) {}
    UniqueFd& operator=(UniqueFd&& o) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd();

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd = -1);

private:
    int fd_ = -1;
};

// A connected stream socket. Reads and writes may happen on different threads at once;
// shutdown() ends a read that another thread is blocked in.
class Socket {
public:
    Socket() = default;
    explicit Socket(UniqueFd fd) : fd_(std::move(fd)) {}

    int fd() const { return fd_.get(); }
    bool valid() const { return static_cast<bool>(fd_); }

    // Up to buf.size() bytes; 0 means the peer closed its side.
    SysResult<size_t> read_some(std::span<uint8_t> buf);
    // Exactly buf.size() bytes; an early end of stream is an error (ECONNRESET).
    SysResult<void> read_exact(std::span<uint8_t> buf);
    // All of buf, retrying short writes.
    SysResult<void> write_all(std::span<const uint8_t> buf);

    SysResult<void> set_read_timeout(std::chrono::milliseconds t);
    SysResult<void> set_write_timeout(std::chrono::milliseconds t);
    SysResult<void> set_nodelay(bool on);

    // shutdown(SHUT_RDWR); the descriptor stays open until the Socket goes away.
    void shutdown_both();

    // "a.b.c.d:port" of the peer, or "?" when the socket has none.
    std::string peer_address() const;

private:
    UniqueFd fd_;
};

// Two connected AF_UNIX stream sockets (tests and in-process pipes).
SysResult<std::pair<Socket, Socket>> socket_pair();

// A TCP socket connected to host:port (IPv4 dotted text).
SysResult<Socket> tcp_connect(const std::string& host, uint16_t port);

}  // namespace vorlana
