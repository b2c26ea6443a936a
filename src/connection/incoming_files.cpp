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

std::string format_size(uint64_t bytes) {
    std::string text;
    if (bytes <= 1023) {
        text = fmt::format("{} B", bytes);
    } else if (bytes <= 1'048'575) {
        text = fmt::format("{:.0f} KB", static_cast<double>(bytes) / 1024.0);
    } else {
        text = fmt::format("{:.1f} MB", static_cast<double>(bytes) / 1'048'576.0);
    }
    std::replace(text.begin(), text.end(), '.', ',');
    return text;
}

}  // namespace vorlana
