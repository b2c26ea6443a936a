#pragma once
// Keeps a host that opens connections as fast as it can from filling the log: at most one record
// per address per window, the next one telling how many were left out meanwhile.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace vorlana {

class RecordThrottle {
public:
    using Clock = std::chrono::steady_clock;

    struct Verdict {
        bool write = false;
        uint64_t missed = 0;  // records left out since the last one written for the same addresses
        bool shared = false;  // the count covers every address beyond the tracked ones
    };

    // At most `capacity` addresses are tracked, so many addresses cannot make the table grow:
    // the records of the rest share one allowance and one count.
    explicit RecordThrottle(std::chrono::milliseconds window = std::chrono::seconds(10), size_t capacity = 256)
        : window_(window), capacity_(capacity) {}

    Verdict note(std::string_view host, Clock::time_point now = Clock::now());

    size_t tracked() const;

private:
    struct Slot {
        Clock::time_point last;
        uint64_t missed = 0;
    };
    Verdict step(Slot& slot, bool fresh, Clock::time_point now);
    void make_room(Clock::time_point now);

    const std::chrono::milliseconds window_;
    const size_t capacity_;
    mutable std::mutex mutex_;
    std::unordered_map<std::string, Slot> slots_;
    Slot shared_{};
    bool shared_used_ = false;
};

}  // namespace vorlana
