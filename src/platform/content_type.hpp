#pragma once
// What the desktop takes a file for, from the shared MIME database (the one xdg-open and the file
// managers use to choose the program that opens a file).

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace vorlana::platform {

// Bytes enough for every content rule the database has in practice.
inline constexpr size_t kContentSniffBytes = 65'536;

// The MIME type of a file with this name whose first bytes are `head`; an empty name judges the
// bytes alone.
std::string content_type(std::string_view name, std::span<const uint8_t> head);

// Whether opening such a file would run or install something: a native executable or shared
// library, a "#!" script, a desktop entry, a package or installer, a Windows executable; judged
// by the bytes alone and by the name with the bytes, so a misleading name hides nothing. When the
// database cannot tell an executable from data (it is missing), everything counts as a program.
bool is_program_content(std::string_view name, std::span<const uint8_t> head);

}  // namespace vorlana::platform
