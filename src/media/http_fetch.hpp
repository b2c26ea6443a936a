#pragma once
// One blocking HTTP/1.1 GET into memory, bounded in time and size.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace vorlana {

struct HttpLimits {
    std::chrono::milliseconds connect_timeout{15'000};
    // The whole request: connection, request, response and body.
    std::chrono::milliseconds total_timeout{120'000};
    // Bytes of the body kept; the rest is not read.
    size_t max_body = 33'554'432;
    long max_redirects = 5;
};

struct HttpFailure {
    enum class Kind {
        NoResponse,  // name resolution, connection, time-out or too many redirects before a response
        Status,      // the final response had a status of 400 or more
        BodyRead,    // the response began, its body did not arrive whole
    };
    Kind kind = Kind::NoResponse;
    long status = 0;   // Status
    std::string text;  // the client's own text of what failed
};

// The body of the final response (after redirects), cut at limits.max_body bytes.
std::expected<std::vector<uint8_t>, HttpFailure> http_get(const std::string& url, const HttpLimits& limits = {});

}  // namespace vorlana
