#pragma once
// The QR invitation: the URL a teacher's phone scans to reach and pair with the board, and the
// QR code of it that the idle screen draws.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "connection/hotspot.hpp"
#include "connection/pairing_panel.hpp"

namespace vorlana {

struct BoardState;

// The Windows Mobile Hotspot's subnet: these addresses go first while the hotspot is on.
inline constexpr std::string_view kHotspotSubnetPrefix = "192.168.137.";

// Stable reorder: the texts that begin with "192.168.137." first.
void hotspot_first(std::vector<std::string>& addresses);

struct InvitationValues {
    std::vector<std::string> addresses;  // already in the order to send
    uint16_t port = 0;
    std::array<uint8_t, 16> pairing_code{};
    std::array<uint8_t, 16> board_id{};
    std::string board_name;
    std::optional<HotspotState::Active> hotspot;  // ssid and passphrase while the hotspot is on
    bool pin_set = false;
};

// The "zundaro://eslestir?..." URL.
std::string invitation_url(const InvitationValues& values);
// The same with the values of kod and sifre left empty, for the debug log.
std::string redacted_invitation_url(const InvitationValues& values);

struct QrMatrix {
    std::vector<uint8_t> modules;  // row-major, 1 = dark
    uint64_t width = 0;
};

// ECC level M, smallest version, fewest-bits mixed segmentation, lowest-penalty mask.
Result<QrMatrix> encode_invitation_qr(std::string_view url);

// Rebuilds the QR code and the PIN-set flag of the panel from the PIN file, the board's
// pairing code and store, and the panel's board name, addresses and hotspot state. Never
// fails: a failure is logged and leaves no code.
void build_pairing_qr(BoardState& state, PairingPanelInfo& panel, const std::optional<std::filesystem::path>& pin_file);
void build_pairing_qr(BoardState& state, PairingPanelInfo& panel);

}  // namespace vorlana
