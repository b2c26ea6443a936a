#include "desktop/magnifier.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>

#include "app/board_state.hpp"
#include "common/log.hpp"
#include "common/thread.hpp"
#include "connection/frames.hpp"
#include "desktop/magnifier_core.hpp"
#include "platform/x11_magnifier.hpp"

namespace vorlana {
namespace {

constexpr std::string_view kLog = "vorlana::buyutec";
constexpr std::string_view kImpLog = "vorlana::buyutec::imp";
constexpr std::string_view kMalformedCommand = "Anlaşılmayan yakınlaştırma komutu";
constexpr std::string_view kOpenFailed = "Ekran büyüteci açılamadı: {}";
constexpr std::string_view kReady = "Ekran büyüteci hazır ({}x{})";
constexpr std::string_view kNotReady = "Ekran büyüteci hazırlanamadı";
constexpr std::string_view kLoopEnded = "Ekran büyüteci durdu: {}";

// The teacher can send commands faster than the thread applies a Clear or an Undo; beyond this
// many waiting commands new ones are dropped, so one peer cannot grow the queue without bound.
// A Reset always gets in: it is how the board takes the magnifier back from a session.
constexpr size_t kCommandQueueLimit = 1024;
constexpr auto kShutdownWait = std::chrono::milliseconds(1000);

struct SinkSlot {
    std::mutex mutex;
    MagnifierStatusSink sink;
};

SinkSlot& status_sink() {
    static SinkSlot* slot = new SinkSlot;  // lives to the end of the process, as the thread does
    return *slot;
}

void emit_magnifier_status(const MagnifierStatus& status) {
    // The sink is copied under the lock and called after it is released, so a slow sink, or one
    // that comes back to this slot, does not hold the mutex.
    MagnifierStatusSink sink;
    {
        std::lock_guard<std::mutex> g(status_sink().mutex);
        sink = status_sink().sink;
    }
    if (!sink) return;
    const auto bytes = encode_magnifier_status(status);
    sink(bytes);
}

struct CommandChannel {
    std::mutex mutex;
    std::deque<MagnifierCommand> queue;
};

// Filled once, when the thread reported that its window exists.
struct MagnifierHandle {
    std::mutex mutex;
    // Set together with overlay under the mutex, so a non-null overlay also means a usable
    // channel; send_magnifier_command tests only the overlay.
    std::shared_ptr<CommandChannel> channel;
    std::shared_ptr<X11MagnifierOverlay> overlay;
};

MagnifierHandle& magnifier_handle() {
    // Never freed, so a call made while the process is exiting still finds a live mutex.
    static MagnifierHandle* h = new MagnifierHandle;
    return *h;
}

// The thread's answer to start_magnifier: a window or a failure, given once.
struct StartReply {
    std::mutex mutex;
    std::condition_variable cv;
    // Separates a failure, answered with a null overlay, from no answer yet.
    bool answered = false;
    std::shared_ptr<X11MagnifierOverlay> overlay;

    void answer(std::shared_ptr<X11MagnifierOverlay> o) {
        {
            std::lock_guard<std::mutex> g(mutex);
            answered = true;
            overlay = std::move(o);
        }
        cv.notify_all();
    }
};

class OverlaySurface final : public MagnifierSurface {
public:
    explicit OverlaySurface(X11MagnifierOverlay& o) : o_(o) {}
    void show() override { o_.show(); }
    void hide() override { o_.hide(); }
    void raise() override { o_.raise(); }
    bool set_transform(float zoom, int32_t x, int32_t y) override { return o_.set_transform(zoom, x, y); }
    bool capture(std::vector<uint8_t>& bgra) override { return o_.capture(bgra); }
    bool live_capture() const override { return o_.live_capture(); }
    void present(std::span<const uint8_t> bgra, uint32_t, DirtyRect r, bool opaque) override {
        o_.present(bgra, r.x, r.y, r.width, r.height, opaque);
    }

private:
    X11MagnifierOverlay& o_;
};

class OverlayEvents final : public MagnifierOverlayEvents {
public:
    OverlayEvents(MagnifierCore& core, CommandChannel& channel) : core_(core), channel_(channel) {}
    void overlay_pointer_down(uint32_t id, float x, float y) override { core_.pointer_down(id, x, y); }
    void overlay_pointer_move(uint32_t id, float x, float y) override { core_.pointer_move(id, x, y); }
    void overlay_pointer_up(uint32_t id, bool has_point, float x, float y) override {
        // Without a point, x and y are not passed on; the core gets nullopt instead.
        core_.pointer_up(id, has_point ? std::optional<PointF>(PointF{x, y}) : std::nullopt);
    }
    void overlay_wheel(float steps, float x, float y) override { core_.wheel_zoom(steps, x, y); }
    void overlay_tick() override { core_.tick(); }
    // Takes what is queued without waiting and applies it in order.
    void overlay_wake() override {
        for (;;) {
            MagnifierCommand c;
            {
                // The lock covers only the removal of one command, so senders are not held up
                // while the core works. A command queued meanwhile is picked up by a later pass of
                // the loop.
                std::lock_guard<std::mutex> g(channel_.mutex);
                if (channel_.queue.empty()) return;
                c = channel_.queue.front();
                channel_.queue.pop_front();
            }
            core_.handle_command(c);
        }
    }

private:
    MagnifierCore& core_;
    CommandChannel& channel_;
};

void run_magnifier_window(std::shared_ptr<CommandChannel> channel, std::shared_ptr<StartReply> reply,
                          MagnifierConfig config) {
    auto opened = config.open_overlay ? config.open_overlay() : X11MagnifierOverlay::open(config.display);
    if (!opened) {
        log::warn(kImpLog, kOpenFailed, opened.error().chain());
        reply->answer(nullptr);
        return;
    }
    std::shared_ptr<X11MagnifierOverlay> overlay = std::move(*opened);
    // surface, core and events refer to what is declared before them; destruction in reverse order
    // keeps each reference valid until the end.
    OverlaySurface surface(*overlay);
    MagnifierCore core(
        overlay->width(), overlay->height(), surface, [] { return std::chrono::steady_clock::now(); },
        emit_magnifier_status);
    // The refresh and the crash restore come before the answer, so both are done by the time
    // start_magnifier can publish the overlay to senders.
    core.refresh();
    install_overlay_crash_restore(*overlay);
    log::info(kImpLog, kReady, overlay->width(), overlay->height());
    reply->answer(overlay);
    OverlayEvents events(core, *channel);
    if (auto ran = overlay->run(events); !ran) log::warn(kImpLog, kLoopEnded, ran.error().chain());
    // The thread ends only when the X connection broke: the window is gone, the desktop keeps
    // whatever the server does with a lost client's transform, which is put back at next start.
}

// Blocks the caller until the thread answers or config.start_timeout has passed.
void start_magnifier(const MagnifierConfig& config) {
    auto channel = std::make_shared<CommandChannel>();
    // Shared with the thread, so an answer given after the timeout still writes to live memory.
    auto reply = std::make_shared<StartReply>();
    auto thread = spawn_named("buyutec", [channel, reply, config] { run_magnifier_window(channel, reply, config); });
    if (!thread) return;
    thread->detach();
    std::unique_lock<std::mutex> g(reply->mutex);
    // The predicate covers an answer given before the wait begins, whose notification nobody was
    // there to receive.
    reply->cv.wait_for(g, config.start_timeout, [&] { return reply->answered; });
    if (!reply->answered || !reply->overlay) {
        log::warn(kImpLog, "{}", kNotReady);
        return;
    }
    MagnifierHandle& h = magnifier_handle();
    std::lock_guard<std::mutex> hg(h.mutex);
    if (h.overlay) return;
    h.channel = std::move(channel);
    h.overlay = reply->overlay;
}

}  // namespace

std::array<uint8_t, kMagnifierReportSize> encode_magnifier_status(const MagnifierStatus& status) {
    const std::vector<uint8_t> bytes = encode_magnifier_report(
        {status.active, status.zoom_percent, status.pen_on, status.pen_colour, status.undo_available});
    std::array<uint8_t, kMagnifierReportSize> out{};
    std::copy_n(bytes.begin(), out.size(), out.begin());
    return out;
}

void register_magnifier_status_sink(MagnifierStatusSink sink) {
    std::lock_guard<std::mutex> g(status_sink().mutex);
    // The first registration wins; later sinks are ignored.
    if (!status_sink().sink) status_sink().sink = std::move(sink);
}

void init_magnifier(std::weak_ptr<BoardState> board, const MagnifierConfig& config) {
    register_magnifier_status_sink([board = std::move(board)](std::span<const uint8_t> bytes) {
        // Queued: the magnifier's window never waits for a device that reads slowly.
        if (auto state = board.lock()) post_to_teacher(state, kind_byte(MessageKind::MagnifierReport), bytes);
    });
    start_magnifier(config);
}

std::optional<MagnifierCommand> decode_magnifier_command(std::span<const uint8_t> payload) {
    const std::optional<MagnifierControlFields> f = decode_magnifier_control(payload);
    if (!f) {
        log::debug(kLog, "{}", kMalformedCommand);
        return std::nullopt;
    }
    MagnifierCommand c;
    c.kind = static_cast<MagnifierCommand::Kind>(f->command);
    switch (c.kind) {
        case MagnifierCommand::Kind::ZoomBy:
            c.factor = static_cast<float>(f->factor) / 1000.0f;
            c.x = std::min(static_cast<float>(f->x) / 1000.0f, 1.0f);
            c.y = std::min(static_cast<float>(f->y) / 1000.0f, 1.0f);
            break;
        case MagnifierCommand::Kind::PanBy:
            c.dx = static_cast<float>(f->dx) / 1000.0f;
            c.dy = static_cast<float>(f->dy) / 1000.0f;
            break;
        case MagnifierCommand::Kind::SetPen:
            c.on = f->value != 0;
            break;
        case MagnifierCommand::Kind::SetColour:
            c.index = f->value;
            break;
        default:
            break;
    }
    return c;
}

void parse_magnifier_command(std::span<const uint8_t> payload) {
    if (auto c = decode_magnifier_command(payload)) send_magnifier_command(*c);
}

void send_magnifier_command(const MagnifierCommand& command) {
    MagnifierHandle& h = magnifier_handle();
    std::unique_lock<std::mutex> g(h.mutex);
    if (!h.overlay) {
        // Released first, because the status sink below runs code from outside this module.
        g.unlock();
        if (command.kind == MagnifierCommand::Kind::StatusRequest) emit_magnifier_status(MagnifierStatus{});
        return;
    }
    {
        // Taken while the handle's mutex is held. The magnifier thread takes only the channel's
        // mutex when draining, so the two cannot wait for each other.
        std::lock_guard<std::mutex> q(h.channel->mutex);
        auto& queue = h.channel->queue;
        // With 1024 commands waiting, the next ZoomBy is dropped, while a Reset empties the queue
        // and ends up as its only entry.
        if (queue.size() >= kCommandQueueLimit) {
            if (command.kind != MagnifierCommand::Kind::Reset) return;
            queue.clear();  // a flood is waiting; the Reset undoes most of it anyway
        }
        queue.push_back(command);
    }
    // Woken after the push, so the drain that follows finds the command.
    h.overlay->wake();
}

void shutdown_magnifier() {
    std::shared_ptr<X11MagnifierOverlay> overlay;
    {
        std::lock_guard<std::mutex> g(magnifier_handle().mutex);
        // Copied out so that the wait of up to kShutdownWait does not hold the handle's mutex and
        // block senders. It is null when no magnifier was started, and then nothing is restored.
        overlay = magnifier_handle().overlay;
    }
    if (overlay) overlay->restore_from_other_thread(kShutdownWait);
}

}  // namespace vorlana
