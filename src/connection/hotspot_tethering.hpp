#pragma once
// Opening and closing the board's hotspot on the system's tethering layer: the steps, the
// Turkish failure texts, and putting back the access-point settings the system had.

#include <expected>
#include <memory>
#include <string>

#include "platform/tethering.hpp"

namespace vorlana {

// The board's hotspot while it is open, with the settings to put back when it closes.
struct HotspotSession {
    std::unique_ptr<platform::TetheringManager> manager;
    std::string saved_ssid;
    std::string saved_passphrase;
};

// Opens the hotspot with these credentials; the failure is the text the idle screen shows.
std::expected<HotspotSession, std::string> start_tethering(platform::Tethering& tethering, const std::string& ssid,
                                                           const std::string& passphrase);

// Closes it and puts the saved settings back; failures are logged.
void stop_tethering(HotspotSession& session);

// Puts saved settings back; the first failure is logged and ends it.
void restore_access_point(platform::TetheringManager& manager, const std::string& ssid, const std::string& passphrase);

}  // namespace vorlana
