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
#include "connection/record_throttle.hpp"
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

// How far a pending connection has come, shared by its thread and the registry.
struct PendingProgress {
    enum Stage : uint8_t {
        Opened,        // accepted, the greeting has not arrived whole
        Greeted,       // the board waits for the device's next frame of the handshake
        AwaitingUser,  // a short code is shown and someone types it on the computer
        Confirmed,     // the device proved that it holds the password; no longer pending
    };
    std::atomic<uint8_t> stage{Opened};
    std::atomic<int64_t> since_ns{0};  // steady clock of the last step, in nanoseconds
    std::atomic<bool> evicted{false};  // its socket was shut down to make room
};

// A connection's place among those that have not become a session, held until its key
// confirmation succeeds or it ends. A place may be taken away (its socket shut down) to make
// room for a newer connection; the steps reported here decide which place goes first.
class PendingConnection {
public:
    PendingConnection() = default;
    PendingConnection(PendingConnection&& o) noexcept
        : registry_(std::exchange(o.registry_, nullptr)),
          id_(o.id_),
          accepted_at_(o.accepted_at_),
          progress_(std::move(o.progress_)) {}
    PendingConnection& operator=(PendingConnection&& o) noexcept;
    PendingConnection(const PendingConnection&) = delete;
    PendingConnection& operator=(const PendingConnection&) = delete;
    ~PendingConnection() { release(); }

    explicit operator bool() const { return registry_ != nullptr; }
    void release();
    // When the listener accepted the connection (the start of the handshake's deadline).
    std::chrono::steady_clock::time_point accepted_at() const { return accepted_at_; }

    // The board now waits for the device's next frame: the greeting arrived whole, or the board
    // answered it. The device's time to answer starts again.
    void waiting_for_device(std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());
    // A short code is shown: the wait is the user's, not the device's.
    void awaiting_user(std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());
    // The key confirmation succeeded: gives the place up for good.
    void confirmed();
    // Shared with the registry; stays readable after release (the thread asks whether the
    // connection was closed to make room).
    const std::shared_ptr<PendingProgress>& progress() const { return progress_; }

private:
    friend class PendingConnections;
    PendingConnection(PendingConnections* registry, uint64_t id, std::chrono::steady_clock::time_point at,
                      std::shared_ptr<PendingProgress> progress)
        : registry_(registry), id_(id), accepted_at_(at), progress_(std::move(progress)) {}
    PendingConnections* registry_ = nullptr;
    uint64_t id_ = 0;
    std::chrono::steady_clock::time_point accepted_at_ = std::chrono::steady_clock::now();
    std::shared_ptr<PendingProgress> progress_ = std::make_shared<PendingProgress>();
};

// The places of connections that have not become a session, by peer address. A newcomer is
// always let in: when its address already holds `per_address` places it takes one of that
// address's own, and when all `limit` places are taken it takes one of another's. The place
// that goes is the one furthest behind, so a device that greets promptly keeps its place while
// any host fills the rest, also one behind the device's own address:
//   1. stalled: no step for longer than `prompt` (silent or trickling connections, a greeting
//      whose answer never came, a short code that a newer request replaced);
//   2. idle: accepted within `prompt`, nothing of its greeting waiting or read whole;
//   3. moving: its greeting waits in the socket or arrived whole and the board waits for the
//      next frame within `prompt`, or it shows the current short code.
// Within the lowest class the address holding the most places gives up its oldest.
class PendingConnections {
public:
    struct Admission {
        PendingConnection place;          // empty: refused (no places at all)
        std::shared_ptr<Socket> evicted;  // the connection closed to make room, if any
        std::string evicted_host;
    };
    struct Limits {
        size_t total = 64;
        size_t per_address = 8;
        std::chrono::milliseconds prompt{1000};
    };
    Admission admit(const std::string& host, const std::shared_ptr<Socket>& socket, const Limits& limits,
                    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

    size_t size() const;
    size_t count(const std::string& host) const;

private:
    friend class PendingConnection;
    void release(uint64_t id);
    void awaiting_user(uint64_t id);
    struct Entry {
        uint64_t id;
        std::string host;
        std::weak_ptr<Socket> socket;
        std::shared_ptr<PendingProgress> progress;
    };
    int standing(const Entry& e, std::chrono::steady_clock::time_point now, std::chrono::milliseconds prompt) const;
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;  // oldest first
    uint64_t next_id_ = 1;
    uint64_t user_wait_id_ = 0;  // the newest connection that showed a short code
};

// What all connections of one listener share; the running board has exactly one.
struct NetworkContext {
    explicit NetworkContext(ConnectionConfig cfg = {})
        : config(std::move(cfg)), refusal_records(config.record_window), ending_records(config.record_window) {}
    NetworkContext(const NetworkContext&) = delete;
    NetworkContext& operator=(const NetworkContext&) = delete;

    const ConnectionConfig config;
    Guarded<PinLock> pin_lock{lock_rank::kPinLock};
    // Consecutive failed key confirmations; a failure's penalty is waited out while holding it.
    Guarded<uint32_t> confirm_throttle{lock_rank::kConfirmThrottle};
    std::atomic<uint64_t> next_connection_number{1};
    PendingConnections pending_connections;
    // "Bağlantı geri çevrildi" records, and the ends of connections that never delivered a
    // whole greeting: one per address per 10 s.
    RecordThrottle refusal_records;
    RecordThrottle ending_records;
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
