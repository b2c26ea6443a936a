#pragma once
// The received files of the current session, the row the files panel shows, and the
// operations the session's file messages call. The board keeps no files yet: the record is
// empty and every offer is refused.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vorlana {

struct FileRow {
    std::string name;            // the final file name as shown
    std::filesystem::path path;  // the final path
    uint64_t size = 0;           // declared by the offer
    uint64_t received = 0;       // bytes written so far
    uint32_t id = 0;
    bool complete = false;
    bool operator==(const FileRow&) const = default;
};

struct IncomingFiles {
    std::vector<FileRow> rows;  // this session's files in arrival order
};

// The byte a FileRefused message carries.
enum class FileRefusalReason : uint8_t { TooLarge = 1, BlockedType = 2, WriteFailed = 3, BadRequest = 4 };

// A larger declared size is refused with TooLarge.
inline constexpr uint64_t kMaxIncomingFileSize = 262'144'000;

// Each is called with the incoming_files lock held.
std::expected<void, FileRefusalReason> offer_incoming_file(IncomingFiles& files, uint32_t file_id, uint64_t size,
                                                           std::string_view offered_name);
// Data for a file that is not arriving are ignored.
std::expected<void, FileRefusalReason> append_incoming_data(IncomingFiles& files, uint32_t file_id,
                                                            std::span<const uint8_t> bytes);
// The stored file's name once it is complete.
std::expected<std::string, FileRefusalReason> finish_incoming_file(IncomingFiles& files, uint32_t file_id);
void cancel_incoming_file(IncomingFiles& files, uint32_t file_id);

// "0 B", "2 KB", "1,5 MB": bytes up to 1023, KiB without decimals up to 1 MiB − 1, else MiB
// with one decimal, the decimal separator a comma.
std::string format_size(uint64_t bytes);

}  // namespace vorlana
