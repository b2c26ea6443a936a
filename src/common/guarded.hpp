#pragma once
// A value behind its own mutex; every access names the lock it holds.
//
// A Guarded may carry a rank (see the order in app/board_state.hpp). In debug builds each
// thread keeps a record of the ranked locks it holds: taking a lock whose rank is not above
// every rank the thread already holds stops the program before it can deadlock, and
// assert_held() stops it where a function that needs the lock runs without it. Release
// builds (NDEBUG) keep no record and check nothing.

#include <mutex>
#include <utility>

namespace vorlana {

// A lock's place in the order: a thread takes locks of rising level only. Level 0 is unranked.
struct LockRank {
    int level = 0;
    const char* name = "";
};

namespace lock_order {

#ifndef NDEBUG
// Stops the program: a lock taken out of order, or a required lock not held.
[[noreturn]] void out_of_order(const LockRank& taking, const LockRank& held);
[[noreturn]] void not_held(const LockRank& required);

struct Held {
    const void* guard;
    LockRank rank;
};

struct Record {
    static constexpr int kMax = 32;
    Held held[kMax];
    int count = 0;
};

inline thread_local Record record;

// Checked before the lock is taken, so a wrong order stops the thread instead of hanging it.
inline void before_lock(const void*, const LockRank& rank) {
    if (rank.level == 0) return;
    for (int i = 0; i < record.count; ++i) {
        if (record.held[i].rank.level >= rank.level) out_of_order(rank, record.held[i].rank);
    }
}

inline void locked(const void* guard, const LockRank& rank) {
    if (rank.level == 0 || record.count == Record::kMax) return;
    record.held[record.count++] = Held{guard, rank};
}

inline void unlocked(const void* guard, const LockRank& rank) {
    if (rank.level == 0) return;
    for (int i = record.count - 1; i >= 0; --i) {
        if (record.held[i].guard != guard) continue;
        for (int j = i; j + 1 < record.count; ++j) record.held[j] = record.held[j + 1];
        --record.count;
        return;
    }
}

inline bool holds(const void* guard) {
    for (int i = 0; i < record.count; ++i) {
        if (record.held[i].guard == guard) return true;
    }
    return false;
}
#endif

#ifdef NDEBUG
// Release builds keep no rank.
struct StoredRank {
    constexpr StoredRank() = default;
    constexpr StoredRank(const LockRank&) {}
};
#else
using StoredRank = LockRank;
#endif

}  // namespace lock_order

template <class T>
class Guarded {
public:
    class Lock {
    public:
        explicit Lock(Guarded& g) : guard_(&g), value_(&g.value_) {
#ifndef NDEBUG
            lock_order::before_lock(guard_, guard_->rank_);
#endif
            lock_ = std::unique_lock<std::mutex>(g.mutex_);
#ifndef NDEBUG
            lock_order::locked(guard_, guard_->rank_);
#endif
        }
        Lock(Lock&& other) noexcept
            : guard_(std::exchange(other.guard_, nullptr)),
              lock_(std::move(other.lock_)),
              value_(std::exchange(other.value_, nullptr)) {}
        Lock& operator=(Lock&&) = delete;
        ~Lock() {
            if (lock_.owns_lock()) unlock();
        }

        T& operator*() const { return *value_; }
        T* operator->() const { return value_; }
        void unlock() {
            lock_.unlock();
            value_ = nullptr;
#ifndef NDEBUG
            lock_order::unlocked(guard_, guard_->rank_);
#endif
        }

    private:
        Guarded* guard_;
        std::unique_lock<std::mutex> lock_;
        T* value_;
    };

    Guarded() = default;
    explicit Guarded(T value) : value_(std::move(value)) {}
    explicit Guarded(LockRank rank) : rank_(rank) {}
    Guarded(LockRank rank, T value) : rank_(rank), value_(std::move(value)) {}
    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;

    Lock lock() { return Lock(*this); }

    // A copy taken under the lock.
    T get() { return *lock(); }
    void set(T value) { *lock() = std::move(value); }

    // Where a function works on the value that its caller locked: stops a debug build when
    // this thread does not hold the lock. Only ranked locks are recorded.
    void assert_held() const {
#ifndef NDEBUG
        if (rank_.level != 0 && !lock_order::holds(this)) lock_order::not_held(rank_);
#endif
    }

private:
    std::mutex mutex_;
    [[no_unique_address]] lock_order::StoredRank rank_{};
    T value_{};
};

}  // namespace vorlana
