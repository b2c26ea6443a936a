#pragma once
// Writing a PNG for the render tools, with a line on standard output for each file written.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <span>

#include "common/error.hpp"

namespace vorlana::tools {

inline bool write_png_file(const Result<std::vector<uint8_t>>& png, const std::filesystem::path& path, uint32_t width,
                           uint32_t height) {
    if (!png) {
        std::fprintf(stderr, "%s: %s\n", path.c_str(), png.error().chain().c_str());
        return false;
    }
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
    if (!file) {
        std::fprintf(stderr, "%s: yazılamadı\n", path.c_str());
        return false;
    }
    std::printf("%s (%u × %u)\n", path.c_str(), width, height);
    return true;
}

}  // namespace vorlana::tools
