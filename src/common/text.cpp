#include "common/text.hpp"

namespace vorlana {

bool is_control_char(char32_t c) {
    return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
}

bool is_unicode_whitespace(char32_t c) {
    switch (c) {
        case 0x09:
        case 0x0A:
        case 0x0B:
        case 0x0C:
        case 0x0D:
        case 0x20:
        case 0x85:
        case 0xA0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000:
            return true;
        default:
            return c >= 0x2000 && c <= 0x200A;
    }
}

namespace {

// Length of the well-formed UTF-8 sequence at text[pos], or 0.
size_t sequence_length(std::string_view text, size_t pos, char32_t& out) {
    const auto b = [&](size_t i) { return static_cast<unsigned char>(text[pos + i]); };
    const size_t left = text.size() - pos;
    const unsigned char b0 = b(0);
    if (b0 < 0x80) {
        out = b0;
        return 1;
    }
    size_t len;
    char32_t c;
    char32_t min;
    if ((b0 & 0xE0) == 0xC0) {
        len = 2;
        c = b0 & 0x1F;
        min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3;
        c = b0 & 0x0F;
        min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4;
        c = b0 & 0x07;
        min = 0x10000;
    } else
        return 0;
    if (left < len) return 0;
    for (size_t i = 1; i < len; ++i) {
        if ((b(i) & 0xC0) != 0x80) return 0;
        c = (c << 6) | (b(i) & 0x3F);
    }
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
    out = c;
    return len;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
    size_t pos = 0;
    while (pos < text.size()) {
        char32_t c;
        size_t len = sequence_length(text, pos, c);
        if (len == 0) return false;
        pos += len;
    }
    return true;
}

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    size_t pos = 0;
    while (pos < bytes.size()) {
        char32_t c;
        if (size_t len = sequence_length(bytes, pos, c)) {
            out.append(bytes.substr(pos, len));
            pos += len;
            continue;
        }
        // Skip the longest start of a well-formed sequence (at least the one byte), so that
        // a cut sequence gives one replacement character, as the Unicode standard recommends.
        const auto b = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
        const unsigned char b0 = b(pos);
        size_t want = 0;
        unsigned char lo = 0x80, hi = 0xBF;
        if (b0 >= 0xC2 && b0 <= 0xDF)
            want = 2;
        else if (b0 >= 0xE0 && b0 <= 0xEF) {
            want = 3;
            if (b0 == 0xE0) lo = 0xA0;
            if (b0 == 0xED) hi = 0x9F;
        } else if (b0 >= 0xF0 && b0 <= 0xF4) {
            want = 4;
            if (b0 == 0xF0) lo = 0x90;
            if (b0 == 0xF4) hi = 0x8F;
        }
        size_t skip = 1;
        while (skip < want && pos + skip < bytes.size()) {
            const unsigned char next = b(pos + skip);
            if (next < (skip == 1 ? lo : 0x80) || next > (skip == 1 ? hi : 0xBF)) break;
            ++skip;
        }
        out.append("\xEF\xBF\xBD");
        pos += skip;
    }
    return out;
}

// Needs pos < text.size(). A caller can tell a malformed byte from a real character by a result of
// 0x80 or more with pos advanced by only 1.
char32_t next_char(std::string_view text, size_t& pos) {
    char32_t c;
    size_t len = sequence_length(text, pos, c);
    if (len == 0) {
        c = static_cast<unsigned char>(text[pos]);
        len = 1;
    }
    pos += len;
    return c;
}

size_t char_count(std::string_view text) {
    size_t n = 0;
    for (size_t pos = 0; pos < text.size(); ++n) next_char(text, pos);
    return n;
}

// Dropped characters do not count towards n: "a\nb" with n = 2 gives "ab". A malformed byte from
// 0x80 to 0x9F reads as a control character and is dropped; one from 0xA0 up is copied unchanged.
std::string strip_control_chars_limited(std::string_view text, size_t n) {
    std::string out;
    if (n == 0) return out;
    size_t kept = 0;
    size_t pos = 0;
    while (pos < text.size() && kept < n) {
        size_t start = pos;
        char32_t c = next_char(text, pos);
        if (is_control_char(c)) continue;
        out.append(text.substr(start, pos - start));
        ++kept;
    }
    return out;
}

std::string strip_control_chars(std::string_view text) {
    // A character takes at least one byte, so the byte count is a limit that is never too small.
    return strip_control_chars_limited(text, text.size());
}

// Cuts between characters, so a multi-byte sequence is never split; a text shorter than n comes
// back whole.
std::string first_chars(std::string_view text, size_t n) {
    size_t pos = 0;
    for (size_t i = 0; i < n && pos < text.size(); ++i) next_char(text, pos);
    return std::string(text.substr(0, pos));
}

std::string percent_encode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (unsigned char b : text) {
        bool plain = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' ||
                     b == '.' || b == '_';
        if (plain) {
            out.push_back(static_cast<char>(b));
        } else {
            out.push_back('%');
            out.push_back(kHex[b >> 4]);
            out.push_back(kHex[b & 0xF]);
        }
    }
    return out;
}

// Appends to out and keeps what it already holds.
void to_hex(std::span<const uint8_t> bytes, std::string& out) {
    static constexpr char kHex[] = "0123456789abcdef";
    out.reserve(out.size() + 2 * bytes.size());
    for (uint8_t b : bytes) {
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 0xF]);
    }
}

std::string to_hex(std::span<const uint8_t> bytes) {
    std::string out;
    to_hex(bytes, out);
    return out;
}

std::string_view trim_whitespace(std::string_view text) {
    size_t begin = 0;
    size_t end = text.size();
    // Leading white space. A malformed byte comes back from next_char as its own value (0xA0
    // would read as a no-break space): it is no character, so trimming stops there.
    while (begin < end) {
        size_t pos = begin;
        const char32_t c = next_char(text, pos);
        if (c >= 0x80 && pos - begin == 1) break;
        if (!is_unicode_whitespace(c)) break;
        begin = pos;
    }
    // Trailing white space: step back to the start of the last character each time.
    while (end > begin) {
        // With "a" followed by E3 80 80, start moves back from the last byte to E3, the sequence
        // decodes to the white space U+3000 and is cut off, and the next turn stops at "a".
        size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 && end - start < 4) --start;
        size_t pos = start;
        char32_t c = next_char(text, pos);
        // Not one well-formed character (a lone 0xA0 or 0x85 reads back as its own value): stop
        // rather than guess, as at the front.
        if (pos != end || (c >= 0x80 && end - start == 1)) break;
        if (!is_unicode_whitespace(c)) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

std::string log_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t start = pos;
        const char32_t c = next_char(text, pos);
        if (pos - start == 1 && c >= 0x80) {
            out += "\xEF\xBF\xBD";  // a malformed byte
        } else if (c == U'\n') {
            out += "\\n";
        } else if (c == U'\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7F || c == 0x85 || c == 0x2028 || c == 0x2029) {
            static constexpr char kHex[] = "0123456789abcdef";
            out += "\\u{";
            bool digits = false;
            for (int shift = 20; shift >= 0; shift -= 4) {
                const unsigned d = (static_cast<unsigned>(c) >> shift) & 0xF;
                if (d == 0 && !digits && shift > 0) continue;
                digits = true;
                out.push_back(kHex[d]);
            }
            out.push_back('}');
        } else {
            out.append(text.substr(start, pos - start));
        }
    }
    return out;
}

}  // namespace vorlana
