#include "common/text.hpp"

#include <gtest/gtest.h>

namespace vorlana {
namespace {

TEST(Text, StripControlCharsLimited) {
    const std::string fifty(50, 'a');
    std::string with_tab = fifty.substr(0, 10) + "\t" + fifty.substr(10);
    struct Case {
        std::string in;
        size_t n;
        std::string want;
    } cases[] = {
        {with_tab, 40, std::string(40, 'a')},  // the tab is skipped and does not count
        {"abc", 0, ""},
        {"a\x01"
         "b\x7f"
         "c",
         10, "abc"},
        {"x\xc2\x85y\xc2\x9fz", 10, "xyz"},                   // U+0085 and U+009F are Cc too
        {"x\xc2\xa0y", 10, "x\xc2\xa0y"},                     // U+00A0 is white space, not control
        {"\xc3\xa7\xc3\xa7\xc3\xa7", 2, "\xc3\xa7\xc3\xa7"},  // the cut counts characters
        {"e\xe2\x80\x8b"
         "f",
         10,
         "e\xe2\x80\x8b"
         "f"},  // a format character stays
    };
    for (const auto& c : cases) EXPECT_EQ(strip_control_chars_limited(c.in, c.n), c.want) << c.in;
    EXPECT_EQ(strip_control_chars("a\nb\rc\x1b[0m"), "abc[0m");
}

TEST(Text, FirstCharsCutsAtCharacters) {
    const std::string sisli = "\xc5\x9f\xc4\xb1\xc5\x9f\xc4\xb1";  // şışı
    EXPECT_EQ(first_chars(sisli, 2), "\xc5\x9f\xc4\xb1");
    EXPECT_EQ(first_chars(sisli, 10), sisli);
    EXPECT_EQ(first_chars("\xf0\x9f\x98\x80x", 1), "\xf0\x9f\x98\x80");  // a four-byte character
    EXPECT_EQ(first_chars("", 3), "");
}

TEST(Text, PercentEncode) {
    EXPECT_EQ(percent_encode("a b"), "a%20b");
    EXPECT_EQ(percent_encode("\xc4\xb1"), "%C4%B1");
    EXPECT_EQ(percent_encode("~"), "%7E");
    EXPECT_EQ(percent_encode("AZaz09-._"), "AZaz09-._");
    EXPECT_EQ(percent_encode("&=?/%+"), "%26%3D%3F%2F%25%2B");
    EXPECT_EQ(percent_encode(""), "");
}

TEST(Text, ToHexAppends) {
    std::string out = "x";
    const uint8_t bytes[] = {0x00, 0xab, 0x0f, 0xf0};
    to_hex(bytes, out);
    EXPECT_EQ(out, "x00ab0ff0");
}

TEST(Text, EveryWhiteSpaceCharacterIsTrimmed) {
    const char32_t white[] = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,   0xA0,   0x1680,
                              0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008,
                              0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
    for (char32_t c : white) EXPECT_TRUE(is_unicode_whitespace(c)) << std::hex << static_cast<uint32_t>(c);
    // Near misses: zero-width space, word joiner, BOM, mongolian vowel separator, NUL.
    for (char32_t c : {0x200B, 0x2060, 0xFEFF, 0x180E, 0x00, 0x1C}) EXPECT_FALSE(is_unicode_whitespace(c));
    EXPECT_EQ(trim_whitespace("\xe3\x80\x80 a b\xc2\xa0\xe2\x80\xa8\n"), "a b");
    EXPECT_EQ(trim_whitespace("\xe2\x80\x8b"
                              "a"),
              "\xe2\x80\x8b"
              "a");
    EXPECT_EQ(trim_whitespace(" \t "), "");
    // Lone bytes that are not UTF-8 are never taken for the white space of the same number.
    EXPECT_EQ(trim_whitespace("\xa0"
                              "1234\x85"),
              "\xa0"
              "1234\x85");
    EXPECT_EQ(trim_whitespace(" \x85"
                              "a"),
              "\x85"
              "a");
    // Also when the lone byte is all that is left at the end, or all there is.
    EXPECT_EQ(trim_whitespace(" \xa0"), "\xa0");
    EXPECT_EQ(trim_whitespace("\x85"), "\x85");
    EXPECT_EQ(trim_whitespace("\xa0 "), "\xa0");
    EXPECT_EQ(trim_whitespace("a\x85 \n"), "a\x85");
    EXPECT_EQ(trim_whitespace("\xc2\xa0\xa0\xc2\xa0"), "\xa0");
}

TEST(Text, Utf8Validation) {
    struct Case {
        std::string in;
        bool valid;
    } cases[] = {
        {"Çağrı", true},
        {"\xff", false},
        {"\xc0\xaf", false},          // overlong
        {"\xed\xa0\x80", false},      // surrogate
        {"\xf4\x90\x80\x80", false},  // past U+10FFFF
        {"\xe2\x82", false},          // cut short
        {"", true},
    };
    for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.in), c.valid) << c.in;
    // A malformed byte counts as one character and is never swallowed.
    EXPECT_EQ(char_count("a\xffz"), 3u);
    EXPECT_EQ(strip_control_chars_limited("a\xff", 5), "a\xff");
}

TEST(Text, LogTextEscapesWhatCouldEndOrForgeARecord) {
    struct Case {
        std::string_view in;
        std::string_view out;
    } cases[] = {
        {"Ayşe Öğretmen", "Ayşe Öğretmen"},
        {"a\nINFO vorlana::net Yeni telefon eşleşti: X", "a\\nINFO vorlana::net Yeni telefon eşleşti: X"},
        {"tab\there", "tab\\there"},
        {"cr\rlf", "cr\\u{d}lf"},
        {std::string_view("nul\0!", 5), "nul\\u{0}!"},
        {"\x1b[2J", "\\u{1b}[2J"},
        {"del\x7f", "del\\u{7f}"},
        {"nel\xc2\x85", "nel\\u{85}"},
        {"line\xe2\x80\xa8sep\xe2\x80\xa9par", "line\\u{2028}sep\\u{2029}par"},
        // Other characters of the C1 range and the other separators are not line breaks.
        {"\xc2\x86\xe2\x80\x8b", "\xc2\x86\xe2\x80\x8b"},
        {"bad\xc3(\xff", "bad\xEF\xBF\xBD(\xEF\xBF\xBD"},
        {"back\\slash", "back\\slash"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(log_text(c.in), c.out) << c.in;
    }
}

}  // namespace
}  // namespace vorlana
