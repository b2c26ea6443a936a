#pragma once
// POSIX sockets behind owning types. Every descriptor is close-on-exec; writes never raise
// SIGPIPE. Time-outs follow progress: a transfer fails only once its time-out passed without
// kProgressBytes of it (or all of its rest, when less) moving, so a peer that trickles a byte
// every few seconds cannot stretch one read or write for ever, while a large transfer on a slow
// but working link goes through. An expired time-out is an error whose timed_out() is true.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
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
    bool timed_out() const;    // EAGAIN/EWOULDBLOCK from an expired time-out
    bool end_of_stream() const;
};

// The peer closed its side before a read was complete.
inline constexpr int kEndOfStreamCode = -1;
inline constexpr std::string_view kEndOfStreamText = "bağlantı karşı taraftan kapatıldı";
SysError end_of_stream_error();

template <class T>
using SysResult = std::expected<T, SysError>;

// Bytes that must move within one time-out for a transfer to count as progressing.
inline constexpr size_t kProgressBytes = 1024;

// The time-out of one transfer: it expires once `timeout` passed since the last time
// kProgressBytes had moved (or since the start). A zero time-out never expires.
class TransferProgress {
public:
    using Clock = std::chrono::steady_clock;
    explicit TransferProgress(std::chrono::milliseconds timeout, Clock::time_point start = Clock::now())
        : timeout_(timeout), mark_(start) {}
    void moved(size_t bytes, Clock::time_point now = Clock::now());
    std::optional<Clock::time_point> deadline() const;

private:
    std::chrono::milliseconds timeout_;
    Clock::time_point mark_;
    size_t since_mark_ = 0;
};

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
// shutdown_both() ends a read or write that another thread is blocked in.
class Socket {
public:
    using Clock = std::chrono::steady_clock;

    Socket() = default;
    explicit Socket(UniqueFd fd) : fd_(std::move(fd)) {}
    Socket(Socket&& o) noexcept;
    Socket& operator=(Socket&& o) noexcept;

    int fd() const { return fd_.get(); }
    bool valid() const { return static_cast<bool>(fd_); }

    // Up to buf.size() bytes, waiting at most the read time-out; 0 means the peer closed its side.
    SysResult<size_t> read_some(std::span<uint8_t> buf);
    // As read_some, waiting until `until` (none: no limit) instead of the read time-out.
    SysResult<size_t> read_some_until(std::span<uint8_t> buf, std::optional<Clock::time_point> until);
    // Exactly buf.size() bytes within the read time-out's progress rule; an early end of stream
    // is end_of_stream_error().
    SysResult<void> read_exact(std::span<uint8_t> buf);
    // All of buf within the write time-out's progress rule.
    SysResult<void> write_all(std::span<const uint8_t> buf);

    // Zero means no limit. Taken by each transfer when it starts.
    SysResult<void> set_read_timeout(std::chrono::milliseconds t);
    SysResult<void> set_write_timeout(std::chrono::milliseconds t);
    std::chrono::milliseconds read_timeout() const { return std::chrono::milliseconds(read_timeout_ms_.load()); }
    std::chrono::milliseconds write_timeout() const { return std::chrono::milliseconds(write_timeout_ms_.load()); }
    // A hard limit on every read and write besides the time-outs (none: no limit).
    void set_deadline(std::optional<Clock::time_point> deadline);
    std::optional<Clock::time_point> deadline() const;

    SysResult<void> set_nodelay(bool on);

    // shutdown(SHUT_RDWR); the descriptor stays open until the Socket goes away.
    void shutdown_both();
    // True once shutdown_both() was called on this socket.
    bool was_shut_down() const { return shut_down_.load(); }

    // "a.b.c.d:port" of the peer, or "?" when the socket has none.
    std::string peer_address() const;
    // The peer's address without the port ("?" when none).
    std::string peer_host() const;

private:
    // Waits for `events` until `until` (and the hard deadline); false when the time is up.
    SysResult<bool> wait_for(short events, std::optional<Clock::time_point> until);

    UniqueFd fd_;
    std::atomic<int64_t> read_timeout_ms_{0};
    std::atomic<int64_t> write_timeout_ms_{0};
    std::atomic<int64_t> deadline_ns_{0};  // steady-clock ticks; 0 = none
    std::atomic<bool> shut_down_{false};
};

// Two connected AF_UNIX stream sockets (tests and in-process pipes).
SysResult<std::pair<Socket, Socket>> socket_pair();

// A TCP socket connected to host:port (IPv4 dotted text); bound first to `source` when given.
SysResult<Socket> tcp_connect(const std::string& host, uint16_t port, const std::string& source = {});

}  // namespace vorlana
