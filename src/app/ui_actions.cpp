#include "app/ui_actions.hpp"

#include <algorithm>

#include "app/ink.hpp"
#include "app/short_tasks.hpp"
#include "common/log.hpp"
#include "common/text.hpp"
#include "connection/frames.hpp"
#include "connection/hotspot_worker.hpp"
#include "connection/incoming_files.hpp"
#include "connection/session.hpp"
#include "platform/open_path.hpp"

namespace vorlana {
namespace {

constexpr std::string_view kLog = "vorlana";
constexpr auto kWifiBusy = std::chrono::seconds(20);

// Queued: the main thread never waits for a device that reads slowly.
void send(BoardApp& app, MessageKind kind, std::span<const uint8_t> payload = {}) {
    post_to_teacher(app.state, kind_byte(kind), payload);
}

// The previous tool and the time are recorded only on a real change, so choosing the current tool
// again does not restart the 250 ms animation.
void change_tool(BoardApp& app, InkTool tool) {
    if (tool != app.tools.tool) {
        app.previous_tool = app.tools.tool;
        app.tool_changed_at = app.now();
        app.extend_animation(std::chrono::milliseconds(250));
        app.request_redraw();
    }
    app.tools.tool = tool;
}

void after_tool_change(BoardApp& app) {
    app.stroke_pointers.clear();
    update_pointer_markers(app);
    app.repaint();
}

bool has_ink(const Canvas& canvas) {
    // Starts at byte 3 and steps by 4, so only the alpha of each pixel is read; a single non-zero
    // alpha counts as ink.
    for (size_t i = 3; i < canvas.pixels.size(); i += 4)
        if (canvas.pixels[i] != 0) return true;
    return false;
}

void undo_ink(BoardApp& app) {
    commit_ink(app);
    if (app.undo.empty()) return;
    UndoEntry entry = std::move(app.undo.back());
    app.undo.pop_back();
    // An entry from before the window shrank no longer fits: it is dropped.
    const DirtyRect& r = entry.rect;
    // On a layer 1280 wide, an entry at x 1000 with width 400 ends at 1400 and is dropped. The sum
    // is made in 64 bits so that it cannot wrap round and pass the test. The entry has already
    // left the history by now.
    if (uint64_t{r.x} + r.width > app.ink.width || uint64_t{r.y} + r.height > app.ink.height) return;
    blit_rows(app.ink, r, entry.pixels);
    // The renderer has its own copy of the layer, which must get the same pixels as the canvas.
    if (app.renderer) app.renderer->upload_ink_rect(entry.pixels, r.x, r.y, r.width, r.height);
    app.request_redraw();
}

void take_snapshot(BoardApp& app) {
    // notice_held also serves as the guard against a second snapshot: it is set below before the
    // thread starts, and further presses are ignored while it stays set.
    if (app.notice_held || app.status.kind != ConnectionStatus::Kind::Mirroring) return;
    commit_ink(app);
    SnapshotRequest request;
    if (app.picture_mode != PictureMode::Hidden && app.current_frame) request.frame = app.current_frame;
    request.video_origin = {app.picture_rect.x, app.picture_rect.y};
    request.video_size = {app.picture_rect.width, app.picture_rect.height};
    request.ink = app.ink.pixels;
    request.width = app.ink.width;
    request.height = app.ink.height;
    // Black behind a live picture, white behind the whiteboard.
    request.background =
        app.picture_mode == PictureMode::Live ? std::array<uint8_t, 3>{0, 0, 0} : std::array<uint8_t, 3>{255, 255, 255};
    // The mask keeps the rotation within 0..3; 5 would become 1.
    request.rotation = app.state->rotation.load() & 3;
    app.notice_held = true;
    app.show_notice("Kaydediliyor…");
    // The thread shares ownership of the board state and owns the request, so it does not depend
    // on the application object.
    app.spawn([request = std::move(request), state = app.state, proxy = app.proxy]() mutable {
        snapshot_task(std::move(request), state, proxy);
    });
}

void reject_short_code(BoardApp& app) {
    {
        auto slot = app.state->short_code_request.lock();
        if (auto request = std::exchange(*slot, std::nullopt)) {
            log::info(kLog, "Kısa kodla eşleştirme tahtadan reddedildi: {}", log_text(request->device_name));
            if (request->socket) request->socket->shutdown_both();
        }
    }
    app.pairing.short_code.reset();
    app.repaint();
}

void toggle_direct_wifi(BoardApp& app) {
    const Instant now = app.now();
    app.pairing.wifi_busy_until = now + kWifiBusy;
    // The switch's target decides, not its position, so a press during the animation reverses it.
    if (app.wifi_switch.target) {
        app.wifi_switch.start_toward(false, now);
        stop_hotspot(app.hotspot);
    } else {
        app.wifi_switch.start_toward(true, now);
        // The passphrase is copied out, so the store is unlocked again before the hotspot is
        // started.
        const std::string passphrase = app.state->pairing_store.lock()->wifi_passphrase;
        start_hotspot(app.hotspot, app.pairing.board_name, passphrase);
    }
    app.repaint();
}

void open_files_folder(BoardApp& app) {
    std::optional<std::filesystem::path> folder = app.state->incoming_files.lock()->folder;
    // Without a folder for received files yet, the base folder is opened. A failure to create it
    // is ignored and opening is tried anyway.
    if (!folder) folder = incoming_base_folder();
    if (!folder) return;
    std::error_code ignored;
    std::filesystem::create_directories(*folder, ignored);
    platform::open_path(*folder);
    if (app.window) app.window->set_minimized(true);
}

}  // namespace

void perform_action(BoardApp& app, const UiAction& action) {
    switch (static_cast<UiActionKind>(action.kind)) {
        case UiActionKind::PhoneNavKey: {
            const uint8_t key = action.arg;
            send(app, MessageKind::NavigationKey, std::span(&key, 1));
            break;
        }
        case UiActionKind::EndMirroring:
            send(app, MessageKind::StopMirroring);
            break;
        case UiActionKind::Disconnect:
            // On a thread of its own: it takes the session locks, which a registration holds
            // while it writes to a device that may not read.
            app.spawn([state = app.state, proxy = app.proxy] { disconnect_session(*state, proxy); });
            break;
        case UiActionKind::SelectTool:
            if (action.arg > static_cast<uint8_t>(InkTool::Eraser)) break;
            commit_ink(app);
            change_tool(app, static_cast<InkTool>(action.arg));
            after_tool_change(app);
            break;
        case UiActionKind::SelectColour:
            if (action.value > 3) break;
            commit_ink(app);
            app.tools.pen_colour = action.value;
            if (app.tools.tool != InkTool::Pen) change_tool(app, InkTool::Pen);
            after_tool_change(app);
            break;
        case UiActionKind::ClearInk:
            commit_ink(app);
            if (has_ink(app.ink)) push_ink_undo(app, UndoEntry{DirtyRect{0, 0, app.ink.width, app.ink.height}, app.ink.pixels});
            clear_ink_canvas(app);
            app.request_redraw();
            break;
        case UiActionKind::UndoInk:
            undo_ink(app);
            break;
        case UiActionKind::TakeSnapshot:
            take_snapshot(app);
            break;
        case UiActionKind::ToggleToolbar:
            app.tools.toolbar_open = !app.tools.toolbar_open;
            app.toolbar.start_toward(app.tools.toolbar_open, app.now());
            app.repaint();
            break;
        case UiActionKind::CancelShutdown:
            app.pairing.shutdown_deadline.reset();
            log::info(kLog, "Bilgisayarı kapatma tahtadan iptal edildi");
            app.show_notice("Kapatma iptal edildi");
            break;
        case UiActionKind::RejectShortCode:
            reject_short_code(app);
            break;
        case UiActionKind::TimerControl: {
            if (action.arg == kTimerCommandClose) app.timer.remaining.reset();
            const uint8_t command = action.arg;
            send(app, MessageKind::TimerCommand, std::span(&command, 1));
            app.repaint();
            break;
        }
        case UiActionKind::ToggleDirectWifi:
            toggle_direct_wifi(app);
            break;
        case UiActionKind::OpenWhiteboard:
            if (app.picture_mode != PictureMode::Live || app.status.kind != ConnectionStatus::Kind::Mirroring) break;
            app.tool_before_whiteboard = app.tools.tool;
            app.picture_mode = PictureMode::Pinned;
            if (app.tools.tool == InkTool::Touch) app.tools.tool = InkTool::Pen;
            swap_ink_layer(app);
            app.repaint();
            break;
        case UiActionKind::CloseWhiteboard:
            if (app.picture_mode == PictureMode::Live) break;
            app.picture_mode = PictureMode::Live;
            app.tools.tool = app.tool_before_whiteboard;
            swap_ink_layer(app);
            if (auto pending = std::exchange(app.pending_frame, std::nullopt))
                app.show_video_frame(std::move(*pending));
            app.repaint();
            break;
        case UiActionKind::HidePicture:
            if (app.picture_mode != PictureMode::Live) app.picture_mode = PictureMode::Hidden;
            app.repaint();
            break;
        case UiActionKind::ToggleFilesPanel:
            app.files_panel.start_toward(!app.files_panel.target, app.now());
            app.repaint();
            break;
        case UiActionKind::OpenFilesFolder:
            open_files_folder(app);
            break;
    }
}

}  // namespace vorlana
