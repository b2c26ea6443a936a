#pragma once
// The board's persistent identity (board id, hotspot passphrase) and the teacher devices that
// paired with it, kept in "eslesmeler.txt"; and the short-code requests of teachers' computers.

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "platform/socket.hpp"

namespace vorlana {

inline constexpr size_t kMaxPairedDevices = 200;
inline constexpr std::string_view kPassphraseAlphabet = "abcdefghjkmnpqrstuvwxyz23456789";
inline constexpr size_t kPassphraseLength = 16;
inline constexpr std::chrono::seconds kShortCodeLifetime{120};
inline constexpr size_t kShortCodeNameMaxChars = 40;
inline constexpr std::string_view kDefaultComputerName = "Bilgisayar";

struct PairedDevice {
    std::string name;  // the teacher name given at pairing
    std::array<uint8_t, 16> device_id{};
    std::array<uint8_t, 32> device_key{};  // the password of the device's known-device pairing
};

struct PairingStore {
    std::string wifi_passphrase;
    std::vector<PairedDevice> devices;  // oldest first
    std::array<uint8_t, 16> board_id{};
    // Where the store is saved; none for a store that is never written (no roaming folder).
    std::optional<std::filesystem::path> file;
    // Set when an existing file could not be moved aside: a save would destroy it, so every save
    // fails with this text instead.
    std::optional<std::string> save_blocked;
};

struct ShortCodeRequest {
    std::string device_name;
    std::chrono::steady_clock::time_point expires_at;
    uint64_t connection_number = 0;
    std::shared_ptr<Socket> socket;  // set by the connection code so that a rejection can end it
    std::array<char, 6> code{};      // ASCII digits

    std::string_view code_text() const { return {code.data(), code.size()}; }
};

// "Vorlana/eslesmeler.txt" under the roaming application-data folder; none without that folder.
std::optional<std::filesystem::path> pairings_path();

// Reads the store from `file` (none: a store that is never written). Only a missing file starts
// a fresh store silently; an existing file that cannot be read or holds no board id is moved
// aside as "eslesmeler.bozuk" first. Creates a missing board id or passphrase and then saves.
PairingStore load_pairings(std::optional<std::filesystem::path> file = pairings_path());

// Writes the whole store. A failure is logged and also returned, for callers that must report it.
Result<void> save_pairings(const PairingStore& store);

// Adds a device with a new random id and key, dropping the oldest one when 200 or more are
// stored, and saves (a failed save is logged only). Returns a copy of the new device.
PairedDevice add_paired_device(PairingStore& store, std::string_view name);

// Removes every device, makes a new passphrase and saves; returns the save's outcome.
Result<void> forget_all_devices(PairingStore& store);

// The key of the first device in list order with this id; none for an unknown device.
std::optional<std::array<uint8_t, 32>> find_device_key(const PairingStore& store,
                                                       std::span<const uint8_t, 16> device_id);

// A request with a random 6-digit code and the cleaned computer name, expiring 120 s after `now`.
ShortCodeRequest new_short_code_request(uint64_t connection_number, std::string_view device_name,
                                        std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

// The pieces of the above that depend on drawn random values, given those values.
std::array<char, 6> short_code_from(uint32_t drawn);
std::string passphrase_from(std::span<const uint8_t, kPassphraseLength> drawn);
std::string clean_computer_name(std::string_view name);

}  // namespace vorlana
