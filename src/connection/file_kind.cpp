/*
 * Classifies a file by its name and words its size for display, with no file access and no state
 * that changes. file_kind takes the extension from file_extension and looks it up in a fixed
 * table; format_size stands apart from both.
 */
#include <fmt/format.h>

#include <algorithm>
#include <initializer_list>

#include "connection/incoming_files.hpp"

// The pure helpers of the incoming files, kept out of the worker library so that the screen
// can show a file's kind and size.

namespace vorlana {

// The result is a view into the name and lives no longer than it. Only the last dot counts:
// "a.tar.gz" gives "gz", while ".profile", "notes." and "notes" give an empty view.
std::string_view file_extension(std::string_view name) {
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return {};
    return name.substr(dot + 1);
}

FileKind file_kind(std::string_view name) {
    struct Kind {
        FileKind kind;
        std::initializer_list<std::string_view> extensions;
    };
    static const Kind kinds[] = {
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
    // Every listed extension is ASCII, so ASCII lower-casing decides the match.
    std::string ext(file_extension(name));
    for (char& c : ext) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    // No entry is empty, so a name without an extension falls through to Other.
    for (const Kind& k : kinds) {
        for (const std::string_view e : k.extensions) {
            if (ext == e) return k.kind;
        }
    }
    return FileKind::Other;
}

// Whole kilobytes are rounded, larger sizes keep one decimal: 1,572,864 bytes become "1,5 MB".
std::string format_size(uint64_t bytes) {
    std::string text;
    if (bytes <= 1023) {
        text = fmt::format("{} B", bytes);
    } else if (bytes <= 1'048'575) {
        text = fmt::format("{:.0f} KB", static_cast<double>(bytes) / 1024.0);
    } else {
        text = fmt::format("{:.1f} MB", static_cast<double>(bytes) / 1'048'576.0);
    }
    // fmt writes a dot whatever the locale, so the decimal comma is put in afterwards.
    std::replace(text.begin(), text.end(), '.', ',');
    return text;
}

}  // namespace vorlana
