#include "connection/incoming_files.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace vorlana {

// Stand-ins until the board stores received files: nothing is ever arriving, so an offer is
// refused (the board cannot write it), data are ignored and an end is a bad request.
std::expected<void, FileRefusalReason> offer_incoming_file(IncomingFiles&, uint32_t, uint64_t size, std::string_view) {
    if (size > kMaxIncomingFileSize) return std::unexpected(FileRefusalReason::TooLarge);
    return std::unexpected(FileRefusalReason::WriteFailed);
}

std::expected<void, FileRefusalReason> append_incoming_data(IncomingFiles&, uint32_t, std::span<const uint8_t>) {
    return {};
}

std::expected<std::string, FileRefusalReason> finish_incoming_file(IncomingFiles&, uint32_t) {
    return std::unexpected(FileRefusalReason::BadRequest);
}

void cancel_incoming_file(IncomingFiles&, uint32_t) {}

}  // namespace vorlana
