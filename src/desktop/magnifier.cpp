#include "desktop/magnifier.hpp"

#include <cstring>
#include <mutex>

#include "app/board_state.hpp"
#include "common/log.hpp"

namespace vorlana {
namespace {

constexpr std::string_view kLog = "vorlana::buyutec";
constexpr std::string_view kMalformedCommand = "Anlaşılmayan yakınlaştırma komutu";

constexpr uint8_t kMagnifierReport = 159;

struct SinkSlot {
    std::mutex mutex;
    MagnifierStatusSink sink;
};

SinkSlot& status_sink() {
    static SinkSlot* slot = new SinkSlot;  // lives to the end of the process, as the thread does
    return *slot;
}

void emit_magnifier_status(const MagnifierStatus& status) {
    MagnifierStatusSink sink;
    {
        std::lock_guard<std::mutex> g(status_sink().mutex);
        sink = status_sink().sink;
    }
    if (!sink) return;
    const auto bytes = encode_magnifier_status(status);
    sink(bytes);
}

uint16_t u16_at(std::span<const uint8_t> p, size_t at) {
    return static_cast<uint16_t>(p[at] | (p[at + 1] << 8));
}
int16_t i16_at(std::span<const uint8_t> p, size_t at) {
    return static_cast<int16_t>(u16_at(p, at));
}

}  // namespace

std::array<uint8_t, 6> encode_magnifier_status(const MagnifierStatus& status) {
    return {static_cast<uint8_t>(status.active ? 1 : 0),
            static_cast<uint8_t>(status.zoom_percent & 0xFF),
            static_cast<uint8_t>(status.zoom_percent >> 8),
            static_cast<uint8_t>(status.pen_on ? 1 : 0),
            status.pen_colour,
            static_cast<uint8_t>(status.undo_available ? 1 : 0)};
}

void register_magnifier_status_sink(MagnifierStatusSink sink) {
    std::lock_guard<std::mutex> g(status_sink().mutex);
    if (!status_sink().sink) status_sink().sink = std::move(sink);
}

void init_magnifier(std::weak_ptr<BoardState> board) {
    register_magnifier_status_sink([board = std::move(board)](std::span<const uint8_t> bytes) {
        if (auto state = board.lock()) send_to_teacher(*state, kMagnifierReport, bytes);
    });
}

void parse_magnifier_command(std::span<const uint8_t> payload) {
    static constexpr size_t kMinLength[] = {1, 7, 5, 1, 2, 2, 1, 1};
    if (payload.empty() || payload[0] > 7 || payload.size() < kMinLength[payload[0]]) {
        log::debug(kLog, "{}", kMalformedCommand);
        return;
    }
    MagnifierCommand c;
    c.kind = static_cast<MagnifierCommand::Kind>(payload[0]);
    switch (c.kind) {
        case MagnifierCommand::Kind::ZoomBy:
            c.factor = static_cast<float>(u16_at(payload, 1)) / 1000.0f;
            c.x = std::min(static_cast<float>(u16_at(payload, 3)) / 1000.0f, 1.0f);
            c.y = std::min(static_cast<float>(u16_at(payload, 5)) / 1000.0f, 1.0f);
            break;
        case MagnifierCommand::Kind::PanBy:
            c.dx = static_cast<float>(i16_at(payload, 1)) / 1000.0f;
            c.dy = static_cast<float>(i16_at(payload, 3)) / 1000.0f;
            break;
        case MagnifierCommand::Kind::SetPen:
            c.on = payload[1] != 0;
            break;
        case MagnifierCommand::Kind::SetColour:
            c.index = payload[1];
            break;
        default:
            break;
    }
    send_magnifier_command(c);
}

void send_magnifier_command(const MagnifierCommand& command) {
    if (command.kind == MagnifierCommand::Kind::StatusRequest) emit_magnifier_status(MagnifierStatus{});
}

void shutdown_magnifier() {}

}  // namespace vorlana
