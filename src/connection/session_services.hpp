#pragma once
// What the start, the drop and the end of a session ask of the incoming files and of the audio
// output (reset_audio, media/audio_player.hpp). The session code calls these with the field's
// lock held (cleanup_after_session takes it itself). The bodies in session_services.cpp are
// stand-ins until the incoming files exist: that work replaces them with its own.

#include "app/board_state.hpp"
#include "connection/incoming_files.hpp"
#include "media/audio_player.hpp"

namespace vorlana {

// A new session: a new folder for its files; rows emptied, open files closed.
void begin_incoming_folder(IncomingFiles& files);
// The link dropped: files still arriving are cancelled and their partial files deleted.
void cancel_all_incoming(IncomingFiles& files);
// The session ended: open files closed, rows emptied, the folder forgotten.
void reset_incoming_files(IncomingFiles& files);
// After reset_incoming_files: everything under the incoming-files folder is deleted.
void cleanup_after_session(BoardState& state);

}  // namespace vorlana
