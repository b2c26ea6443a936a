/*
 * Builds nested error texts, ordered from the outermost to the innermost. Each wrap moves the
 * present message to the front of causes_, so "c" wrapped in "b" and then in "a" has the message
 * "a" and the causes "b", "c", which chain() joins as "a: b: c".
 */
#include "common/error.hpp"

#include <cstring>

namespace vorlana {

Error Error::context(std::string outer) const& {
    Error copy = *this;
    // The move selects the && overload, which does the work; a plain call on copy would enter this
    // overload again without end.
    return std::move(copy).context(std::move(outer));
}

Error Error::context(std::string outer) && {
    causes_.insert(causes_.begin(), std::move(message_));
    message_ = std::move(outer);
    return std::move(*this);
}

std::string Error::report() const {
    std::string out = "Error: " + message_ + "\n";
    if (causes_.empty()) return out;
    out += "\nCaused by:\n";
    const bool numbered = causes_.size() >= 2;
    for (size_t i = 0; i < causes_.size(); ++i) {
        out += "    ";
        if (numbered) out += std::to_string(i) + ": ";
        out += causes_[i];
        out += "\n";
    }
    return out;
}

std::string Error::chain() const {
    std::string out = message_;
    for (const auto& c : causes_) {
        out += ": ";
        out += c;
    }
    return out;
}

std::string errno_text(int err) {
    char buf[256];
    // GNU strerror_r returns the text, which may or may not live in buf.
    const char* text = strerror_r(err, buf, sizeof buf);
    return std::string(text) + " (os error " + std::to_string(err) + ")";
}

}  // namespace vorlana
