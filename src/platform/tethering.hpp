#pragma once
// The system's Wi-Fi hotspot, as the hotspot worker drives it: find the connection the board
// shares, ask whether this machine may open a hotspot, then read, set and restore the
// access-point settings and switch tethering on and off. Every call blocks; an error is the
// system's own text. Only the hotspot worker calls these, from its one thread.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vorlana::platform {

template <class T>
using TetheringResult = std::expected<T, std::string>;

// Whether the system lets this machine open a hotspot for a connection.
enum class TetheringCapability : int {
    Enabled = 0,
    DisabledByGroupPolicy = 1,
    DisabledByHardwareLimitation = 2,
    DisabledByOperatorProvision = 3,
    DisabledBySku = 4,
    DisabledByRequiredAppNotInstalled = 5,
    DisabledDueToUnknownCause = 6,
    DisabledBySystemCapability = 7,
};

enum class TetheringOperationalState : int { Unknown = 0, On = 1, Off = 2, InTransition = 3 };

// Outcome codes of a start, with the values the system reports them under.
enum class TetheringOperationStatus : int {
    Success = 0,
    Unknown = 1,
    MobileBroadbandDeviceOff = 2,
    WiFiDeviceOff = 3,
    EntitlementCheckTimeout = 4,
    EntitlementCheckFailure = 5,
    OperationInProgress = 6,
    BluetoothDeviceOff = 7,
    NetworkLimitedConnectivity = 8,
    AlreadyOn = 9,
    RadioRestriction = 10,
    BandInterference = 11,
};

struct AccessPointConfiguration {
    std::string ssid;
    std::string passphrase;
};

struct TetheringOperationResult {
    int status = 0;  // a TetheringOperationStatus value, or another the system invents
    // The system's extra words on a failure; none when they cannot be read.
    std::optional<std::string> additional_error_message;
};

// The connection whose internet access the hotspot shares.
struct ConnectionProfile {
    std::string id;                    // the system's handle of the active connection
    std::vector<std::string> devices;  // the devices that carry it
};

// The hotspot of one shared connection.
class TetheringManager {
public:
    virtual ~TetheringManager() = default;
    virtual TetheringResult<TetheringOperationalState> operational_state() = 0;
    virtual TetheringResult<AccessPointConfiguration> current_access_point() = 0;
    virtual TetheringResult<void> configure_access_point(const AccessPointConfiguration& config) = 0;
    virtual TetheringResult<TetheringOperationResult> start_tethering() = 0;
    virtual TetheringResult<void> stop_tethering() = 0;
};

class Tethering {
public:
    virtual ~Tethering() = default;
    // None when the machine has no connection to share.
    virtual TetheringResult<std::optional<ConnectionProfile>> internet_connection_profile() = 0;
    virtual TetheringResult<TetheringCapability> capability(const ConnectionProfile& profile) = 0;
    virtual TetheringResult<std::unique_ptr<TetheringManager>> create_manager(const ConnectionProfile& profile) = 0;
};

}  // namespace vorlana::platform
