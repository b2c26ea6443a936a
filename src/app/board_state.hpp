#pragma once
// The one record every thread of the board shares. Each field group sits behind its own
// mutex; the counter and the one-byte flags are atomics. The record is never replaced.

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
    Guarded<FrameQueue> frames;
    Guarded<std::optional<TeacherSession>> session;
    Guarded<std::string> board_name;
    Guarded<std::optional<TeacherLink>> teacher_link;
    // Whether teacher_link holds a link, readable without waiting for a write in progress;
    // changed only together with teacher_link, under its lock.
    std::atomic<bool> teacher_link_up{false};
    Guarded<std::shared_ptr<AudioPlayer>> audio;
    Guarded<IncomingFiles> incoming_files;
    Guarded<ConnectionStatus> connection_status;
    Guarded<DecoderStatus> decoder_status;
    Guarded<PairingStore> pairing_store;
    Guarded<std::optional<ShortCodeRequest>> short_code_request;
    std::atomic<uint64_t> session_counter{0};
    std::atomic<bool> remote_input_off{false};
    std::atomic<bool> phone_asleep{false};
    std::atomic<bool> session_suspended{false};
    Guarded<std::optional<std::array<uint8_t, 16>>> qr_code;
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
