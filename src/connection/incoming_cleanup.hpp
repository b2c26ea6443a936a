#pragma once
// Deleting received files: after a session, by the clean-up thread that removes what earlier
// sessions or runs left behind (files another program still held), and at program exit.

#include <memory>
#include <thread>

namespace vorlana {

struct BoardState;

// After reset_incoming_files: everything under the incoming-files folder is deleted. Takes the
// incoming_files lock itself.
void cleanup_after_session(BoardState& state);

// The thread "dosya-temizlik": every 15 s, everything but the current session's folder. The
// returned owner ends it and waits for it when destroyed.
[[nodiscard]] std::jthread start_incoming_cleanup(std::shared_ptr<BoardState> state);

// At program exit: files still arriving are closed and every received file is deleted.
void clear_incoming_files(BoardState& state);

}  // namespace vorlana
