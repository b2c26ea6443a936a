/*
 * Reads the pairing file into a PairingStore, writes it back whole, and draws the random ids,
 * keys, passphrases and short codes. load_pairings has parse sort the lines into values; when no
 * board id comes out of an existing file, set_aside moves that file away before a new store is
 * saved. Later changes are made in memory first and then written by save_pairings, so they hold
 * for this run even if the write fails. A failed set_aside leaves save_blocked in the store, and
 * save_pairings then refuses to write. No function takes a lock, so calls that change the same
 * store must not overlap.
 */
#include "connection/pairing_store.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <string>
#include <utility>

#include "common/log.hpp"
#include "common/text.hpp"
#include "connection/stored_file.hpp"
#include "platform/folders.hpp"
#include "platform/random.hpp"
#include "platform/whole_file.hpp"

namespace vorlana {
namespace {

constexpr std::string_view kLog = "vorlana::pairing";

constexpr std::string_view kSaveFailed = "Eşleşmeler kaydedilemedi: {}";
constexpr std::string_view kSetAside =
    "Eşleşme dosyası kullanılamıyor ({}); {} adıyla saklandı, yeni bir kayıt başlatılıyor";
constexpr std::string_view kSetAsideFailed =
    "Eşleşme dosyası kullanılamıyor ({}) ve kenara alınamadı: {}; eşleşmeler bu çalışmada kaydedilmeyecek";
constexpr std::string_view kSaveBlocked = "kullanılamayan eski eşleşme dosyası kenara alınamadı: {}";
constexpr std::string_view kNotUtf8 = "geçerli UTF-8 değil";
constexpr std::string_view kNoBoardId = "geçerli tahta kimliği yok";

constexpr const char* kFolderName = "Vorlana";
constexpr const char* kFileName = "eslesmeler.txt";
constexpr std::string_view kSetAsideName = "eslesmeler.bozuk";
// Unusable files kept at most: eslesmeler.bozuk, then eslesmeler.bozuk.1 up to .9.
constexpr size_t kSetAsideKept = 10;

// The store holds every paired device's key: only its owner may read it.
constexpr mode_t kFolderMode = 0700;
constexpr mode_t kFileMode = 0600;

// Fills the placeholders from left to right. A template with a single one leaves the loop at the
// second value, so b can be omitted.
std::string fill_in(std::string_view templ, std::string_view a, std::string_view b = {}) {
    std::string out(templ);
    for (std::string_view v : {a, b}) {
        auto at = out.find("{}");
        if (at == std::string::npos) break;
        out.replace(at, 2, v);
    }
    return out;
}

std::string new_passphrase() {
    std::array<uint8_t, kPassphraseLength> drawn;
    os_random_bytes(drawn);
    return passphrase_from(drawn);
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Accepts exactly two digits per byte, in either case, and rejects the whole text otherwise. "a7"
// gives 10 and 7, so 10 << 4 | 7 = 167.
template <size_t N>
std::optional<std::array<uint8_t, N>> parse_hex(std::string_view text) {
    if (text.size() != 2 * N) return std::nullopt;
    std::array<uint8_t, N> out{};
    for (size_t i = 0; i < N; ++i) {
        int hi = hex_value(text[2 * i]);
        int lo = hex_value(text[2 * i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out[i] = static_cast<uint8_t>(hi << 4 | lo);
    }
    return out;
}

// At most four fields split at single blanks; the last one is the rest of the line.
std::vector<std::string_view> split_fields(std::string_view line) {
    // "telefon ID KEY Ali Can" becomes four fields with "Ali Can" whole, because splitting stops
    // after three. The result has at least one field even for an empty line, so parse can read
    // f[0] unchecked. Two blanks in a row produce an empty field.
    std::vector<std::string_view> fields;
    while (fields.size() < 3) {
        auto blank = line.find(' ');
        if (blank == std::string_view::npos) break;
        fields.push_back(line.substr(0, blank));
        line.remove_prefix(blank + 1);
    }
    fields.push_back(line);
    return fields;
}

struct ParsedFile {
    std::optional<std::array<uint8_t, 16>> board_id;
    std::string passphrase;
    std::vector<PairedDevice> devices;
};

// Lines with an unknown first word are skipped, and a last line without a newline still counts.
// For "wifi" the last line wins, while "telefon" lines add up in file order, which is also the age
// order that add_paired_device relies on.
ParsedFile parse(std::string_view text) {
    ParsedFile out;
    while (!text.empty()) {
        auto nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
        if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);

        auto f = split_fields(line);
        // A missing field reads as empty text, which parse_hex rejects by its length, so short
        // lines need no check of their own.
        auto field = [&](size_t i) { return i < f.size() ? f[i] : std::string_view{}; };
        if (f[0] == "tahta") {
            out.board_id = parse_hex<16>(field(1));  // a bad line cancels a good earlier one
        } else if (f[0] == "wifi") {
            out.passphrase = std::string(trim_whitespace(field(1)));
        } else if (f[0] == "telefon") {
            auto id = parse_hex<16>(field(1));
            auto key = parse_hex<32>(field(2));
            if (!id || !key) continue;
            out.devices.push_back(PairedDevice{std::string(trim_whitespace(field(3))), *id, *key});
        }
    }
    return out;
}

// The counterpart of parse: the first words and the field order must stay the same in both. The
// name comes last because it alone may contain blanks.
std::string pairings_text(const PairingStore& store) {
    std::string out = "tahta ";
    to_hex(store.board_id, out);
    out += "\nwifi ";
    out += store.wifi_passphrase;
    out += "\n";
    for (const PairedDevice& d : store.devices) {
        out += "telefon ";
        to_hex(d.device_id, out);
        out += " ";
        to_hex(d.device_key, out);
        out += " ";
        out += strip_control_chars(d.name);  // keeps the file one record per line
        out += "\n";
    }
    return out;
}

// Keeps an existing file that would otherwise be replaced by a fresh store.
std::string set_aside_name(size_t i) {
    std::string name(kSetAsideName);
    if (i > 0) name += "." + std::to_string(i);
    return name;
}

// The name to keep one more unusable file under: the first free one. When all are taken the
// oldest (eslesmeler.bozuk) goes and the others move down one, so the newest is always last.
std::expected<std::string, int> free_set_aside_name(const std::filesystem::path& folder) {
    for (size_t i = 0; i < kSetAsideKept; ++i) {
        // lstat does not follow links, so a link whose target is gone still counts as a taken
        // name.
        struct stat st;
        if (::lstat((folder / set_aside_name(i)).c_str(), &st) != 0) {
            // Only ENOENT proves the name free; after any other error a later rename might replace
            // a kept file, so the search gives up.
            if (errno == ENOENT) return set_aside_name(i);
            return std::unexpected(errno);
        }
    }
    if (::remove((folder / set_aside_name(0)).c_str()) != 0) return std::unexpected(errno);
    // Runs upwards so that each target has just been vacated: .1 takes the plain name, .2 becomes
    // .1, and at last .9 becomes .8, leaving .9 free. Running downwards would overwrite files
    // still to be moved.
    for (size_t i = 1; i < kSetAsideKept; ++i) {
        if (::rename((folder / set_aside_name(i)).c_str(), (folder / set_aside_name(i - 1)).c_str()) != 0)
            return std::unexpected(errno);
    }
    return set_aside_name(kSetAsideKept - 1);
}

// Needs store.file to be set; load_pairings calls it only after finding something at that path.
// Success leaves the path vacant for the new store.
void set_aside(PairingStore& store, std::string_view reason) {
    const auto& file = *store.file;
    auto name = free_set_aside_name(file.parent_path());
    if (name && ::rename(file.c_str(), (file.parent_path() / *name).c_str()) == 0) {
        log::warn(kLog, "{}", fill_in(kSetAside, reason, *name));
        return;
    }
    const std::string err = errno_text(name ? errno : name.error());
    log::warn(kLog, "{}", fill_in(kSetAsideFailed, reason, err));
    store.save_blocked = fill_in(kSaveBlocked, err);
}

}  // namespace

std::optional<std::filesystem::path> pairings_path() {
    auto roaming = folders::roaming_app_data();
    if (!roaming) return std::nullopt;
    return *roaming / kFolderName / kFileName;
}

// Takes each byte modulo the 31 characters of the alphabet: 33 % 31 = 2 gives 'c'. The alphabet
// leaves out i, l, o, 0 and 1, which are easily confused when read off a screen.
std::string passphrase_from(std::span<const uint8_t, kPassphraseLength> drawn) {
    std::string out;
    out.reserve(drawn.size());
    for (uint8_t b : drawn) out.push_back(kPassphraseAlphabet[b % kPassphraseAlphabet.size()]);
    return out;
}

PairingStore load_pairings(std::optional<std::filesystem::path> file) {
    PairingStore store;
    store.file = std::move(file);

    std::string text;
    bool exists = false;
    // When set, text stays empty, so parse finds no board id and the file goes the same way as one
    // that merely lacks an id.
    std::optional<std::string> unusable;
    if (store.file) {
        auto read = read_whole_file(*store.file);
        if (read) {
            exists = true;
            if (is_valid_utf8(*read)) {
                text = std::move(*read);
            } else {
                // ENOENT and ENOTDIR both mean that there is no such file. Any other error means
                // something may be there, and it must not be replaced unseen.
                unusable = std::string(kNotUtf8);
            }
        } else if (read.error() != ENOENT && read.error() != ENOTDIR) {
            exists = true;
            unusable = errno_text(read.error());
        }
    }

    ParsedFile parsed = parse(text);
    // The board id decides for the whole file: without it the passphrase and devices that were
    // parsed are dropped too.
    if (parsed.board_id) {
        store.board_id = *parsed.board_id;
        store.wifi_passphrase = std::move(parsed.passphrase);
        store.devices = std::move(parsed.devices);
    } else {
        // Must come before the save below, which would otherwise write over the old file.
        if (exists) set_aside(store, unusable.value_or(std::string(kNoBoardId)));
        os_random_bytes(store.board_id);
    }
    // Also true for each fresh store, so this one save covers a new board id as well as a file
    // that only lacked its passphrase.
    if (store.wifi_passphrase.empty()) {
        store.wifi_passphrase = new_passphrase();
        (void)save_pairings(store);  // a failure is logged; the board works on from memory
    }
    return store;
}

Result<void> save_pairings(const PairingStore& store) {
    // A store without a file counts as saved, so callers need no special case for it.
    if (!store.file) return {};
    std::string err;
    if (store.save_blocked) {
        err = *store.save_blocked;
    } else {
        const auto& file = *store.file;
        // A failure here shows in the write below.
        (void)create_folders(file.parent_path(), kFolderMode);
        // eslesmeler.txt gives eslesmeler.tmp in the same folder.
        auto temp = file;
        temp.replace_extension("tmp");
        auto written = replace_stored_file(file, temp, pairings_text(store), kFileMode);
        if (written) return {};
        err = written.error().message();
    }
    std::string text = fill_in(kSaveFailed, err);
    log::warn(kLog, "{}", text);
    return fail(std::move(text));
}

// The name is kept in memory as given; pairings_text strips control characters only from what it
// writes.
PairedDevice add_paired_device(PairingStore& store, std::string_view name) {
    PairedDevice device;
    device.name = std::string(name);
    os_random_bytes(device.device_id);
    os_random_bytes(device.device_key);
    // One only, so a list loaded with more than the limit keeps its length.
    if (store.devices.size() >= kMaxPairedDevices) store.devices.erase(store.devices.begin());
    store.devices.push_back(device);
    (void)save_pairings(store);  // logged; the pairing itself still succeeds
    return device;
}

// The board id stays. Memory is cleared before the save, so after a failure the file may still
// list the old devices and bring them back at the next load; callers learn of that from the
// result.
Result<void> forget_all_devices(PairingStore& store) {
    store.devices.clear();
    store.wifi_passphrase = new_passphrase();
    return save_pairings(store);
}

std::optional<std::array<uint8_t, 32>> find_device_key(const PairingStore& store,
                                                       std::span<const uint8_t, 16> device_id) {
    for (const PairedDevice& d : store.devices) {
        if (std::equal(d.device_id.begin(), d.device_id.end(), device_id.begin())) return d.device_key;
    }
    return std::nullopt;
}

std::array<char, 6> short_code_from(uint32_t drawn) {
    // Keeps the last six decimal digits and fills the code from the right, with zeros in front:
    // 1000042 % 1000000 = 42 gives "000042".
    uint32_t v = drawn % 1'000'000;
    std::array<char, 6> code{};
    for (size_t i = code.size(); i-- > 0;) {
        code[i] = static_cast<char>('0' + v % 10);
        v /= 10;
    }
    return code;
}

std::string clean_computer_name(std::string_view name) {
    // The fallback is chosen after cleaning, so a name made up only of blanks or control
    // characters gets it too.
    std::string cleaned = strip_control_chars_limited(trim_whitespace(name), kShortCodeNameMaxChars);
    if (cleaned.empty()) return std::string(kDefaultComputerName);
    return cleaned;
}

ShortCodeRequest new_short_code_request(uint64_t connection_number, std::string_view device_name,
                                        std::chrono::steady_clock::time_point now) {
    std::array<uint8_t, 4> drawn;
    os_random_bytes(drawn);
    // Each byte is widened before its shift; as a plain int, a byte of 128 or more shifted by 24
    // would reach the sign bit.
    const uint32_t value = static_cast<uint32_t>(drawn[0]) | static_cast<uint32_t>(drawn[1]) << 8 |
                           static_cast<uint32_t>(drawn[2]) << 16 | static_cast<uint32_t>(drawn[3]) << 24;
    // The socket stays null here until the connection code sets it.
    ShortCodeRequest request;
    request.device_name = clean_computer_name(device_name);
    request.expires_at = now + kShortCodeLifetime;
    request.connection_number = connection_number;
    request.code = short_code_from(value);
    return request;
}

}  // namespace vorlana
