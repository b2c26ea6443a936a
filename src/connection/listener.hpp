#pragma once
// The two long-lived network threads: "tahta-bulma" answers discovery on UDP and "tahta-sunucu"
// accepts teacher connections on the bound TCP listener, each on a thread of its own.

#include <cstdint>
#include <memory>
#include <thread>

#include "app/board_state.hpp"
#include "app/user_event.hpp"
#include "connection/connection_config.hpp"
#include "connection/handshake.hpp"
#include "platform/socket.hpp"

namespace vorlana {

// The running threads, stopped and joined by stop() or the destructor. The board keeps them
// for the life of the process; tests stop them to start the next board afresh.
class NetworkThreads {
public:
    NetworkThreads() = default;
    NetworkThreads(NetworkThreads&&) noexcept = default;
    NetworkThreads& operator=(NetworkThreads&&) noexcept;
    NetworkThreads(const NetworkThreads&) = delete;
    NetworkThreads& operator=(const NetworkThreads&) = delete;
    ~NetworkThreads();

    // The UDP port discovery answers on; 0 when it could not be bound.
    uint16_t discovery_port() const { return discovery_port_; }
    // The TCP port of the listener.
    uint16_t service_port() const { return service_port_; }
    const std::shared_ptr<NetworkContext>& context() const { return context_; }

    // Ends both loops and waits for them; connections already accepted run on.
    void stop();

private:
    friend NetworkThreads launch_network_threads(std::shared_ptr<BoardState>, EventProxy, UniqueFd, ConnectionConfig);
    std::shared_ptr<NetworkContext> context_;
    UniqueFd stop_;  // an eventfd: readable once stop() was called
    std::thread discovery_;
    std::thread server_;
    uint16_t discovery_port_ = 0;
    uint16_t service_port_ = 0;
};

// Starts "tahta-bulma" (when its port can be bound; otherwise the board runs without discovery)
// and "tahta-sunucu" on the listener. A thread that cannot start ends the program.
NetworkThreads launch_network_threads(std::shared_ptr<BoardState> state, EventProxy proxy, UniqueFd listener,
                                      ConnectionConfig config = {});

// Body of "tahta-sunucu": accepts until stop_fd becomes readable.
void accept_connections(UniqueFd listener, EventProxy proxy, std::shared_ptr<BoardState> state,
                        std::shared_ptr<NetworkContext> context, int stop_fd);

// Body of one connection thread: runs the connection and logs how it ended.
void connection_thread_entry(std::shared_ptr<BoardState> state, EventProxy proxy, std::shared_ptr<Socket> socket,
                             std::shared_ptr<NetworkContext> context, PendingConnection pending);

}  // namespace vorlana
