#pragma once
// The opening of every teacher connection: the greeting, a short-code request, the pairing
// password of the greeting's mode, the SPAKE2 exchange, the key confirmation under the wrong-PIN
// lockout and the confirmation throttle, the switch to encrypted frames and the teacher's name.
// It then hands the connection to registration or resumption (session.hpp).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/board_state.hpp"
#include "app/user_event.hpp"
#include "common/error.hpp"
#include "common/guarded.hpp"
#include "connection/connection_config.hpp"
#include "connection/frames.hpp"
#include "platform/socket.hpp"

namespace vorlana {

inline constexpr size_t kTeacherNameMaxChars = 60;
inline constexpr std::string_view kDefaultTeacherName = "Öğretmen";
// Wrong confirmations in the QR-code and short-code modes before pairing locks.
inline constexpr uint32_t kWrongPinsPerLockout = 5;

// The wrong-PIN lockout, shared by every connection.
struct PinLock {
    std::optional<std::chrono::steady_clock::time_point> locked_until;
    uint32_t failures = 0;  // since the last lockout or successful code pairing
    uint32_t lockouts = 0;  // since the last successful code pairing
};

// Length of the lockout that follows `earlier_lockouts` earlier ones: 60 s doubling up to 1800 s.
std::chrono::seconds lockout_duration(uint32_t earlier_lockouts);

// The penalty of the count-th consecutive failed confirmation: min(count, 10) steps.
std::chrono::milliseconds confirmation_penalty(uint32_t count, std::chrono::milliseconds step);

// The seconds a locked device is told to wait: whole seconds left plus one, at most 65535.
uint16_t lock_wait_seconds(std::chrono::steady_clock::duration remaining);

class PendingConnections;

// A connection's place among those that have not become a session, held until it becomes one
// or ends. A place may be taken away (its socket shut down) to make room for a newer connection.
class PendingConnection {
public:
    PendingConnection() = default;
    PendingConnection(PendingConnection&& o) noexcept
        : registry_(std::exchange(o.registry_, nullptr)), id_(o.id_), accepted_at_(o.accepted_at_) {}
    PendingConnection& operator=(PendingConnection&& o) noexcept;
    PendingConnection(const PendingConnection&) = delete;
    PendingConnection& operator=(const PendingConnection&) = delete;
    ~PendingConnection() { release(); }

    explicit operator bool() const { return registry_ != nullptr; }
    void release();
    // When the listener accepted the connection (the start of the handshake's deadline).
    std::chrono::steady_clock::time_point accepted_at() const { return accepted_at_; }

private:
    friend class PendingConnections;
    PendingConnection(PendingConnections* registry, uint64_t id, std::chrono::steady_clock::time_point at)
        : registry_(registry), id_(id), accepted_at_(at) {}
    PendingConnections* registry_ = nullptr;
    uint64_t id_ = 0;
    std::chrono::steady_clock::time_point accepted_at_ = std::chrono::steady_clock::now();
};

// The places of connections that have not become a session, by peer address. One address holds
// at most `per_address` places; when all `limit` places are taken, the oldest connection of the
// address that holds the most is closed to make room, so no host can keep others out.
class PendingConnections {
public:
    struct Admission {
        PendingConnection place;          // empty: refused, the address holds all its places
        std::shared_ptr<Socket> evicted;  // the connection closed to make room, if any
        std::string evicted_host;
    };
    Admission admit(const std::string& host, const std::shared_ptr<Socket>& socket, size_t limit, size_t per_address);

    size_t size() const;
    size_t count(const std::string& host) const;

private:
    friend class PendingConnection;
    void release(uint64_t id);
    struct Entry {
        uint64_t id;
        std::string host;
        std::weak_ptr<Socket> socket;
    };
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;  // oldest first
    uint64_t next_id_ = 1;
};

// What all connections of one listener share; the running board has exactly one.
struct NetworkContext {
    explicit NetworkContext(ConnectionConfig cfg = {}) : config(std::move(cfg)) {}
    NetworkContext(const NetworkContext&) = delete;
    NetworkContext& operator=(const NetworkContext&) = delete;

    const ConnectionConfig config;
    Guarded<PinLock> pin_lock{lock_rank::kPinLock};
    // Consecutive failed key confirmations; a failure's penalty is waited out while holding it.
    Guarded<uint32_t> confirm_throttle{lock_rank::kConfirmThrottle};
    std::atomic<uint64_t> next_connection_number{1};
    PendingConnections pending_connections;
    std::atomic<size_t> connection_threads{0};  // running connection threads (tests wait for 0)
};

// Runs one accepted connection from its first byte to the end of its session. The error's
// text is one of this module's texts (each beginning with the peer's address) or a socket
// error's; the thread entry logs it.
Result<void> handle_connection(std::shared_ptr<Socket> socket, std::shared_ptr<BoardState> state, EventProxy proxy,
                               std::shared_ptr<NetworkContext> context, PendingConnection pending = {});

// Refuses with Refused [7] and fails while pairing is locked.
Result<void> check_pairing_lock(NetworkContext& context, const std::string& peer, Socket& writer);

// Counts a wrong confirmation in a code mode; the fifth locks pairing, renews the QR code and
// withdraws the pending short code.
void record_wrong_pin(NetworkContext& context, BoardState& state, const EventProxy& proxy);

// The copy when it belongs to this connection and has not expired at `now`.
std::optional<ShortCodeRequest> short_code_if_valid(std::optional<ShortCodeRequest> copy, uint64_t connection_number,
                                                    std::chrono::steady_clock::time_point now);

// Withdraws this connection's short-code request, if it still has one.
void release_short_code(BoardState& state, const EventProxy& proxy, uint64_t connection_number);

// The TeacherName payload as a name: invalid UTF-8 replaced, control characters removed, white
// space trimmed, cut to 60 characters; "Öğretmen" when nothing is left.
std::string clean_teacher_name(std::span<const uint8_t> payload);

}  // namespace vorlana
