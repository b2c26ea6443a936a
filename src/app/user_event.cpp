#include "app/user_event.hpp"

#include <utility>

namespace vorlana {

void EventProxy::post(UserEvent event) const {
    if (!channel_) return;
    {
        std::lock_guard<std::mutex> g(channel_->mutex);
        if (channel_->closed) return;
        const auto kind = static_cast<size_t>(event.kind);
        // pending has one slot per kind, so a value past the last enumerator must not reach the
        // index below.
        if (kind >= detail::kEventKinds) return;
        uint32_t& pending = channel_->pending[kind];
        if (pending >= detail::kMaxPendingEventsPerKind) return;
        ++pending;
        channel_->events.push_back(std::move(event));
    }
    std::lock_guard<std::mutex> w(channel_->wake_mutex);
    if (channel_->wake) channel_->wake();
}

bool carries_data(UserEventKind kind) {
    return kind == UserEventKind::Notice || kind == UserEventKind::PresentationKey || kind == UserEventKind::TimerStart;
}

void coalesce_signals(std::vector<UserEvent>& events) {
    std::array<bool, detail::kEventKinds> seen{};
    std::erase_if(events, [&](const UserEvent& e) {
        const auto k = static_cast<size_t>(e.kind);
        if (carries_data(e.kind) || k >= seen.size()) return false;
        return std::exchange(seen[k], true);
    });
}

EventInbox::EventInbox(std::function<void()> wake) : channel_(std::make_shared<detail::EventChannel>()) {
    channel_->wake = std::move(wake);
}

EventInbox::~EventInbox() {
    close();
}

std::vector<UserEvent> EventInbox::take_all() {
    std::lock_guard<std::mutex> g(channel_->mutex);
    std::vector<UserEvent> out(std::make_move_iterator(channel_->events.begin()),
                               std::make_move_iterator(channel_->events.end()));
    channel_->events.clear();
    channel_->pending.fill(0);
    return out;
}

void EventInbox::close() {
    {
        std::lock_guard<std::mutex> g(channel_->mutex);
        channel_->closed = true;
        channel_->events.clear();
        channel_->pending.fill(0);
    }
    std::lock_guard<std::mutex> w(channel_->wake_mutex);
    channel_->wake = nullptr;
}

}  // namespace vorlana
