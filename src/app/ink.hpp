#pragma once
// Pointer routing and the ink layers: every pointer presses the interface, draws ink, or is
// forwarded to the teacher's device. Main thread only, on the application object.

#include <cstdint>
#include <vector>

#include "app/board_app.hpp"

namespace vorlana {

// At most this many pointers are forwarded at once (remote ids 0..4).
inline constexpr uint8_t kMaxRemotePointers = 5;

// The primary pointer (the mouse, or the touch that became active_touch).
void pointer_down(BoardApp& app, double x, double y, uint64_t id);
void pointer_move(BoardApp& app, double x, double y, uint64_t id);
void pointer_up(BoardApp& app, double x, double y, bool cancelled, uint64_t id);

// Further touches while the primary press forwards to the device.
void start_remote_touch(BoardApp& app, uint64_t id, double x, double y);
void move_remote_touch(BoardApp& app, uint64_t id, double x, double y);
void end_remote_pointer(BoardApp& app, uint64_t id, double x, double y, bool cancelled);
// Cancels every forwarded pointer.
void reset_remote_pointers(BoardApp& app);

// True when the ink route took the pointer.
bool start_stroke(BoardApp& app, uint64_t id, double x, double y);
bool continue_stroke(BoardApp& app, uint64_t id, double x, double y);
bool mouse_up(BoardApp& app);

// One pen or eraser segment into the live layer, uploaded through its changed rectangle.
void apply_ink_segment(BoardApp& app, float x0, float y0, float x1, float y1);
void commit_ink(BoardApp& app);
// Appends to the live layer's history, dropping the oldest past 40 entries or 256 MiB (the
// newest is always kept).
void push_ink_undo(BoardApp& app, UndoEntry entry);
// The eraser's rings around the drawing pointers (at most 4, none for the pen), and their
// hand-over to the renderer.
std::vector<EraserRing> pointer_markers(const BoardApp& app);
void update_pointer_markers(BoardApp& app);
// A transparent live layer of the same size; the undo history stays.
void clear_ink_canvas(BoardApp& app);
void swap_ink_layer(BoardApp& app);

// kind: 0 down, 1 move, 2 up, 3 cancel; x, y in window pixels, sent as 0..1 of the picture.
void send_pointer_event(BoardApp& app, uint8_t kind, uint8_t remote_id, double x, double y);

}  // namespace vorlana
