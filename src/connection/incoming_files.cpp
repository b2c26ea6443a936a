/*
 * Takes in files sent by devices: each offer gets a cleaned, unused name in the session's folder,
 * its data goes to a ".part" file through a buffer, and the finished file is checked, synced and
 * renamed to its final name. IncomingFiles carries the state between the steps: the rows for the
 * screen, the open files by id, and an index of names in use that must change together with the
 * rows. The functions take no lock themselves, so the caller must hold the one around that state.
 * Sessions end by closing what is open and forgetting the folder, after which the clean-up
 * functions delete what is left on disk.
 */
#include "connection/incoming_files.hpp"

#include <fcntl.h>
#include <fmt/chrono.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "common/error.hpp"
#include "common/log.hpp"
#include "common/text.hpp"
#include "platform/content_type.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"

namespace vorlana {
namespace {

constexpr std::string_view kLog = "vorlana::files";

// A longer name is cut to its first 110 characters and gets its extension back: 121 characters
// ending in ".pdf" become 114.
constexpr size_t kMaxNameChars = 120;
constexpr size_t kCutNameChars = 110;
// Linux allows 255 bytes; room is kept for " (n)" and ".part".
constexpr size_t kMaxNameBytes = 200;
// The highest number tried for one name; past it the offer is refused as a write failure.
constexpr int kMaxNumberedNames = 10'000;

// Programs, scripts and installers: a board must not be one click away from running them.
constexpr std::array<std::string_view, 45> kBlocked = {
    "exe",
    "com",
    "bat",
    "cmd",
    "ps1",
    "psm1",
    "psd1",
    "vbs",
    "vbe",
    "js",
    "jse",
    "wsf",
    "wsh",
    "msi",
    "msp",
    "mst",
    "scr",
    "pif",
    "lnk",
    "reg",
    "hta",
    "cpl",
    "jar",
    "dll",
    "sys",
    "inf",
    "scf",
    "url",
    "appx",
    "appxbundle",
    "msix",
    "msixbundle",
    "appinstaller",
    "application",
    "gadget",
    "sh",
    // what a Linux desktop runs or installs when it opens the file
    "desktop",
    "appimage",
    "run",
    "deb",
    "rpm",
    "flatpak",
    "flatpakref",
    "flatpakrepo",
    "snap",
};

struct KindRow {
    FileKind kind;
    std::initializer_list<std::string_view> extensions;
};
// Extensions are in lower case and without the dot, the form kind_extension returns.
const KindRow kKinds[] = {
    {FileKind::Presentation, {"ppt", "pps", "odp", "key", "pptx", "ppsx", "pptm"}},
    {FileKind::Pdf, {"pdf"}},
    {FileKind::Word, {"doc", "odt", "rtf", "docx", "docm"}},
    {FileKind::Spreadsheet, {"xls", "ods", "csv", "xlsx", "xlsm"}},
    {FileKind::Image, {"jpg", "png", "gif", "bmp", "tif", "svg", "jpeg", "webp", "heic", "heif", "tiff"}},
    {FileKind::Video, {"mp4", "mkv", "avi", "mov", "wmv", "3gp", "m4v", "webm"}},
    {FileKind::Audio, {"mp3", "wav", "m4a", "ogg", "aac", "wma", "flac", "opus"}},
    {FileKind::Archive, {"zip", "rar", "tar", "7z", "gz"}},
    {FileKind::Text, {"txt", "htm", "xml", "md", "html", "json"}},
};

// Only A to Z change, so the bytes of multi-byte UTF-8 characters pass through untouched.
std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// The text after the last "." when that dot is neither the first nor the last character.
std::optional<std::string> kind_extension(std::string_view name) {
    const size_t dot = name.rfind('.');
    // ".profile" and "notes." have no extension; "a.tar.GZ" has "gz".
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return std::nullopt;
    return ascii_lower(name.substr(dot + 1));
}

// The longest prefix of at most `limit` bytes that ends on a character boundary.
std::string_view cut_bytes(std::string_view text, size_t limit) {
    // `end` trails `pos` by one character: with a limit of 4, "abcö" (5 bytes) passes the limit
    // inside its last letter and is cut to "abc".
    size_t pos = 0, end = 0;
    while (pos < text.size()) {
        next_char(text, pos);
        if (pos > limit) break;
        end = pos;
    }
    return text.substr(0, end);
}

int make_private_folder(const std::filesystem::path& path) {
    if (::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST) return 0;
    return errno;
}

// The folder with its missing parents; the program's own folders are the user's alone.
int create_session_folder(const std::filesystem::path& folder) {
    // Relies on the path built from incoming_base_folder(): the session's folder lies two levels
    // below the program's own. These three are made with mode 0700, the parents above them with
    // the default mode.
    const std::filesystem::path gelen = folder.parent_path();
    const std::filesystem::path vorlana = gelen.parent_path();
    std::error_code ec;
    std::filesystem::create_directories(vorlana.parent_path(), ec);
    if (ec) return ec.value();
    for (const auto& p : {vorlana, gelen, folder})
        if (int err = make_private_folder(p)) return err;
    // EEXIST above also covers a file or a link of that name. lstat does not follow links, so only
    // a real folder passes here.
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) return errno;
    return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

// lstat also finds a link whose target is missing, so such a name counts as taken.
bool exists_on_disk(const std::filesystem::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0;
}

std::filesystem::path part_path(const std::filesystem::path& final_path) {
    std::filesystem::path p = final_path;
    // Appended, not replaced: "a.pdf" becomes "a.pdf.part", so "a.pdf" and "a.png" keep separate
    // temporary files.
    p += ".part";
    return p;
}

// A listed name is free again: the numbering of its offered name may come back down to it.
void forget_name(IncomingNames& names, const FileRow& row) {
    auto it = names.taken.find(row.path.filename().string());
    if (it == names.taken.end()) return;
    // These refer into the entry, so it may be erased only after their last use.
    const auto& [offered, number] = it->second;
    // With numbers 1 to 3 taken, the next to try is 4; removing number 2 lowers it to 2. The next
    // offer then takes 2, and the one after it steps over 3 and takes 4.
    if (auto next = names.next.find(offered); next != names.next.end() && number < next->second) {
        // Back at the start, the entry says nothing: it goes, so that the index never outgrows the rows.
        if (number <= 1)
            names.next.erase(next);
        else
            next->second = number;
    }
    names.taken.erase(it);
}

void remove_rows(IncomingFiles& files, uint32_t id) {
    std::erase_if(files.rows, [&](const FileRow& r) {
        if (r.id != id) return false;
        forget_name(files.names, r);
        return true;
    });
}

// The index describes the rows, so both are emptied together. Open files are not touched; callers
// close them first.
void clear_rows(IncomingFiles& files) {
    files.rows.clear();
    files.names = {};
}

FileRow* first_row(IncomingFiles& files, uint32_t id) {
    auto it = std::find_if(files.rows.begin(), files.rows.end(), [&](const FileRow& r) { return r.id == id; });
    return it == files.rows.end() ? nullptr : &*it;
}

// Leaves the ".part" files on disk; they go when the folder is cleaned up.
void close_all(IncomingFiles& files) {
    for (auto& [id, file] : files.in_progress) file.close();
    files.in_progress.clear();
}

// Returns 0 or an errno value. A write may take only part of the data, so it repeats; a write of
// nothing is reported as EIO, since repeating it could go on forever.
int write_all(int fd, const uint8_t* data, size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, data, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return w < 0 ? errno : EIO;
        data += w;
        n -= static_cast<size_t>(w);
    }
    return 0;
}

}  // namespace

IncomingFile::~IncomingFile() {
    close();
}

// The source is left with -1, so its destructor does not close the descriptor that now belongs
// here.
IncomingFile::IncomingFile(IncomingFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      temp_path_(std::move(other.temp_path_)),
      buffer_(std::move(other.buffer_)),
      written_(other.written_),
      writeback_(other.writeback_) {}

IncomingFile& IncomingFile::operator=(IncomingFile&& other) noexcept {
    if (this != &other) {
        // The file held so far is flushed and closed before its members are overwritten, or its
        // descriptor would leak.
        close();
        fd_ = std::exchange(other.fd_, -1);
        temp_path_ = std::move(other.temp_path_);
        buffer_ = std::move(other.buffer_);
        written_ = other.written_;
        writeback_ = other.writeback_;
    }
    return *this;
}

// Returns 0 or an errno value. Small pieces gather in the buffer. A piece that no longer fits
// first pushes the buffer out, which keeps the bytes in order, and one at least as large as the
// whole buffer then goes straight to the file without a copy.
int IncomingFile::write(std::span<const uint8_t> bytes) {
    if (fd_ < 0) return EBADF;
    if (buffer_.capacity() < kIncomingWriteBuffer) buffer_.reserve(kIncomingWriteBuffer);
    if (buffer_.size() + bytes.size() > kIncomingWriteBuffer) {
        if (int err = flush()) return err;
        if (bytes.size() >= kIncomingWriteBuffer) return write_through(bytes.data(), bytes.size());
    }
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
    return 0;
}

int IncomingFile::flush() {
    if (fd_ < 0) return EBADF;
    const int err = write_through(buffer_.data(), buffer_.size());
    // Emptied after a failure too, so the close() that follows does not write the same bytes a
    // second time.
    buffer_.clear();
    return err;
}

int IncomingFile::write_through(const uint8_t* data, size_t n) {
    if (int err = write_all(fd_, data, n)) return err;
    written_ += n;
    // The disk starts on what has arrived while the rest comes in, so making the file durable
    // at its end waits for the last few mebibytes only, not for all of it. A hint: errors show
    // at the fsync.
    if (written_ - writeback_ >= kIncomingWriteback) {
        ::sync_file_range(fd_, static_cast<off_t>(writeback_), static_cast<off_t>(written_ - writeback_),
                          SYNC_FILE_RANGE_WRITE);
        // The next range starts where this one ended, whether or not the hint was taken.
        writeback_ = written_;
    }
    return 0;
}

// Flushes, syncs and closes, and returns the first error of the three. The descriptor is given up
// even after a failure, so a later close() or the destructor does nothing.
int IncomingFile::finish() {
    int err = flush();
    if (!err && ::fsync(fd_) != 0) err = errno;
    const int closed = ::close(fd_);
    fd_ = -1;
    if (!err && closed != 0) err = errno;
    return err;
}

// Reads from the file, not the buffer, so flush() must come first for recent bytes to be seen.
// pread leaves the write position alone. The result is shorter than `limit` when the file is, or
// when reading fails.
std::vector<uint8_t> IncomingFile::head(size_t limit) const {
    std::vector<uint8_t> out(limit);
    size_t got = 0;
    while (fd_ >= 0 && got < limit) {
        const ssize_t r = ::pread(fd_, out.data() + got, limit - got, static_cast<off_t>(got));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        got += static_cast<size_t>(r);
    }
    out.resize(got);
    return out;
}

// For files being given up: a flush error is dropped here, while finish() reports it.
void IncomingFile::close() {
    if (fd_ < 0) return;
    (void)flush();
    ::close(fd_);
    fd_ = -1;
}

// Replaces each control character and each of the listed signs with one "_": "a:b?.txt" becomes
// "a_b_.txt". Slashes are kept, so the caller must have cut the folders off already.
std::string sanitize_file_name(std::string_view text) {
    std::string out;
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t start = pos;
        const char32_t c = next_char(text, pos);
        const bool bad = c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == '<' || c == '>' || c == ':' || c == '"' ||
                         c == '|' || c == '?' || c == '*';
        if (bad) {
            out += '_';
        } else {
            out.append(text.substr(start, pos - start));
        }
    }
    return out;
}

// Reduces an offered name to a single path component. "../../a?.pdf. " loses its folders, becomes
// "a_.pdf. ", is trimmed to "a_.pdf." and ends as "a_.pdf".
std::string clean_file_name(std::string_view offered) {
    // Names come from devices: a stray byte is a replacement character, never a guess.
    const std::string valid = utf8_lossy(offered);
    std::string_view base = valid;
    if (const size_t slash = base.find_last_of("/\\"); slash != std::string_view::npos) base = base.substr(slash + 1);
    std::string name = sanitize_file_name(base);
    // Trailing dots go before an extension is looked for: "x.exe." would otherwise count as having
    // none and pass the blocked list.
    name = std::string(trim_whitespace(name));
    while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.pop_back();

    auto long_extension = [](std::string_view n) -> std::optional<std::string> {
        const size_t dot = n.rfind('.');
        if (dot == std::string_view::npos || dot == 0 || dot + 1 >= n.size()) return std::nullopt;
        return std::string(n.substr(dot + 1));
    };
    // The extension itself is not limited here; the byte limit below bounds the result.
    if (char_count(name) > kMaxNameChars) {
        const auto ext = long_extension(name);
        name = first_chars(name, kCutNameChars) + (ext ? "." + *ext : "");
    }
    // Characters may take several bytes: 115 times "ş" plus ".pdf" is 119 characters but 234
    // bytes. The stem is cut to 196 bytes, 98 letters, which gives 200 with the extension.
    if (name.size() > kMaxNameBytes) {
        const auto ext = long_extension(name);
        // An extension of up to 99 bytes is kept whole; a longer one is cut like the rest of the
        // name.
        if (ext && ext->size() + 1 <= kMaxNameBytes / 2) {
            const std::string_view stem = std::string_view(name).substr(0, name.size() - ext->size() - 1);
            name = std::string(cut_bytes(stem, kMaxNameBytes - ext->size() - 1)) + "." + *ext;
        } else {
            name = std::string(cut_bytes(name, kMaxNameBytes));
        }
    }

    // Windows device names count up to the first dot, in either case: "con.tar.gz" becomes
    // "dosya_con.tar.gz". The test for COM and LPT takes any fourth byte, so "comb.txt" gets the
    // prefix too.
    std::string stem = name.substr(0, name.find('.'));
    for (char& c : stem)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    const bool reserved = stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL" ||
                          (stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")));
    // A name such as ".." or "folder/" is empty by now and becomes "dosya_". The prefix comes
    // after the cut, so a name can reach 206 bytes; with " (10000)" and ".part" that is 219, still
    // below 255.
    if (reserved || name.empty()) name = "dosya_" + name;
    return name;
}

// Only the last extension counts, in either case: "a.txt.EXE" is blocked, "a.exe.txt" is not.
bool is_blocked_file_name(std::string_view name) {
    const auto ext = kind_extension(name);
    return ext && std::find(kBlocked.begin(), kBlocked.end(), *ext) != kBlocked.end();
}

// Judges the name first, then the kind of file and its opening bytes. A file that cannot be
// opened, examined or read is refused.
bool may_open_incoming_file(const std::filesystem::path& path) {
    if (is_blocked_file_name(path.filename().string())) return false;
    // Not blocking on a pipe, never through a link: only a plain file is judged, and opened.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    std::vector<uint8_t> head(platform::kContentSniffBytes);
    size_t got = 0;
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    // A read may return less than asked, so it repeats until the buffer is full or the file ends.
    while (ok && got < head.size()) {
        const ssize_t r = ::read(fd, head.data() + got, head.size() - got);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) ok = false;
        if (r <= 0) break;
        got += static_cast<size_t>(r);
    }
    ::close(fd);
    head.resize(got);
    return ok && !platform::is_program_content(path.filename().string(), head);
}

FileKind file_kind(std::string_view name) {
    const auto ext = kind_extension(name);
    if (!ext) return FileKind::Other;
    for (const KindRow& row : kKinds)
        if (std::find(row.extensions.begin(), row.extensions.end(), *ext) != row.extensions.end()) return row.kind;
    return FileKind::Other;
}

// Sizes for the screen, with a decimal comma: 1536 gives "2 KB" and 1572864 gives "1,5 MB". The
// unit is chosen before rounding, so 1048575 still reads "1024 KB".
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

// Refusals that need no disk come first, so a refused request creates nothing. On success the open
// file, its row and both name entries are added together.
std::expected<void, FileRefusalReason> offer_incoming_file(IncomingFiles& files, uint32_t file_id, uint64_t size,
                                                           std::string_view offered_name) {
    if (size > kMaxIncomingFileSize) return std::unexpected(FileRefusalReason::TooLarge);
    // The cleaned name is the one that will be used, so it is also the one checked against the
    // blocked list.
    const std::string name = clean_file_name(offered_name);
    if (is_blocked_file_name(name)) return std::unexpected(FileRefusalReason::BlockedType);
    if (files.in_progress.contains(file_id)) return std::unexpected(FileRefusalReason::BadRequest);
    if (files.in_progress.size() >= kMaxFilesInProgress) return std::unexpected(FileRefusalReason::BadRequest);
    // Empty until begin_incoming_folder has found a base folder, and again after a reset.
    if (!files.folder) return std::unexpected(FileRefusalReason::BadRequest);
    const std::filesystem::path& folder = *files.folder;
    if (create_session_folder(folder) != 0) return std::unexpected(FileRefusalReason::WriteFailed);

    // The number goes before the last extension: a second "rapor.pdf" becomes "rapor (2).pdf", and
    // a second "a.tar.gz" becomes "a.tar (2).gz".
    const size_t dot = name.rfind('.');
    const bool split = dot != std::string::npos && dot != 0;
    const std::string stem = split ? name.substr(0, dot) : name;
    const std::string suffix = split ? name.substr(dot) : "";
    // Numbers below the remembered one were all taken when it was set (a removed row lowers it),
    // so the k-th offer of one name does not try the k - 1 names before it again.
    // An offer that fails leaves no entry behind.
    const auto known = files.names.next.find(name);
    const int first = known == files.names.next.end() ? 1 : std::max(known->second, 1);
    for (int n = first; n <= kMaxNumberedNames; ++n) {
        const std::string candidate = n == 1 ? name : fmt::format("{} ({}){}", stem, n, suffix);
        // A name is free only when neither it nor its ".part" is taken, in the list or on disk.
        if (files.names.taken.contains(candidate)) continue;
        const std::filesystem::path final_path = folder / candidate;
        const std::filesystem::path temp = part_path(final_path);
        if (exists_on_disk(final_path) || exists_on_disk(temp)) continue;
        // Created exclusively, so an offer can never truncate a file that is already there; no
        // execute permission, whatever the name says. Readable, for the content check at its end.
        const int fd = ::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            // The name was taken between the check above and this call; the next number is tried.
            if (errno == EEXIST) continue;
            return std::unexpected(FileRefusalReason::WriteFailed);
        }
        FileRow row;
        row.name = final_path.filename().string();
        if (row.name.empty()) row.name = name;
        row.path = final_path;
        row.size = size;
        row.id = file_id;
        // After the first "rapor.pdf" the next number is 2. If a device has also offered a file
        // really named "rapor (2).pdf", the loop finds that name taken and goes on to 3.
        files.names.next.insert_or_assign(name, n + 1);
        files.names.taken.insert_or_assign(candidate, std::pair{name, n});
        // From here the entry owns the descriptor. The id was checked above, so the insertion
        // cannot find it already present.
        files.in_progress.emplace(file_id, IncomingFile(fd, temp));
        files.rows.push_back(std::move(row));
        return {};
    }
    return std::unexpected(FileRefusalReason::WriteFailed);
}

std::expected<void, FileRefusalReason> append_incoming_data(IncomingFiles& files, uint32_t file_id,
                                                            std::span<const uint8_t> bytes) {
    auto it = files.in_progress.find(file_id);
    // Data for an id that is not open is dropped without an error, so pieces still arriving after
    // a cancel do no harm.
    if (it == files.in_progress.end()) return {};
    FileRow* row = first_row(files, file_id);
    if (!row) return std::unexpected(FileRefusalReason::BadRequest);
    // Counted before writing, so a piece that would exceed the announced size never reaches the
    // file.
    row->received += bytes.size();
    if (row->received > row->size) {
        // Erases both the open file and the row; `it` and `row` must not be used after this.
        cancel_incoming_file(files, file_id);
        return std::unexpected(FileRefusalReason::BadRequest);
    }
    if (it->second.write(bytes) != 0) {
        cancel_incoming_file(files, file_id);
        return std::unexpected(FileRefusalReason::WriteFailed);
    }
    return {};
}

// Returns the name under which the file was kept. On each failure that finds a row, the temporary
// file is deleted and the row removed, which frees the name.
std::expected<std::string, FileRefusalReason> finish_incoming_file(IncomingFiles& files, uint32_t file_id) {
    // Taken out of the map first, so the file is no longer in progress whichever way this ends;
    // the node keeps it alive until the return.
    auto node = files.in_progress.extract(file_id);
    if (!node) return std::unexpected(FileRefusalReason::BadRequest);
    IncomingFile& file = node.mapped();
    FileRow* row = first_row(files, file_id);
    if (!row) {
        file.close();
        return std::unexpected(FileRefusalReason::BadRequest);
    }
    if (row->received == row->size) {
        // The desktop picks the program by the content: whatever the name says, a program is
        // never kept where one tap opens it.
        int err = file.flush();
        // The flush before this puts the buffered bytes where head() can read them; a small file
        // may have been in the buffer entirely.
        if (!err && platform::is_program_content(row->name, file.head(platform::kContentSniffBytes))) {
            file.close();
            ::unlink(file.temp_path().c_str());
            remove_rows(files, file_id);
            return std::unexpected(FileRefusalReason::BlockedType);
        }
        // The rename comes last, so the final name appears only on a file that is complete, synced
        // and closed.
        if (!err) err = file.finish();
        if (!err) err = platform::rename_no_replace(file.temp_path(), row->path);
        if (!err) {
            row->complete = true;
            return row->name;
        }
        ::unlink(file.temp_path().c_str());
        remove_rows(files, file_id);
        return std::unexpected(FileRefusalReason::WriteFailed);
    }
    // Fewer bytes arrived than were announced: the partial file is not kept.
    file.close();
    ::unlink(file.temp_path().c_str());
    remove_rows(files, file_id);
    return std::unexpected(FileRefusalReason::BadRequest);
}

// For an id that is not in progress only its rows go, and no file is deleted.
void cancel_incoming_file(IncomingFiles& files, uint32_t file_id) {
    if (auto node = files.in_progress.extract(file_id)) {
        node.mapped().close();
        ::unlink(node.mapped().temp_path().c_str());
    }
    remove_rows(files, file_id);
}

// Starts a session with an empty list. The folder is only named here; the first accepted offer
// creates it. Without a base folder it stays unset and offers are refused.
void begin_incoming_folder(IncomingFiles& files) {
    close_all(files);
    clear_rows(files);
    files.folder.reset();
    const auto base = incoming_base_folder();
    if (!base) return;
    const std::time_t t = std::time(nullptr);
    std::tm local{};
    localtime_r(&t, &local);
    // Local time to the second plus the process id, so two programs that start a session in the
    // same second use different folders.
    files.folder = *base / fmt::format("{:%Y%m%d-%H%M%S}-{}", local, ::getpid());
}

void cancel_all_incoming(IncomingFiles& files) {
    // The ids are copied first because each cancel erases from the map, which would invalidate the
    // iterator of a loop over it.
    std::vector<uint32_t> ids;
    for (const auto& [id, file] : files.in_progress) ids.push_back(id);
    for (uint32_t id : ids) cancel_incoming_file(files, id);
}

// Deletes nothing itself. With the folder unset, a clean-up given this folder as the one to keep
// spares nothing.
void reset_incoming_files(IncomingFiles& files) {
    close_all(files);
    clear_rows(files);
    files.folder.reset();
}

std::optional<std::filesystem::path> incoming_base_folder() {
    auto temp = folders::temp_root();
    if (!temp) return std::nullopt;
    return *temp / "Vorlana" / "Gelen";
}

// Returns true when the path is gone, also when it was not there to begin with and unlink reports
// ENOENT. It stops at the first child that cannot be deleted; the rest stays for a later call.
bool delete_tree(const std::filesystem::path& path) {
    std::error_code ec;
    const auto status = std::filesystem::symlink_status(path, ec);
    if (!ec && status.type() == std::filesystem::file_type::directory) {
        std::filesystem::directory_iterator it(path, ec), end;
        if (!ec) {
            // Listed in full before deleting, since changing a folder while iterating over it may
            // or may not show in the iteration.
            std::vector<std::filesystem::path> children;
            for (; !ec && it != end; it.increment(ec)) children.push_back(it->path());
            for (const auto& child : children)
                if (!delete_tree(child)) return false;
        }
        return std::filesystem::remove(path, ec) && !ec;
    }
    // A symbolic link is removed itself; what it points to is left alone.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        log::debug(kLog, "Silinemedi (sonra tekrar denenecek): {}: {}", log_text(path.string()), errno_text(errno));
        return false;
    }
    return true;
}

bool cleanup_incoming_folders(const std::optional<std::filesystem::path>& keep) {
    const auto base = incoming_base_folder();
    return !base || cleanup_incoming_folders(*base, keep);
}

bool cleanup_incoming_folders(const std::filesystem::path& base, const std::optional<std::filesystem::path>& keep) {
    std::error_code ec;
    std::filesystem::directory_iterator it(base, ec), end;
    // A base that cannot be opened, as when no file has ever arrived, counts as nothing to delete.
    if (ec) return true;
    bool all = true;
    std::vector<std::filesystem::path> entries;
    for (; !ec && it != end; it.increment(ec)) entries.push_back(it->path());
    for (const auto& entry : entries) {
        // Paths are compared as text, so `keep` must be spelled from the same base.
        if (keep && entry == *keep) continue;
        // delete_tree stands on the left so that it still runs after an earlier entry has failed.
        all = delete_tree(entry) && all;
    }
    return all;
}

}  // namespace vorlana
