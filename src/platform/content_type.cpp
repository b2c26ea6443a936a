#include "platform/content_type.hpp"

#include <gio/gio.h>

#include <array>
#include <memory>

#include "common/log.hpp"

namespace vorlana::platform {
namespace {

constexpr std::string_view kLog = "vorlana::files";
constexpr std::string_view kNoDatabase = "MIME veritabanı dosya türlerini tanımıyor; gelen dosyalar açılmayacak";

// Types whose default handler on a Linux desktop runs or installs the file. Their subtypes (a
// C shell script, a theme's desktop entry) count with them.
constexpr std::array<const char*, 19> kProgramTypes = {
    "application/x-sharedlib",
    "application/x-pie-executable",
    "application/x-shellscript",
    "application/x-desktop",
    "application/vnd.debian.binary-package",
    "application/x-rpm",
    "application/vnd.flatpak",
    "application/vnd.flatpak.ref",
    "application/vnd.flatpak.repo",
    "application/vnd.snap",
    "application/vnd.appimage",
    "application/x-iso9660-appimage",
    "application/x-msi",
    "application/x-ms-dos-executable",
    "application/x-msdownload",
    "application/x-ms-ne-executable",
    "application/vnd.microsoft.portable-executable",
    "application/x-dosexec",
    "application/x-ms-installer",
};

struct GFreeDeleter {
    void operator()(gchar* p) const { g_free(p); }
};

std::string guess(const char* name, std::span<const uint8_t> head) {
    const std::unique_ptr<gchar, GFreeDeleter> type(
        g_content_type_guess(name, head.empty() ? nullptr : head.data(), head.size(), nullptr));
    return type ? std::string(type.get()) : std::string();
}

bool is_program_type(const std::string& type) {
    if (type.empty()) return false;
    const char* t = type.c_str();
    for (const char* p : kProgramTypes)
        if (g_content_type_is_a(t, p)) return true;
    // Scripts of every language are "executable" text in the database; a text editor opens them,
    // so only binaries count here (a script that the kernel would run starts with "#!").
    return g_content_type_is_a(t, "application/x-executable") && !g_content_type_is_a(t, "text/plain");
}

// An ELF header must be known as an executable, or the database is not there to ask.
bool database_works() {
    static const bool works = [] {
        constexpr std::array<uint8_t, 20> elf = {0x7F, 'E', 'L', 'F', 2, 1, 1,    0, 0, 0,
                                                 0,    0,   0,   0,   2, 0, 0x3E, 0, 1, 0};
        const bool ok = is_program_type(guess(nullptr, elf));
        if (!ok) log::warn(kLog, "{}", kNoDatabase);
        return ok;
    }();
    return works;
}

}  // namespace

std::string content_type(std::string_view name, std::span<const uint8_t> head) {
    const std::string n(name);
    return guess(n.empty() ? nullptr : n.c_str(), head.first(std::min(head.size(), kContentSniffBytes)));
}

bool is_program_content(std::string_view name, std::span<const uint8_t> head) {
    if (head.size() >= 2 && head[0] == '#' && head[1] == '!') return true;
    if (!database_works()) return true;
    if (is_program_type(content_type({}, head))) return true;
    return !name.empty() && is_program_type(content_type(name, head));
}

}  // namespace vorlana::platform
