/*
 * Finds the board's display name by trying the name file, then the COMPUTERNAME variable, then
 * /etc/hostname, and last the built-in default, and writes a new name back to that file. Text from
 * each source goes through the same normalisation. A name file that normalises to nothing lets the
 * search go on, while the two later sources settle for the default at that point.
 */
#include "app/board_name.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "common/error.hpp"
#include "common/log.hpp"
#include "common/text.hpp"
#include "platform/folders.hpp"
#include "platform/whole_file.hpp"

namespace vorlana {
namespace {

constexpr std::string_view kLog = "vorlana::name";

// The whole file as text, or none when it is missing, unreadable or not UTF-8.
std::optional<std::string> read_text_file(const std::filesystem::path& path) {
    auto content = read_whole_file(path);
    if (!content || !is_valid_utf8(*content)) return std::nullopt;
    return std::move(*content);
}

}  // namespace

std::optional<std::filesystem::path> board_name_path() {
    auto roaming = folders::roaming_app_data();
    if (!roaming) return std::nullopt;
    return *roaming / "Vorlana" / "tahta-adi.txt";
}

std::optional<std::string> normalize_name(std::string_view text) {
    // Control characters that are not white space go first, so "a\x01 b" keeps one blank;
    // then runs of white space (tabs and line breaks included) become single blanks.
    std::string joined;
    // White space is only noted here and written out before the next kept character, so leading
    // and trailing runs leave nothing behind: " a \t b " becomes "a b".
    bool pending_blank = false;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t start = pos;
        char32_t c = next_char(text, pos);
        if (is_unicode_whitespace(c)) {
            pending_blank = !joined.empty();
            continue;
        }
        if (is_control_char(c)) continue;
        if (pending_blank) joined.push_back(' ');
        pending_blank = false;
        joined.append(text.substr(start, pos - start));
    }
    std::string cut = strip_control_chars_limited(joined, kBoardNameMaxChars);
    // The trim comes after the length cut because the cut can fall right behind a blank and leave
    // it as the last character.
    std::string result(trim_whitespace(cut));
    if (result.empty()) return std::nullopt;
    return result;
}

std::string load_board_name() {
    if (auto path = board_name_path()) {
        if (auto content = read_text_file(*path)) {
            if (auto name = normalize_name(*content)) return *name;
        }
    }
    if (const char* computer = std::getenv("COMPUTERNAME")) {
        std::string_view v(computer);
        // A variable that is set and valid UTF-8 ends the search even when nothing is left of it;
        // /etc/hostname is read only when it is unset or badly encoded.
        if (is_valid_utf8(v)) return normalize_name(v).value_or(std::string(kDefaultBoardName));
    }
    if (auto content = read_text_file("/etc/hostname")) {
        return normalize_name(*content).value_or(std::string(kDefaultBoardName));
    }
    return std::string(kDefaultBoardName);
}

void save_board_name(std::string_view name) {
    auto path = board_name_path();
    if (!path) return;
    std::error_code ec;
    std::filesystem::create_directories(path->parent_path(), ec);  // the write reports failures
    std::ofstream out(*path, std::ios::binary | std::ios::trunc);
    if (out) out.write(name.data(), static_cast<std::streamsize>(name.size()));
    if (out) out.flush();
    if (!out) {
        // A stream need not set errno when it fails, so a zero is logged as a general I/O error.
        int err = errno;
        log::warn(kLog, "Tahta adı kaydedilemedi: {}", errno_text(err ? err : EIO));
    }
}

}  // namespace vorlana
