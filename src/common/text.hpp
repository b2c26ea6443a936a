#pragma once
// Small text helpers shared by the subsystems. Texts are UTF-8; a character is a Unicode
// scalar value, never a byte.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace vorlana {

bool is_valid_utf8(std::string_view text);

// Outside bytes as UTF-8 text: each maximal ill-formed subsequence becomes U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// The Unicode general category Cc: U+0000..U+001F and U+007F..U+009F.
bool is_control_char(char32_t c);

// The Unicode White_Space property (not iswspace, which depends on the locale).
bool is_unicode_whitespace(char32_t c);

// Decodes the character at text[pos] and advances pos past it. A malformed byte is returned
// as itself (0x80..0xFF) and counts as one character, so no input is ever lost or misread.
char32_t next_char(std::string_view text, size_t& pos);

size_t char_count(std::string_view text);

// The first n characters that are not control characters, in order.
std::string strip_control_chars_limited(std::string_view text, size_t n);
std::string strip_control_chars(std::string_view text);

// The first n characters; the whole text when it has fewer.
std::string first_chars(std::string_view text, size_t n);

// Every byte but A-Z, a-z, 0-9, "-", "." and "_" as "%" and two upper-case hex digits.
std::string percent_encode(std::string_view text);

// Appends each byte as two lower-case hex digits.
void to_hex(std::span<const uint8_t> bytes, std::string& out);
std::string to_hex(std::span<const uint8_t> bytes);

// A text from outside (a name a device sent) as it may stand in a log record: control
// characters and line separators (U+0000..U+001F, U+007F, U+0085, U+2028, U+2029) written as
// \n, \t or \u{hex}, malformed bytes as U+FFFD, so that no text can end a record early or
// forge one. Everything else stays as it is.
std::string log_text(std::string_view text);

// Without Unicode white space at either end.
std::string_view trim_whitespace(std::string_view text);

}  // namespace vorlana
