#pragma once
// The message loop of an established session: every encrypted message of the device until
// Bye or until reading fails.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "app/board_state.hpp"
#include "app/user_event.hpp"
#include "common/error.hpp"
#include "connection/connection_config.hpp"
#include "connection/frame_cipher.hpp"
#include "connection/frames.hpp"
#include "connection/incoming_files.hpp"

namespace vorlana {

// The session's frame buffer is kept for the next frame up to this size (file data come in
// 1 MiB frames; video frames are smaller).
inline constexpr size_t kKeptFrameBuffer = size_t{2} << 20;

// Reads and handles messages until the device says Bye (a normal end) or reading fails (the
// error: a time-out, a closed or reset socket, a bad frame).
Result<void> run_session(BufferedReader& reader, FrameCipher& receive, BoardState& state, const EventProxy& proxy,
                         const std::string& teacher_name, const ConnectionConfig& config);

// The DirectWifiInfo payload: the hotspot name made from the current board name and the
// pairing store's passphrase, whether or not the hotspot runs.
std::vector<uint8_t> build_direct_wifi_info(BoardState& state);

// FileRefused with the file's id and the reason byte. With `own` (the asking connection's socket)
// this and the replies below go only on that connection's link; without, on the current one.
void send_file_refusal(BoardState& state, uint32_t file_id, uint8_t reason, const Socket* own = nullptr);

// The GPU decoder failed: this and every later mirror start decodes on the processor.
void fall_back_to_cpu_decoding(BoardState& state, const EventProxy& proxy);

// What the device and the main thread are told once the incoming files have answered a file
// message; run_session calls these with the files' result.
void answer_file_offer(BoardState& state, const EventProxy& proxy, uint32_t file_id, uint64_t size,
                       std::string_view name, const std::expected<void, FileRefusalReason>& result,
                       const Socket* own = nullptr);
void answer_file_end(BoardState& state, const EventProxy& proxy, uint32_t file_id,
                     const std::expected<std::string, FileRefusalReason>& result, const Socket* own = nullptr);
// File data the files refused (an accepted chunk's FilesChanged is throttled by the loop).
void answer_file_data_refused(BoardState& state, const EventProxy& proxy, uint32_t file_id, FileRefusalReason reason,
                              const Socket* own = nullptr);

}  // namespace vorlana
