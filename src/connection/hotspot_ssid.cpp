/*
 * Folds the board name to ASCII one character at a time, then joins it to the prefix and cuts it
 * to the length limit; dashes are trimmed both before the join and after the cut.
 */
#include "connection/hotspot_ssid.hpp"

#include "common/text.hpp"

namespace vorlana {
namespace {

// The ASCII letter that stands for a Turkish (or circumflexed) letter, or 0.
char plain_letter(char32_t c) {
    switch (c) {
        case U'Ç':
            return 'C';
        case U'Ğ':
            return 'G';
        case U'İ':
            return 'I';
        case U'Ö':
            return 'O';
        case U'Ş':
            return 'S';
        case U'Ü':
            return 'U';
        case U'ç':
            return 'c';
        case U'ğ':
            return 'g';
        case U'ı':
            return 'i';
        case U'ö':
            return 'o';
        case U'ş':
            return 's';
        case U'ü':
            return 'u';
        case U'â':
            return 'a';
        case U'î':
            return 'i';
        case U'û':
            return 'u';
        default:
            break;
    }
    if ((c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9')) return static_cast<char>(c);
    return 0;
}

}  // namespace

std::string hotspot_ssid(std::string_view board_name) {
    std::string slug;
    // The loop has no step of its own, so next_char must move pos forward. "Sınıf 9/A" becomes
    // "Sinif-9-A".
    for (size_t pos = 0; pos < board_name.size();) {
        const char letter = plain_letter(next_char(board_name, pos));
        if (letter)
            slug.push_back(letter);
        else if (slug.empty() || slug.back() != '-')
            slug.push_back('-');
    }
    const size_t first = slug.find_first_not_of('-');
    // A name with no usable letter or digit leaves an empty slug, and the result is the bare
    // prefix.
    slug = first == std::string::npos ? std::string() : slug.substr(first, slug.find_last_not_of('-') - first + 1);

    std::string ssid = std::string(kHotspotSsidPrefix) + slug;
    // The text is pure ASCII by now, so the cut can't split a character; the 8-byte prefix leaves
    // 24 bytes for the slug.
    if (ssid.size() > kMaxSsidBytes) ssid.resize(kMaxSsidBytes);
    while (ssid.size() > kHotspotSsidPrefix.size() && ssid.back() == '-') ssid.pop_back();
    return ssid;
}

}  // namespace vorlana
