#pragma once
// The hotspot worker "etkin-nokta": the one thread that drives the system's tethering layer.
// The main thread sends it commands through the handle and copies the state it publishes.

#include <chrono>
#include <memory>
#include <string_view>
#include <thread>

#include "app/user_event.hpp"
#include "connection/hotspot.hpp"
#include "platform/tethering.hpp"

namespace vorlana {

inline constexpr std::chrono::seconds kHotspotShutdownWait{10};

// The worker thread and the handle that talks to it. stop(), and the destructor, close the
// hotspot, end the worker and join it.
class HotspotWorker {
public:
    HotspotWorker() = default;
    HotspotWorker(HotspotHandle handle, std::thread thread) : handle_(std::move(handle)), thread_(std::move(thread)) {}
    HotspotWorker(HotspotWorker&&) noexcept = default;
    HotspotWorker& operator=(HotspotWorker&& other) noexcept;
    HotspotWorker(const HotspotWorker&) = delete;
    HotspotWorker& operator=(const HotspotWorker&) = delete;
    ~HotspotWorker() { stop(); }

    const HotspotHandle& handle() const { return handle_; }
    // Waits up to `wait` for the worker's acknowledgement, then for the thread itself.
    void stop(std::chrono::milliseconds wait = kHotspotShutdownWait);

private:
    HotspotHandle handle_;
    std::thread thread_;
};

// Starts the worker on NetworkManager; a thread that cannot start ends the program.
[[nodiscard]] HotspotWorker start_hotspot_worker(EventProxy proxy);
// The same on another tethering layer (tests).
[[nodiscard]] HotspotWorker start_hotspot_worker(EventProxy proxy, std::unique_ptr<platform::Tethering> tethering);

// Asks for the hotspot "Vorlana-…" of the board name with the passphrase.
void start_hotspot(const HotspotHandle& handle, std::string_view board_name, const std::string& passphrase);
void stop_hotspot(const HotspotHandle& handle);
HotspotState hotspot_state(const HotspotHandle& handle);

// Closes the hotspot and ends the worker; waits for its acknowledgement until `wait` has
// passed, and not at all when the worker has already ended.
void shutdown_hotspot_worker(const HotspotHandle& handle, std::chrono::milliseconds wait = kHotspotShutdownWait);

}  // namespace vorlana
