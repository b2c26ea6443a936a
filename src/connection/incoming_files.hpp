#pragma once
// The received files of the current session: their rows for the files panel, the files still
// arriving, and the operations the session's file messages call. Every operation that takes
// IncomingFiles is called with the incoming_files lock held.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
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

// A file being written: its ".part" file and a write buffer, which is made at the first data
// so that offers alone take no memory.
class IncomingFile {
public:
    IncomingFile(int fd, std::filesystem::path temp_path) : fd_(fd), temp_path_(std::move(temp_path)) {}
    ~IncomingFile();
    IncomingFile(IncomingFile&& other) noexcept;
    IncomingFile& operator=(IncomingFile&& other) noexcept;
    IncomingFile(const IncomingFile&) = delete;
    IncomingFile& operator=(const IncomingFile&) = delete;

    // 0, or the errno of a failed write.
    int write(std::span<const uint8_t> bytes);
    int flush();
    // Flushes, makes the data durable and closes; 0 or the errno.
    int finish();
    // Up to `limit` bytes from the start of what was written (flush first).
    std::vector<uint8_t> head(size_t limit) const;
    // Flushes (errors ignored) and closes.
    void close();
    const std::filesystem::path& temp_path() const { return temp_path_; }

private:
    int write_through(const uint8_t* data, size_t n);

    int fd_ = -1;
    std::filesystem::path temp_path_;
    std::vector<uint8_t> buffer_;
    uint64_t written_ = 0;    // bytes handed to the file
    uint64_t writeback_ = 0;  // bytes whose writeback to the disk has been started
};

// The final names the rows hold, each with the offered name and the number it got, and per
// offered name the lowest number that may still be free: finding a free " (n)" name costs the
// same at the thousandth offer of a name as at the second.
struct IncomingNames {
    std::unordered_map<std::string, std::pair<std::string, int>> taken;
    std::unordered_map<std::string, int> next;
};

struct IncomingFiles {
    std::vector<FileRow> rows;                     // this session's files in arrival order
    std::map<uint32_t, IncomingFile> in_progress;  // by file id
    std::optional<std::filesystem::path> folder;   // this session's folder
    IncomingNames names;                           // kept with rows by the operations below
};

// The byte a FileRefused message carries.
enum class FileRefusalReason : uint8_t { TooLarge = 1, BlockedType = 2, WriteFailed = 3, BadRequest = 4 };

enum class FileKind : uint8_t {
    Presentation = 0,
    Pdf = 1,
    Word = 2,
    Spreadsheet = 3,
    Image = 4,
    Video = 5,
    Audio = 6,
    Archive = 7,
    Text = 8,
    Other = 9,
};

// A larger declared size is refused with TooLarge.
inline constexpr uint64_t kMaxIncomingFileSize = 262'144'000;
inline constexpr size_t kIncomingWriteBuffer = 262'144;
// Every this many bytes written, their writeback to the disk is started.
inline constexpr uint64_t kIncomingWriteback = 8 << 20;
// Files arriving at once in one session, each holding a descriptor: a further offer is refused
// with BadRequest until one ends.
inline constexpr size_t kMaxFilesInProgress = 32;

std::expected<void, FileRefusalReason> offer_incoming_file(IncomingFiles& files, uint32_t file_id, uint64_t size,
                                                           std::string_view offered_name);
// Data for a file that is not arriving are ignored.
std::expected<void, FileRefusalReason> append_incoming_data(IncomingFiles& files, uint32_t file_id,
                                                            std::span<const uint8_t> bytes);
// The stored file's name once it is complete.
std::expected<std::string, FileRefusalReason> finish_incoming_file(IncomingFiles& files, uint32_t file_id);
void cancel_incoming_file(IncomingFiles& files, uint32_t file_id);

// A new session: a new folder name for its files (created by the first offer); files still
// open are closed, rows emptied.
void begin_incoming_folder(IncomingFiles& files);
// The link dropped: files still arriving are cancelled and their partial files deleted.
void cancel_all_incoming(IncomingFiles& files);
// The session ended: open files closed, rows emptied, the folder forgotten.
void reset_incoming_files(IncomingFiles& files);

// <temporary folder>/Vorlana/Gelen; none when the temporary folder is unknown.
std::optional<std::filesystem::path> incoming_base_folder();
// Deletes everything under the base folder but `keep`; whether all of it went.
bool cleanup_incoming_folders(const std::optional<std::filesystem::path>& keep);
bool cleanup_incoming_folders(const std::filesystem::path& base, const std::optional<std::filesystem::path>& keep);
// Deletes a file or a folder with everything in it, never following a symbolic link.
bool delete_tree(const std::filesystem::path& path);

// The offered name as the board stores it (before a number is added for a taken name).
std::string clean_file_name(std::string_view offered);
std::string sanitize_file_name(std::string_view text);
bool is_blocked_file_name(std::string_view name);
// Whether a received file may be opened: a plain file, not a program by its name or its content.
bool may_open_incoming_file(const std::filesystem::path& path);
FileKind file_kind(std::string_view name);

// "0 B", "2 KB", "1,5 MB": bytes up to 1023, KiB without decimals up to 1 MiB − 1, else MiB
// with one decimal, the decimal separator a comma.
std::string format_size(uint64_t bytes);

}  // namespace vorlana
