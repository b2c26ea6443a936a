#pragma once
// The bodies of the main loop's short-lived, unnamed threads.

#include <memory>
#include <string>
#include <vector>

#include "app/board_state.hpp"
#include "app/user_event.hpp"
#include "screen/snapshot.hpp"

namespace vorlana {

// After the hotspot comes up: NetworkChanged three times, 2 s apart.
void network_refresh_ticker(EventProxy proxy);

// Saves the snapshot and posts its text, or logs the error and posts its top message.
void snapshot_task(SnapshotRequest request, std::shared_ptr<BoardState> state, EventProxy proxy);

// Runs the shutdown command; a failure is logged and posted as a notice.
void shutdown_task(EventProxy proxy, std::vector<std::string> command);

}  // namespace vorlana
