#pragma once
// The one record every thread of the board shares. Each field group sits behind its own
// mutex; the counter and the one-byte flags are atomics. The record is never replaced.
//
// Lock order. A thread that holds several of these locks took them in this order, and takes
// none of a lower or equal level while it holds one (debug builds stop the program when it does):
//   1 session changes   registrations and session ends, one at a time (connection/session.cpp)
//   2 confirm throttle  a failed key confirmation: then the wrong-PIN lock, then qr_code or
//                       short_code_request (NetworkContext)
//   3 session           a registration: then teacher_link, and under both, one at a time,
//                       short_code_request or qr_code, the wrong-PIN lock, pairing_store and
//                       board_name; a dropped link: then teacher_link, or audio or incoming_files
//   4 teacher_link
//   5 wrong-PIN lock    (NetworkContext::pin_lock)
//   6 short_code_request
//   7 qr_code
//   8 pairing_store
//   9 board_name
//  10 audio             then the player's own mutex (the timer bell)
//  11 incoming_files
//  12 frames, 13 connection_status, 14 decoder_status: each taken alone, for one operation.
// The main thread, the message dispatcher and end_session take one of these locks at a time.

#include "common/guarded.hpp"
#include "connection/connection_status.hpp"
#include "connection/frame_cipher.hpp"
#include "connection/incoming_files.hpp"
#include "connection/pairing_store.hpp"
#include "connection/teacher_session.hpp"
#include "media/audio_player.hpp"
#include "media/decoder_status.hpp"
#include "media/frame_queue.hpp"
#include "platform/socket.hpp"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace vorlana {

namespace lock_rank {
inline constexpr LockRank kSessionChanges{1, "session changes"};
inline constexpr LockRank kConfirmThrottle{2, "confirm_throttle"};
inline constexpr LockRank kSession{3, "session"};
inline constexpr LockRank kTeacherLink{4, "teacher_link"};
inline constexpr LockRank kPinLock{5, "pin_lock"};
inline constexpr LockRank kShortCodeRequest{6, "short_code_request"};
inline constexpr LockRank kQrCode{7, "qr_code"};
inline constexpr LockRank kPairingStore{8, "pairing_store"};
inline constexpr LockRank kBoardName{9, "board_name"};
inline constexpr LockRank kAudio{10, "audio"};
inline constexpr LockRank kIncomingFiles{11, "incoming_files"};
inline constexpr LockRank kFrames{12, "frames"};
inline constexpr LockRank kConnectionStatus{13, "connection_status"};
inline constexpr LockRank kDecoderStatus{14, "decoder_status"};
}  // namespace lock_rank

// The sending half of the current session: the outgoing cipher and the connection's socket.
struct TeacherLink {
    FrameCipher cipher;
    std::shared_ptr<Socket> socket;
};

// A teacher socket may not block a sender for longer than this (a peer that stops reading).
inline constexpr std::chrono::seconds kTeacherSendTimeout{10};

// Builds a link and gives its socket the send time-out.
TeacherLink make_teacher_link(FrameCipher cipher, std::shared_ptr<Socket> socket);

struct BoardState {
    Guarded<FrameQueue> frames{lock_rank::kFrames};
    Guarded<std::optional<TeacherSession>> session{lock_rank::kSession};
    Guarded<std::string> board_name{lock_rank::kBoardName};
    Guarded<std::optional<TeacherLink>> teacher_link{lock_rank::kTeacherLink};
    // Whether teacher_link holds a link, readable without waiting for a write in progress;
    // changed only together with teacher_link, under its lock.
    std::atomic<bool> teacher_link_up{false};
    Guarded<std::shared_ptr<AudioPlayer>> audio{lock_rank::kAudio};
    Guarded<IncomingFiles> incoming_files{lock_rank::kIncomingFiles};
    Guarded<ConnectionStatus> connection_status{lock_rank::kConnectionStatus};
    Guarded<DecoderStatus> decoder_status{lock_rank::kDecoderStatus};
    Guarded<PairingStore> pairing_store{lock_rank::kPairingStore};
    Guarded<std::optional<ShortCodeRequest>> short_code_request{lock_rank::kShortCodeRequest};
    std::atomic<uint64_t> session_counter{0};
    std::atomic<bool> remote_input_off{false};
    std::atomic<bool> phone_asleep{false};
    std::atomic<bool> session_suspended{false};
    Guarded<std::optional<std::array<uint8_t, 16>>> qr_code{lock_rank::kQrCode};
    std::atomic<bool> document_camera{false};
    std::atomic<uint8_t> rotation{0};
};

// A copy of the board name.
std::string board_name(BoardState& state);

// Replaces the connection status; callers post ConnectionChanged themselves.
void set_connection_status(BoardState& state, ConnectionStatus status);

// Sends one message to the connected teacher device; dropped silently when none is connected.
// True when the frame was written. A failed write is logged and shuts the link's socket down,
// so the session code sees a broken link instead of later frames going out on a corrupt stream.
bool send_to_teacher(BoardState& state, uint8_t kind, std::span<const uint8_t> payload);

// As send_to_teacher, but only while the link is the one on `own`: a connection that a newer one
// took over must not answer on the new link.
bool send_to_teacher_on(BoardState& state, const Socket& own, uint8_t kind, std::span<const uint8_t> payload);

}  // namespace vorlana
