#pragma once
// A board for connection tests: the shared state with a pairing store in a folder of its own,
// the real listener and discovery responder on free ports, the events the board posts, its log
// records and a monotonic clock that the test moves forward. Durations are short so that
// time-outs pass in a fraction of a second; a test changes any of them in its tweak.
//
//   TestBoard board;                                   // or TestBoard board([](auto& c) { ... });
//   auto device = board.connect();
//   auto paired = device.pair(DeviceHello::qr(board.qr_code()));
//   EXPECT_TRUE(board.events.wait_for(UserEventKind::ConnectionChanged));
//
// Header only: its code is compiled into each test program, which links the connection workers.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/board_state.hpp"
#include "app/user_event.hpp"
#include "connection/connection_config.hpp"
#include "connection/listener.hpp"
#include "connection/pairing_store.hpp"
#include "connection/pin.hpp"
#include "connection/service_ports.hpp"
#include "support/log_capture.hpp"
#include "support/process.hpp"
#include "support/teacher_device.hpp"

namespace vorlana::test {

using namespace std::chrono_literals;

// A monotonic clock that stands still until the test moves it forward.
class ManualClock {
public:
    std::chrono::steady_clock::time_point now() const { return start_ + std::chrono::nanoseconds(offset_->load()); }
    void advance(std::chrono::nanoseconds d) const { offset_->fetch_add(d.count()); }
    std::function<std::chrono::steady_clock::time_point()> function() const {
        return [start = start_, offset = offset_] { return start + std::chrono::nanoseconds(offset->load()); };
    }

private:
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::shared_ptr<std::atomic<int64_t>> offset_ = std::make_shared<std::atomic<int64_t>>(0);
};

// The main thread's end of the event channel, with a history that tests wait on.
class EventRecorder {
public:
    EventRecorder()
        : signal_(std::make_shared<Signal>()), inbox_([s = signal_] {
              std::lock_guard<std::mutex> g(s->mutex);
              s->changed.notify_all();
          }) {}

    EventProxy proxy() const { return inbox_.proxy(); }

    std::vector<UserEventKind> kinds() {
        std::lock_guard<std::mutex> g(signal_->mutex);
        drain();
        std::vector<UserEventKind> out;
        for (const auto& e : history_) out.push_back(e.kind);
        return out;
    }
    // The events with their data (notice text, key, timer values).
    std::vector<UserEvent> history() {
        std::lock_guard<std::mutex> g(signal_->mutex);
        drain();
        return history_;
    }
    size_t count(UserEventKind kind) {
        auto k = kinds();
        return static_cast<size_t>(std::count(k.begin(), k.end(), kind));
    }
    // Waits until at least n events of this kind were posted since the last clear().
    bool wait_for(UserEventKind kind, size_t n = 1, std::chrono::milliseconds timeout = 5000ms) {
        std::unique_lock<std::mutex> g(signal_->mutex);
        return signal_->changed.wait_for(g, timeout, [&] {
            drain();
            return static_cast<size_t>(std::count_if(history_.begin(), history_.end(),
                                                     [&](const UserEvent& e) { return e.kind == kind; })) >= n;
        });
    }
    void clear() {
        std::lock_guard<std::mutex> g(signal_->mutex);
        drain();
        history_.clear();
    }

private:
    struct Signal {
        std::mutex mutex;
        std::condition_variable changed;
    };
    void drain() {
        for (auto& e : inbox_.take_all()) history_.push_back(std::move(e));
    }
    std::shared_ptr<Signal> signal_;
    EventInbox inbox_;
    std::vector<UserEvent> history_;
};

// Polls pred until it holds or the time is up.
template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds timeout = 5000ms) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (pred()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
}

class TestBoard {
public:
    using Tweak = std::function<void(ConnectionConfig&)>;

    // log_filter: the level of the captured records ("debug" to see the debug ones too).
    explicit TestBoard(Tweak tweak = {}, std::string name = "Sınıf 7-B", std::string_view log_filter = "info")
        : logs(log_filter), state(std::make_shared<BoardState>()) {
        config.read_timeout = 5s;
        config.short_code_timeout = 5s;
        config.asleep_timeout = 10s;
        config.send_timeout = 2s;
        config.grace_period = 30s;
        config.penalty_step = 1ms;
        config.accept_retry = 10ms;
        config.discovery_port = 0;
        config.pin_file = std::filesystem::path(dir / "programdata") / "Vorlana" / "pin.txt";
        config.clock = clock.function();
        if (tweak) tweak(config);

        state->board_name.set(std::move(name));
        state->pairing_store.set(load_pairings(std::filesystem::path(dir / "config") / "Vorlana" / "eslesmeler.txt"));
        std::array<uint8_t, 16> code{};
        os_random_bytes(code);
        state->qr_code.set(code);

        auto listener = bind_service_listener(0);
        if (!listener) throw std::runtime_error("listener: " + listener.error().text());
        sockaddr_in addr{};
        socklen_t len = sizeof addr;
        ::getsockname(listener->get(), reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        config.advertised_port = port_;
        threads = launch_network_threads(state, events.proxy(), std::move(*listener), config);
    }

    // Stops accepting and waits a little for the connection threads to finish, so that the next
    // test starts without them. Devices should be gone first (declare them after the board).
    ~TestBoard() {
        auto context = threads.context();
        threads.stop();
        if (context) eventually([&] { return context->connection_threads.load() == 0; }, 5000ms);
    }

    TestBoard(const TestBoard&) = delete;
    TestBoard& operator=(const TestBoard&) = delete;

    uint16_t port() const { return port_; }
    uint16_t discovery_port() const { return threads.discovery_port(); }
    NetworkContext& context() { return *threads.context(); }

    TeacherDevice connect(TeacherDevice::Options options = {}) const { return TeacherDevice::connect(port_, options); }

    std::array<uint8_t, 16> qr_code() const { return state->qr_code.get().value(); }
    void set_pin(const std::string& pin) const {
        if (!vorlana::set_pin(pin, config.pin_file)) throw std::runtime_error("set_pin");
    }
    std::optional<TeacherSession> session() const { return state->session.get(); }
    std::optional<ShortCodeRequest> short_code() const { return state->short_code_request.get(); }
    ConnectionStatus status() const { return state->connection_status.get(); }
    size_t paired_devices() const { return state->pairing_store.lock()->devices.size(); }
    bool link_present() const { return state->teacher_link.lock()->has_value(); }

    // Waits until the session with this id is live and published: the device receives its
    // burst a moment before the board has installed the link and set the status.
    bool wait_live(uint64_t session_id) const {
        return eventually([&] {
            auto s = session();
            return s && s->session_id == session_id && s->socket && !state->session_suspended.load() &&
                   link_present() && status().kind != ConnectionStatus::Kind::Idle;
        });
    }

    // A device paired by QR code, with its session live; throws when pairing fails.
    std::pair<TeacherDevice, SessionInfo> paired_device(std::string teacher_name = "Ayşe Öğretmen") {
        auto device = connect();
        auto paired = device.pair(DeviceHello::qr(qr_code()), teacher_name);
        if (!paired.ok() || !wait_live(paired.session.session_id)) throw std::runtime_error("pairing failed");
        return {std::move(device), paired.session};
    }

    LogCapture logs;  // first: it must see what the threads log
    TempDir dir;
    ManualClock clock;
    ConnectionConfig config;
    EventRecorder events;
    std::shared_ptr<BoardState> state;
    NetworkThreads threads;

private:
    uint16_t port_ = 0;
};

}  // namespace vorlana::test
