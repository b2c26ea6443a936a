#pragma once
// The teacher-device protocol on TCP 47800: every message kind with its code and payload layout,
// the refusal codes, little-endian payload helpers, the plain frame of the handshake and the one
// buffered reader per connection that serves the plain frames and then the encrypted ones.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "platform/socket.hpp"

namespace vorlana {

inline constexpr uint16_t kProtocolVersion = 3;
// A plain frame's length field above this is refused before any payload byte is read.
inline constexpr size_t kMaxPlainPayload = 4096;
inline constexpr size_t kPlainHeaderSize = 5;
// The connection's one reader; bytes behind the last plain frame stay in it for the cipher.
inline constexpr size_t kConnectionReaderCapacity = 262'144;
inline constexpr size_t kShareSize = 65;         // an uncompressed SEC 1 P-256 point
inline constexpr size_t kConfirmationSize = 32;  // a key confirmation
inline constexpr uint16_t kShortCodeValiditySeconds = 120;

inline constexpr std::string_view kPlainFrameTooLarge = "mesaj çok büyük";

// Kinds 1..67 travel from the device to the board, 129..159 from the board to the device.
enum class MessageKind : uint8_t {
    // Handshake, plain frames.
    Hello = 1,
    DeviceConfirm = 5,
    RequestShortCode = 7,
    BoardConfirm = 129,
    Refused = 130,  // plain; encrypted for Busy and NoCode found at registration
    BoardShare = 131,
    ShortCodeIssued = 132,
    // Encrypted, device to board.
    TeacherName = 6,  // the first encrypted message only
    Bye = 2,
    Ping = 3,
    MirrorStart = 16,
    VideoFrame = 17,
    MirrorStop = 18,
    MirrorRotation = 19,
    AudioData = 32,
    PresentationControl = 48,
    RemoteInput = 49,
    PrivacyDelay = 50,
    PrivacyMode = 51,
    RenameBoard = 52,
    DeviceSleep = 53,
    ShutdownRequest = 54,
    ClassTool = 55,
    MagnifierControl = 57,
    FileOffer = 64,
    FileData = 65,
    FileEnd = 66,
    FileCancel = 67,
    // Encrypted, board to device.
    PointerEvent = 144,
    NavigationKey = 145,
    KeyFrameRequest = 146,
    StopMirroring = 147,
    Snapshot = 148,
    FileAccepted = 149,
    FileRefused = 150,
    FileReceived = 151,
    BoardName = 152,
    SessionId = 153,
    Pong = 154,
    PairingCredentials = 155,
    DirectWifiInfo = 156,
    TimerCommand = 157,
    MagnifierReport = 159,
};

constexpr uint8_t kind_byte(MessageKind k) {
    return static_cast<uint8_t>(k);
}

enum class MessageDirection : uint8_t { DeviceToBoard, BoardToDevice };

// One row of the kind table: who sends it, whether it travels plain, and the shortest payload
// the receiving side acts on (bytes beyond the listed fields are ignored).
struct MessageKindInfo {
    MessageKind kind;
    std::string_view name;
    MessageDirection direction;
    bool plain;  // a handshake frame (Refused may also be encrypted)
    size_t minimum;
};

// The row of a kind byte; none for a byte that no side sends (0, 4, 8..15, 56, 158, ...).
const MessageKindInfo* message_kind_info(uint8_t kind);
std::span<const MessageKindInfo> message_kind_table();

// Byte [2] of Hello.
enum class PairingMode : uint8_t { QrPairing = 0, Resume = 1, KnownDevice = 2, ShortCode = 3 };
std::optional<PairingMode> pairing_mode_from_byte(uint8_t b);

// Byte [0] of Refused.
enum class RefusalCode : uint8_t {
    WrongPassword = 1,
    Busy = 2,
    VersionMismatch = 3,
    SessionGone = 4,
    UnknownDevice = 5,
    NoCode = 6,
    Locked = 7,  // followed by the u16 seconds to wait
};

// ---- Little-endian payload helpers -------------------------------------------------------
// get_*: the value at `offset`, or none when the payload ends before it.

std::optional<uint8_t> get_u8(std::span<const uint8_t> p, size_t offset);
std::optional<uint16_t> get_u16(std::span<const uint8_t> p, size_t offset);
std::optional<uint32_t> get_u32(std::span<const uint8_t> p, size_t offset);
std::optional<uint64_t> get_u64(std::span<const uint8_t> p, size_t offset);
std::optional<float> get_f32(std::span<const uint8_t> p, size_t offset);
// Bytes [offset..] (empty when the payload is shorter).
std::span<const uint8_t> bytes_from(std::span<const uint8_t> p, size_t offset);

void put_u8(std::vector<uint8_t>& out, uint8_t v);
void put_u16(std::vector<uint8_t>& out, uint16_t v);
void put_u32(std::vector<uint8_t>& out, uint32_t v);
void put_u64(std::vector<uint8_t>& out, uint64_t v);
void put_f32(std::vector<uint8_t>& out, float v);
void put_bytes(std::vector<uint8_t>& out, std::span<const uint8_t> bytes);
void put_text(std::vector<uint8_t>& out, std::string_view text);

// Fixed-position forms for buffers the caller has sized.
void store_u32_le(uint8_t* dst, uint32_t v);
uint32_t load_u32_le(const uint8_t* src);

// The bytes of a text field, and a view of a payload as text (no conversion: invalid UTF-8 is
// replaced by whoever shows it).
std::span<const uint8_t> text_bytes(std::string_view text);
std::string_view as_text(std::span<const uint8_t> bytes);

// ---- Payload layouts ---------------------------------------------------------------------
// encode_*: the payload of a kind. decode_*: its fields, or none when the payload is shorter
// than the kind's minimum. Decoded spans point into the given payload.

// Hello [0..2] version, [2] mode, then the mode fields, then the device's share to the end.
struct HelloFields {
    PairingMode mode = PairingMode::QrPairing;
    uint64_t session_id = 0;              // Resume: [3..11]
    std::array<uint8_t, 16> device_id{};  // KnownDevice: [3..19]
    std::span<const uint8_t> share;       // from [3], [11] or [19]
};
// Where the share starts for a mode: 3 (QrPairing, ShortCode), 11 (Resume), 19 (KnownDevice).
size_t hello_share_offset(PairingMode mode);
// The fields after the version: none for a payload without byte [2], an unknown mode, or one
// too short for its mode fields (all of them an invalid greeting). The version is not checked.
std::optional<HelloFields> decode_hello(std::span<const uint8_t> payload);
std::vector<uint8_t> encode_hello(const HelloFields& fields, uint16_t version = kProtocolVersion);

// RequestShortCode [0..2] version, [2..] the computer's name.
std::vector<uint8_t> encode_request_short_code(std::string_view computer_name, uint16_t version = kProtocolVersion);

// Refused [0] code; for Locked [1..3] u16 seconds.
struct RefusedFields {
    uint8_t code = 0;
    uint16_t seconds = 0;  // Locked only
};
std::optional<RefusedFields> decode_refused(std::span<const uint8_t> payload);
std::vector<uint8_t> encode_refused(RefusalCode code);
std::vector<uint8_t> encode_refused_locked(uint16_t seconds);

// ShortCodeIssued [0] 1 when a PIN must follow the code, [1..3] u16 validity (always 120).
struct ShortCodeIssuedFields {
    bool pin_follows = false;
    uint16_t validity_seconds = kShortCodeValiditySeconds;
};
std::optional<ShortCodeIssuedFields> decode_short_code_issued(std::span<const uint8_t> payload);
std::vector<uint8_t> encode_short_code_issued(bool pin_follows);

// MirrorStart [0..4] width, [4..8] height, [8] document camera (1 = yes), [9] rotation (low 2
// bits). Any length is acted on: the size needs 8 bytes, the camera flag 9, the rotation 10.
struct MirrorStartFields {
    std::optional<std::pair<uint32_t, uint32_t>> size;  // width, height
    bool document_camera = false;                       // byte [8] == 1
    uint8_t rotation = 0;                               // byte [9] & 3, else 0
};
MirrorStartFields decode_mirror_start(std::span<const uint8_t> payload);
std::vector<uint8_t> encode_mirror_start(uint32_t width, uint32_t height, bool document_camera, uint8_t rotation);

// VideoFrame [0] not read, [1..9] u64 capture timestamp, [9..] H.264 Annex-B bytes.
struct VideoFrameFields {
    uint64_t capture_timestamp = 0;
    std::span<const uint8_t> data;
};
std::optional<VideoFrameFields> decode_video_frame(std::span<const uint8_t> payload);
std::vector<uint8_t> encode_video_frame(uint64_t capture_timestamp, std::span<const uint8_t> data);

// AudioData [0..4] u32 sample rate, [4] channels, [5..] interleaved s16le samples.
struct AudioDataFields {
    uint32_t sample_rate = 0;
    uint8_t channels = 0;
    std::span<const uint8_t> samples;
};
std::optional<AudioDataFields> decode_audio_data(std::span<const uint8_t> payload);
std::vector<uint8_t> encode_audio_data(uint32_t sample_rate, uint8_t channels, std::span<const uint8_t> samples);

// PrivacyMode [0] mode (0 off, 1 paused, 2 stopped), [1..9] u64 timestamp.
struct PrivacyModeFields {
    uint8_t mode = 0;
    uint64_t timestamp = 0;
};
std::optional<PrivacyModeFields> decode_privacy_mode(std::span<const uint8_t> payload);
std::vector<uint8_t> encode_privacy_mode(uint8_t mode, uint64_t timestamp);

// ClassTool [0] tool (1 = countdown timer), [1..5] total ms, [5..9] remaining ms, [9] running.
struct ClassToolFields {
    uint8_t tool = 0;
    uint32_t total_ms = 0;
    uint32_t remaining_ms = 0;
    bool running = false;  // byte [9] != 0
};
std::optional<ClassToolFields> decode_class_tool(std::span<const uint8_t> payload);
std::vector<uint8_t> encode_class_tool(uint8_t tool, uint32_t total_ms, uint32_t remaining_ms, bool running);

// FileOffer [0..4] id, [4..12] u64 size, [12..14] u16 name length L, [14..14+L] name, cut at
// the end of the payload when L runs past it.
struct FileOfferFields {
    uint32_t file_id = 0;
    uint64_t size = 0;
    std::span<const uint8_t> name;
};
std::optional<FileOfferFields> decode_file_offer(std::span<const uint8_t> payload);
std::vector<uint8_t> encode_file_offer(uint32_t file_id, uint64_t size, std::string_view name);

// FileData [0..4] id, [4..] the next bytes of the file.
struct FileDataFields {
    uint32_t file_id = 0;
    std::span<const uint8_t> data;
};
std::optional<FileDataFields> decode_file_data(std::span<const uint8_t> payload);
std::vector<uint8_t> encode_file_data(uint32_t file_id, std::span<const uint8_t> data);

// FileEnd, FileCancel, FileAccepted, FileReceived: [0..4] u32 file id.
std::optional<uint32_t> decode_file_id(std::span<const uint8_t> payload);
std::vector<uint8_t> encode_file_id(uint32_t file_id);

// FileRefused [0..4] id, [4] reason (1 too large, 2 blocked type, 3 write failed, 4 bad request).
struct FileRefusedFields {
    uint32_t file_id = 0;
    uint8_t reason = 0;
};
std::optional<FileRefusedFields> decode_file_refused(std::span<const uint8_t> payload);
std::vector<uint8_t> encode_file_refused(uint32_t file_id, uint8_t reason);

// PointerEvent [0] event (0 down, 1 move, 2 up, 3 cancel), [1] pointer id, [2..6] f32 x,
// [6..10] f32 y (0..1 within the video picture), [10..14] u32 board time in ms.
struct PointerEventFields {
    uint8_t event = 0;
    uint8_t pointer_id = 0;
    float x = 0;
    float y = 0;
    uint32_t time_ms = 0;
};
std::optional<PointerEventFields> decode_pointer_event(std::span<const uint8_t> payload);
std::vector<uint8_t> encode_pointer_event(const PointerEventFields& fields);

// Snapshot [0] 1, [1..3] u16 name length L, [3..3+L] name, then the PNG bytes to the end.
struct SnapshotFields {
    std::span<const uint8_t> file_name;
    std::span<const uint8_t> png;
};
std::optional<SnapshotFields> decode_snapshot(std::span<const uint8_t> payload);
std::vector<uint8_t> encode_snapshot(std::string_view file_name, std::span<const uint8_t> png);

// SessionId [0..8] u64.
std::optional<uint64_t> decode_session_id(std::span<const uint8_t> payload);
std::vector<uint8_t> encode_session_id(uint64_t session_id);

// PairingCredentials [0..16] board id, [16..32] device id, [32..64] device key.
struct PairingCredentialsFields {
    std::array<uint8_t, 16> board_id{};
    std::array<uint8_t, 16> device_id{};
    std::array<uint8_t, 32> device_key{};
};
std::optional<PairingCredentialsFields> decode_pairing_credentials(std::span<const uint8_t> payload);
std::vector<uint8_t> encode_pairing_credentials(const PairingCredentialsFields& fields);

// DirectWifiInfo [0] n, [1..1+n] network name, [1+n..] passphrase to the end. The name is
// cut to 255 bytes (the hotspot's names are at most 32).
struct DirectWifiInfoFields {
    std::span<const uint8_t> ssid;
    std::span<const uint8_t> passphrase;
};
std::optional<DirectWifiInfoFields> decode_direct_wifi_info(std::span<const uint8_t> payload);
std::vector<uint8_t> encode_direct_wifi_info(std::string_view ssid, std::string_view passphrase);

// MagnifierControl [0] command: 0 status request, 1 zoom by, 2 pan by, 3 reset, 4 pen, 5 colour,
// 6 undo, 7 clear. Zoom by: [1..3] u16 factor, [3..5] u16 x, [5..7] u16 y; pan by: [1..3] i16 dx,
// [3..5] i16 dy (all in thousandths); pen: [1] on when non-zero; colour: [1] index. None for an
// unknown command or a payload shorter than its command's fields.
struct MagnifierControlFields {
    uint8_t command = 0;
    uint16_t factor = 0;
    uint16_t x = 0;
    uint16_t y = 0;
    int16_t dx = 0;
    int16_t dy = 0;
    uint8_t value = 0;  // pen: on; colour: the index
};
std::optional<MagnifierControlFields> decode_magnifier_control(std::span<const uint8_t> payload);
std::vector<uint8_t> encode_magnifier_control(const MagnifierControlFields& fields);

// MagnifierReport [0] active, [1..3] u16 zoom in percent, [3] pen on, [4] pen colour, [5] undo
// available.
inline constexpr size_t kMagnifierReportSize = 6;
struct MagnifierReportFields {
    bool active = false;
    uint16_t zoom_percent = 0;
    bool pen_on = false;
    uint8_t pen_colour = 0;
    bool undo_available = false;
};
std::optional<MagnifierReportFields> decode_magnifier_report(std::span<const uint8_t> payload);
std::vector<uint8_t> encode_magnifier_report(const MagnifierReportFields& fields);

// ---- The connection's buffered reader ----------------------------------------------------

// Every read of one connection goes through one of these, first for the plain handshake frames
// and then for the encrypted ones, so bytes that arrived behind a frame are never lost. Reads
// that the buffer cannot satisfy and that are at least as large as the buffer go straight into
// the caller's memory.
//
// A frame is read between begin_frame() and end_frame() (FrameRead does both): its reads share
// one progress rule of the socket's read time-out, so the whole frame, from the wait for its
// first byte on, fails once the time-out passes without kProgressBytes of it arriving. Outside a
// frame each read_exact call has a progress rule of its own.
class BufferedReader {
public:
    explicit BufferedReader(std::shared_ptr<Socket> socket, size_t capacity = kConnectionReaderCapacity);
    BufferedReader(BufferedReader&&) noexcept = default;
    BufferedReader& operator=(BufferedReader&&) noexcept = default;
    BufferedReader(const BufferedReader&) = delete;
    BufferedReader& operator=(const BufferedReader&) = delete;

    // Exactly out.size() bytes. An end of stream before that is end_of_stream_error(); a read
    // time-out or a socket error is returned unchanged. Bytes taken before an error are gone.
    SysResult<void> read_exact(std::span<uint8_t> out);
    // Exactly n bytes appended to out, which grows only as fast as the bytes arrive, so a length
    // field alone never makes it large.
    SysResult<void> read_growing(std::vector<uint8_t>& out, size_t n);
    // Exactly n bytes into the front of buffer, a buffer the caller keeps from frame to frame:
    // its size never goes down here, so a frame no larger than one before it is read without
    // allocating, copying or zero-filling. Growth (from 64 KiB, doubling) follows the bytes that
    // arrive, as with read_growing. What lies behind the first n bytes is unspecified.
    SysResult<void> read_reusing(std::vector<uint8_t>& buffer, size_t n);

    void begin_frame();
    void end_frame() { frame_.reset(); }

    // Bytes received and not yet taken.
    size_t buffered() const { return end_ - pos_; }

    Socket& socket() { return *socket_; }
    const std::shared_ptr<Socket>& shared_socket() const { return socket_; }

private:
    SysResult<void> read_into(std::span<uint8_t> out, TransferProgress& progress);

    std::shared_ptr<Socket> socket_;
    std::vector<uint8_t> buf_;
    size_t pos_ = 0;
    size_t end_ = 0;
    std::optional<TransferProgress> frame_;
};

// Reads of one frame share one progress rule for as long as this lives.
class FrameRead {
public:
    explicit FrameRead(BufferedReader& reader) : reader_(reader) { reader_.begin_frame(); }
    ~FrameRead() { reader_.end_frame(); }
    FrameRead(const FrameRead&) = delete;
    FrameRead& operator=(const FrameRead&) = delete;

private:
    BufferedReader& reader_;
};

// ---- Plain frames: [kind][u32 length n][n payload bytes] -----------------------------------

struct PlainFrame {
    uint8_t kind = 0;
    std::vector<uint8_t> payload;
};

// Reads the 5 header bytes, refuses a length above 4096 with an invalid-data error (EBADMSG,
// "mesaj çok büyük") before reading any payload byte, then reads the payload (0 allowed).
SysResult<PlainFrame> read_plain_frame(BufferedReader& reader);

// The whole frame as one buffer of 5 + n bytes.
std::vector<uint8_t> plain_frame_bytes(uint8_t kind, std::span<const uint8_t> payload);

// Writes the frame with one write-all call. A payload whose length does not fit the u32
// length field is refused with EMSGSIZE and nothing is written.
SysResult<void> write_plain_frame(Socket& socket, uint8_t kind, std::span<const uint8_t> payload);

}  // namespace vorlana
