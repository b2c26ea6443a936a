#pragma once
// Durations, ports and folders of the teacher-device service. The defaults are the board's own
// values; tests shorten them so that time-outs and grace periods pass in a fraction of a second.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <thread>

#include "common/error.hpp"
#include "connection/pin.hpp"
#include "connection/service_ports.hpp"
#include "media/video_decoder.hpp"

namespace vorlana {

struct ConnectionConfig {
    using Clock = std::chrono::steady_clock;

    // The TCP port that discovery replies name (the listener itself is bound by start-up).
    uint16_t advertised_port = kServicePort;
    uint16_t discovery_port = kDiscoveryPort;

    // Read time-out of a connection during the handshake and the session: a frame fails once
    // this passed without 1 KiB of it (or all of its rest) arriving.
    std::chrono::milliseconds read_timeout{10'000};
    // The handshake's own reads and writes end this long after the accept; the confirmation
    // penalty and the wait for a short code to be typed are not counted.
    std::chrono::milliseconds handshake_deadline{30'000};
    // Read time-out while a short code is shown on the board.
    std::chrono::milliseconds short_code_timeout{120'000};
    // Read time-out while the device reports that it sleeps.
    std::chrono::milliseconds asleep_timeout{60'000};
    // A write fails once this passed without 1 KiB of it (or all of its rest) going out.
    std::chrono::milliseconds send_timeout{10'000};
    // How long a dropped session waits for its device to resume it.
    std::chrono::milliseconds grace_period{60'000};
    // A failed key confirmation waits min(count, 10) of these while holding the throttle.
    std::chrono::milliseconds penalty_step{1'000};
    // Pause after a failed accept, so that a shortage of descriptors does not spin.
    std::chrono::milliseconds accept_retry{100};
    // Connections that have not passed the key confirmation. A newcomer is always let in; when
    // all places are taken, or its address holds its share, the connection furthest behind
    // (stalled, then idle, then moving; see PendingConnections) makes room for it.
    size_t max_pending_connections = 64;
    size_t max_pending_per_address = 8;
    // A pending connection that took no step for this long counts as stalled.
    std::chrono::milliseconds pending_prompt{1000};
    // One refusal record per address per this long (and one record of a connection that ended
    // before its greeting); the next one says how many were left out.
    std::chrono::milliseconds record_window{10'000};

    // The PIN file, read afresh at every pairing that needs it.
    std::optional<std::filesystem::path> pin_file = pin_path();

    // The monotonic clock of the wrong-PIN lockout and the short-code expiry.
    std::function<Clock::time_point()> clock = [] { return Clock::now(); };
    // Makes the session's video decoders; empty means create_decoder. Tests put decoders here
    // that fail on cue, which no real stream makes a hardware decoder do.
    std::function<Result<std::unique_ptr<VideoDecoder>>(const DecoderKind&, bool crash_guard)> make_decoder;
    // Draws the board's secret scalar of each key exchange; empty means the system's random
    // source. Only fuzz targets set it, to replay a recorded exchange up to the session.
    std::function<void(std::span<uint8_t>)> key_exchange_random;
    // How the confirmation penalty is waited out.
    std::function<void(std::chrono::milliseconds)> penalty_sleep = [](std::chrono::milliseconds d) {
        std::this_thread::sleep_for(d);
    };
};

}  // namespace vorlana
