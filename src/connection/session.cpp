#include "connection/session.hpp"

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "common/log.hpp"
#include "common/text.hpp"
#include "common/thread.hpp"
#include "connection/dispatcher.hpp"
#include "connection/incoming_cleanup.hpp"
#include "connection/incoming_files.hpp"
#include "connection/pairing_store.hpp"
#include "connection/session_id.hpp"
#include "desktop/magnifier.hpp"
#include "media/audio_player.hpp"
#include "media/frame_queue.hpp"

namespace vorlana {

// The grace periods of one session. Its thread runs while a drop is armed and returns once a
// resumption or the end of the session disarmed it, so churn never piles up sleeping threads.
struct GraceWait {
    // Guards the fields below. It is taken while the session slot is held, so its holder must not
    // go on to lock the slot or the session changes.
    std::mutex mutex;
    std::condition_variable wake;
    // Cleared by the thread itself under the mutex just before it returns, so a new drop can tell
    // whether it must start another thread.
    bool running = false;                // a thread serves this wait
    std::optional<uint64_t> generation;  // armed: the generation of the latest drop
    // Read again after each wake, because a newer drop may have moved it while the thread slept.
    std::chrono::steady_clock::time_point until;
};

namespace {

constexpr std::string_view kLog = "vorlana::net";

// Clearing the generation is the whole signal: the woken thread finds it empty and returns. The
// pointer is null for a session that has not dropped yet.
void disarm(const std::shared_ptr<GraceWait>& wait) {
    if (!wait) return;
    std::lock_guard<std::mutex> g(wait->mutex);
    wait->generation.reset();
    wait->wake.notify_all();
}

std::unexpected<Error> sys_fail(const SysError& e) {
    return fail(e.text());
}

// Registrations and session ends, one at a time (see session.hpp).
Guarded<bool>& session_changes() {
    // Never destroyed: grace threads may outlive main.
    static auto* changes = new Guarded<bool>(lock_rank::kSessionChanges);
    return *changes;
}

Guarded<bool>::Lock lock_session_changes() {
    return session_changes().lock();
}

SysResult<void> send_message(FrameCipher& cipher, Socket& socket, MessageKind kind, std::span<const uint8_t> payload) {
    return send_encrypted(cipher, socket, kind_byte(kind), payload);
}

// An encrypted refusal found at registration; fails with the text, or with the write error.
// The locks the check was made under are released first, innermost first: a device that does
// not read must not hold them, and with them the live teacher's link, for a write time-out.
template <class... Locks>
std::unexpected<Error> refuse_encrypted(EstablishedConnection& c, RefusalCode code, std::string_view text,
                                        Locks&... held) {
    (held.unlock(), ...);
    if (auto w = send_message(c.send, *c.socket, MessageKind::Refused, encode_refused(code)); !w) {
        return sys_fail(w.error());
    }
    return fail(c.peer + ": " + std::string(text));
}

using LinkLock = decltype(std::declval<BoardState&>().teacher_link.lock());

// Every change of the live link: the old one's socket is shut down, and the flag and the queued
// messages follow the new one (nothing queued for one link goes out on the next).
void replace_link(BoardState& state, LinkLock& link, std::optional<TeacherLink> next) {
    if (link->has_value() && (*link)->socket) (*link)->socket->shutdown_both();
    *link = std::move(next);
    state.teacher_link_up.store(link->has_value());
    forget_queued_messages(state);
}

// Takes the link out when it is this connection's, and shuts its socket down.
void remove_link_of(BoardState& state, const std::shared_ptr<Socket>& socket) {
    auto link = state.teacher_link.lock();
    if (link->has_value() && (*link)->socket == socket) replace_link(state, link, std::nullopt);
}

// Installs a new sending half; a link still present has its socket shut down first.
void install_link(BoardState& state, const ConnectionConfig& config, FrameCipher send,
                  const std::shared_ptr<Socket>& socket, LinkLock& link) {
    replace_link(state, link, make_teacher_link(std::move(send), socket));
    (void)socket->set_write_timeout(config.send_timeout);
}

// Every step of ending a session after it was taken out of the slot; called with the lock of
// session changes held.
void end_taken_session(BoardState& state, const EventProxy& proxy, std::optional<TeacherSession> taken) {
    session_changes().assert_held();
    if (taken) {
        taken->socket.reset();
        disarm(taken->grace);
    }
    taken.reset();
    reset_frame_queue(*state.frames.lock());
    {
        auto audio = state.audio.lock();
        if (*audio) reset_audio(**audio);
    }
    state.remote_input_off.store(false);
    state.phone_asleep.store(false);
    state.session_suspended.store(false);
    reset_incoming_files(*state.incoming_files.lock());
    cleanup_after_session(state);
    // The zoom goes with its teacher, from here rather than from the main thread's reaction,
    // which a next session's first commands could overtake.
    send_magnifier_command(MagnifierCommand::reset());
    proxy.post(UserEventKind::FilesChanged);
    proxy.post(UserEventKind::PhoneStateChanged);
    publish_connection_status(state, proxy, ConnectionStatus::idle());
}

}  // namespace

void publish_connection_status(BoardState& state, const EventProxy& proxy, ConnectionStatus status) {
    // The status must be in place before the event, because the event itself carries no status.
    set_connection_status(state, std::move(status));
    proxy.post(UserEventKind::ConnectionChanged);
}

Result<uint64_t> register_session(const std::shared_ptr<BoardState>& shared_state, const EventProxy& proxy,
                                  NetworkContext& context, EstablishedConnection& c, PairingMode mode,
                                  const std::optional<std::array<uint8_t, 16>>& qr_code) {
    BoardState& state = *shared_state;
    auto changes = lock_session_changes();

    // A suspended session does not make the board busy: a new pairing replaces it.
    std::optional<TeacherSession> replaced;
    {
        auto slot = state.session.lock();
        if (slot->has_value() && !(*slot)->socket) replaced = std::exchange(*slot, std::nullopt);
    }
    if (replaced) {
        log::info(kLog, "Kopan oturumun yerine yeni bağlantı");
        end_taken_session(state, proxy, std::move(replaced));
    }

    const uint64_t session_id = new_session_id();
    auto slot = state.session.lock();
    auto link = state.teacher_link.lock();
    if (link->has_value() || slot->has_value()) {
        return refuse_encrypted(c, RefusalCode::Busy, "tahta meşgul", link, slot, changes);
    }

    const bool code_pairing = mode == PairingMode::QrPairing || mode == PairingMode::ShortCode;
    if (mode == PairingMode::ShortCode) {
        {
            auto request = state.short_code_request.lock();
            if (!request->has_value() || (*request)->connection_number != c.connection_number) {
                return refuse_encrypted(c, RefusalCode::NoCode, "kısa kod bu arada kaldırıldı", request, link, slot,
                                        changes);
            }
            request->reset();
        }
        proxy.post(UserEventKind::ShortCodeChanged);
    } else if (mode == PairingMode::QrPairing) {
        auto code = state.qr_code.lock();
        if (*code != qr_code) {
            return refuse_encrypted(c, RefusalCode::NoCode, "eşleştirme kodu bu arada kullanıldı", code, link, slot,
                                    changes);
        }
        // Every invitation pairs one device.
        std::array<uint8_t, 16> fresh{};
        os_random_bytes(fresh);
        *code = fresh;
    }

    if (code_pairing) {
        {
            auto pin_lock = context.pin_lock.lock();
            pin_lock->failures = 0;
            pin_lock->lockouts = 0;
        }
        PairingCredentialsFields credentials;
        {
            auto store = state.pairing_store.lock();
            const PairedDevice device = add_paired_device(*store, c.teacher_name);
            credentials = PairingCredentialsFields{store->board_id, device.device_id, device.device_key};
        }
        if (auto w = send_message(c.send, *c.socket, MessageKind::PairingCredentials,
                                  encode_pairing_credentials(credentials));
            !w) {
            return sys_fail(w.error());
        }
        log::info(kLog, "Yeni telefon eşleşti: {}", log_text(c.teacher_name));
        proxy.post(UserEventKind::PairingsChanged);
    }

    if (auto w = send_message(c.send, *c.socket, MessageKind::DirectWifiInfo, build_direct_wifi_info(state)); !w) {
        return sys_fail(w.error());
    }
    if (auto w = send_message(c.send, *c.socket, MessageKind::SessionId, encode_session_id(session_id)); !w) {
        return sys_fail(w.error());
    }
    if (auto w = send_message(c.send, *c.socket, MessageKind::BoardName, text_bytes(board_name(state))); !w) {
        return sys_fail(w.error());
    }

    install_link(state, context.config, std::move(c.send), c.socket, link);
    *slot = TeacherSession{c.teacher_name, session_id, c.socket, 0, c.connection_number, c.reconnection_secret, {}};
    link.unlock();
    slot.unlock();

    // A new teacher starts with no magnification. Sent on this connection's thread before its
    // first message is read, so every command of the session comes after it.
    send_magnifier_command(MagnifierCommand::reset());
    state.session_counter.fetch_add(1);
    begin_incoming_folder(*state.incoming_files.lock());
    log::info(kLog, "{} bağlandı ({}, şifreli)", log_text(c.teacher_name), c.peer);
    publish_connection_status(state, proxy, ConnectionStatus::connected(c.teacher_name));
    return session_id;
}

SysResult<std::optional<std::string>> resume_session(BoardState& state, const ConnectionConfig& config,
                                                     uint64_t session_id, uint64_t connection_number,
                                                     std::shared_ptr<Socket> socket, FrameCipher send,
                                                     const Bytes32& reconnection_secret) {
    auto slot = state.session.lock();
    if (!slot->has_value() || (*slot)->session_id != session_id) return std::optional<std::string>{};
    TeacherSession& session = **slot;

    // An older connection that still carries the session ends here.
    if (auto old = std::exchange(session.socket, nullptr)) old->shutdown_both();

    if (auto w = send_message(send, *socket, MessageKind::SessionId, encode_session_id(session_id)); !w) {
        return std::unexpected(w.error());
    }
    if (auto w = send_message(send, *socket, MessageKind::BoardName, text_bytes(board_name(state))); !w) {
        return std::unexpected(w.error());
    }
    {
        auto link = state.teacher_link.lock();
        install_link(state, config, std::move(send), socket, link);
    }

    session.socket = std::move(socket);
    session.connection_number = connection_number;
    session.reconnection_secret = reconnection_secret;
    session.generation += 1;
    disarm(session.grace);
    state.session_suspended.store(false);
    return std::optional<std::string>(session.teacher_name);
}

Result<void> serve_session(const std::shared_ptr<BoardState>& shared_state, const EventProxy& proxy,
                           const ConnectionConfig& config, const CarriedSession& carried, BufferedReader& reader,
                           FrameCipher& receive) {
    BoardState& state = *shared_state;
    Result<void> result = run_session(reader, receive, state, proxy, carried.teacher_name, config);

    auto changes = lock_session_changes();
    auto slot = state.session.lock();
    std::optional<TeacherSession> taken;
    if (slot->has_value() && (*slot)->session_id == carried.session_id) {
        TeacherSession& session = **slot;
        if (session.connection_number != carried.connection_number) {
            log::info(kLog, "{}: eski bağlantı kapandı (yenisi sürüyor)", log_text(session.teacher_name));
            return result;
        }
        if (!result) {
            remove_link_of(state, carried.socket);
            session.socket.reset();
            session.generation += 1;
            const bool waiting = begin_grace_period(shared_state, proxy, config, session);
            if (waiting) return result;
            taken = std::exchange(*slot, std::nullopt);
            slot.unlock();
            end_taken_session(state, proxy, std::move(taken));
            return result;
        }
        // Taken out under the hold that found it, so a resumption cannot slip in between.
        taken = std::exchange(*slot, std::nullopt);
    } else if (slot->has_value()) {
        return result;
    }
    // A good-bye, or the board's user took the session away.
    slot.unlock();
    remove_link_of(state, carried.socket);
    end_taken_session(state, proxy, std::move(taken));
    log::info(kLog, "{} ayrıldı", log_text(carried.teacher_name));
    return result;
}

bool begin_grace_period(const std::shared_ptr<BoardState>& state, const EventProxy& proxy,
                        const ConnectionConfig& config, TeacherSession& session) {
    state->session.assert_held();
    log::info(kLog, "{} bağlantısı koptu; {} sn bekleniyor", log_text(session.teacher_name),
              std::chrono::duration_cast<std::chrono::seconds>(config.grace_period).count());
    {
        auto audio = state->audio.lock();
        if (*audio) reset_audio(**audio);
    }
    cancel_all_incoming(*state->incoming_files.lock());
    proxy.post(UserEventKind::FilesChanged);
    state->phone_asleep.store(false);
    state->session_suspended.store(true);
    proxy.post(UserEventKind::PhoneStateChanged);

    if (!session.grace) session.grace = std::make_shared<GraceWait>();
    GraceWait& wait = *session.grace;
    std::lock_guard<std::mutex> g(wait.mutex);
    wait.generation = session.generation;
    wait.until = std::chrono::steady_clock::now() + config.grace_period;
    if (wait.running) {
        wait.wake.notify_all();
        return true;
    }
    try {
        spawn_detached(await_reconnect, state, proxy, session.grace, session.teacher_name, session.session_id);
    } catch (const std::system_error& e) {
        wait.generation.reset();
        log::error(kLog, "{}: {}", kThreadStartFailed, errno_text(e.code().value()));
        return false;
    }
    wait.running = true;
    return true;
}

namespace {

// Ends the session when it is still the one suspended by the drop of this generation.
void end_if_still_suspended(BoardState& state, const EventProxy& proxy, const std::string& teacher_name,
                            uint64_t session_id, uint64_t generation) {
    auto changes = lock_session_changes();
    std::optional<TeacherSession> taken;
    {
        // Checked and taken out under one hold: a resumption or a newer drop changes the
        // generation, and then this wait has nothing to end.
        auto slot = state.session.lock();
        if (slot->has_value() && (*slot)->session_id == session_id && (*slot)->generation == generation &&
            !(*slot)->socket) {
            taken = std::exchange(*slot, std::nullopt);
        }
    }
    if (!taken) return;
    log::info(kLog, "{} geri gelmedi; oturum bitti", log_text(teacher_name));
    end_taken_session(state, proxy, std::move(taken));
}

}  // namespace

void await_reconnect(std::shared_ptr<BoardState> state, EventProxy proxy, std::shared_ptr<GraceWait> wait,
                     std::string teacher_name, uint64_t session_id) {
    std::unique_lock<std::mutex> lock(wait->mutex);
    for (;;) {
        // The check and the clearing of running share one hold of the mutex. A drop therefore
        // either arms the wait in time to be seen here or finds running false and starts a new
        // thread.
        if (!wait->generation) {
            wait->running = false;
            return;
        }
        if (std::chrono::steady_clock::now() < wait->until) {
            // A wake may mean a disarm, a later deadline or nothing at all, so the loop checks
            // everything again instead of trusting the reason.
            wait->wake.wait_until(lock, wait->until);
            continue;
        }
        // Taken out, not just read: on the next round the thread stops unless a newer drop has
        // armed the wait in the meantime.
        const uint64_t generation = *std::exchange(wait->generation, std::nullopt);
        // begin_grace_period locks this mutex while it holds session changes and the slot, so
        // keeping it here could deadlock. Ending the session also locks it again through disarm.
        lock.unlock();
        end_if_still_suspended(*state, proxy, teacher_name, session_id, generation);
        lock.lock();
    }
}

void end_session(BoardState& state, const EventProxy& proxy) {
    auto changes = lock_session_changes();
    // The slot's guard is a temporary that is gone after this statement, so the clean-up runs with
    // the slot unlocked. It runs for an empty slot as well and publishes Idle again.
    std::optional<TeacherSession> taken = std::exchange(*state.session.lock(), std::nullopt);
    end_taken_session(state, proxy, std::move(taken));
}

void disconnect_session(BoardState& state, const EventProxy& proxy) {
    auto changes = lock_session_changes();
    // Keeps the wait alive past the reset of the slot, so that it can be disarmed once the slot is
    // unlocked.
    std::shared_ptr<GraceWait> grace;
    {
        auto slot = state.session.lock();
        if (slot->has_value()) {
            // Ends a write in progress on the link at once, so the lock below is free.
            if ((*slot)->socket) (*slot)->socket->shutdown_both();
            (*slot)->socket.reset();
            grace = (*slot)->grace;
        }
        slot->reset();
    }
    disarm(grace);
    bool link_open = false;
    {
        auto link = state.teacher_link.lock();
        if (link->has_value() && (*link)->socket) {
            (*link)->socket->shutdown_both();
            // The link stays in place although its socket is shut down. serve_session removes it
            // on its own thread, and until then register_session answers Busy.
            link_open = true;
        }
    }
    // A live link: its connection thread sees the socket fail, finds no session and ends it.
    if (!link_open) end_taken_session(state, proxy, std::nullopt);
}

}  // namespace vorlana
