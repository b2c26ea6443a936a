#include "connection/invitation.hpp"

#include <algorithm>

#include "app/board_state.hpp"
#include "connection/pin.hpp"

namespace vorlana {

void hotspot_first(std::vector<std::string>& addresses) {
    std::stable_partition(addresses.begin(), addresses.end(),
                          [](const std::string& a) { return a.starts_with(kHotspotSubnetPrefix); });
}

std::string invitation_url(const InvitationValues&) {
    return {};
}
std::string redacted_invitation_url(const InvitationValues&) {
    return {};
}
Result<QrMatrix> encode_invitation_qr(std::string_view) {
    return QrMatrix{};
}

void build_pairing_qr(BoardState&, PairingPanelInfo& panel, const std::optional<std::filesystem::path>& pin_file) {
    panel.pin_set = read_pin(pin_file).has_value();
    panel.qr_modules.clear();
    panel.qr_width = 0;
}

void build_pairing_qr(BoardState& state, PairingPanelInfo& panel) {
    build_pairing_qr(state, panel, pin_path());
}

}  // namespace vorlana
