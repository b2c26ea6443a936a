#pragma once
// The board's own Wi-Fi hotspot as the main thread sees it: the state the worker publishes and
// the handle through which commands reach the worker.

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "common/guarded.hpp"

namespace vorlana {

struct HotspotState {
    struct Off {
        bool operator==(const Off&) const = default;
    };
    struct Starting {
        bool operator==(const Starting&) const = default;
    };
    struct Active {
        std::string ssid;
        std::string passphrase;
        bool operator==(const Active&) const = default;
    };
    struct Failed {
        std::string text;  // why the last start failed, for the screen
        bool operator==(const Failed&) const = default;
    };
    std::variant<Off, Starting, Active, Failed> value{Off{}};

    bool is_off() const { return std::holds_alternative<Off>(value); }
    bool is_starting() const { return std::holds_alternative<Starting>(value); }
    const Active* active() const { return std::get_if<Active>(&value); }
    const Failed* failed() const { return std::get_if<Failed>(&value); }
    bool operator==(const HotspotState&) const = default;
};

// Set by the worker once it has closed the hotspot and is about to end.
struct HotspotAck {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
};

struct HotspotCommand {
    struct Start {
        std::string ssid;
        std::string passphrase;
    };
    struct Stop {};
    struct Shutdown {
        std::shared_ptr<HotspotAck> ack;
    };
    std::variant<Start, Stop, Shutdown> value;
};

// Commands from the main thread to the worker, in order. Sending after close() fails.
class HotspotCommandChannel {
public:
    bool send(HotspotCommand command) {
        {
            std::lock_guard<std::mutex> g(mutex_);
            if (closed_) return false;
            queue_.push_back(std::move(command));
        }
        cv_.notify_one();
        return true;
    }
    // Waits for the next command; none once the channel is closed and drained.
    std::optional<HotspotCommand> receive() {
        std::unique_lock<std::mutex> g(mutex_);
        cv_.wait(g, [&] { return closed_ || !queue_.empty(); });
        if (queue_.empty()) return std::nullopt;
        HotspotCommand c = std::move(queue_.front());
        queue_.pop_front();
        return c;
    }
    void close() {
        {
            std::lock_guard<std::mutex> g(mutex_);
            closed_ = true;
        }
        cv_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<HotspotCommand> queue_;
    bool closed_ = false;
};

// What the application object keeps: the command sender and the state the worker publishes.
struct HotspotHandle {
    std::shared_ptr<HotspotCommandChannel> commands = std::make_shared<HotspotCommandChannel>();
    std::shared_ptr<Guarded<HotspotState>> state = std::make_shared<Guarded<HotspotState>>();
};

}  // namespace vorlana
