#include "connection/record_throttle.hpp"

namespace vorlana {

RecordThrottle::Verdict RecordThrottle::step(Slot& slot, bool fresh, Clock::time_point now) {
    if (fresh || now - slot.last >= window_) {
        Verdict v{true, slot.missed, false};
        slot.last = now;
        slot.missed = 0;
        return v;
    }
    slot.missed += 1;
    return {};
}

void RecordThrottle::make_room(Clock::time_point now) {
    // Addresses whose window has passed: a count they still owe goes to the shared one, which
    // is written next in their place.
    for (auto it = slots_.begin(); it != slots_.end();) {
        if (now - it->second.last >= window_) {
            shared_.missed += it->second.missed;
            it = slots_.erase(it);
        } else {
            ++it;
        }
    }
}

RecordThrottle::Verdict RecordThrottle::note(std::string_view host, Clock::time_point now) {
    std::lock_guard<std::mutex> g(mutex_);
    auto it = slots_.find(std::string(host));
    if (it != slots_.end()) return step(it->second, false, now);
    if (slots_.size() >= capacity_) make_room(now);
    if (slots_.size() < capacity_) {
        auto& slot = slots_[std::string(host)];
        return step(slot, true, now);
    }
    Verdict v = step(shared_, !shared_used_, now);
    shared_used_ = true;
    v.shared = true;
    return v;
}

size_t RecordThrottle::tracked() const {
    std::lock_guard<std::mutex> g(mutex_);
    return slots_.size();
}

}  // namespace vorlana
