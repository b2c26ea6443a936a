#include "connection/frames.hpp"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <limits>

namespace vorlana {
namespace {

using K = MessageKind;
using D = MessageDirection;

// The last number is the shortest payload of the kind, and it must stay in step with the decoders
// below: 9 for VideoFrame is one skipped byte and a u64. Some layouts need more, such as a Resume
// Hello, which takes 11 bytes against the 3 listed.
constexpr MessageKindInfo kKinds[] = {
    {K::Hello, "Hello", D::DeviceToBoard, true, 3},
    {K::Bye, "Bye", D::DeviceToBoard, false, 0},
    {K::Ping, "Ping", D::DeviceToBoard, false, 0},
    {K::DeviceConfirm, "DeviceConfirm", D::DeviceToBoard, true, 32},
    {K::TeacherName, "TeacherName", D::DeviceToBoard, false, 0},
    {K::RequestShortCode, "RequestShortCode", D::DeviceToBoard, true, 2},
    {K::MirrorStart, "MirrorStart", D::DeviceToBoard, false, 0},
    {K::VideoFrame, "VideoFrame", D::DeviceToBoard, false, 9},
    {K::MirrorStop, "MirrorStop", D::DeviceToBoard, false, 0},
    {K::MirrorRotation, "MirrorRotation", D::DeviceToBoard, false, 1},
    {K::AudioData, "AudioData", D::DeviceToBoard, false, 6},
    {K::PresentationControl, "PresentationControl", D::DeviceToBoard, false, 1},
    {K::RemoteInput, "RemoteInput", D::DeviceToBoard, false, 0},
    {K::PrivacyDelay, "PrivacyDelay", D::DeviceToBoard, false, 2},
    {K::PrivacyMode, "PrivacyMode", D::DeviceToBoard, false, 9},
    {K::RenameBoard, "RenameBoard", D::DeviceToBoard, false, 0},
    {K::DeviceSleep, "DeviceSleep", D::DeviceToBoard, false, 0},
    {K::ShutdownRequest, "ShutdownRequest", D::DeviceToBoard, false, 0},
    {K::ClassTool, "ClassTool", D::DeviceToBoard, false, 10},
    {K::MagnifierControl, "MagnifierControl", D::DeviceToBoard, false, 1},
    {K::FileOffer, "FileOffer", D::DeviceToBoard, false, 14},
    {K::FileData, "FileData", D::DeviceToBoard, false, 4},
    {K::FileEnd, "FileEnd", D::DeviceToBoard, false, 4},
    {K::FileCancel, "FileCancel", D::DeviceToBoard, false, 4},
    {K::BoardConfirm, "BoardConfirm", D::BoardToDevice, true, 32},
    {K::Refused, "Refused", D::BoardToDevice, true, 1},
    {K::BoardShare, "BoardShare", D::BoardToDevice, true, 65},
    {K::ShortCodeIssued, "ShortCodeIssued", D::BoardToDevice, true, 3},
    {K::PointerEvent, "PointerEvent", D::BoardToDevice, false, 14},
    {K::NavigationKey, "NavigationKey", D::BoardToDevice, false, 1},
    {K::KeyFrameRequest, "KeyFrameRequest", D::BoardToDevice, false, 0},
    {K::StopMirroring, "StopMirroring", D::BoardToDevice, false, 0},
    {K::Snapshot, "Snapshot", D::BoardToDevice, false, 3},
    {K::FileAccepted, "FileAccepted", D::BoardToDevice, false, 4},
    {K::FileRefused, "FileRefused", D::BoardToDevice, false, 5},
    {K::FileReceived, "FileReceived", D::BoardToDevice, false, 4},
    {K::BoardName, "BoardName", D::BoardToDevice, false, 0},
    {K::SessionId, "SessionId", D::BoardToDevice, false, 8},
    {K::Pong, "Pong", D::BoardToDevice, false, 0},
    {K::PairingCredentials, "PairingCredentials", D::BoardToDevice, false, 64},
    {K::DirectWifiInfo, "DirectWifiInfo", D::BoardToDevice, false, 1},
    {K::TimerCommand, "TimerCommand", D::BoardToDevice, false, 1},
    {K::MagnifierReport, "MagnifierReport", D::BoardToDevice, false, 6},
};

// Assembles the value byte by byte, so neither the alignment of the payload nor the byte order of
// the machine matters.
template <class T>
std::optional<T> get_le(std::span<const uint8_t> p, size_t offset) {
    // The offset is compared first because the unsigned subtraction would wrap for an offset past
    // the end. With 3 bytes, a u16 at offset 1 fits and one at offset 2 does not.
    if (offset > p.size() || p.size() - offset < sizeof(T)) return std::nullopt;
    T v = 0;
    for (size_t i = 0; i < sizeof(T); ++i) v = static_cast<T>(v | (static_cast<T>(p[offset + i]) << (8 * i)));
    return v;
}

// Appends the lowest byte first, the mirror of get_le: the u16 0x0102 is written as 02 01.
template <class T>
void put_le(std::vector<uint8_t>& out, T v) {
    for (size_t i = 0; i < sizeof(T); ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Does no bounds check: the caller must have made sure that N bytes lie at the offset.
template <size_t N>
std::array<uint8_t, N> array_at(std::span<const uint8_t> p, size_t offset) {
    std::array<uint8_t, N> a{};
    std::copy_n(p.begin() + static_cast<std::ptrdiff_t>(offset), N, a.begin());
    return a;
}

SysError invalid_data(std::string_view text) {
    return SysError{EBADMSG, std::string(text)};
}

}  // namespace

// Matches the byte alone, whatever the direction of the kind, and returns null for an unknown one.
// The pointer leads into the static table and stays valid.
const MessageKindInfo* message_kind_info(uint8_t kind) {
    for (const auto& k : kKinds)
        if (kind_byte(k.kind) == kind) return &k;
    return nullptr;
}

std::span<const MessageKindInfo> message_kind_table() {
    return kKinds;
}

// The range check comes before the cast, so a byte above 3 never becomes a PairingMode that the
// switches do not know.
std::optional<PairingMode> pairing_mode_from_byte(uint8_t b) {
    if (b > 3) return std::nullopt;
    return static_cast<PairingMode>(b);
}

// ---- Little-endian helpers ----

std::optional<uint8_t> get_u8(std::span<const uint8_t> p, size_t offset) {
    return get_le<uint8_t>(p, offset);
}
std::optional<uint16_t> get_u16(std::span<const uint8_t> p, size_t offset) {
    return get_le<uint16_t>(p, offset);
}
std::optional<uint32_t> get_u32(std::span<const uint8_t> p, size_t offset) {
    return get_le<uint32_t>(p, offset);
}
std::optional<uint64_t> get_u64(std::span<const uint8_t> p, size_t offset) {
    return get_le<uint64_t>(p, offset);
}
// Reinterprets the 32 bits without any conversion. Every pattern passes, NaN and infinity
// included.
std::optional<float> get_f32(std::span<const uint8_t> p, size_t offset) {
    auto bits = get_le<uint32_t>(p, offset);
    if (!bits) return std::nullopt;
    return std::bit_cast<float>(*bits);
}
// An offset at or past the end gives an empty span; calling subspan with an offset past the end
// would be undefined.
std::span<const uint8_t> bytes_from(std::span<const uint8_t> p, size_t offset) {
    return offset >= p.size() ? std::span<const uint8_t>{} : p.subspan(offset);
}

void put_u8(std::vector<uint8_t>& out, uint8_t v) {
    out.push_back(v);
}
void put_u16(std::vector<uint8_t>& out, uint16_t v) {
    put_le(out, v);
}
void put_u32(std::vector<uint8_t>& out, uint32_t v) {
    put_le(out, v);
}
void put_u64(std::vector<uint8_t>& out, uint64_t v) {
    put_le(out, v);
}
void put_f32(std::vector<uint8_t>& out, float v) {
    put_le(out, std::bit_cast<uint32_t>(v));
}
void put_bytes(std::vector<uint8_t>& out, std::span<const uint8_t> bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
}
void put_text(std::vector<uint8_t>& out, std::string_view text) {
    put_bytes(out, text_bytes(text));
}

void store_u32_le(uint8_t* dst, uint32_t v) {
    for (int i = 0; i < 4; ++i) dst[i] = static_cast<uint8_t>(v >> (8 * i));
}
// Reads four bytes unconditionally, so the caller vouches for them. The casts come before the
// shifts because a byte would otherwise be promoted to a signed int, and shifting a high one by 24
// could reach the sign bit.
uint32_t load_u32_le(const uint8_t* src) {
    return static_cast<uint32_t>(src[0]) | static_cast<uint32_t>(src[1]) << 8 | static_cast<uint32_t>(src[2]) << 16 |
           static_cast<uint32_t>(src[3]) << 24;
}

// This and as_text only change the type of the view: nothing is copied, and the bytes are not
// checked to be valid text.
std::span<const uint8_t> text_bytes(std::string_view text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}
std::string_view as_text(std::span<const uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// ---- Payload layouts ----

size_t hello_share_offset(PairingMode mode) {
    switch (mode) {
        case PairingMode::Resume:
            return 11;
        case PairingMode::KnownDevice:
            return 19;
        case PairingMode::QrPairing:
        case PairingMode::ShortCode:
            break;
    }
    return 3;
}

// The version in bytes 0 and 1 is neither checked nor returned. The share is whatever follows the
// mode's fixed part and may be empty, so its length is for the caller to check.
std::optional<HelloFields> decode_hello(std::span<const uint8_t> payload) {
    auto mode_byte = get_u8(payload, 2);
    if (!mode_byte) return std::nullopt;
    auto mode = pairing_mode_from_byte(*mode_byte);
    if (!mode) return std::nullopt;
    const size_t share_at = hello_share_offset(*mode);
    // This check covers the id of either mode, so the dereference and the unchecked array_at below
    // stay within the payload.
    if (payload.size() < share_at) return std::nullopt;
    HelloFields f;
    f.mode = *mode;
    if (*mode == PairingMode::Resume) f.session_id = *get_u64(payload, 3);
    if (*mode == PairingMode::KnownDevice) f.device_id = array_at<16>(payload, 3);
    f.share = bytes_from(payload, share_at);
    return f;
}

// Writes an id only for the mode that has one, which must agree with hello_share_offset or the
// decoder would look for the share in the wrong place.
std::vector<uint8_t> encode_hello(const HelloFields& fields, uint16_t version) {
    std::vector<uint8_t> out;
    put_u16(out, version);
    put_u8(out, static_cast<uint8_t>(fields.mode));
    if (fields.mode == PairingMode::Resume) put_u64(out, fields.session_id);
    if (fields.mode == PairingMode::KnownDevice) put_bytes(out, fields.device_id);
    put_bytes(out, fields.share);
    return out;
}

std::vector<uint8_t> encode_request_short_code(std::string_view computer_name, uint16_t version) {
    std::vector<uint8_t> out;
    put_u16(out, version);
    put_text(out, computer_name);
    return out;
}

std::optional<RefusedFields> decode_refused(std::span<const uint8_t> payload) {
    auto code = get_u8(payload, 0);
    if (!code) return std::nullopt;
    RefusedFields f{*code, 0};
    // Only Locked carries a time, and without its two bytes the whole message is rejected. For
    // other codes the seconds stay 0 and further bytes are ignored.
    if (*code == static_cast<uint8_t>(RefusalCode::Locked)) {
        auto s = get_u16(payload, 1);
        if (!s) return std::nullopt;
        f.seconds = *s;
    }
    return f;
}

// Not for Locked: decode_refused rejects that code without its seconds, which
// encode_refused_locked adds.
std::vector<uint8_t> encode_refused(RefusalCode code) {
    return {static_cast<uint8_t>(code)};
}

std::vector<uint8_t> encode_refused_locked(uint16_t seconds) {
    std::vector<uint8_t> out{static_cast<uint8_t>(RefusalCode::Locked)};
    put_u16(out, seconds);
    return out;
}

std::optional<ShortCodeIssuedFields> decode_short_code_issued(std::span<const uint8_t> payload) {
    auto pin = get_u8(payload, 0);
    auto validity = get_u16(payload, 1);
    if (!pin || !validity) return std::nullopt;
    // Only the byte 1 means that a PIN follows; every other value reads as no.
    return ShortCodeIssuedFields{*pin == 1, *validity};
}

std::vector<uint8_t> encode_short_code_issued(bool pin_follows) {
    std::vector<uint8_t> out{static_cast<uint8_t>(pin_follows ? 1 : 0)};
    put_u16(out, kShortCodeValiditySeconds);
    return out;
}

// Never fails: a short payload leaves the fields it does not reach at their defaults. Eight bytes
// give the size, a ninth the camera flag and a tenth the rotation.
MirrorStartFields decode_mirror_start(std::span<const uint8_t> payload) {
    MirrorStartFields f;
    auto w = get_u32(payload, 0);
    auto h = get_u32(payload, 4);
    // Width and height are taken together or not at all, so 4 to 7 bytes leave the size unset.
    if (w && h) f.size = std::pair{*w, *h};
    if (payload.size() >= 9) f.document_camera = payload[8] == 1;
    // Masking keeps the rotation within 0 to 3; a byte of 5 becomes 1.
    if (payload.size() >= 10) f.rotation = payload[9] & 3;
    return f;
}

std::vector<uint8_t> encode_mirror_start(uint32_t width, uint32_t height, bool document_camera, uint8_t rotation) {
    std::vector<uint8_t> out;
    put_u32(out, width);
    put_u32(out, height);
    put_u8(out, document_camera ? 1 : 0);
    put_u8(out, rotation);
    return out;
}

// Byte 0 is skipped, and the encoder writes it as 0. A timestamp read at offset 1 proves that 9
// bytes are there; the video data behind them may be empty.
std::optional<VideoFrameFields> decode_video_frame(std::span<const uint8_t> payload) {
    auto ts = get_u64(payload, 1);
    if (!ts) return std::nullopt;
    return VideoFrameFields{*ts, bytes_from(payload, 9)};
}

std::vector<uint8_t> encode_video_frame(uint64_t capture_timestamp, std::span<const uint8_t> data) {
    std::vector<uint8_t> out;
    out.reserve(9 + data.size());
    put_u8(out, 0);
    put_u64(out, capture_timestamp);
    put_bytes(out, data);
    return out;
}

std::optional<AudioDataFields> decode_audio_data(std::span<const uint8_t> payload) {
    // Rate (4) and channel count (1) make 5 bytes, so a minimum of 6 also demands at least one
    // byte of samples.
    if (payload.size() < 6) return std::nullopt;
    return AudioDataFields{*get_u32(payload, 0), payload[4], bytes_from(payload, 5)};
}

std::vector<uint8_t> encode_audio_data(uint32_t sample_rate, uint8_t channels, std::span<const uint8_t> samples) {
    std::vector<uint8_t> out;
    out.reserve(5 + samples.size());
    put_u32(out, sample_rate);
    put_u8(out, channels);
    put_bytes(out, samples);
    return out;
}

std::optional<PrivacyModeFields> decode_privacy_mode(std::span<const uint8_t> payload) {
    auto ts = get_u64(payload, 1);
    if (!ts) return std::nullopt;
    // Reading payload[0] needs no check of its own, since the u64 at offset 1 was found.
    return PrivacyModeFields{payload[0], *ts};
}

std::vector<uint8_t> encode_privacy_mode(uint8_t mode, uint64_t timestamp) {
    std::vector<uint8_t> out{mode};
    put_u64(out, timestamp);
    return out;
}

std::optional<ClassToolFields> decode_class_tool(std::span<const uint8_t> payload) {
    if (payload.size() < 10) return std::nullopt;
    // Any non-zero last byte counts as running, unlike the flags above that ask for exactly 1. The
    // two times are not compared with each other.
    return ClassToolFields{payload[0], *get_u32(payload, 1), *get_u32(payload, 5), payload[9] != 0};
}

std::vector<uint8_t> encode_class_tool(uint8_t tool, uint32_t total_ms, uint32_t remaining_ms, bool running) {
    std::vector<uint8_t> out{tool};
    put_u32(out, total_ms);
    put_u32(out, remaining_ms);
    put_u8(out, running ? 1 : 0);
    return out;
}

std::optional<FileOfferFields> decode_file_offer(std::span<const uint8_t> payload) {
    if (payload.size() < 14) return std::nullopt;
    const size_t len = *get_u16(payload, 12);
    const auto rest = bytes_from(payload, 14);
    // A name length larger than what arrived is cut to the bytes present: a claim of 20 with 5
    // bytes left gives a 5-byte name. Bytes behind the name are ignored.
    return FileOfferFields{*get_u32(payload, 0), *get_u64(payload, 4), rest.first(std::min(len, rest.size()))};
}

std::vector<uint8_t> encode_file_offer(uint32_t file_id, uint64_t size, std::string_view name) {
    // Cut to 65,535 bytes so that the u16 length field always matches the name that follows it.
    const auto n = name.substr(0, std::numeric_limits<uint16_t>::max());
    std::vector<uint8_t> out;
    put_u32(out, file_id);
    put_u64(out, size);
    put_u16(out, static_cast<uint16_t>(n.size()));
    put_text(out, n);
    return out;
}

// The data may be empty; only a missing id makes the message invalid.
std::optional<FileDataFields> decode_file_data(std::span<const uint8_t> payload) {
    auto id = get_u32(payload, 0);
    if (!id) return std::nullopt;
    return FileDataFields{*id, bytes_from(payload, 4)};
}

std::vector<uint8_t> encode_file_data(uint32_t file_id, std::span<const uint8_t> data) {
    std::vector<uint8_t> out;
    out.reserve(4 + data.size());
    put_u32(out, file_id);
    put_bytes(out, data);
    return out;
}

// Serves the messages that consist of a file id alone, and ignores bytes behind it.
std::optional<uint32_t> decode_file_id(std::span<const uint8_t> payload) {
    return get_u32(payload, 0);
}

std::vector<uint8_t> encode_file_id(uint32_t file_id) {
    std::vector<uint8_t> out;
    put_u32(out, file_id);
    return out;
}

std::optional<FileRefusedFields> decode_file_refused(std::span<const uint8_t> payload) {
    auto id = get_u32(payload, 0);
    auto reason = get_u8(payload, 4);
    if (!id || !reason) return std::nullopt;
    return FileRefusedFields{*id, *reason};
}

std::vector<uint8_t> encode_file_refused(uint32_t file_id, uint8_t reason) {
    std::vector<uint8_t> out;
    put_u32(out, file_id);
    put_u8(out, reason);
    return out;
}

std::optional<PointerEventFields> decode_pointer_event(std::span<const uint8_t> payload) {
    if (payload.size() < 14) return std::nullopt;
    // Coordinates are passed on as received, without a range check.
    return PointerEventFields{payload[0], payload[1], *get_f32(payload, 2), *get_f32(payload, 6),
                              *get_u32(payload, 10)};
}

std::vector<uint8_t> encode_pointer_event(const PointerEventFields& f) {
    std::vector<uint8_t> out{f.event, f.pointer_id};
    put_f32(out, f.x);
    put_f32(out, f.y);
    put_u32(out, f.time_ms);
    return out;
}

std::optional<SnapshotFields> decode_snapshot(std::span<const uint8_t> payload) {
    auto len = get_u16(payload, 1);
    // A length found at offset 1 proves at least 3 bytes, so the subtraction cannot wrap. Unlike
    // in a file offer, a name that does not fit rejects the message: 12 bytes with a name length
    // of 10 leave only 9.
    if (!len || payload.size() - 3 < *len) return std::nullopt;
    // Everything behind the name is the image, possibly nothing. Byte 0 is not looked at.
    return SnapshotFields{payload.subspan(3, *len), payload.subspan(3 + *len)};
}

std::vector<uint8_t> encode_snapshot(std::string_view file_name, std::span<const uint8_t> png) {
    const auto n = file_name.substr(0, std::numeric_limits<uint16_t>::max());
    std::vector<uint8_t> out;
    out.reserve(3 + n.size() + png.size());
    put_u8(out, 1);
    put_u16(out, static_cast<uint16_t>(n.size()));
    put_text(out, n);
    put_bytes(out, png);
    return out;
}

std::optional<uint64_t> decode_session_id(std::span<const uint8_t> payload) {
    return get_u64(payload, 0);
}

std::vector<uint8_t> encode_session_id(uint64_t session_id) {
    std::vector<uint8_t> out;
    put_u64(out, session_id);
    return out;
}

std::optional<PairingCredentialsFields> decode_pairing_credentials(std::span<const uint8_t> payload) {
    // The three fields fill 16 + 16 + 32 = 64 bytes, so this one check covers each array_at call.
    if (payload.size() < 64) return std::nullopt;
    return PairingCredentialsFields{array_at<16>(payload, 0), array_at<16>(payload, 16), array_at<32>(payload, 32)};
}

std::vector<uint8_t> encode_pairing_credentials(const PairingCredentialsFields& f) {
    std::vector<uint8_t> out;
    out.reserve(64);
    put_bytes(out, f.board_id);
    put_bytes(out, f.device_id);
    put_bytes(out, f.device_key);
    return out;
}

std::optional<DirectWifiInfoFields> decode_direct_wifi_info(std::span<const uint8_t> payload) {
    auto n = get_u8(payload, 0);
    if (!n) return std::nullopt;
    const auto rest = bytes_from(payload, 1);
    // The name length is cut to what arrived, in which case the passphrase is empty. No length is
    // sent for the passphrase: it runs to the end of the payload.
    const size_t len = std::min<size_t>(*n, rest.size());
    return DirectWifiInfoFields{rest.first(len), rest.subspan(len)};
}

std::vector<uint8_t> encode_direct_wifi_info(std::string_view ssid, std::string_view passphrase) {
    // The length field is a single byte, so a longer name is cut to 255 bytes to keep the
    // passphrase at the position the decoder expects.
    const auto s = ssid.substr(0, 255);
    std::vector<uint8_t> out;
    put_u8(out, static_cast<uint8_t>(s.size()));
    put_text(out, s);
    put_text(out, passphrase);
    return out;
}

namespace {

// Bytes each magnifier command needs, the command byte included.
constexpr size_t kMagnifierCommandLength[] = {1, 7, 5, 1, 2, 2, 1, 1};

}  // namespace

std::optional<MagnifierControlFields> decode_magnifier_control(std::span<const uint8_t> payload) {
    if (payload.empty() || payload[0] >= std::size(kMagnifierCommandLength) ||
        payload.size() < kMagnifierCommandLength[payload[0]]) {
        return std::nullopt;
    }
    MagnifierControlFields f;
    f.command = payload[0];
    switch (f.command) {
        case 1:
            f.factor = *get_u16(payload, 1);
            f.x = *get_u16(payload, 3);
            f.y = *get_u16(payload, 5);
            break;
        case 2:
            f.dx = static_cast<int16_t>(*get_u16(payload, 1));
            f.dy = static_cast<int16_t>(*get_u16(payload, 3));
            break;
        case 4:
        case 5:
            f.value = payload[1];
            break;
        default:
            break;
    }
    return f;
}

std::vector<uint8_t> encode_magnifier_control(const MagnifierControlFields& f) {
    std::vector<uint8_t> out{f.command};
    switch (f.command) {
        case 1:
            put_u16(out, f.factor);
            put_u16(out, f.x);
            put_u16(out, f.y);
            break;
        case 2:
            put_u16(out, static_cast<uint16_t>(f.dx));
            put_u16(out, static_cast<uint16_t>(f.dy));
            break;
        case 4:
        case 5:
            put_u8(out, f.value);
            break;
        default:
            break;
    }
    return out;
}

std::optional<MagnifierReportFields> decode_magnifier_report(std::span<const uint8_t> payload) {
    if (payload.size() < kMagnifierReportSize) return std::nullopt;
    return MagnifierReportFields{payload[0] != 0, *get_u16(payload, 1), payload[3] != 0, payload[4], payload[5] != 0};
}

std::vector<uint8_t> encode_magnifier_report(const MagnifierReportFields& f) {
    std::vector<uint8_t> out;
    put_u8(out, f.active ? 1 : 0);
    put_u16(out, f.zoom_percent);
    put_u8(out, f.pen_on ? 1 : 0);
    put_u8(out, f.pen_colour);
    put_u8(out, f.undo_available ? 1 : 0);
    return out;
}

// ---- BufferedReader ----

BufferedReader::BufferedReader(std::shared_ptr<Socket> socket, size_t capacity)
    : socket_(std::move(socket)), buf_(std::max<size_t>(capacity, 1)) {}

// Starts one TransferProgress for the coming reads, so that the parts of a frame share its time
// limit instead of each starting a new one.
void BufferedReader::begin_frame() {
    frame_.emplace(socket_->read_timeout());
}

// Succeeds only when the whole span is filled. Without a frame under way the call gets a time
// limit of its own.
SysResult<void> BufferedReader::read_exact(std::span<uint8_t> out) {
    if (frame_) return read_into(out, *frame_);
    TransferProgress progress(socket_->read_timeout());
    return read_into(out, progress);
}

// Appends n bytes to out. Starting empty, 200,000 bytes arrive in steps that end at 65,536,
// 131,072 and 200,000. After an error out keeps its enlarged size, so its tail must not be taken
// for received data.
SysResult<void> BufferedReader::read_growing(std::vector<uint8_t>& out, size_t n) {
    // Doubling keeps the copies few while the buffer stays within twice what arrived.
    constexpr size_t kFirstStep = 64 * 1024;
    const size_t target = out.size() + n;
    while (out.size() < target) {
        const size_t have = out.size();
        const size_t next = std::min(target, std::max(have * 2, have + kFirstStep));
        out.resize(next);
        if (auto r = read_exact(std::span(out).subspan(have)); !r) return r;
    }
    return {};
}

SysResult<void> BufferedReader::read_reusing(std::vector<uint8_t>& buffer, size_t n) {
    constexpr size_t kFirstStep = 64 * 1024;
    size_t have = 0;
    while (have < n) {
        if (buffer.size() <= have) {
            const size_t size = buffer.size();
            buffer.resize(std::min(n, std::max(size * 2, size + kFirstStep)));
        }
        const size_t until = std::min(n, buffer.size());
        if (auto r = read_exact(std::span(buffer).subspan(have, until - have)); !r) return r;
        have = until;
    }
    return {};
}

// Serves buffered bytes first and goes to the socket only for the rest. Bytes taken before an
// error are not put back, so the stream then stands in the middle of a message.
SysResult<void> BufferedReader::read_into(std::span<uint8_t> out, TransferProgress& progress) {
    size_t done = std::min(out.size(), buffered());
    std::copy_n(buf_.begin() + static_cast<std::ptrdiff_t>(pos_), done, out.begin());
    pos_ += done;
    progress.moved(done);
    while (done < out.size()) {
        const size_t want = out.size() - done;
        if (want >= buf_.size()) {
            // Larger than the buffer: straight into the caller's memory, no copy.
            auto n = socket_->read_some_until(out.subspan(done), progress.deadline());
            if (!n) return std::unexpected(n.error());
            if (*n == 0) return std::unexpected(end_of_stream_error());
            done += *n;
            progress.moved(*n);
            continue;
        }
        // The loop is reached with bytes still wanted only once the buffer is used up, so
        // refilling it from the start overwrites nothing unread.
        auto n = socket_->read_some_until(buf_, progress.deadline());
        if (!n) return std::unexpected(n.error());
        if (*n == 0) return std::unexpected(end_of_stream_error());
        pos_ = 0;
        end_ = *n;
        progress.moved(*n);
        const size_t take = std::min(want, end_);
        std::copy_n(buf_.begin(), take, out.begin() + static_cast<std::ptrdiff_t>(done));
        // What the socket delivered beyond the request stays between pos_ and end_ for the next
        // call: if 100 bytes arrive and 5 are wanted, 95 remain.
        pos_ = take;
        done += take;
    }
    return {};
}

// ---- Plain frames ----

SysResult<PlainFrame> read_plain_frame(BufferedReader& reader) {
    FrameRead frame_read(reader);
    std::array<uint8_t, kPlainHeaderSize> header{};
    if (auto r = reader.read_exact(header); !r) return std::unexpected(r.error());
    const uint32_t n = load_u32_le(header.data() + 1);
    // The length comes from the peer, so it is bounded before the payload is allocated.
    if (n > kMaxPlainPayload) return std::unexpected(invalid_data(kPlainFrameTooLarge));
    PlainFrame frame{header[0], std::vector<uint8_t>(n)};
    if (auto r = reader.read_exact(frame.payload); !r) return std::unexpected(r.error());
    return frame;
}

// Builds header and payload as one block, which lets write_plain_frame hand over the whole frame
// in a single write. The caller must keep the size within 32 bits, or the length field would be
// truncated.
std::vector<uint8_t> plain_frame_bytes(uint8_t kind, std::span<const uint8_t> payload) {
    std::vector<uint8_t> out(kPlainHeaderSize + payload.size());
    out[0] = kind;
    store_u32_le(out.data() + 1, static_cast<uint32_t>(payload.size()));
    std::copy(payload.begin(), payload.end(), out.begin() + kPlainHeaderSize);
    return out;
}

SysResult<void> write_plain_frame(Socket& socket, uint8_t kind, std::span<const uint8_t> payload) {
    if (payload.size() > std::numeric_limits<uint32_t>::max()) return std::unexpected(SysError{EMSGSIZE});
    return socket.write_all(plain_frame_bytes(kind, payload));
}

}  // namespace vorlana
