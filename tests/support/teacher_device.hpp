#pragma once
// A simulated teacher device: the device side of the connection protocol over a real TCP
// socket. It speaks every greeting mode, the SPAKE2 exchange as side A and the encrypted frames,
// and it can break the protocol on purpose: raw bytes, a chosen share or confirmation, a wrong
// version, a tampered or mis-sized encrypted frame, an abrupt reset, or a device that stops
// reading.
//
//   auto device = TeacherDevice::connect(board.port());
//   auto paired = device.pair(DeviceHello::qr(board.qr_code()), "Ayşe");
//   ASSERT_TRUE(paired.ok()) << paired.outcome;
//   device.send(MessageKind::Ping);
//   auto reply = device.receive();            // Pong

#include <array>
#include <chrono>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "connection/frame_cipher.hpp"
#include "connection/frames.hpp"
#include "connection/spake2.hpp"
#include "platform/socket.hpp"

namespace vorlana::test {

using Bytes = std::vector<uint8_t>;

// The greeting a device sends, with the password it believes in.
struct DeviceHello {
    PairingMode mode = PairingMode::QrPairing;
    Bytes password;
    uint64_t session_id = 0;              // Resume
    std::array<uint8_t, 16> device_id{};  // KnownDevice
    uint16_t version = kProtocolVersion;
    std::optional<Bytes> share;        // sent in place of the device's own share
    bool compressed_share = false;     // send the own share in its 33-byte compressed form
    std::optional<uint8_t> mode_byte;  // sent in place of the mode's byte

    static DeviceHello qr(std::span<const uint8_t, 16> code, std::optional<std::string> pin = std::nullopt);
    static DeviceHello short_code(std::string_view code, std::optional<std::string> pin = std::nullopt);
    static DeviceHello known_device(const std::array<uint8_t, 16>& device_id, const std::array<uint8_t, 32>& key);
    static DeviceHello resume(uint64_t session_id, const Bytes32& secret);

    // The Hello payload without its share (the device appends it).
    Bytes payload_head() const;
};

// How one step of the handshake ended, as the device saw it.
struct Outcome {
    enum class Kind { Ok, Refused, Closed, Unexpected };
    Kind kind = Kind::Ok;
    uint8_t code = 0;      // Refused: the refusal code
    uint16_t seconds = 0;  // Refused [7]: the seconds to wait
    uint8_t other = 0;     // Unexpected: the kind that came instead
    std::string error;     // Closed: the socket's text

    bool ok() const { return kind == Kind::Ok; }
    bool refused(RefusalCode c) const { return kind == Kind::Refused && code == static_cast<uint8_t>(c); }
    bool closed() const { return kind == Kind::Closed; }
};
std::ostream& operator<<(std::ostream& os, const Outcome& o);

// What the board sent after the teacher's name.
struct SessionInfo {
    std::optional<PairingCredentialsFields> credentials;
    std::string wifi_ssid;
    std::string wifi_passphrase;
    uint64_t session_id = 0;
    std::string board_name;
    std::vector<uint8_t> kinds;  // every message of the burst, in arrival order
    Bytes32 reconnection_secret{};
};

struct Paired {
    Outcome outcome;
    SessionInfo session;  // filled when the outcome is Ok
    bool ok() const { return outcome.ok(); }
};

// "a.b.c.d:port" of this end of a socket, as the board writes the peer in its log records.
std::string local_address(const Socket& socket);

class TeacherDevice {
public:
    struct Options {
        std::string host = "127.0.0.1";
        // Every read gives up after this long (the test then fails instead of hanging).
        std::chrono::milliseconds read_timeout{5000};
        // A small receive buffer, set before connecting, so that a device that stops reading
        // fills the board's side quickly.
        std::optional<int> receive_buffer;
    };

    // Connects to the board; throws std::runtime_error when the connection fails.
    static TeacherDevice connect(uint16_t port, Options options);
    static TeacherDevice connect(uint16_t port) { return connect(port, Options{}); }

    TeacherDevice(TeacherDevice&&) noexcept;
    TeacherDevice& operator=(TeacherDevice&&) noexcept;
    ~TeacherDevice();

    // ---- Raw bytes and plain frames ----
    SysResult<void> send_raw(std::span<const uint8_t> bytes);
    SysResult<void> send_plain(uint8_t kind, std::span<const uint8_t> payload);
    SysResult<PlainFrame> read_plain();
    // True when the board ends the connection within the read time-out; frames that arrive
    // first are skipped.
    bool wait_closed();

    // ---- Handshake steps ----
    // RequestShortCode; Ok once ShortCodeIssued came (its fields in short_code_issued()).
    Outcome request_short_code(std::string_view computer_name, uint16_t version = kProtocolVersion);
    const ShortCodeIssuedFields& short_code_issued() const { return issued_; }
    // Hello; Ok once BoardShare came and the keys are computed.
    Outcome send_hello(const DeviceHello& hello);
    // DeviceConfirm (the own one, or the given bytes); Ok once BoardConfirm came and matched.
    // The encrypted phase starts then.
    Outcome send_confirmation(std::optional<Bytes> confirmation = std::nullopt);
    Outcome handshake(const DeviceHello& hello);
    // TeacherName, then the burst up to BoardName (an encrypted Refused ends it early).
    Outcome send_name(std::string_view teacher_name);
    Outcome read_burst(SessionInfo& info);
    // All of it: handshake, name and burst.
    Paired pair(const DeviceHello& hello, std::string_view teacher_name = "Ayşe Öğretmen");

    // ---- Encrypted phase ----
    SysResult<void> send(uint8_t kind, std::span<const uint8_t> payload = {});
    SysResult<void> send(MessageKind kind, std::span<const uint8_t> payload = {}) {
        return send(kind_byte(kind), payload);
    }
    SysResult<EncryptedMessage> receive();
    // The next message of this kind, skipping others; an error when none comes in time.
    SysResult<EncryptedMessage> receive_kind(MessageKind kind);
    // A correctly encrypted frame with one byte behind the length field flipped.
    SysResult<void> send_tampered(uint8_t kind, std::span<const uint8_t> payload, size_t flip_offset = 0);
    // Only a length field: the board must refuse it before reading further.
    SysResult<void> send_encrypted_length(uint32_t n);

    // ---- Ending and stalling ----
    // The device stops reading: nothing is read any more and the receive buffer is shrunk.
    void stop_reading();
    // Reads again, dropping the first `skip` bytes that arrive (what a test put on the link).
    SysResult<void> resume_reading(size_t skip = 0);
    // Orderly close (FIN) or abrupt reset (RST).
    void close();
    void reset();

    // "a.b.c.d:port" of this end, as the board writes the peer in its log records.
    std::string address() const;
    const std::optional<SessionKeys>& keys() const { return keys_; }
    Socket& socket() { return *socket_; }

private:
    TeacherDevice(std::shared_ptr<Socket> socket, Options options);
    Outcome plain_outcome(const SysResult<PlainFrame>& frame, MessageKind expected);

    std::shared_ptr<Socket> socket_;
    std::unique_ptr<BufferedReader> reader_;
    Options options_;
    std::optional<Spake2State> exchange_;
    Bytes sent_share_;
    std::optional<SessionKeys> keys_;
    std::unique_ptr<FrameCipher> send_;
    std::unique_ptr<FrameCipher> receive_;
    ShortCodeIssuedFields issued_{};
    bool reading_stopped_ = false;
};

// The board's end of a device's connection when the board runs in this process: its
// descriptor, found by the device's own address; -1 when there is none.
int board_side_of(const TeacherDevice& device);

// Fills the board's end of a link whose device has stopped reading, so that the board's next
// write on it waits as on a congested link (a device alone cannot get there before the
// board's first encrypted message: it must read everything up to the board's key share). The
// bytes reach the device ahead of whatever the board sends next; returns how many they are.
size_t fill_board_side(int fd);

// Bytes that arrived on a descriptor and were not read yet.
size_t unread_bytes(int fd);

}  // namespace vorlana::test
