#pragma once
// The received files of the current session. The board receives no files yet, so the record
// is empty; FileRow is the row the files panel shows.

#include <cstdint>
#include <filesystem>
#include <string>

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

struct IncomingFiles {};

}  // namespace vorlana
