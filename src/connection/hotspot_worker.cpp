/*
 * Opens and closes the board's hotspot on one worker thread that takes commands from a channel and
 * publishes each resulting state. Start, stop and shutdown requests are queued, so a caller never
 * waits for the tethering layer except at shutdown, where it waits for an acknowledgement.
 * Commands run one after another, which is why the open session is a plain local of the worker
 * loop and needs no lock. The published state and the channel are what the two sides share.
 */
#include "connection/hotspot_worker.hpp"

#include <optional>

#include "common/log.hpp"
#include "common/thread.hpp"
#include "connection/hotspot_ssid.hpp"
#include "connection/hotspot_tethering.hpp"
#include "platform/network_manager.hpp"

namespace vorlana {
namespace {

constexpr std::string_view kLog = "vorlana::direct";

// The state is stored before the event is posted, so whoever wakes on the event already reads the
// new state.
void publish_hotspot_state(Guarded<HotspotState>& shared, const EventProxy& proxy, HotspotState state) {
    shared.set(std::move(state));
    proxy.post(UserEventKind::NetworkChanged);
}

void run_hotspot_worker(HotspotCommandChannel& commands, Guarded<HotspotState>& shared, const EventProxy& proxy,
                        platform::Tethering& tethering) {
    // Holds a value exactly while the hotspot is open.
    std::optional<HotspotSession> open;
    while (auto command = commands.receive()) {
        if (auto* start = std::get_if<HotspotCommand::Start>(&command->value)) {
            // A start while open is dropped whole: its credentials are ignored and the published
            // state stays as it is. After a failed start this is still empty, so another start
            // tries again.
            if (open) continue;
            publish_hotspot_state(shared, proxy, HotspotState{HotspotState::Starting{}});
            auto session = start_tethering(tethering, start->ssid, start->passphrase);
            if (session) {
                open = std::move(*session);
                log::info(kLog, "Doğrudan bağlantı açıldı: {}", start->ssid);
                publish_hotspot_state(shared, proxy,
                                      HotspotState{HotspotState::Active{start->ssid, start->passphrase}});
            } else {
                log::warn(kLog, "Doğrudan bağlantı açılamadı: {}", session.error());
                publish_hotspot_state(shared, proxy, HotspotState{HotspotState::Failed{session.error()}});
            }
        } else if (std::holds_alternative<HotspotCommand::Stop>(command->value)) {
            if (open) {
                stop_tethering(*open);
                open.reset();
            }
            // Published even when nothing was open, which is how a stop also clears an earlier
            // Failed state.
            publish_hotspot_state(shared, proxy, HotspotState{HotspotState::Off{}});
        } else if (auto* shutdown = std::get_if<HotspotCommand::Shutdown>(&command->value)) {
            if (open) stop_tethering(*open);
            if (shutdown->ack) {
                {
                    std::lock_guard<std::mutex> g(shutdown->ack->mutex);
                    // Set under the mutex, so the waiter cannot test the flag, miss the
                    // notification and then sleep through it.
                    shutdown->ack->done = true;
                }
                shutdown->ack->cv.notify_all();
            }
            break;
        }
    }
    // Later sends fail at once instead of waiting for a worker that is gone.
    commands.close();
}

}  // namespace

HotspotWorker& HotspotWorker::operator=(HotspotWorker&& other) noexcept {
    if (this != &other) {
        // Assigning to a joinable std::thread terminates the program, so the old worker is ended
        // and joined first.
        stop();
        handle_ = std::move(other.handle_);
        thread_ = std::move(other.thread_);
    }
    return *this;
}

// The limit covers the acknowledgement only; the join after it takes as long as the worker needs.
// A second call finds nothing to join and returns.
void HotspotWorker::stop(std::chrono::milliseconds wait) {
    if (!thread_.joinable()) return;
    shutdown_hotspot_worker(handle_, wait);
    thread_.join();
}

HotspotWorker start_hotspot_worker(EventProxy proxy) {
    return start_hotspot_worker(std::move(proxy), platform::make_network_manager_tethering());
}

HotspotWorker start_hotspot_worker(EventProxy proxy, std::unique_ptr<platform::Tethering> tethering) {
    HotspotHandle handle;
    std::shared_ptr<platform::Tethering> layer(std::move(tethering));
    std::thread thread =
        spawn_named_or_exit("etkin-nokta", [commands = handle.commands, state = handle.state, proxy = std::move(proxy),
                                            layer] { run_hotspot_worker(*commands, *state, proxy, *layer); });
    return HotspotWorker(std::move(handle), std::move(thread));
}

void start_hotspot(const HotspotHandle& handle, std::string_view board_name, const std::string& passphrase) {
    (void)handle.commands->send(HotspotCommand{HotspotCommand::Start{hotspot_ssid(board_name), passphrase}});
}

void stop_hotspot(const HotspotHandle& handle) {
    (void)handle.commands->send(HotspotCommand{HotspotCommand::Stop{}});
}

HotspotState hotspot_state(const HotspotHandle& handle) {
    return handle.state->get();
}

void shutdown_hotspot_worker(const HotspotHandle& handle, std::chrono::milliseconds wait) {
    // Shared with the worker, which may still set it after this wait has timed out and returned.
    auto ack = std::make_shared<HotspotAck>();
    if (!handle.commands->send(HotspotCommand{HotspotCommand::Shutdown{ack}})) return;
    std::unique_lock<std::mutex> g(ack->mutex);
    ack->cv.wait_for(g, wait, [&] { return ack->done; });
}

}  // namespace vorlana
