/*
 * Carries an accepted connection from its first plain frame to a running encrypted session, and
 * limits how many connections may be in that phase. handle_connection loops over greetings:
 * choose_password finds the password for the greeting's mode, a SPAKE2 exchange turns it into
 * keys, judge_confirmation checks that the device reached the same keys, and establish switches to
 * encrypted frames and runs the session. Connections on separate threads meet in BoardState and
 * NetworkContext, whose locked slots hold the codes, the session and the failure counters.
 * PendingConnections tracks connections until they are confirmed and evicts one when a newcomer
 * finds no room.
 */
#include "connection/handshake.hpp"

#include <sys/ioctl.h>

#include <algorithm>
#include <array>
#include <limits>
#include <unordered_map>
#include <vector>

#include "common/log.hpp"
#include "common/text.hpp"
#include "connection/frame_cipher.hpp"
#include "connection/pairing_store.hpp"
#include "connection/pin.hpp"
#include "connection/session.hpp"
#include "connection/spake2.hpp"

namespace vorlana {
namespace {

constexpr std::string_view kLog = "vorlana::net";

// Error texts of the handshake; each follows the peer's address and ": ".
constexpr std::string_view kBadGreeting = "geçersiz karşılama mesajı";
constexpr std::string_view kBusy = "tahta meşgul";
constexpr std::string_view kNoQrCode = "eşleştirme istendi ama kod yok";
constexpr std::string_view kQrCodeUsed = "eşleştirme kodu bu arada kullanıldı";
constexpr std::string_view kSessionOver = "oturum bitmiş, sürdürülemedi";
constexpr std::string_view kUnknownDevice = "eşleşmemiş telefon";
constexpr std::string_view kNoShortCode = "kısa kod isteği yok veya süresi doldu";
constexpr std::string_view kBadShare = "geçersiz anahtar";
constexpr std::string_view kNotConfirm = "onay beklenirken başka mesaj geldi";
constexpr std::string_view kWrongPassword = "parola yanlış";
constexpr std::string_view kResumeNotConfirmed = "yeniden bağlanma doğrulanamadı";
constexpr std::string_view kNotTeacherName = "öğretmen adı beklenirken başka mesaj geldi";
constexpr std::string_view kResumeGone = "oturum bu arada bitti";

std::unexpected<Error> peer_fail(const std::string& peer, std::string_view text) {
    return fail(peer + ": " + std::string(text));
}

std::unexpected<Error> sys_fail(const SysError& e) {
    return fail(e.text());
}

// Sends a plain refusal and fails with the text; a refusal that cannot be written fails with
// the write error instead.
std::unexpected<Error> refuse(Socket& writer, RefusalCode code, const std::string& peer, std::string_view text) {
    if (auto w = write_plain_frame(writer, kind_byte(MessageKind::Refused), encode_refused(code)); !w) {
        return sys_fail(w.error());
    }
    return peer_fail(peer, text);
}

// Read without taking teacher_link, which a write to a slow device may hold.
bool board_is_busy(BoardState& state) {
    return state.teacher_link_up.load();
}

// Seconds to wait while pairing is locked; none when it is not.
std::optional<uint16_t> pairing_locked_for(NetworkContext& context) {
    // The lock lasts only for this statement and the time is copied out, so nothing is held while
    // the clock is read or a refusal is written.
    std::optional<std::chrono::steady_clock::time_point> until = context.pin_lock.lock()->locked_until;
    if (!until) return std::nullopt;
    const auto now = context.config.clock();
    // An expired lock is recognised by time alone: locked_until may stay set, and the moment it
    // names already counts as unlocked.
    if (now >= *until) return std::nullopt;
    return lock_wait_seconds(*until - now);
}

// The same wait goes to the device in the refusal and into the error text, so both show one number
// even if time passes in between.
std::unexpected<Error> refuse_locked(Socket& writer, const std::string& peer, uint16_t seconds) {
    if (auto w = write_plain_frame(writer, kind_byte(MessageKind::Refused), encode_refused_locked(seconds)); !w) {
        return sys_fail(w.error());
    }
    return fail(peer + ": eşleştirme kilitli (" + std::to_string(seconds) + " sn)");
}

// Withdraws the connection's short-code request on every way out of handle_connection.
class ShortCodeGuard {
public:
    ShortCodeGuard(BoardState& state, const EventProxy& proxy, uint64_t connection_number)
        : state_(state), proxy_(proxy), connection_number_(connection_number) {}
    ShortCodeGuard(const ShortCodeGuard&) = delete;
    ShortCodeGuard& operator=(const ShortCodeGuard&) = delete;
    // Passing the connection's own number matters: if a later connection has replaced the request,
    // release_short_code leaves that newer one in place.
    ~ShortCodeGuard() { release_short_code(state_, proxy_, connection_number_); }

private:
    BoardState& state_;
    const EventProxy& proxy_;
    uint64_t connection_number_;
};

// The handshake's own reads and writes end at one deadline; the waits that belong to the pairing
// itself (the confirmation throttle, a short code being typed) pause it.
class HandshakeDeadline {
public:
    HandshakeDeadline(Socket& socket, std::chrono::steady_clock::time_point deadline)
        : socket_(socket), deadline_(deadline) {
        socket_.set_deadline(deadline_);
    }
    HandshakeDeadline(const HandshakeDeadline&) = delete;
    HandshakeDeadline& operator=(const HandshakeDeadline&) = delete;
    // The socket is shared and may outlive the handshake, so the deadline must not stay behind on
    // it.
    ~HandshakeDeadline() { socket_.set_deadline(std::nullopt); }

    void pause() {
        // A second pause keeps the first start time; overwriting it would lose the part of the
        // wait that has already passed.
        if (paused_at_) return;
        paused_at_ = std::chrono::steady_clock::now();
        socket_.set_deadline(std::nullopt);
    }
    void resume() {
        if (!paused_at_) return;
        // Moves the deadline by the length of the pause, so the time left is unchanged. With a
        // deadline at 10 s, a pause at 4 s and a resume at 24 s, the new deadline is 30 s and 6 s
        // remain, as before.
        deadline_ += std::chrono::steady_clock::now() - *std::exchange(paused_at_, std::nullopt);
        socket_.set_deadline(deadline_);
    }
    // The session has no deadline.
    void end() {
        // Forgetting a running pause turns a later resume() into a no-op; otherwise it would put
        // the old deadline back on the session's socket.
        paused_at_.reset();
        socket_.set_deadline(std::nullopt);
    }

private:
    Socket& socket_;
    std::chrono::steady_clock::time_point deadline_;
    std::optional<std::chrono::steady_clock::time_point> paused_at_;
};

// One pairing attempt: the password of the greeting's mode and what it was made from.
struct Attempt {
    PairingMode mode = PairingMode::QrPairing;
    std::vector<uint8_t> password;
    bool counts_against_pin = false;
    // Kept beside the password because judge_confirmation compares it with the board's current
    // code, and register_session receives it. It stays empty in the other modes.
    std::optional<std::array<uint8_t, 16>> qr_code;  // QrPairing: the code of the password
};

// Bundles what the steps of one handshake share. Apart from the number it holds only references
// into handle_connection's frame, so it must not outlive that call. state and shared_state are the
// same object; the shared pointer is for calls that need ownership.
struct Connection {
    BoardState& state;
    const std::shared_ptr<BoardState>& shared_state;
    const EventProxy& proxy;
    NetworkContext& context;
    const std::string& peer;
    uint64_t number;
    const std::shared_ptr<Socket>& socket;
    HandshakeDeadline& deadline;
};

// A teacher's computer asks for a short code to be shown on the board.
Result<void> serve_short_code_request(Connection& c, std::span<const uint8_t> payload) {
    if (auto r = check_pairing_lock(c.context, c.peer, *c.socket); !r) return r;
    if (board_is_busy(c.state)) return refuse(*c.socket, RefusalCode::Busy, c.peer, kBusy);

    // The device name starts after the two version bytes. The caller has already checked that the
    // payload has at least two, so an empty name gives an empty span, not an out-of-range one.
    ShortCodeRequest request =
        new_short_code_request(c.number, utf8_lossy(as_text(bytes_from(payload, 2))), c.context.config.clock());
    request.socket = c.socket;
    log::info(kLog, "Kısa kodla eşleştirme isteği: {} ({})", log_text(request.device_name), c.peer);
    *c.state.short_code_request.lock() = std::move(request);
    // Posted after the request is stored, so a handler that looks at the state on this event can
    // find it.
    c.proxy.post(UserEventKind::ShortCodeChanged);

    // The next read waits for a person to type the code, so it gets the longer-lived setting. It
    // stays in force through later greetings and confirmations until establish restores
    // config.read_timeout.
    if (auto r = c.socket->set_read_timeout(c.context.config.short_code_timeout); !r) return sys_fail(r.error());
    // Only whether a PIN can be read is passed on, not the PIN itself.
    const bool pin = read_pin(c.context.config.pin_file).has_value();
    if (auto w = write_plain_frame(*c.socket, kind_byte(MessageKind::ShortCodeIssued), encode_short_code_issued(pin));
        !w) {
        return sys_fail(w.error());
    }
    return {};
}

// The checks and the password of a greeting's mode; a refusal fails.
Result<Attempt> choose_password(Connection& c, const HelloFields& hello) {
    Attempt a;
    a.mode = hello.mode;
    switch (hello.mode) {
        case PairingMode::QrPairing: {
            if (board_is_busy(c.state)) return refuse(*c.socket, RefusalCode::Busy, c.peer, kBusy);
            if (auto r = check_pairing_lock(c.context, c.peer, *c.socket); !r) return std::unexpected(r.error());
            // From here on the attempt works with its own copy. The board's code may be replaced
            // while the exchange runs, which judge_confirmation detects by comparing the two.
            a.qr_code = c.state.qr_code.get();
            if (!a.qr_code) return refuse(*c.socket, RefusalCode::NoCode, c.peer, kNoQrCode);
            // The PIN file is read anew for each attempt, so a changed PIN applies to the next
            // greeting without a restart.
            a.password = pairing_password(*a.qr_code, read_pin(c.context.config.pin_file));
            // The password depends on the PIN, so a wrong confirmation may be a wrong PIN and has
            // to count towards the lockout.
            a.counts_against_pin = true;
            return a;
        }
        // Resuming skips both the busy check and the pairing lock: it concerns the session that
        // already exists, and its password is that session's stored secret, not a code or PIN.
        case PairingMode::Resume: {
            std::optional<Bytes32> secret;
            {
                // The inner block frees the session slot before any refusal is written, so a slow
                // device cannot hold up other users of the slot. The pairing store below is
                // handled the same way.
                auto slot = c.state.session.lock();
                if (slot->has_value() && (*slot)->session_id == hello.session_id) secret = (*slot)->reconnection_secret;
            }
            if (!secret) return refuse(*c.socket, RefusalCode::SessionGone, c.peer, kSessionOver);
            a.password.assign(secret->begin(), secret->end());
            return a;
        }
        // A paired device proves a stored key, so a pairing lock does not stop it and its failures
        // do not add to the PIN count. They do still raise the shared confirmation throttle.
        case PairingMode::KnownDevice: {
            if (board_is_busy(c.state)) return refuse(*c.socket, RefusalCode::Busy, c.peer, kBusy);
            std::optional<std::array<uint8_t, 32>> key;
            {
                auto store = c.state.pairing_store.lock();
                key = find_device_key(*store, hello.device_id);
            }
            if (!key) return refuse(*c.socket, RefusalCode::UnknownDevice, c.peer, kUnknownDevice);
            a.password.assign(key->begin(), key->end());
            return a;
        }
        case PairingMode::ShortCode: {
            if (board_is_busy(c.state)) return refuse(*c.socket, RefusalCode::Busy, c.peer, kBusy);
            if (auto r = check_pairing_lock(c.context, c.peer, *c.socket); !r) return std::unexpected(r.error());
            // Works on a copy of the slot. The code is valid only on the connection that asked for
            // it, so a request replaced by another computer's ends here as kNoShortCode.
            auto request = short_code_if_valid(c.state.short_code_request.get(), c.number, c.context.config.clock());
            if (!request) return refuse(*c.socket, RefusalCode::NoCode, c.peer, kNoShortCode);
            // The view points into request, which must stay alive until pairing_password has
            // returned.
            const std::string_view code = request->code_text();
            a.password = pairing_password(std::span(reinterpret_cast<const uint8_t*>(code.data()), code.size()),
                                          read_pin(c.context.config.pin_file));
            a.counts_against_pin = true;
            return a;
        }
    }
    // Reached when the mode matches none of the cases above.
    return peer_fail(c.peer, kBadGreeting);
}

// Covers only the outcomes after which the connection goes on. Those that end it travel as the
// error of the Result.
enum class Verdict { Confirmed, TryAgain };

// Judges the device's key confirmation under the throttle. A wrong one waits out its penalty
// and is refused; in the short-code mode the computer may then try again.
Result<Verdict> judge_confirmation(Connection& c, const Attempt& a, const SessionKeys& keys,
                                   std::span<const uint8_t> confirmation) {
    // A resume never touches the throttle: it neither waits behind other devices' penalties nor
    // adds to their count.
    if (a.mode == PairingMode::Resume) {
        if (confirmation_matches(keys, confirmation)) return Verdict::Confirmed;
        return refuse(*c.socket, RefusalCode::SessionGone, c.peer, kResumeNotConfirmed);
    }

    // Paused before the lock is taken, because taking it can mean waiting through penalties that
    // other connections are serving. Each way out below unlocks first and then resumes, before
    // anything is written under the deadline.
    c.deadline.pause();
    // One throttle serves all connections, so confirmations outside Resume are judged one at a
    // time and parallel guesses gain no speed.
    auto throttle = c.context.confirm_throttle.lock();
    if (a.counts_against_pin) {
        // A guess that waited here while another one locked pairing is not judged any more:
        // otherwise a hit after the fifth failure would still be confirmed.
        if (auto seconds = pairing_locked_for(c.context)) {
            throttle.unlock();
            c.deadline.resume();
            return refuse_locked(*c.socket, c.peer, *seconds);
        }
        // The code may have changed since choose_password, for instance through a lockout in
        // record_wrong_pin. Even a matching confirmation would then prove only a code that is no
        // longer valid.
        if (a.mode == PairingMode::QrPairing && c.state.qr_code.get() != a.qr_code) {
            throttle.unlock();
            c.deadline.resume();
            return refuse(*c.socket, RefusalCode::NoCode, c.peer, kQrCodeUsed);
        }
    }
    // A correct confirmation ends the run of failures for everyone, so the next wrong one starts
    // again at a single penalty step. The failures in pin_lock are not reset here.
    if (confirmation_matches(keys, confirmation)) {
        *throttle = 0;
        throttle.unlock();
        c.deadline.resume();
        return Verdict::Confirmed;
    }
    // Recorded before the penalty is slept, so a lockout is already in force when the next waiting
    // confirmation gets the throttle.
    if (a.counts_against_pin) record_wrong_pin(c.context, c.state, c.proxy);
    // The count includes this failure and stays at the maximum; wrapping to zero would cancel the
    // penalty.
    const uint32_t count = *throttle == std::numeric_limits<uint32_t>::max() ? *throttle : ++*throttle;
    c.context.config.penalty_sleep(confirmation_penalty(count, c.context.config.penalty_step));
    // The penalty is served under the throttle, the refusal is not: a device that does not read
    // would otherwise hold every other device's confirmation for its write time-out.
    throttle.unlock();
    c.deadline.resume();
    // Written directly instead of through refuse(), which always fails: in the short-code mode a
    // delivered refusal must still lead to TryAgain.
    if (auto w =
            write_plain_frame(*c.socket, kind_byte(MessageKind::Refused), encode_refused(RefusalCode::WrongPassword));
        !w) {
        return sys_fail(w.error());
    }
    log::info(kLog, "{}: parola yanlış (art arda {}. deneme)", c.peer, count);
    // If this failure locked pairing, the next short-code greeting is turned away by
    // check_pairing_lock.
    if (a.mode == PairingMode::ShortCode) return Verdict::TryAgain;
    return peer_fail(c.peer, kWrongPassword);
}

// From the confirmed keys to the session: encrypted frames, the teacher's name, then
// registration or resumption and the session itself.
Result<void> establish(Connection& c, const Attempt& a, const HelloFields& hello, const SessionKeys& keys,
                       BufferedReader& reader) {
    const ConnectionConfig& config = c.context.config;
    // Undoes the long read time-out that serve_short_code_request may have set.
    if (auto r = c.socket->set_read_timeout(config.read_timeout); !r) return sys_fail(r.error());
    // The board's own confirmation goes out only after the device's has matched, and it is the
    // last plain frame; everything after it is encrypted.
    if (auto w = write_plain_frame(*c.socket, kind_byte(MessageKind::BoardConfirm), keys.own_confirmation); !w) {
        return sys_fail(w.error());
    }
    // Each direction has its own cipher. The sending one is moved into the session's state, while
    // the receiving one stays in this frame and is lent to serve_session.
    FrameCipher receive = receive_cipher(keys);
    FrameCipher send = send_cipher(keys);

    // The name is expected on a resume too, although the resumed session keeps the name it already
    // had.
    auto name_message = read_encrypted(receive, reader);
    if (!name_message) return sys_fail(name_message.error());
    if (name_message->kind != kind_byte(MessageKind::TeacherName)) return peer_fail(c.peer, kNotTeacherName);
    std::string teacher_name = clean_teacher_name(name_message->payload);

    if (a.mode == PairingMode::Resume) {
        // The session is looked up again by id because it may have ended since choose_password
        // copied its secret. An error, an empty result and a session name are three separate
        // outcomes.
        auto resumed = resume_session(c.state, config, hello.session_id, c.number, c.socket, std::move(send),
                                      keys.reconnection_secret);
        if (!resumed) return sys_fail(resumed.error());
        if (!*resumed) return peer_fail(c.peer, kResumeGone);
        // Must come before serve_session, which runs inside this call; otherwise the handshake's
        // deadline would cut the session off.
        c.deadline.end();
        // Refers into resumed, which lives until serve_session has returned.
        const std::string& session_name = **resumed;
        log::info(kLog, "{} yeniden bağlandı ({})", log_text(session_name), c.peer);
        c.proxy.post(UserEventKind::PhoneStateChanged);
        return serve_session(c.shared_state, c.proxy, config,
                             CarriedSession{session_name, hello.session_id, c.number, c.socket}, reader, receive);
    }

    EstablishedConnection established{c.peer,      c.number, c.socket, std::move(send), keys.reconnection_secret,
                                      teacher_name};
    auto session_id = register_session(c.shared_state, c.proxy, c.context, established, a.mode, a.qr_code);
    if (!session_id) return std::unexpected(session_id.error());
    c.deadline.end();
    return serve_session(c.shared_state, c.proxy, config, CarriedSession{teacher_name, *session_id, c.number, c.socket},
                         reader, receive);
}

}  // namespace

// Doubles from one minute up to half an hour: 0 earlier lockouts give 60 s, 1 gives 120 s, 4 give
// 960 s, and 5 give 1920 s, cut to 1800 s. Capping the doublings first keeps the shift within
// range for any count.
std::chrono::seconds lockout_duration(uint32_t earlier_lockouts) {
    const uint32_t doublings = std::min<uint32_t>(earlier_lockouts, 5);
    return std::chrono::seconds(std::min<uint32_t>(60u << doublings, 1800));
}

// Grows linearly and stops at ten steps: with a step of 500 ms the third failure in a row costs
// 1.5 s, and the tenth and later ones 5 s.
std::chrono::milliseconds confirmation_penalty(uint32_t count, std::chrono::milliseconds step) {
    return step * std::min<uint32_t>(count, 10);
}

uint16_t lock_wait_seconds(std::chrono::steady_clock::duration remaining) {
    const auto whole = std::chrono::duration_cast<std::chrono::seconds>(remaining).count();
    return static_cast<uint16_t>(std::clamp<int64_t>(whole + 1, 0, 65535));
}

// Gives up the place held so far before taking over the other one, or it would stay in the
// registry with no owner. The source's registry_ becomes null, so its own release does nothing.
PendingConnection& PendingConnection::operator=(PendingConnection&& o) noexcept {
    if (this != &o) {
        release();
        registry_ = std::exchange(o.registry_, nullptr);
        id_ = o.id_;
        accepted_at_ = o.accepted_at_;
        progress_ = std::move(o.progress_);
    }
    return *this;
}

// May be called repeatedly: a null registry_ means that no place is held. If the place was already
// evicted, the registry finds no such id and changes nothing.
void PendingConnection::release() {
    if (registry_) registry_->release(id_);
    registry_ = nullptr;
}

void PendingConnection::waiting_for_device(std::chrono::steady_clock::time_point now) {
    if (!progress_) return;
    // The time is stored before the stage, and standing() loads them in the opposite order. A
    // reader that sees the new stage therefore cannot pair it with the old time and call the
    // connection stalled.
    progress_->since_ns.store(now.time_since_epoch().count());
    progress_->stage.store(PendingProgress::Greeted);
}

void PendingConnection::awaiting_user(std::chrono::steady_clock::time_point now) {
    if (!progress_) return;
    progress_->since_ns.store(now.time_since_epoch().count());
    progress_->stage.store(PendingProgress::AwaitingUser);
    if (registry_) registry_->awaiting_user(id_);
}

void PendingConnection::confirmed() {
    if (progress_) progress_->stage.store(PendingProgress::Confirmed);
    release();
}

namespace {

// The numeric order is the order of eviction: admit sorts by it, lowest first.
enum Standing { kStalled = 0, kIdle = 1, kMoving = 2 };

// Bytes that arrived on the socket and that its thread has not read yet.
bool bytes_waiting(const std::weak_ptr<Socket>& socket) {
    auto s = socket.lock();
    int n = 0;
    // An expired socket or a failing ioctl counts as no bytes, which leaves the connection idle
    // and open to eviction.
    return s && ::ioctl(s->fd(), FIONREAD, &n) == 0 && n > 0;
}

}  // namespace

// Called with mutex_ held, as it reads user_wait_id_. Only the connection with that id may wait
// for its user without limit; others in the same stage are moving until prompt has passed and
// stalled afterwards. With a prompt of 2 s, exactly 2 s is still in time.
int PendingConnections::standing(const Entry& e, std::chrono::steady_clock::time_point now,
                                 std::chrono::milliseconds prompt) const {
    const uint8_t stage = e.progress->stage.load();
    if (stage == PendingProgress::AwaitingUser && e.id == user_wait_id_) return kMoving;
    const std::chrono::steady_clock::time_point since{std::chrono::nanoseconds(e.progress->since_ns.load())};
    if (now - since > prompt) return kStalled;
    if (stage != PendingProgress::Opened) return kMoving;
    return kIdle;  // unless its greeting waits in the socket; the caller looks only when it matters
}

PendingConnections::Admission PendingConnections::admit(const std::string& host, const std::shared_ptr<Socket>& socket,
                                                        const Limits& limits,
                                                        std::chrono::steady_clock::time_point now) {
    Admission a;
    // A zero limit admits nobody: the result carries no new place and no evicted socket.
    if (limits.total == 0 || limits.per_address == 0) return a;
    std::lock_guard<std::mutex> g(mutex_);
    size_t own = 0;
    for (const auto& e : entries_) own += e.host == host ? 1 : 0;
    // When the address has used up its share, only its own entries can be evicted, so one host
    // cannot push out others by opening more connections.
    const bool own_full = own >= limits.per_address;
    if (own_full || entries_.size() >= limits.total) {
        // The candidates: the address's own places when it holds its share, else everyone's;
        // by standing, then the busiest address first, then the oldest first.
        std::unordered_map<std::string_view, size_t> places;
        // The keys are views of the entries' host strings, so entries_ must not change while the
        // map is in use; the erase comes after its last lookup.
        for (const auto& e : entries_) places[e.host] += 1;
        struct Candidate {
            size_t index;
            int standing;
            size_t places;
        };
        std::vector<Candidate> candidates;
        for (size_t i = 0; i < entries_.size(); ++i) {
            if (own_full && entries_[i].host != host) continue;
            candidates.push_back({i, standing(entries_[i], now, limits.prompt), places[entries_[i].host]});
        }
        // Entries are appended on admission, so their index order is their age, and the stable
        // sort keeps the oldest first among equals. If A has two idle places and B one stalled, B
        // goes first; if all three are idle, A's older one does.
        std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& x, const Candidate& y) {
            return x.standing != y.standing ? x.standing < y.standing : x.places > y.places;
        });
        // A young connection whose greeting already waits in its socket is moving: asked of
        // the idle ones in order, and only until the first truly idle one, as a flood of new
        // connections keeps this path hot.
        const Candidate* victim = nullptr;
        for (const auto& c : candidates) {
            if (c.standing == kMoving) break;
            if (c.standing == kIdle && bytes_waiting(entries_[c.index].socket)) continue;
            victim = &c;
            break;
        }
        if (!victim) {
            // All of them move: the busiest address gives up its oldest.
            for (const auto& c : candidates) {
                // The sort put standing first, so the first candidate need not be from the busiest
                // address. Idle entries with waiting bytes compete here on equal terms with the
                // moving ones.
                if (!victim || c.places > victim->places || (c.places == victim->places && c.index < victim->index)) {
                    victim = &c;
                }
            }
        }
        auto it = entries_.begin() + static_cast<std::ptrdiff_t>(victim->index);
        // The socket is handed back, not closed here under the mutex. It is null if the connection
        // has already let go of it.
        a.evicted = it->socket.lock();
        a.evicted_host = it->host;
        // The connection's own PendingConnection shares this progress object, so the mark can
        // still be read after the entry is gone.
        it->progress->evicted.store(true);
        entries_.erase(it);
    }
    const uint64_t id = next_id_++;
    auto progress = std::make_shared<PendingProgress>();
    progress->since_ns.store(now.time_since_epoch().count());
    entries_.push_back(Entry{id, host, socket, progress});
    // The place keeps a plain pointer to this registry, which must therefore outlive any place not
    // yet released.
    a.place = PendingConnection(this, id, now, std::move(progress));
    return a;
}

size_t PendingConnections::size() const {
    std::lock_guard<std::mutex> g(mutex_);
    return entries_.size();
}

size_t PendingConnections::count(const std::string& host) const {
    std::lock_guard<std::mutex> g(mutex_);
    return static_cast<size_t>(
        std::count_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.host == host; }));
}

void PendingConnections::release(uint64_t id) {
    std::lock_guard<std::mutex> g(mutex_);
    auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.id == id; });
    if (it != entries_.end()) entries_.erase(it);
}

void PendingConnections::awaiting_user(uint64_t id) {
    std::lock_guard<std::mutex> g(mutex_);
    // The newest short-code request replaces the board's code: older ones wait for nothing.
    user_wait_id_ = std::max(user_wait_id_, id);
}

Result<void> check_pairing_lock(NetworkContext& context, const std::string& peer, Socket& writer) {
    if (auto seconds = pairing_locked_for(context)) return refuse_locked(writer, peer, *seconds);
    return {};
}

// pin_lock is held to the end, and judge_confirmation already holds confirm_throttle when it
// calls. The order is thus confirm_throttle, pin_lock, then the code slots; taking them the other
// way round elsewhere could deadlock.
void record_wrong_pin(NetworkContext& context, BoardState& state, const EventProxy& proxy) {
    auto lock = context.pin_lock.lock();
    lock->failures += 1;
    if (lock->failures < kWrongPinsPerLockout) return;
    // Counting starts afresh, so the next lockout again takes the full number of failures, while
    // lockouts keeps growing and lengthens it.
    lock->failures = 0;
    // Read before the increment, so that the first lockout gets the shortest duration.
    const uint32_t earlier = lock->lockouts;
    if (lock->lockouts < std::numeric_limits<uint32_t>::max()) lock->lockouts += 1;
    const std::chrono::seconds duration = lockout_duration(earlier);
    lock->locked_until = context.config.clock() + duration;
    log::warn(kLog, "Çok fazla yanlış PIN: eşleştirme {} sn kapalı, QR kodu yenilendi", duration.count());

    std::array<uint8_t, 16> code{};
    os_random_bytes(code);
    // With the code replaced, attempts already under way with the old one are refused in
    // judge_confirmation.
    state.qr_code.set(code);
    proxy.post(UserEventKind::PairingsChanged);

    std::optional<ShortCodeRequest> withdrawn;
    {
        auto request = state.short_code_request.lock();
        // Moved out of the slot so that the request, with its hold on the socket, is destroyed
        // after the slot's lock is released. The event is likewise posted outside that lock.
        withdrawn = std::exchange(*request, std::nullopt);
    }
    if (withdrawn) proxy.post(UserEventKind::ShortCodeChanged);
}

std::optional<ShortCodeRequest> short_code_if_valid(std::optional<ShortCodeRequest> copy, uint64_t connection_number,
                                                    std::chrono::steady_clock::time_point now) {
    // The moment of expiry itself already counts as expired.
    if (copy && copy->connection_number == connection_number && now < copy->expires_at) return copy;
    return std::nullopt;
}

void release_short_code(BoardState& state, const EventProxy& proxy, uint64_t connection_number) {
    std::optional<ShortCodeRequest> withdrawn;
    {
        auto request = state.short_code_request.lock();
        // A request stored by another connection is left alone, and without a withdrawal no event
        // is posted.
        if (request->has_value() && (*request)->connection_number == connection_number) {
            withdrawn = std::exchange(*request, std::nullopt);
        }
    }
    if (withdrawn) proxy.post(UserEventKind::ShortCodeChanged);
}

std::string clean_teacher_name(std::span<const uint8_t> payload) {
    // Control characters go first: the name is logged and drawn, and a trailing one would
    // otherwise keep white space in front of it from being trimmed.
    const std::string visible = strip_control_chars(utf8_lossy(as_text(payload)));
    // For "Ayşe" followed by a space and a control character, stripping leaves the trailing space
    // at the end, where trimming removes it. A name made only of such characters ends up empty and
    // gets the default.
    std::string name = first_chars(trim_whitespace(visible), kTeacherNameMaxChars);
    if (name.empty()) return std::string(kDefaultTeacherName);
    return name;
}

Result<void> handle_connection(std::shared_ptr<Socket> socket, std::shared_ptr<BoardState> state, EventProxy proxy,
                               std::shared_ptr<NetworkContext> context, PendingConnection pending) {
    const ConnectionConfig& config = context->config;
    const std::string peer = socket->peer_address();
    const uint64_t number = context->next_connection_number.fetch_add(1);
    // The deadline runs from acceptance, so time spent waiting for this thread counts: with a
    // deadline of 10 s and a start 3 s late, 7 s remain.
    const auto accepted_at = pending ? pending.accepted_at() : std::chrono::steady_clock::now();
    HandshakeDeadline deadline(*socket, accepted_at + config.handshake_deadline);
    if (auto r = socket->set_nodelay(true); !r) return sys_fail(r.error());
    if (auto r = socket->set_read_timeout(config.read_timeout); !r) return sys_fail(r.error());
    // A device that stops reading must not hold this thread in a write for ever.
    if (auto r = socket->set_write_timeout(config.send_timeout); !r) return sys_fail(r.error());
    // One reader serves all greetings and then the session; a new one would lose bytes that this
    // one has already buffered.
    BufferedReader reader(socket);
    ShortCodeGuard guard(*state, proxy, number);
    Connection c{*state, state, proxy, *context, peer, number, socket, deadline};

    // While a short code is shown, the user reads it and types it on the computer: that wait has
    // its own time-out and is not part of the handshake's deadline.
    bool awaiting_code = false;
    // A connection comes round again in two cases: after its short code was issued, and after a
    // wrong short code. Everything else returns.
    for (;;) {
        if (awaiting_code) deadline.pause();
        auto greeting = read_plain_frame(reader);
        deadline.resume();
        if (!greeting) return sys_fail(greeting.error());
        pending.waiting_for_device();
        const bool greeting_kind = greeting->kind == kind_byte(MessageKind::Hello) ||
                                   greeting->kind == kind_byte(MessageKind::RequestShortCode);
        // The length check is what makes reading the two version bytes below valid. The version is
        // compared before decode_hello, so a greeting of another version is answered as such and
        // not as malformed.
        if (!greeting_kind || greeting->payload.size() < 2) return peer_fail(peer, kBadGreeting);
        const uint16_t version = *get_u16(greeting->payload, 0);
        if (version != kProtocolVersion) {
            if (auto w = write_plain_frame(*socket, kind_byte(MessageKind::Refused),
                                           encode_refused(RefusalCode::VersionMismatch));
                !w) {
                return sys_fail(w.error());
            }
            return fail(peer + ": protokol sürümü uyumsuz (" + std::to_string(version) + ")");
        }
        if (greeting->kind == kind_byte(MessageKind::RequestShortCode)) {
            if (auto r = serve_short_code_request(c, greeting->payload); !r) return r;
            pending.awaiting_user();
            awaiting_code = true;
            continue;
        }

        auto hello = decode_hello(greeting->payload);
        if (!hello) return peer_fail(peer, kBadGreeting);
        auto attempt = choose_password(c, *hello);
        if (!attempt) return std::unexpected(attempt.error());

        Spake2State exchange = config.key_exchange_random
                                   ? spake2_start(Spake2Role::Board, attempt->password, config.key_exchange_random)
                                   : spake2_start(Spake2Role::Board, attempt->password);
        // Copied out first, because spake2_finish consumes the exchange.
        const Share board_share = exchange.own_share();
        // The device's share is processed before the board's is sent, so a device with an invalid
        // share gets no reply.
        auto keys = spake2_finish(std::move(exchange), hello->share);
        if (!keys) return peer_fail(peer, kBadShare);
        if (auto w = write_plain_frame(*socket, kind_byte(MessageKind::BoardShare), board_share); !w) {
            return sys_fail(w.error());
        }
        // Restarts the place's clock, so the device has the full prompt time to answer the share.
        pending.waiting_for_device();

        auto confirmation = read_plain_frame(reader);
        if (!confirmation) return sys_fail(confirmation.error());
        if (confirmation->kind != kind_byte(MessageKind::DeviceConfirm)) return peer_fail(peer, kNotConfirm);
        auto verdict = judge_confirmation(c, *attempt, *keys, confirmation->payload);
        if (!verdict) return std::unexpected(verdict.error());
        // The next round begins with a new greeting and a new exchange; nothing of the failed
        // attempt's keys is reused.
        if (*verdict == Verdict::TryAgain) {
            pending.awaiting_user();  // the code is typed again
            continue;
        }

        // The device proved that it holds the password: from here the connection carries a
        // session (or ends), so making room for newcomers can never close it.
        pending.confirmed();
        return establish(c, *attempt, *hello, *keys, reader);
    }
}

}  // namespace vorlana
