#pragma once
// Placeholder: the incoming-files issue fills this record.

namespace vorlana {

struct IncomingFiles {};

}  // namespace vorlana
