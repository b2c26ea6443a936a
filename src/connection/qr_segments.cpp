/*
 * Splits a text into numeric, alphanumeric and byte segments so that the QR bit stream is as short
 * as possible for a given version. optimal_qr_segments tries segment ends from left to right,
 * pricing each candidate with qr_segment_bits, and then walks back through the recorded choices.
 * The version matters because it sets the width of each segment's count field.
 */
#include "connection/qr_segments.hpp"

#include <array>
#include <limits>

namespace vorlana {
namespace {

constexpr std::array<QrMode, 3> kModes = {QrMode::Numeric, QrMode::Alphanumeric, QrMode::Byte};

bool encodable(QrMode mode, uint8_t c) {
    switch (mode) {
        case QrMode::Numeric:
            return c >= '0' && c <= '9';
        case QrMode::Alphanumeric:
            return qr_alphanumeric(c);
        case QrMode::Byte:
            return true;
    }
    return false;
}

}  // namespace

bool qr_alphanumeric(uint8_t c) {
    constexpr std::string_view kSet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ $%*+-./:";
    return kSet.find(static_cast<char>(c)) != std::string_view::npos;
}

int qr_count_bits(QrMode mode, int version) {
    // Versions 1 to 9, 10 to 26 and 27 upwards share a width, so a numeric count takes 10 bits in
    // version 9 and 12 in version 10.
    const int group = version <= 9 ? 0 : version <= 26 ? 1 : 2;
    switch (mode) {
        case QrMode::Numeric:
            return std::array{10, 12, 14}[group];
        case QrMode::Alphanumeric:
            return std::array{9, 11, 13}[group];
        case QrMode::Byte:
            return std::array{8, 16, 16}[group];
    }
    return 0;
}

size_t qr_segment_bits(QrMode mode, size_t chars, int version) {
    size_t data = 0;
    switch (mode) {
        case QrMode::Numeric:
            // Three digits take 10 bits, and a rest of one or two takes 4 or 7. Eight digits in
            // version 1 cost 4 for the mode, 10 for the count and 20 + 7 for data: 41 bits.
            data = 10 * (chars / 3) + std::array<size_t, 3>{0, 4, 7}[chars % 3];
            break;
        case QrMode::Alphanumeric:
            data = 11 * (chars / 2) + 6 * (chars % 2);
            break;
        case QrMode::Byte:
            data = 8 * chars;
            break;
    }
    return 4 + static_cast<size_t>(qr_count_bits(mode, version)) + data;
}

QrSegmentation optimal_qr_segments(std::string_view text, int version) {
    const size_t n = text.size();
    constexpr size_t kNone = std::numeric_limits<size_t>::max();
    // best[i]: fewest bits for the first i bytes; from[i]: the last segment of that choice.
    std::vector<size_t> best(n + 1, kNone);
    std::vector<QrSegmentSpan> from(n + 1);
    best[0] = 0;
    for (size_t i = 1; i <= n; ++i) {
        for (const QrMode mode : kModes) {
            // The largest count the field can hold: 8 bits allow 255 characters, and a longer run
            // needs another segment.
            const size_t max_chars = (size_t{1} << qr_count_bits(mode, version)) - 1;
            // Segments of this mode that end at i, from the shortest to the longest.
            for (size_t len = 1; len <= i && len <= max_chars; ++len) {
                const size_t j = i - len;
                // A longer segment would contain this character too, so no further length can
                // work.
                if (!encodable(mode, static_cast<uint8_t>(text[j]))) break;
                if (best[j] == kNone) continue;
                const size_t bits = best[j] + qr_segment_bits(mode, len, version);
                // Strictly fewer, so on a tie the choice found first stays. For "a12345678" in
                // version 1, a byte segment of 20 bits and a numeric one of 41 make 61, against 84
                // for bytes alone.
                if (bits < best[i]) {
                    best[i] = bits;
                    from[i] = QrSegmentSpan{mode, j, len};
                }
            }
        }
    }
    QrSegmentation out;
    out.bits = best[n];
    // The walk runs from the end of the text, so each segment goes in at the front to restore
    // reading order. Empty text gives no segments and 0 bits.
    for (size_t i = n; i > 0; i = from[i].start) out.segments.insert(out.segments.begin(), from[i]);
    return out;
}

}  // namespace vorlana
