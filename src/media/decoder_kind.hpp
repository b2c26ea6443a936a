#pragma once
// Placeholder: the video-decoding issue replaces this with the decoder kinds.

#include <string>

namespace vorlana {

struct DecoderKind {
    std::string label;
};

}  // namespace vorlana
