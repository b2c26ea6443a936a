/*
 * Keeps the pairing PIN in a small text file and mixes it into the pairing password. set_pin and
 * read_pin apply the same is_pin test, so a file edited by hand with anything else counts as
 * having no PIN. Nothing is cached: each call goes to the file, and pairing_password works on the
 * value its caller has read.
 */
#include "connection/pin.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "common/text.hpp"
#include "connection/stored_file.hpp"
#include "platform/folders.hpp"
#include "platform/whole_file.hpp"

namespace vorlana {
namespace {

constexpr std::string_view kPinMustHaveDigits = "PIN {} haneli bir sayı olmalı";
constexpr std::string_view kNoPinFolder = "PIN klasörü bulunamadı";

// The maintenance flag runs as an administrator and the board as the logged-in user, who must
// be able to read the file.
constexpr mode_t kFolderMode = 0755;
constexpr mode_t kFileMode = 0644;

// Counts bytes and compares with ASCII digits, so digits of other scripts are refused whatever the
// locale.
bool is_pin(std::string_view text) {
    return text.size() == kPinDigits &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::optional<std::filesystem::path> pin_path() {
    return folders::program_data() / "Vorlana" / "pin.txt";
}

std::optional<std::string> read_pin(const std::optional<std::filesystem::path>& path) {
    if (!path) return std::nullopt;
    auto content = read_whole_file(*path);
    if (!content || !is_valid_utf8(*content)) return std::nullopt;
    std::string_view pin = trim_whitespace(*content);
    if (!is_pin(pin)) return std::nullopt;
    return std::string(pin);
}

Result<void> set_pin(std::string_view pin, const std::optional<std::filesystem::path>& path) {
    // Checked before the disk is touched, so a bad PIN leaves the current one in force.
    if (!is_pin(pin)) {
        std::string text(kPinMustHaveDigits);
        text.replace(text.find("{}"), 2, std::to_string(kPinDigits));
        return fail(std::move(text));
    }
    if (!path) return fail(std::string(kNoPinFolder));
    if (auto made = create_folders(path->parent_path(), kFolderMode); !made) return made;
    auto temp = *path;
    temp.replace_extension("yeni");
    // The newline ends the text line; read_pin trims it off again.
    return replace_stored_file(*path, temp, std::string(pin) + "\n", kFileMode);
}

Result<void> clear_pin(const std::optional<std::filesystem::path>& path) {
    if (!path) return fail(std::string(kNoPinFolder));
    // ENOENT means the goal is already reached.
    if (::unlink(path->c_str()) != 0 && errno != ENOENT) return fail(errno_text(errno));
    return {};
}

std::vector<uint8_t> pairing_password(std::span<const uint8_t> secret, const std::optional<std::string>& pin) {
    // The PIN is added as its ASCII characters, not as a number: secret bytes 1, 2 with "0427"
    // give 1, 2, 48, 52, 50, 55. Without a PIN the secret stands alone.
    std::vector<uint8_t> password(secret.begin(), secret.end());
    if (pin) password.insert(password.end(), pin->begin(), pin->end());
    return password;
}

}  // namespace vorlana
