#include "connection/listener.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/crypto.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "common/log.hpp"
#include "common/thread.hpp"
#include "connection/discovery.hpp"

namespace vorlana {
namespace {

constexpr std::string_view kLog = "vorlana::net";

// Asks the socket itself, so a socket bound to port 0 reports the port the system picked. Gives 0
// when the query fails or the socket is not IPv4.
uint16_t bound_port(int fd) {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0 || addr.sin_family != AF_INET) return 0;
    return ntohs(addr.sin_port);
}

constexpr std::string_view kRefused = "Bağlantı geri çevrildi: {} (çok fazla bekleyen bağlantı)";
constexpr std::string_view kRefusedMore =
    "Bağlantı geri çevrildi: {} (çok fazla bekleyen bağlantı; bu adresten {} bağlantı daha geri çevrildi)";
constexpr std::string_view kRefusedMoreElsewhere =
    "Bağlantı geri çevrildi: {} (çok fazla bekleyen bağlantı; başka adreslerden {} bağlantı daha geri çevrildi)";
constexpr std::string_view kEnded = "Bağlantı sona erdi: {}";
constexpr std::string_view kEndedMore =
    "Bağlantı sona erdi: {} (bu adresten {} bağlantı daha karşılama mesajı göndermeden sona erdi)";
constexpr std::string_view kEndedMoreElsewhere =
    "Bağlantı sona erdi: {} (başka adreslerden {} bağlantı daha karşılama mesajı göndermeden sona erdi)";

// One refusal record per address per 10 s, so that a host reconnecting as fast as it can does
// not fill the disk.
void log_refusal(NetworkContext& context, const std::string& host, const std::string& address) {
    const auto v = context.refusal_records.note(host, context.config.clock());
    if (!v.write) return;
    if (v.missed == 0) {
        log::info(kLog, kRefused, address);
    } else if (v.shared) {
        log::info(kLog, kRefusedMoreElsewhere, address, v.missed);
    } else {
        log::info(kLog, kRefusedMore, address, v.missed);
    }
}

// How a connection ended. One closed to make room was already told by its refusal record; the
// ends of connections that never delivered a whole greeting (silent ones, tricklers, hosts that
// hang up at once) are throttled as refusals are.
void log_ending(NetworkContext& context, const std::string& host, const PendingProgress* progress,
                const std::string& text) {
    if (progress && progress->evicted.load()) return;
    if (!progress || progress->stage.load() != PendingProgress::Opened) {
        log::info(kLog, kEnded, text);
        return;
    }
    const auto v = context.ending_records.note(host, context.config.clock());
    if (!v.write) return;
    if (v.missed == 0) {
        log::info(kLog, kEnded, text);
    } else if (v.shared) {
        log::info(kLog, kEndedMoreElsewhere, text, v.missed);
    } else {
        log::info(kLog, kEndedMore, text, v.missed);
    }
}

// Waits until stop_fd is readable or the time has passed; true when stopped.
bool stopped_within(int stop_fd, std::chrono::milliseconds wait) {
    pollfd p{stop_fd, POLLIN, 0};
    // With a negative stop_fd poll watches nothing and is a plain sleep. An interrupted poll
    // returns -1 and counts as not stopped, so the wait can be shorter than asked.
    return ::poll(&p, stop_fd >= 0 ? 1 : 0, static_cast<int>(wait.count())) > 0 && (p.revents & POLLIN);
}

}  // namespace

NetworkThreads& NetworkThreads::operator=(NetworkThreads&& o) noexcept {
    if (this != &o) {
        // The old threads must be joined first: assigning to a std::thread that is still joinable
        // terminates the process, and replacing stop_ would take the eventfd from loops still
        // polling it.
        stop();
        context_ = std::move(o.context_);
        stop_ = std::move(o.stop_);
        discovery_ = std::move(o.discovery_);
        server_ = std::move(o.server_);
        discovery_port_ = o.discovery_port_;
        service_port_ = o.service_port_;
    }
    return *this;
}

NetworkThreads::~NetworkThreads() {
    stop();
}

// Can be called again, or after detach(): threads that were joined or detached are no longer
// joinable and are passed over.
void NetworkThreads::stop() {
    if (stop_) {
        // An eventfd takes an 8-byte integer and stays readable until someone reads it, so one
        // write can wake several pollers.
        const uint64_t one = 1;
        (void)!::write(stop_.get(), &one, sizeof one);
    }
    if (discovery_.joinable()) discovery_.join();
    if (server_.joinable()) server_.join();
}

NetworkThreads launch_network_threads(std::shared_ptr<BoardState> state, EventProxy proxy, UniqueFd listener,
                                      ConnectionConfig config) {
    NetworkThreads t;
    t.stop_ = UniqueFd(::eventfd(0, EFD_CLOEXEC));
    // The loops get the bare number while t keeps ownership; moving t out to the caller does not
    // change it.
    const int stop_fd = t.stop_.get();
    t.service_port_ = bound_port(listener.get());
    // Both ports are copied out here because config is moved into the context below.
    const uint16_t discovery_port = config.discovery_port;
    const uint16_t advertised_port = config.advertised_port;
    t.context_ = std::make_shared<NetworkContext>(std::move(config));

    if (auto udp = bind_discovery_socket(discovery_port)) {
        t.discovery_port_ = bound_port(udp->get());
        t.discovery_ = spawn_named_or_exit(
            "tahta-bulma",
            [state, proxy, udp = std::make_shared<UniqueFd>(std::move(*udp)), advertised_port, stop_fd]() mutable {
                run_discovery_responder(state, proxy, std::move(*udp), advertised_port, stop_fd);
            });
    } else {
        log::error(kLog, "Bulma portu açılamadı ({}): {}", discovery_port, udp.error().text());
    }

    // The listener moves into the thread here, so its port had to be read before this point.
    t.server_ = spawn_named_or_exit(
        "tahta-sunucu",
        [state, proxy, listener = std::make_shared<UniqueFd>(std::move(listener)), context = t.context_,
         stop_fd]() mutable { accept_connections(std::move(*listener), proxy, state, context, stop_fd); });
    return t;
}

void accept_connections(UniqueFd listener, EventProxy proxy, std::shared_ptr<BoardState> state,
                        std::shared_ptr<NetworkContext> context, int stop_fd) {
    const ConnectionConfig& config = context->config;
    log::info(kLog, "Bağlantılar bekleniyor, port {}", bound_port(listener.get()));
    // Readiness comes from poll; a connection that vanished before accept must not block here.
    ::fcntl(listener.get(), F_SETFL, ::fcntl(listener.get(), F_GETFL) | O_NONBLOCK);
    for (;;) {
        pollfd fds[2] = {{listener.get(), POLLIN, 0}, {stop_fd, POLLIN, 0}};
        if (::poll(fds, stop_fd >= 0 ? 2 : 1, -1) < 0) continue;
        if (stop_fd >= 0 && (fds[1].revents & POLLIN)) return;

        const int fd = ::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            const int err = errno;
            if (err == EAGAIN || err == EWOULDBLOCK || err == EINTR) continue;
            log::warn(kLog, "Bağlantı kabul edilemedi: {}", SysError{err}.text());
            // Without descriptors every accept fails at once; do not spin on it.
            if (stopped_within(stop_fd, config.accept_retry)) return;
            continue;
        }
        auto socket = std::make_shared<Socket>(UniqueFd(fd));
        const PendingConnections::Limits limits{config.max_pending_connections, config.max_pending_per_address,
                                                config.pending_prompt};
        auto admission = context->pending_connections.admit(socket->peer_host(), socket, limits);
        if (admission.evicted) {
            log_refusal(*context, admission.evicted_host, admission.evicted->peer_address());
            admission.evicted->shutdown_both();
        }
        if (!admission.place) {
            log_refusal(*context, socket->peer_host(), socket->peer_address());
            continue;
        }
        PendingConnection pending = std::move(admission.place);
        context->connection_threads.fetch_add(1);
        try {
            spawn_detached(connection_thread_entry, state, proxy, socket, context, std::move(pending));
        } catch (const std::system_error& e) {
            // The socket closes with the last handle; pairing goes on for the next connection.
            context->connection_threads.fetch_sub(1);
            log::warn(kLog, "Bağlantı kabul edilemedi: {}: {}", kThreadStartFailed, errno_text(e.code().value()));
        }
    }
}

void connection_thread_entry(std::shared_ptr<BoardState> state, EventProxy proxy, std::shared_ptr<Socket> socket,
                             std::shared_ptr<NetworkContext> context, PendingConnection pending) {
    const std::shared_ptr<PendingProgress> progress = pending.progress();
    const std::string host = socket->peer_host();
    auto ended = handle_connection(std::move(socket), std::move(state), std::move(proxy), context, std::move(pending));
    if (!ended) log_ending(*context, host, progress.get(), ended.error().chain());
    // The thread's own OpenSSL state (the random generator of the key exchange) goes now, not in
    // the thread's exit after it has counted itself out: the process may be ending by then.
    OPENSSL_thread_stop();
    context->connection_threads.fetch_sub(1);
}

}  // namespace vorlana
