#pragma once
// The board's hotspot on NetworkManager, spoken to over D-Bus (never through nmcli, which would
// put the passphrase on a command line that every user can read).
//
// The shared connection is NetworkManager's primary connection. The hotspot is a profile of the
// board's own, kept in memory only (the passphrase never goes to disk), in access-point mode with
// WPA2 and shared IPv4 on 192.168.137.1/24, bound to a Wi-Fi device that can be an access point
// and does not carry the primary connection. "The access-point settings the system had before"
// is always "no profile of ours": restoring them removes the profile.

#include <chrono>
#include <memory>
#include <string>

#include "platform/tethering.hpp"

namespace vorlana::platform {

inline constexpr const char* kHotspotProfileId = "Lumitra Doğrudan Wi-Fi";
inline constexpr const char* kHotspotAddress = "192.168.137.1";
inline constexpr uint32_t kHotspotPrefix = 24;

struct NetworkManagerConfig {
    std::string bus_address;  // empty: the system bus
    std::chrono::milliseconds call_timeout{10000};
    std::chrono::milliseconds activation_timeout{30000};
    std::chrono::milliseconds poll_interval{100};
};

// The tethering calls on NetworkManager. Each start opens a fresh connection to the bus, so a
// NetworkManager that was restarted or started later is found.
std::unique_ptr<Tethering> make_network_manager_tethering(NetworkManagerConfig config = {});

}  // namespace vorlana::platform
