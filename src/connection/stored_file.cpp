#include "connection/stored_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/socket.hpp"

namespace vorlana {
namespace {

std::unexpected<Error> sys_fail(int err) {
    return fail(errno_text(err));
}

}  // namespace

Result<void> create_folders(const std::filesystem::path& dir, mode_t mode) {
    // Walk down from the first folder that exists, so that only the folders made here get the mode.
    std::vector<std::filesystem::path> missing;
    for (std::filesystem::path p = dir; !p.empty(); p = p.parent_path()) {
        struct stat st;
        if (::stat(p.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) return sys_fail(ENOTDIR);
            break;
        }
        if (errno != ENOENT) return sys_fail(errno);
        missing.push_back(p);
        if (p == p.parent_path()) break;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (::mkdir(it->c_str(), mode) != 0) {
            if (errno == EEXIST) continue;  // made by someone else meanwhile
            return sys_fail(errno);
        }
        // mkdir applies the umask; the folder is to have exactly the mode asked for.
        if (::chmod(it->c_str(), mode) != 0) return sys_fail(errno);
    }
    return {};
}

Result<void> replace_stored_file(const std::filesystem::path& target, const std::filesystem::path& temp,
                                 std::string_view content, mode_t mode) {
    // A stale temporary file (or a link someone planted there) is removed, never written through;
    // whatever cannot be removed makes the exclusive create below fail.
    (void)::unlink(temp.c_str());
    UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!fd) return sys_fail(errno);

    auto give_up = [&](int err) {
        fd.reset();
        ::unlink(temp.c_str());
        return sys_fail(err);
    };
    if (::fchmod(fd.get(), mode) != 0) return give_up(errno);
    size_t done = 0;
    while (done < content.size()) {
        ssize_t n = ::write(fd.get(), content.data() + done, content.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return give_up(errno);
        }
        done += static_cast<size_t>(n);
    }
    if (::fsync(fd.get()) != 0) return give_up(errno);
    if (::close(fd.release()) != 0) return give_up(errno);
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        int err = errno;
        ::unlink(temp.c_str());
        return sys_fail(err);
    }
    // Makes the rename itself durable. Some file systems cannot sync a folder; the new file is in
    // place either way, so that is no failure of the replacement.
    UniqueFd folder(
        ::open(target.parent_path().empty() ? "." : target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder) ::fsync(folder.get());
    return {};
}

}  // namespace vorlana
