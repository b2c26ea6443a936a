#pragma once
// A snapshot of the board: the last shown picture and the ink layer composed into a PNG that
// is saved and sent to the teacher. Not built yet: saving reports that it is not available.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "media/decoded_frame.hpp"

namespace vorlana {

struct BoardState;

// Built on the main thread, moved to the snapshot thread.
struct SnapshotRequest {
    std::vector<uint8_t> ink;  // RGBA of the live ink layer, width × height × 4
    std::optional<DecodedFrame> frame;
    std::array<float, 2> video_origin{};
    std::array<float, 2> video_size{};
    uint32_t width = 0;
    uint32_t height = 0;
    std::array<uint8_t, 3> background{};
    uint8_t rotation = 0;
};

// The text to show, or the error. Runs on the snapshot thread.
Result<std::string> save_snapshot(SnapshotRequest request, BoardState& state);

}  // namespace vorlana
