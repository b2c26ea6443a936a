// The main thread's reactions to user events and its work before each sleep: the loop's
// deadlines for video frames, the shutdown countdown, the Direct Wi-Fi busy state, the short
// code, notices, the clock minute and the countdown timer.

#include <cmath>
#include <limits>

#include "app/board_app.hpp"
#include "app/ink.hpp"
#include "app/short_tasks.hpp"
#include "common/log.hpp"
#include "connection/pin.hpp"
#include "desktop/presentation_keys.hpp"
#include "media/audio_player.hpp"
#include "media/bell.hpp"

namespace vorlana {
namespace {

using namespace std::chrono_literals;
using Kind = ConnectionStatus::Kind;

constexpr std::string_view kLog = "vorlana";
// At the end of a mirroring, for measuring: pictures that reached the frame queue, and those
// the screen presented.
constexpr std::string_view kMirroringPicturesLog = "Yansıtma bitti: {} görüntü geldi, {} görüntü gösterildi";
constexpr std::string_view kShuttingDownLog = "Bilgisayar kapatılıyor";
constexpr std::string_view kShuttingDownNotice = "Bilgisayar kapatılıyor…";
constexpr std::string_view kTimerEndedLog = "Sayaç bitti";

constexpr auto kStatusChangeAnimation = 1.65;
constexpr auto kShutdownCountdown = 10s;
constexpr auto kShutdownSecondWake = 5ms;
constexpr auto kShortCodeRepaint = 250ms;
constexpr auto kNoticeLifetime = 3s;
constexpr auto kNoticePoll = 200ms;
constexpr auto kClockMinuteWake = 50ms;
constexpr auto kTimerEndAnimation = 0.4;
constexpr auto kFileEventInterval = 100ms;

std::chrono::duration<double> secs(double s) {
    return std::chrono::duration<double>(s);
}
double seconds_until(Instant now, Instant deadline) {
    return std::chrono::duration<double>(deadline - now).count();
}

}  // namespace

void BoardApp::handle_user_event(LoopControl&, UserEvent event) {
    switch (event.kind) {
        case UserEventKind::ConnectionChanged:
            on_connection_changed();
            break;
        case UserEventKind::FrameReady:
            poll_video_frames();
            break;
        case UserEventKind::RemoteInputChanged:
        case UserEventKind::PrivacyChanged:
        case UserEventKind::MirrorFlagsChanged:
            repaint();
            break;
        case UserEventKind::NetworkChanged:
            refresh_network_state();
            break;
        case UserEventKind::Notice:
            notice_held = false;
            show_notice(std::move(event.text));
            break;
        case UserEventKind::FilesChanged:
            files_changed_reaction.pending = true;
            react_to_file_events(now());
            break;
        case UserEventKind::FileIncoming:
            file_incoming_reaction.pending = true;
            react_to_file_events(now());
            break;
        case UserEventKind::PresentationKey:
            on_presentation_key(event.key);
            break;
        case UserEventKind::BoardNameChanged:
            pairing.board_name = board_name(*state);
            refresh_network_state();
            break;
        case UserEventKind::PhoneStateChanged:
            on_phone_state_changed();
            break;
        case UserEventKind::DecoderStatusChanged:
            pairing.decoder_status = state->decoder_status.get();
            repaint();
            break;
        case UserEventKind::PairingsChanged:
            pairing.paired_count = state->pairing_store.lock()->devices.size();
            build_pairing_qr();
            repaint();
            break;
        case UserEventKind::ShortCodeChanged:
            pairing.short_code = state->short_code_request.get();
            if (pairing.short_code) restore_and_focus();
            repaint();
            short_code_repaint_at = now() + kShortCodeRepaint;
            break;
        case UserEventKind::ShutdownRequested:
            pairing.shutdown_deadline = now() + kShutdownCountdown;
            restore_and_focus();
            repaint();
            break;
        case UserEventKind::TimerStart:
            on_timer_start(event.timer);
            break;
        case UserEventKind::RaiseWindow:
            restore_and_focus();
            break;
    }
}

void BoardApp::on_connection_changed() {
    const uint64_t counter = state->session_counter.load();
    if (counter != last_session_counter) {
        // A new session: even with the same status, the old one's timer goes. (Its zoom was
        // reset by the session itself, ahead of the new session's own commands.)
        last_session_counter = counter;
        clear_timer(timer);
    }
    ConnectionStatus fresh = state->connection_status.get();
    if (fresh == status) return;

    status_changed_at = now();
    extend_animation(secs(kStatusChangeAnimation));
    request_redraw();

    const bool was_mirroring = status.kind == Kind::Mirroring;
    status = std::move(fresh);
    const bool mirroring = status.kind == Kind::Mirroring;
    reset_remote_pointers(*this);
    press = {};
    active_touch.reset();
    mouse_pressed = false;

    if (status.kind == Kind::Idle) {
        clear_timer(timer);
        state->document_camera.store(false);
        state->rotation.store(0);
    }
    if (!mirroring) video_size.reset();
    if (was_mirroring != mirroring) {
        const uint64_t arrived = state->frames.lock()->arrived;
        if (was_mirroring) {
            log::debug(kLog, fmt::runtime(kMirroringPicturesLog), arrived - pictures_arrived_before,
                       pictures_presented);
        }
        pictures_arrived_before = arrived;
        pictures_presented = 0;
        picture_unpresented = false;
        tools.tool = InkTool::Touch;
        tools.toolbar_open = false;
        toolbar.rest_at(0.0f);
        picture_mode = PictureMode::Live;
        pending_frame.reset();
        current_frame.reset();
        saved_ink = Canvas(1, 1);
        undo.clear();
        saved_undo.clear();
        files_panel.rest_at(0.0f);
        files_panel.target = false;
        clear_ink_canvas(*this);
    }
    if (window) {
        if (mirroring) {
            window->set_minimized(false);
            window->set_fullscreen(true);
            window->focus();
        } else {
            window->set_fullscreen(false);
            window->set_minimized(false);
        }
    }
    repaint();
}

void BoardApp::react_to_file_events(Instant t) {
    if (file_incoming_reaction.take(t, kFileEventInterval)) {
        on_file_incoming();
        files_changed_reaction.pending = false;  // that showed the newest list too
    } else if (files_changed_reaction.take(t, kFileEventInterval)) {
        apply_files_change();
        repaint();
    }
}

void BoardApp::on_file_incoming() {
    apply_files_change();
    files_scroll = 0.0f;
    if (status.kind == Kind::Connected) {
        restore_and_focus();
    } else if (status.kind == Kind::Mirroring) {
        // The guard leaves a panel that is open or opening alone instead of starting its slide
        // again.
        if (!files_panel.target) files_panel.start_toward(true, now());
    }
    repaint();
}

void BoardApp::on_presentation_key(uint8_t code) {
    if (!is_presentation_code(code)) return;  // no key: nothing to leave the foreground for
    if (window && window->has_focus() && !window->is_minimized() && status.kind != Kind::Mirroring) {
        // The key must reach the program behind the board, not the board itself.
        window->set_minimized(true);
        spawn([key = config_.delayed_key, code] { key(code); });
    } else {
        config_.press_key(code);
    }
}

void BoardApp::on_phone_state_changed() {
    const bool asleep = state->phone_asleep.load();
    const bool suspended = state->session_suspended.load();
    if (asleep) {
        // Sleep takes precedence over suspension. The overlay is started only if it is not already
        // heading for shown, so repeated events do not restart it.
        if (!waiting_overlay.target) waiting_overlay.start_toward(true, now());
        reset_remote_pointers(*this);
    } else {
        // Once the phone is awake the overlay follows the suspension: waking into a suspended
        // session finds the target already true, and the overlay simply stays.
        if (suspended != waiting_overlay.target) waiting_overlay.start_toward(suspended, now());
        if (suspended) reset_remote_pointers(*this);
    }
    repaint();
}

void BoardApp::on_timer_start(const TimerValues& t) {
    const Instant at = now();
    start_timer(timer, t.total_ms, t.remaining_ms, t.running, at);
    // A timer that starts with no time left ends in this very tick; the next one would not
    // see the end again.
    if (tick_timer(timer, at).ended) on_timer_ended();
    repaint();
}

void BoardApp::on_timer_ended() {
    log::info(kLog, "{}", kTimerEndedLog);
    {
        auto audio = state->audio.lock();
        if (*audio) start_bell(**audio, make_bell());
    }
    extend_animation(secs(kTimerEndAnimation));
    request_redraw();
}

std::optional<Instant> BoardApp::handle_about_to_wait(LoopControl&) {
    poll_video_frames();
    const Instant t = now();
    std::optional<Instant> wake = next_frame_due;
    auto candidate = [&](Instant c) {
        if (!wake || c < *wake) wake = c;
    };

    if (pairing.shutdown_deadline && t >= *pairing.shutdown_deadline) {
        pairing.shutdown_deadline.reset();
        log::info(kLog, "{}", kShuttingDownLog);
        show_notice(std::string(kShuttingDownNotice));
        spawn([p = proxy, command = config_.shutdown_command] { shutdown_task(p, command); });
    }

    react_to_file_events(t);
    for (const MergedReaction* r : {&file_incoming_reaction, &files_changed_reaction})
        if (auto at = r->next_at(kFileEventInterval)) candidate(*at);

    std::optional<uint32_t> seconds_left;
    if (pairing.shutdown_deadline) {
        const double left = std::ceil(seconds_until(t, *pairing.shutdown_deadline));
        seconds_left = left <= 0.0 ? 0u
                       : left >= static_cast<double>(std::numeric_limits<uint32_t>::max())
                           ? std::numeric_limits<uint32_t>::max()
                           : static_cast<uint32_t>(left);
    }
    if (seconds_left != shutdown_seconds) {
        shutdown_seconds = seconds_left;
        repaint();
    }

    if (pairing.wifi_busy_until) {
        if (t >= *pairing.wifi_busy_until) {
            pairing.wifi_busy_until.reset();
            repaint();
        } else {
            candidate(*pairing.wifi_busy_until);
        }
    }

    if (pairing.short_code) {
        if (t >= pairing.short_code->expires_at) {
            pairing.short_code.reset();
            short_code_repaint_at.reset();
            repaint();
        } else {
            // Its countdown changes only a few times a second: no need for frame rate.
            if (!short_code_repaint_at || t >= *short_code_repaint_at) {
                repaint();
                short_code_repaint_at = t + kShortCodeRepaint;
            }
            candidate(*short_code_repaint_at);
        }
    }

    if (pairing.shutdown_deadline) {
        const auto left = *pairing.shutdown_deadline - t;
        const auto whole = std::chrono::floor<std::chrono::seconds>(left);
        candidate(t + (left - whole) + kShutdownSecondWake);
    }

    if (notice) {
        const Instant expiry = notice_shown_at + kNoticeLifetime;
        if (!notice_held && t >= expiry) {
            notice.reset();
            repaint();
        } else {
            candidate(std::max(expiry, t + kNoticePoll));
        }
    }

    if (status.kind != Kind::Mirroring) {
        const std::tm local = config_.local_time();
        const int32_t minute = local.tm_hour * 60 + local.tm_min;
        if (minute != clock_minute) {
            clock_minute = minute;
            const bool pin = read_pin(config_.pin_file ? config_.pin_file : pin_path()).has_value();
            if (pin != pairing.pin_set) build_pairing_qr();
            repaint();
        }
        candidate(t + std::chrono::seconds(60 - local.tm_sec) + kClockMinuteWake);
    }

    const TimerTick tick = tick_timer(timer, t);
    if (tick.ended) on_timer_ended();
    if (tick.redraw) repaint();
    if (auto w = timer_next_wake(timer, t)) candidate(*w);
    // Whatever this turn's events and deadlines changed is painted once, here.
    paint_marked();
    return wake;
}

}  // namespace vorlana
