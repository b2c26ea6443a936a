/*
 * Opens the hotspot through the platform's tethering layer and undoes the settings change
 * afterwards. Opening is a chain of steps in which the first failure ends it, with a Turkish text
 * or the layer's own error. The access point's name and passphrase are read before they are
 * overwritten and travel in the HotspotSession, from which closing puts them back. An opening that
 * fails after that point restores them itself, so the caller has a session to close only on
 * success.
 */
#include "connection/hotspot_tethering.hpp"

#include <fmt/format.h>

#include "common/log.hpp"

namespace vorlana {
namespace {

constexpr std::string_view kLog = "vorlana::direct::hotspot";

constexpr std::string_view kNoConnection =
    "tahtanın internet bağlantısı yok; Windows etkin noktası paylaşılacak bir bağlantı ister";
constexpr std::string_view kGroupPolicy = "Windows etkin noktası yönetici tarafından kapatılmış";
constexpr std::string_view kHardware = "Wi-Fi kartı etkin noktayı desteklemiyor";
constexpr std::string_view kUnavailable = "Windows etkin noktası bu bilgisayarda kullanılamıyor (kod {})";
constexpr std::string_view kWifiOff = "Wi-Fi kapalı";
constexpr std::string_view kLimited = "tahtanın internet bağlantısı sınırlı";
constexpr std::string_view kRadio = "uçak modu açık veya Wi-Fi kısıtlı";
constexpr std::string_view kBand = "Wi-Fi kartı bu bantta yayın yapamıyor";
// The three places take the status number, a separator and the extra text: 99 without extra text
// gives "(kod 99)", with "x" it gives "(kod 99: x)".
constexpr std::string_view kStartFailed = "Windows etkin noktası açılamadı (kod {}{}{})";
constexpr std::string_view kStopFailed = "Etkin nokta kapatılamadı: {}";
constexpr std::string_view kStopped = "Doğrudan bağlantı kapatıldı, etkin nokta ayarları geri yüklendi";
constexpr std::string_view kRestoreFailed = "Etkin nokta ayarları geri yüklenemedi: {}";

using platform::TetheringCapability;
using platform::TetheringOperationStatus;

// Used for statuses that start_tethering doesn't count as success. Four have a text of their own;
// the rest show their number, so they can still be told apart on the screen.
std::string status_text(const platform::TetheringOperationResult& result) {
    switch (static_cast<TetheringOperationStatus>(result.status)) {
        case TetheringOperationStatus::WiFiDeviceOff:
            return std::string(kWifiOff);
        case TetheringOperationStatus::NetworkLimitedConnectivity:
            return std::string(kLimited);
        case TetheringOperationStatus::RadioRestriction:
            return std::string(kRadio);
        case TetheringOperationStatus::BandInterference:
            return std::string(kBand);
        default:
            break;
    }
    const std::string extra = result.additional_error_message.value_or("");
    return fmt::format(fmt::runtime(kStartFailed), result.status, extra.empty() ? "" : ": ", extra);
}

}  // namespace

std::expected<HotspotSession, std::string> start_tethering(platform::Tethering& tethering, const std::string& ssid,
                                                           const std::string& passphrase) {
    auto profile = tethering.internet_connection_profile();
    // A failed lookup and a missing profile give the same text; the lookup's own error is dropped.
    if (!profile || !*profile) return std::unexpected(std::string(kNoConnection));

    auto capability = tethering.capability(**profile);
    if (!capability) return std::unexpected(capability.error());
    switch (*capability) {
        case TetheringCapability::Enabled:
            break;
        case TetheringCapability::DisabledByGroupPolicy:
            return std::unexpected(std::string(kGroupPolicy));
        case TetheringCapability::DisabledByHardwareLimitation:
            return std::unexpected(std::string(kHardware));
        default:
            return std::unexpected(fmt::format(fmt::runtime(kUnavailable), static_cast<int>(*capability)));
    }

    auto manager = tethering.create_manager(**profile);
    if (!manager) return std::unexpected(manager.error());
    platform::TetheringManager& m = **manager;

    auto state = m.operational_state();
    if (!state) return std::unexpected(state.error());
    // A hotspot already on (the user's own) is stopped first; how that goes does not matter.
    if (*state == platform::TetheringOperationalState::On) (void)m.stop_tethering();

    // Must come before configure_access_point below, which overwrites these values. Up to here a
    // failure returns without restoring, since no access-point setting has been changed.
    auto saved = m.current_access_point();
    if (!saved) return std::unexpected(saved.error());
    // Moving the unique_ptr leaves the manager object where it is, but *manager is empty from here
    // on, so the code below goes through session.manager.
    HotspotSession session{std::move(*manager), saved->ssid, saved->passphrase};

    // From here on the system holds the new settings, so every failure puts the saved ones back.
    auto fail_restoring = [&](std::string text) -> std::expected<HotspotSession, std::string> {
        restore_access_point(*session.manager, session.saved_ssid, session.saved_passphrase);
        return std::unexpected(std::move(text));
    };
    if (auto configured = session.manager->configure_access_point({ssid, passphrase}); !configured)
        return fail_restoring(configured.error());
    auto result = session.manager->start_tethering();
    if (!result) return fail_restoring(result.error());
    const auto status = static_cast<TetheringOperationStatus>(result->status);
    // AlreadyOn counts as open too. The unique_ptr makes HotspotSession move-only, so the return
    // moves the local into the result.
    if (status == TetheringOperationStatus::Success || status == TetheringOperationStatus::AlreadyOn) return session;
    return fail_restoring(status_text(*result));
}

void stop_tethering(HotspotSession& session) {
    if (session.manager) {
        if (auto stopped = session.manager->stop_tethering(); !stopped) log::warn(kLog, kStopFailed, stopped.error());
        restore_access_point(*session.manager, session.saved_ssid, session.saved_passphrase);
    }
    log::info(kLog, "{}", kStopped);
    // Comes last because the restore needs the manager; a second call then finds it empty and
    // leaves the system alone.
    session.manager.reset();
}

void restore_access_point(platform::TetheringManager& manager, const std::string& ssid, const std::string& passphrase) {
    auto current = manager.current_access_point();
    if (!current) {
        log::warn(kLog, kRestoreFailed, current.error());
        return;
    }
    // Changes just these two fields of the configuration read above, so anything else in it goes
    // back as it stands now.
    current->ssid = ssid;
    current->passphrase = passphrase;
    if (auto configured = manager.configure_access_point(*current); !configured)
        log::warn(kLog, kRestoreFailed, configured.error());
}

}  // namespace vorlana
