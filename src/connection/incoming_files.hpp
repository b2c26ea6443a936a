#pragma once
// The received files of the current session. The board receives no files yet, so the record
// is empty.

namespace vorlana {

struct IncomingFiles {};

}  // namespace vorlana
