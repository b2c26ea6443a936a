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
// Writes to a device's socket under any of them are the link's own, under teacher_link, and the
// first messages of a registration or resumption to the device that takes the link. A refusal
// is written once every lock is released, so a device that does not read holds up nobody else.

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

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

// How a message queued for the teacher device (post_to_teacher) may be treated while the link
// is slow.
enum class Delivery : uint8_t {
    // Goes out, in order, while the link lives.
    Keep,
    // One of a series where only the latest counts (a pointer's moves): while it waits, the next
    // one of its kind and stream takes its place, and on a congested link it is dropped.
    Latest,
};

// What one link may hold in the outgoing queue; more than that means the device does not read.
inline constexpr size_t kMaxOutgoingMessages = 1024;
inline constexpr size_t kMaxOutgoingBytes = size_t{1} << 20;
// From this many waiting messages on, a Latest message that replaces none is dropped.
inline constexpr size_t kCongestedOutgoingMessages = 32;

struct OutgoingMessage {
    uint8_t kind = 0;
    std::vector<uint8_t> payload;
    Delivery delivery = Delivery::Keep;
    uint32_t stream = 0;
    uint64_t link_epoch = 0;  // the link it was queued for
};

// The queue between the threads that must never wait on a device (the main thread, the
// magnifier) and the one writer thread that encrypts and writes their messages under
// teacher_link. Its mutex is never held while teacher_link is taken.
struct TeacherOutbox {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<OutgoingMessage> queue;
    size_t bytes = 0;
    // +1 whenever the link changes, so nothing queued for one link goes out on another.
    uint64_t epoch = 0;
    bool writer_running = false;
    bool closed = false;
    // The link the writer last wrote to, so that a sender can end a link that does not drain
    // without taking teacher_link.
    std::weak_ptr<Socket> writing_to;
};

struct BoardState {
    BoardState() = default;
    ~BoardState();
    BoardState(const BoardState&) = delete;
    BoardState& operator=(const BoardState&) = delete;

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
    // Shared with its writer thread, which ends when the state goes.
    std::shared_ptr<TeacherOutbox> outbox = std::make_shared<TeacherOutbox>();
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

// Queues one message for the connected teacher device and returns at once; the state's writer
// thread (started by the first message) sends it as send_to_teacher does. A link whose queue
// outgrows kMaxOutgoingMessages / kMaxOutgoingBytes with messages that must go is shut down,
// as a link whose write times out is.
void post_to_teacher(const std::shared_ptr<BoardState>& state, uint8_t kind, std::span<const uint8_t> payload,
                     Delivery delivery = Delivery::Keep, uint32_t stream = 0);

// The link changed (installed, replaced or removed): what waits in the queue is dropped. Called
// with teacher_link held.
void forget_queued_messages(BoardState& state);

}  // namespace vorlana
