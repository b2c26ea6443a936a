#pragma once
// Where decoder preparation stands; shown on the idle screen.

#include "media/decoder_kind.hpp"

#include <string>
#include <variant>

namespace vorlana {

struct DecoderStatus {
    struct Preparing {};
    struct Downloading {};
    struct Ready {
        DecoderKind kind;
    };
    struct Failed {
        std::string text;
    };
    std::variant<Preparing, Downloading, Ready, Failed> value{Preparing{}};
};

}  // namespace vorlana
