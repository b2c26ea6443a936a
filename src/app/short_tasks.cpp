#include "app/short_tasks.hpp"

#include <chrono>
#include <thread>

#include "common/log.hpp"
#include "desktop/shutdown_command.hpp"

namespace vorlana {
namespace {
constexpr std::string_view kLog = "vorlana";
}

void network_refresh_ticker(EventProxy proxy) {
    // The sleep comes first, so the posts go out about 2, 4 and 6 s after the start.
    for (int i = 0; i < 3; ++i) {
        std::this_thread::sleep_for(std::chrono::seconds(2));
        proxy.post(UserEventKind::NetworkChanged);
    }
}

void snapshot_task(SnapshotRequest request, std::shared_ptr<BoardState> state, EventProxy proxy) {
    auto saved = save_snapshot(std::move(request), *state);
    if (saved) {
        proxy.post(UserEvent::notice(std::move(*saved)));
        return;
    }
    log::error(kLog, "Kaydedilemedi: {}", saved.error().chain());
    proxy.post(UserEvent::notice("Kaydedilemedi: " + saved.error().message()));
}

void shutdown_task(EventProxy proxy, std::vector<std::string> command) {
    auto ran = run_shutdown_command(command);
    if (ran) return;
    const std::string text = "Bilgisayar kapatılamadı: " + ran.error().message();
    log::warn(kLog, "{}", text);
    proxy.post(UserEvent::notice(text));
}

}  // namespace vorlana
