// Stand-ins: the board keeps no incoming files yet, so there is nothing to open, cancel, reset
// or delete.
#include "connection/session_services.hpp"

namespace vorlana {

void begin_incoming_folder(IncomingFiles&) {}
void cancel_all_incoming(IncomingFiles&) {}
void reset_incoming_files(IncomingFiles&) {}
void cleanup_after_session(BoardState&) {}

}  // namespace vorlana
