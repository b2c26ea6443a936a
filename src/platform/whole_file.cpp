/*
 * Reads a file into a string with plain POSIX calls, a block at a time until end of file, and
 * returns the errno instead when the open or a read fails.
 */
#include "platform/whole_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/socket.hpp"

namespace vorlana {

std::expected<std::string, int> read_whole_file(const std::filesystem::path& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return std::unexpected(errno);
    std::string content;
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Copied out before fd's destructor closes the descriptor.
            return std::unexpected(errno);
        }
        if (n == 0) break;
        content.append(buf, static_cast<size_t>(n));
    }
    return content;
}

}  // namespace vorlana
