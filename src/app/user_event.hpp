#pragma once
// Events that worker threads post to the main thread. Most only signal a change that the
// worker has already made in the board state; three carry data.

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vorlana {

enum class UserEventKind : uint8_t {
    ConnectionChanged = 0,
    FrameReady,
    RemoteInputChanged,
    NetworkChanged,
    PrivacyChanged,
    Notice,
    FilesChanged,
    FileIncoming,
    MirrorFlagsChanged,
    PresentationKey,
    BoardNameChanged,
    PhoneStateChanged,
    DecoderStatusChanged,
    PairingsChanged,
    ShortCodeChanged,
    ShutdownRequested,
    TimerStart,
    RaiseWindow,
};

struct TimerValues {
    uint32_t total_ms = 0;
    uint32_t remaining_ms = 0;
    bool running = false;
};

struct UserEvent {
    UserEventKind kind = UserEventKind::ConnectionChanged;
    std::string text;     // Notice
    uint8_t key = 0;      // PresentationKey, 1..5
    TimerValues timer{};  // TimerStart

    static UserEvent of(UserEventKind k) { return UserEvent{k, {}, 0, {}}; }
    static UserEvent notice(std::string text) { return UserEvent{UserEventKind::Notice, std::move(text), 0, {}}; }
    static UserEvent presentation_key(uint8_t key) { return UserEvent{UserEventKind::PresentationKey, {}, key, {}}; }
    static UserEvent timer_start(TimerValues t) { return UserEvent{UserEventKind::TimerStart, {}, 0, t}; }
};

namespace detail {
inline constexpr size_t kEventKinds = static_cast<size_t>(UserEventKind::RaiseWindow) + 1;
// Events of one kind that may wait at once; more are dropped, so a device that floods the board
// with messages cannot grow the queue without bound. A signal-only event dropped there loses
// nothing: the main thread re-reads the state the waiting ones point at.
inline constexpr uint32_t kMaxPendingEventsPerKind = 4096;

struct EventChannel {
    std::mutex mutex;
    std::deque<UserEvent> events;
    std::array<uint32_t, kEventKinds> pending{};  // per kind, in `events`
    bool closed = false;
    // Wakes the main loop; called without `mutex` held (a waker may take locks of its own that
    // a reader holds while it takes the events), but under `wake_mutex`, so that close() waits
    // for a wake in progress and none starts after it: the window layer may be shut down then.
    std::mutex wake_mutex;
    std::function<void()> wake;
};
}  // namespace detail

// The handle through which any thread posts events. Cheap to copy; posting after the loop
// has ended is a no-op.
class EventProxy {
public:
    EventProxy() = default;
    explicit EventProxy(std::shared_ptr<detail::EventChannel> ch) : channel_(std::move(ch)) {}
    void post(UserEvent event) const;
    void post(UserEventKind kind) const { post(UserEvent::of(kind)); }

private:
    std::shared_ptr<detail::EventChannel> channel_;
};

// Whether the event carries data of its own (Notice, PresentationKey, TimerStart); the others
// only say that something in the board state changed.
bool carries_data(UserEventKind kind);

// Of the events taken at once, keeps every one with data and the first of each other kind:
// a reaction reads the board state when it runs, so a later copy of the same signal finds
// nothing new. A flood of one signal costs one reaction per loop turn, not one per post.
void coalesce_signals(std::vector<UserEvent>& events);

// The main thread's end: it makes proxies, takes the posted events and closes the channel
// when the loop ends.
class EventInbox {
public:
    explicit EventInbox(std::function<void()> wake);
    ~EventInbox();
    EventInbox(const EventInbox&) = delete;
    EventInbox& operator=(const EventInbox&) = delete;

    EventProxy proxy() const { return EventProxy(channel_); }
    std::vector<UserEvent> take_all();
    void close();

private:
    std::shared_ptr<detail::EventChannel> channel_;
};

}  // namespace vorlana
