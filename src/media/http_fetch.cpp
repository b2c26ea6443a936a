/*
 * Runs one libcurl GET and turns its outcome into a body or one of three failures. on_header works
 * out when the final response's headers have ended, and on_body collects bytes up to the cap, both
 * through one Transfer. http_get reads that record after the transfer, because a callback that
 * stops it on purpose also makes libcurl report an error.
 */
#include "media/http_fetch.hpp"

#include <curl/curl.h>
#include <strings.h>

#include <memory>
#include <mutex>
#include <string_view>

namespace vorlana {
namespace {

// Concurrent first callers wait here until the global set-up is done, so no handle is created
// before it.
void init_curl_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Transfer {
    CURL* curl = nullptr;
    size_t max_body = 0;
    std::vector<uint8_t> body;
    bool capped = false;
    // State of the header block being read: a block ends with an empty line.
    bool location_in_block = false;
    bool got_final_headers = false;
    long error_status = 0;
};

bool is_redirect(long code) {
    return code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
}

// libcurl hands over one complete header line per call, for redirects and interim responses too.
// Returning anything but the full length aborts the transfer.
size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    std::string_view line(data, n);
    if (line.size() >= 9 && strncasecmp(line.data(), "location:", 9) == 0) t->location_in_block = true;
    if (line == "\r\n" || line == "\n") {
        long code = 0;
        curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &code);
        // A 302 with a Location line is about to be followed, so its block is not the final one; a
        // 302 without it is final and its body is returned.
        const bool followed = is_redirect(code) && t->location_in_block;
        t->location_in_block = false;
        // Codes below 200, such as 100 Continue, are interim and another header block follows.
        if (code >= 200 && !followed) {
            t->got_final_headers = true;
            if (code >= 400) {
                t->error_status = code;
                return 0;  // the body of an error response is of no use
            }
        }
    }
    return n;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    // The body never grows past the cap, so this cannot wrap. With a cap of 10 and 8 bytes held, a
    // chunk of 5 adds 2 and stops the transfer; a chunk of 2 fits and does not count as capped.
    const size_t room = t->max_body - t->body.size();
    if (n > room) {
        t->body.insert(t->body.end(), data, data + room);
        t->capped = true;
        return 0;  // stops the transfer: what lies beyond the cap is never read
    }
    t->body.insert(t->body.end(), data, data + n);
    return n;
}

struct CurlDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};

}  // namespace

std::expected<std::vector<uint8_t>, HttpFailure> http_get(const std::string& url, const HttpLimits& limits) {
    init_curl_once();
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl) return std::unexpected(HttpFailure{HttpFailure::Kind::NoResponse, 0, "curl_easy_init"});
    Transfer t;
    t.curl = curl.get();
    t.max_body = limits.max_body;
    char errbuf[CURL_ERROR_SIZE] = {};
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(c, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, limits.max_redirects);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect_timeout.count()));
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.total_timeout.count()));
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);  // other threads run; time-outs must not use signals
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);

    const CURLcode res = curl_easy_perform(c);
    // Tested before the libcurl result, since stopping in on_header gives a write error that would
    // otherwise pass for a broken body.
    if (t.error_status != 0) return std::unexpected(HttpFailure{HttpFailure::Kind::Status, t.error_status, {}});
    if (res == CURLE_OK || t.capped) {
        if (!t.got_final_headers) return std::unexpected(HttpFailure{HttpFailure::Kind::NoResponse, 0, "no response"});
        return std::move(t.body);
    }
    const std::string text = errbuf[0] != '\0' ? std::string(errbuf) : std::string(curl_easy_strerror(res));
    // Tells a failure before the final headers, including too many redirects, from one such as a
    // connection lost halfway through the body.
    if (!t.got_final_headers) return std::unexpected(HttpFailure{HttpFailure::Kind::NoResponse, 0, text});
    return std::unexpected(HttpFailure{HttpFailure::Kind::BodyRead, 0, text});
}

}  // namespace vorlana
