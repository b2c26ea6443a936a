/*
 * Fills a buffer from the kernel's random source and ends the process rather than return with it
 * partly filled.
 */
#include "platform/random.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vorlana {

void os_random_bytes(std::span<uint8_t> out) {
    size_t done = 0;
    while (done < out.size()) {
        // One call may return fewer bytes than asked.
        ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            std::fprintf(stderr, "getrandom: %s\n", std::strerror(errno));
            std::abort();
        }
        done += static_cast<size_t>(n);
    }
}

}  // namespace vorlana
