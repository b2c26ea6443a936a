#pragma once
// One teacher session owns the board at a time: registration after a pairing, resumption of a
// dropped link, the grace period of a suspended session and the end of a session.
//
// Every step that ends a session or registers a new one runs under one process-wide lock of
// session changes, taken before any board-state lock. Without it, the clean-up of an ending
// session (queue, files, status Idle) could run after a registration that slipped in between
// and wipe the new session's folder and status.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/board_state.hpp"
#include "app/user_event.hpp"
#include "common/error.hpp"
#include "connection/connection_config.hpp"
#include "connection/frame_cipher.hpp"
#include "connection/frames.hpp"
#include "connection/handshake.hpp"
#include "connection/spake2.hpp"
#include "platform/socket.hpp"

namespace vorlana {

// A connection whose handshake is done: the device has confirmed its key and named its teacher.
struct EstablishedConnection {
    std::string peer;
    uint64_t connection_number = 0;
    std::shared_ptr<Socket> socket;
    FrameCipher send;
    Bytes32 reconnection_secret{};
    std::string teacher_name;
};

// Registers a new session for a QR-code, short-code or known-device pairing: ends a suspended
// session it replaces, checks again that the board is free (and the code still the one the
// password was made from), stores a new device for a code pairing, sends PairingCredentials (code
// pairings), DirectWifiInfo, SessionId and BoardName, installs the link and publishes Connected.
// Returns the new session id.
Result<uint64_t> register_session(const std::shared_ptr<BoardState>& state, const EventProxy& proxy,
                                  NetworkContext& context, EstablishedConnection& connection, PairingMode mode,
                                  const std::optional<std::array<uint8_t, 16>>& qr_code);

// Moves the session with this id onto a new connection: shuts down an older connection that still
// carries it, sends SessionId and BoardName, installs the new link. Returns the session's teacher
// name, none when there is no such session, or the write error.
SysResult<std::optional<std::string>> resume_session(BoardState& state, const ConnectionConfig& config,
                                                     uint64_t session_id, uint64_t connection_number,
                                                     std::shared_ptr<Socket> socket, FrameCipher send,
                                                     const Bytes32& reconnection_secret);

// The session as one connection carries it.
struct CarriedSession {
    std::string teacher_name;
    uint64_t session_id = 0;
    uint64_t connection_number = 0;
    std::shared_ptr<Socket> socket;
};

// Runs the session loop on this connection, then settles what its end means: a broken link
// suspends the session for the grace period, a good-bye (or a session the board's user already
// took away) ends it, a newer connection of the same session is left alone. Returns what the
// loop returned.
Result<void> serve_session(const std::shared_ptr<BoardState>& state, const EventProxy& proxy,
                           const ConnectionConfig& config, const CarriedSession& session, BufferedReader& reader,
                           FrameCipher& receive);

// Starts the grace period of a session whose link has just dropped; called with `session`
// locked. One thread per session waits out its grace periods, woken early by a resumption or the
// end of the session. False when that thread could not be started: the caller then ends the
// session (after unlocking) rather than leave it suspended for good.
bool begin_grace_period(const std::shared_ptr<BoardState>& state, const EventProxy& proxy,
                        const ConnectionConfig& config, TeacherSession& session);

// Body of the grace thread: whenever a grace period runs out, ends the session if it is still
// the same suspended one (same id and generation); returns once nothing is left to wait for.
void await_reconnect(std::shared_ptr<BoardState> state, EventProxy proxy, std::shared_ptr<GraceWait> wait,
                     std::string teacher_name, uint64_t session_id);

// Ends the current session, if any: the slot is emptied, the playout queue, audio, flags and
// incoming files reset, and the status set to Idle. Does not touch the teacher link.
void end_session(BoardState& state, const EventProxy& proxy);

// The board's user disconnects the teacher: the session can no longer be resumed, a live link is
// shut down (its connection thread then ends the session), a suspended session ends at once.
void disconnect_session(BoardState& state, const EventProxy& proxy);

// set_connection_status, then ConnectionChanged.
void publish_connection_status(BoardState& state, const EventProxy& proxy, ConnectionStatus status);

}  // namespace vorlana
