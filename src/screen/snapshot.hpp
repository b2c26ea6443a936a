#pragma once
// Snapshots: the mirrored picture as it is shown, with the ink on top, saved as a PNG file in
// the user's Documents folder and sent to the connected teacher device.

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "media/decoded_frame.hpp"

namespace vorlana {

struct BoardState;

// What the main thread hands to the snapshot thread: copies of the picture and the ink layer.
struct SnapshotRequest {
    std::vector<uint8_t> ink;           // width × height × 4 bytes of RGBA
    std::optional<DecodedFrame> frame;  // the picture last shown; none when none is shown
    std::array<float, 2> video_origin{};
    std::array<float, 2> video_size{};  // already swapped for odd rotations
    uint32_t width = 0;
    uint32_t height = 0;
    std::array<uint8_t, 3> background{};  // black while the picture is live, else white
    uint8_t rotation = 0;                 // clockwise quarter turns; the two low bits count
};

inline constexpr std::string_view kSnapshotFolder = "Lumitra";

// Saves the snapshot and sends it when a device is connected; the notice text.
Result<std::string> save_snapshot(SnapshotRequest request, BoardState& state);

// width × height pixels of R, G, B, rows top to bottom.
std::vector<uint8_t> compose_snapshot(const SnapshotRequest& request);

Result<std::vector<uint8_t>> encode_png(uint32_t width, uint32_t height, std::span<const uint8_t> rgb);

// "Tahta_2026-03-09_14-05-31.png" in local time.
std::string snapshot_file_name(std::chrono::system_clock::time_point when = std::chrono::system_clock::now());

// Writes the file into Documents/Lumitra (else the profile folder's Lumitra) under the name, or
// under "name (2).png", "name (3).png", … when a file of that name exists; never replaces one.
// The full path of the file written.
Result<std::filesystem::path> save_snapshot_file(const std::string& file_name, std::span<const uint8_t> png);

// The Snapshot message's payload; none when it would not fit one frame.
std::optional<std::vector<uint8_t>> snapshot_message(const std::string& file_name, std::span<const uint8_t> png);

Error with_create_context(const Error& error, const std::filesystem::path& path);
Error with_write_context(const Error& error, const std::filesystem::path& path);

}  // namespace vorlana
