#pragma once
// The program's error value: a text and the texts of the lower errors that caused it.

#include <expected>
#include <string>
#include <utility>
#include <vector>

namespace vorlana {

class Error {
public:
    Error() = default;
    explicit Error(std::string message, std::vector<std::string> causes = {})
        : message_(std::move(message)), causes_(std::move(causes)) {}

    const std::string& message() const { return message_; }
    const std::vector<std::string>& causes() const { return causes_; }

    // Wraps this error under a new outer text; the old text becomes the first cause.
    Error context(std::string outer) const&;
    Error context(std::string outer) &&;

    // "Error: <text>\n", then, when there are causes, a blank line, "Caused by:" and one
    // indented line per cause (numbered from 0 when there are two or more).
    std::string report() const;

    // The text followed by each cause, joined with ": " (for one-line log records).
    std::string chain() const;

private:
    std::string message_;
    std::vector<std::string> causes_;
};

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string message) {
    return std::unexpected<Error>(Error(std::move(message)));
}

// The system's text for an errno value.
std::string errno_text(int err);

}  // namespace vorlana
