#pragma once
// The message loop of an established session: every encrypted message of the device until
// Bye or until reading fails.

#include <cstdint>
#include <string>
#include <vector>

#include "app/board_state.hpp"
#include "app/user_event.hpp"
#include "common/error.hpp"
#include "connection/connection_config.hpp"
#include "connection/frame_cipher.hpp"
#include "connection/frames.hpp"

namespace vorlana {

// Reads and handles messages until the device says Bye (a normal end) or reading fails (the
// error: a time-out, a closed or reset socket, a bad frame).
Result<void> run_session(BufferedReader& reader, FrameCipher& receive, BoardState& state, const EventProxy& proxy,
                         const std::string& teacher_name, const ConnectionConfig& config);

// The DirectWifiInfo payload: the hotspot name made from the current board name and the
// pairing store's passphrase, whether or not the hotspot runs.
std::vector<uint8_t> build_direct_wifi_info(BoardState& state);

}  // namespace vorlana
