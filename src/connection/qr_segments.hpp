#pragma once
// Splitting a text into numeric, alphanumeric and byte segments so that its QR encoding takes
// the fewest bits: the QR library only offers one mode for a whole text.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace vorlana {

enum class QrMode : uint8_t { Numeric, Alphanumeric, Byte };

struct QrSegmentSpan {
    QrMode mode = QrMode::Byte;
    size_t start = 0;
    size_t length = 0;  // bytes of the text
    bool operator==(const QrSegmentSpan&) const = default;
};

// The character-count field's width of a mode at a version (1..40).
int qr_count_bits(QrMode mode, int version);
// Bits of one segment: mode indicator, count field and data.
size_t qr_segment_bits(QrMode mode, size_t chars, int version);
bool qr_alphanumeric(uint8_t c);

struct QrSegmentation {
    std::vector<QrSegmentSpan> segments;
    size_t bits = 0;
};

// The segmentation with the fewest bits at the version, exact (every split is weighed, with
// each segment within what its count field can say).
QrSegmentation optimal_qr_segments(std::string_view text, int version);

}  // namespace vorlana
