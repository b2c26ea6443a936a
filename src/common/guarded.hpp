#pragma once
// A value behind its own mutex; every access names the lock it holds.

#include <mutex>
#include <utility>

namespace vorlana {

template <class T>
class Guarded {
public:
    class Lock {
    public:
        Lock(std::mutex& m, T& v) : lock_(m), value_(&v) {}
        T& operator*() const { return *value_; }
        T* operator->() const { return value_; }
        void unlock() { lock_.unlock(); value_ = nullptr; }

    private:
        std::unique_lock<std::mutex> lock_;
        T* value_;
    };

    Guarded() = default;
    explicit Guarded(T value) : value_(std::move(value)) {}
    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;

    Lock lock() { return Lock(mutex_, value_); }

    // A copy taken under the lock.
    T get() {
        std::lock_guard<std::mutex> g(mutex_);
        return value_;
    }
    void set(T value) {
        std::lock_guard<std::mutex> g(mutex_);
        value_ = std::move(value);
    }

private:
    std::mutex mutex_;
    T value_{};
};

}  // namespace vorlana
