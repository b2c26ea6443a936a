/*
 * Drives one TCP connection from the device's end: connects, exchanges plain frames until both
 * confirmations have passed, then switches to encrypted frames. send_hello must run before
 * send_confirmation, because it leaves the session keys that the confirmation is taken from and
 * checked against. A matching board confirmation creates the two ciphers, and encrypted sends and
 * receives return ENOTCONN until then. Handshake steps report an Outcome, while lower-level calls
 * return the socket error itself. The free functions near the end work on bare descriptors, to
 * find, stall and inspect the board's end inside the same process.
 */
#include "support/teacher_device.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <ostream>
#include <stdexcept>
#include <thread>

#include "connection/pin.hpp"

namespace vorlana::test {
namespace {

// Writes the length as eight bytes, lowest first, then the field itself. A 300-byte field (0x012C)
// starts with 2C 01 and six zero bytes. The length keeps neighbouring fields apart, so moving a
// byte from one field to the next gives a different transcript.
void put_field(Bytes& tt, std::span<const uint8_t> field) {
    uint64_t n = field.size();
    for (int i = 0; i < 8; ++i) tt.push_back(static_cast<uint8_t>(n >> (8 * i)));
    tt.insert(tt.end(), field.begin(), field.end());
}

// Only a view: the text must outlive the span.
std::span<const uint8_t> text_span(std::string_view s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// The device's keys when it sent a share in another encoding than its own 65 bytes: the
// transcript must hold the bytes as sent.
std::optional<SessionKeys> keys_for_sent_share(const Spake2State& state, std::span<const uint8_t> sent,
                                               std::span<const uint8_t> board_share) {
    auto exchange = spake2_internal::finish_exchange(state, board_share, kSpake2IdentityDevice, kSpake2IdentityBoard);
    if (!exchange) return std::nullopt;
    Bytes tt;
    // The order is fixed: both identities with the device first, both shares with the device
    // first, then k and w. Swapping any two changes the derived keys, and the confirmations would
    // no longer match.
    put_field(tt, text_span(kSpake2IdentityDevice));
    put_field(tt, text_span(kSpake2IdentityBoard));
    put_field(tt, sent);
    put_field(tt, board_share);
    put_field(tt, exchange->k);
    put_field(tt, state.w());
    return spake2_internal::derive_session_keys(Spake2Role::Device, tt);
}

Outcome closed_with(const SysError& e) {
    return Outcome{Outcome::Kind::Closed, 0, 0, 0, e.text()};
}

}  // namespace

DeviceHello DeviceHello::qr(std::span<const uint8_t, 16> code, std::optional<std::string> pin) {
    DeviceHello h;
    h.mode = PairingMode::QrPairing;
    h.password = pairing_password(code, pin);
    return h;
}

DeviceHello DeviceHello::short_code(std::string_view code, std::optional<std::string> pin) {
    DeviceHello h;
    h.mode = PairingMode::ShortCode;
    h.password = pairing_password(text_span(code), pin);
    return h;
}

// The stored key becomes the password as it is, without pairing_password; resume does the same
// with its secret.
DeviceHello DeviceHello::known_device(const std::array<uint8_t, 16>& device_id, const std::array<uint8_t, 32>& key) {
    DeviceHello h;
    h.mode = PairingMode::KnownDevice;
    h.device_id = device_id;
    h.password.assign(key.begin(), key.end());
    return h;
}

DeviceHello DeviceHello::resume(uint64_t session_id, const Bytes32& secret) {
    DeviceHello h;
    h.mode = PairingMode::Resume;
    h.session_id = session_id;
    h.password.assign(secret.begin(), secret.end());
    return h;
}

// mode_byte replaces only the byte that is written. The id that follows is still chosen by mode,
// so a Resume hello with a false mode byte keeps its session id.
Bytes DeviceHello::payload_head() const {
    Bytes out;
    put_u16(out, version);
    put_u8(out, mode_byte.value_or(static_cast<uint8_t>(mode)));
    if (mode == PairingMode::Resume) put_u64(out, session_id);
    if (mode == PairingMode::KnownDevice) put_bytes(out, device_id);
    return out;
}

std::ostream& operator<<(std::ostream& os, const Outcome& o) {
    switch (o.kind) {
        case Outcome::Kind::Ok:
            return os << "Ok";
        case Outcome::Kind::Refused:
            // The cast to int makes the stream print a number; a uint8_t would come out as a
            // character.
            os << "Refused [" << int(o.code) << "]";
            if (o.code == static_cast<uint8_t>(RefusalCode::Locked)) os << " " << o.seconds << " s";
            return os;
        case Outcome::Kind::Closed:
            return os << "Closed (" << o.error << ")";
        case Outcome::Kind::Unexpected:
            return os << "Unexpected kind " << int(o.other);
    }
    return os;
}

TeacherDevice TeacherDevice::connect(uint16_t port, Options options) {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) throw std::runtime_error("socket");
    // Must come before connect: TCP settles its window scaling while the connection is being set
    // up, so a later change has less effect.
    if (options.receive_buffer) {
        int size = *options.receive_buffer;
        ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    if (::inet_pton(AF_INET, options.host.c_str(), &addr.sin_addr) != 1) throw std::runtime_error("address");
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        throw std::runtime_error("connect: " + SysError{errno}.text());
    }
    // The device and its reader work on this one socket. read_timeout limits writes as well, so a
    // test whose board stops reading fails instead of hanging.
    auto socket = std::make_shared<Socket>(std::move(fd));
    (void)socket->set_read_timeout(options.read_timeout);
    (void)socket->set_write_timeout(options.read_timeout);
    return TeacherDevice(std::move(socket), std::move(options));
}

// Members are initialised in the order the class declares them, so socket_ is already set when the
// reader is built from it. The parameter of the same name has been moved from by then.
TeacherDevice::TeacherDevice(std::shared_ptr<Socket> socket, Options options)
    : socket_(std::move(socket)), reader_(std::make_unique<BufferedReader>(socket_)), options_(std::move(options)) {}

// A moved-from device has no socket or reader left; it may only be destroyed or assigned to.
TeacherDevice::TeacherDevice(TeacherDevice&&) noexcept = default;
TeacherDevice& TeacherDevice::operator=(TeacherDevice&&) noexcept = default;
TeacherDevice::~TeacherDevice() = default;

SysResult<void> TeacherDevice::send_raw(std::span<const uint8_t> bytes) {
    return socket_->write_all(bytes);
}

SysResult<void> TeacherDevice::send_plain(uint8_t kind, std::span<const uint8_t> payload) {
    return write_plain_frame(*socket_, kind, payload);
}

// Reads through reader_, which may take in more bytes than this frame needs. Code that reads
// socket_ directly has to empty the reader first, as wait_closed does.
SysResult<PlainFrame> TeacherDevice::read_plain() {
    return read_plain_frame(*reader_);
}

bool TeacherDevice::wait_closed() {
    std::array<uint8_t, 4096> buf{};
    const auto deadline = std::chrono::steady_clock::now() + options_.read_timeout;
    // Whatever is still buffered counts as read.
    while (reader_->buffered() > 0) {
        // One byte at a time never asks for more than is buffered, so this loop does not wait on
        // the network.
        std::array<uint8_t, 1> one{};
        (void)reader_->read_exact(one);
    }
    while (std::chrono::steady_clock::now() < deadline) {
        // The deadline is checked between reads only, so a read begun just before it can end after
        // it.
        auto n = socket_->read_some(buf);
        // An error other than a time-out, such as a connection reset, also counts as the board
        // ending the connection.
        if (!n) return !n.error().timed_out();
        if (*n == 0) return true;
    }
    return false;
}

// Sorts a reply in a fixed order: a read error is Closed, a Refused frame is Refused whatever was
// expected, and another wrong kind is Unexpected. Only the kind is checked for Ok; the payload is
// left to the caller.
Outcome TeacherDevice::plain_outcome(const SysResult<PlainFrame>& frame, MessageKind expected) {
    if (!frame) return closed_with(frame.error());
    if (frame->kind == kind_byte(MessageKind::Refused)) {
        auto r = decode_refused(frame->payload);
        // A Refused frame that cannot be decoded still counts as a refusal, with code 0 and no
        // seconds.
        return Outcome{Outcome::Kind::Refused, r ? r->code : uint8_t(0), r ? r->seconds : uint16_t(0), 0, {}};
    }
    if (frame->kind != kind_byte(expected)) return Outcome{Outcome::Kind::Unexpected, 0, 0, frame->kind, {}};
    return Outcome{};
}

Outcome TeacherDevice::request_short_code(std::string_view computer_name, uint16_t version) {
    if (auto w =
            send_plain(kind_byte(MessageKind::RequestShortCode), encode_request_short_code(computer_name, version));
        !w) {
        return closed_with(w.error());
    }
    auto frame = read_plain();
    Outcome o = plain_outcome(frame, MessageKind::ShortCodeIssued);
    if (o.ok()) {
        auto fields = decode_short_code_issued(frame->payload);
        // The right kind with an undecodable payload is Unexpected too, so the kind reported here
        // is ShortCodeIssued itself. issued_ keeps its earlier value.
        if (!fields) return Outcome{Outcome::Kind::Unexpected, 0, 0, frame->kind, {}};
        issued_ = *fields;
    }
    return o;
}

Outcome TeacherDevice::send_hello(const DeviceHello& hello) {
    exchange_ = spake2_start(Spake2Role::Device, hello.password);
    // Keys of an earlier hello must not survive a failed one, or send_confirmation would use them.
    keys_.reset();
    const Share& own = exchange_->own_share();
    if (hello.share) {
        sent_share_ = *hello.share;
    } else if (hello.compressed_share) {
        // The own share is 65 bytes: a prefix, 32 bytes of x and 32 bytes of y. The compressed
        // form keeps x and puts the parity of y in the prefix, read from the last byte: if own[64]
        // is 0x07, y is odd and the prefix is 0x03.
        sent_share_.assign(own.begin() + 1, own.begin() + 33);
        sent_share_.insert(sent_share_.begin(), static_cast<uint8_t>((own[64] & 1) ? 0x03 : 0x02));
    } else {
        sent_share_.assign(own.begin(), own.end());
    }
    Bytes payload = hello.payload_head();
    put_bytes(payload, sent_share_);
    if (auto w = send_plain(kind_byte(MessageKind::Hello), payload); !w) return closed_with(w.error());

    auto frame = read_plain();
    Outcome o = plain_outcome(frame, MessageKind::BoardShare);
    if (!o.ok()) return o;
    // The comparison is by bytes, so a chosen share that equals the own one also takes the normal
    // path. Any other share needs a transcript built from sent_share_, which spake2_finish is not
    // given.
    if (sent_share_.size() == own.size() && std::equal(sent_share_.begin(), sent_share_.end(), own.begin())) {
        keys_ = spake2_finish(std::move(*exchange_), frame->payload);
    } else {
        keys_ = keys_for_sent_share(*exchange_, sent_share_, frame->payload);
    }
    // The exchange serves one hello only; the next send_hello starts a new one.
    exchange_.reset();
    return o;
}

Outcome TeacherDevice::send_confirmation(std::optional<Bytes> confirmation) {
    Bytes mine;
    // Without keys the confirmation goes out empty, so a test can still see how the board answers.
    if (keys_) mine.assign(keys_->own_confirmation.begin(), keys_->own_confirmation.end());
    const Bytes& sent = confirmation ? *confirmation : mine;
    if (auto w = send_plain(kind_byte(MessageKind::DeviceConfirm), sent); !w) return closed_with(w.error());

    auto frame = read_plain();
    Outcome o = plain_outcome(frame, MessageKind::BoardConfirm);
    if (!o.ok()) return o;
    // Here the kind was right but the content was not, so the outcome names BoardConfirm's own
    // kind. The ciphers are not created.
    if (!keys_ || !confirmation_matches(*keys_, frame->payload)) {
        return Outcome{Outcome::Kind::Unexpected, 0, 0, frame->kind, "board confirmation does not match"};
    }
    send_ = std::make_unique<FrameCipher>(send_cipher(*keys_));
    receive_ = std::make_unique<FrameCipher>(receive_cipher(*keys_));
    return o;
}

Outcome TeacherDevice::handshake(const DeviceHello& hello) {
    Outcome o = send_hello(hello);
    if (!o.ok()) return o;
    return send_confirmation();
}

// Ok means only that the name was written. A refusal of it shows up in read_burst.
Outcome TeacherDevice::send_name(std::string_view teacher_name) {
    if (auto w = send(MessageKind::TeacherName, text_bytes(teacher_name)); !w) return closed_with(w.error());
    return Outcome{};
}

Outcome TeacherDevice::read_burst(SessionInfo& info) {
    for (;;) {
        auto m = receive();
        if (!m) return closed_with(m.error());
        // Recorded before the switch, so a message that ends the burst early is listed as well.
        info.kinds.push_back(m->kind);
        switch (static_cast<MessageKind>(m->kind)) {
            case MessageKind::Refused: {
                auto r = decode_refused(m->payload);
                return Outcome{Outcome::Kind::Refused, r ? r->code : uint8_t(0), 0, 0, {}};
            }
            case MessageKind::PairingCredentials:
                info.credentials = decode_pairing_credentials(m->payload);
                break;
            case MessageKind::DirectWifiInfo:
                if (auto w = decode_direct_wifi_info(m->payload)) {
                    info.wifi_ssid = std::string(as_text(w->ssid));
                    info.wifi_passphrase = std::string(as_text(w->passphrase));
                }
                break;
            case MessageKind::SessionId:
                // An undecodable session id becomes 0, the same as when none came.
                info.session_id = decode_session_id(m->payload).value_or(0);
                break;
            // The board's name ends the burst and is the only way to Ok. A message sent after it
            // stays unread for the next receive.
            case MessageKind::BoardName:
                info.board_name = std::string(as_text(m->payload));
                if (keys_) info.reconnection_secret = keys_->reconnection_secret;
                return Outcome{};
            default:
                return Outcome{Outcome::Kind::Unexpected, 0, 0, m->kind, {}};
        }
    }
}

// Stops at the first step that fails. If that is the burst, the session keeps what had arrived
// until then.
Paired TeacherDevice::pair(const DeviceHello& hello, std::string_view teacher_name) {
    Paired p;
    p.outcome = handshake(hello);
    if (!p.outcome.ok()) return p;
    p.outcome = send_name(teacher_name);
    if (!p.outcome.ok()) return p;
    p.outcome = read_burst(p.session);
    return p;
}

SysResult<void> TeacherDevice::send(uint8_t kind, std::span<const uint8_t> payload) {
    if (!send_) return std::unexpected(SysError{ENOTCONN, "the handshake has not finished"});
    return send_encrypted(*send_, *socket_, kind, payload);
}

SysResult<EncryptedMessage> TeacherDevice::receive() {
    if (!receive_) return std::unexpected(SysError{ENOTCONN, "the handshake has not finished"});
    // Checked before the reader is touched, so the waiting bytes stay where they are for
    // resume_reading.
    if (reading_stopped_) return std::unexpected(SysError{EPERM, "the device stopped reading"});
    return read_encrypted(*receive_, *reader_);
}

// Skipped messages are decrypted and then lost; a later call cannot return them.
SysResult<EncryptedMessage> TeacherDevice::receive_kind(MessageKind kind) {
    for (;;) {
        auto m = receive();
        if (!m || m->kind == kind_byte(kind)) return m;
    }
}

// The frame's first four bytes, its length, stay intact, so the board still reads a whole frame.
// The offset wraps around the rest: in a 40-byte frame 36 bytes can be hit, and offset 37 changes
// byte 4 + 1 = 5.
SysResult<void> TeacherDevice::send_tampered(uint8_t kind, std::span<const uint8_t> payload, size_t flip_offset) {
    if (!send_) return std::unexpected(SysError{ENOTCONN, "the handshake has not finished"});
    auto frame = encrypt_frame(*send_, kind, payload);
    if (!frame) return std::unexpected(frame.error());
    (*frame)[4 + (flip_offset % (frame->size() - 4))] ^= 0x01;
    return send_raw(*frame);
}

// Sent without the cipher, lowest byte first: 0x00010000 goes out as 00 00 01 00.
SysResult<void> TeacherDevice::send_encrypted_length(uint32_t n) {
    std::array<uint8_t, 4> bytes{};
    store_u32_le(bytes.data(), n);
    return send_raw(bytes);
}

void TeacherDevice::stop_reading() {
    // Only receive() looks at this flag; read_plain and wait_closed would still read.
    reading_stopped_ = true;
    int size = 1;  // the kernel raises it to its minimum
    ::setsockopt(socket_->fd(), SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
}

// Skips raw bytes, not frames. The count must match what was put on the link exactly, or the next
// read starts in the middle of a frame. A skip of 10000 is read as 4096, 4096 and 1808.
SysResult<void> TeacherDevice::resume_reading(size_t skip) {
    reading_stopped_ = false;
    std::vector<uint8_t> dropped(4096);
    while (skip > 0) {
        const size_t n = std::min(skip, dropped.size());
        if (auto r = reader_->read_exact(std::span(dropped).first(n)); !r) return r;
        skip -= n;
    }
    return {};
}

std::string TeacherDevice::address() const {
    return local_address(*socket_);
}

// The board's accepted socket has the device's local address as its peer, so that address picks it
// out among all open descriptors of the process.
int board_side_of(const TeacherDevice& device) {
    const std::string wanted = device.address();
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        int fd = -1;
        try {
            fd = std::stoi(entry.path().filename().string());
        } catch (const std::exception&) {
            continue;
        }
        sockaddr_in peer{};
        socklen_t len = sizeof peer;
        // Files, pipes and listening sockets fail here and are passed over, as are peers that are
        // not IPv4.
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0 || peer.sin_family != AF_INET) continue;
        char ip[INET_ADDRSTRLEN] = "?";
        ::inet_ntop(AF_INET, &peer.sin_addr, ip, sizeof ip);
        if (std::string(ip) + ":" + std::to_string(ntohs(peer.sin_port)) == wanted) return fd;
    }
    return -1;
}

size_t fill_board_side(int fd) {
    int size = 1;  // the kernel raises it to its minimum
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    const std::vector<uint8_t> chunk(1024, 0xee);
    size_t total = 0;
    // Until passes after a pause find no room: a late acknowledgement may free some.
    for (int quiet = 0; quiet < 3;) {
        size_t pass = 0;
        for (;;) {
            // Without MSG_DONTWAIT the call would block once the buffers are full; MSG_NOSIGNAL
            // turns a SIGPIPE into an error. A partial send counts only the bytes taken.
            const ssize_t n = ::send(fd, chunk.data(), chunk.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n <= 0) break;
            pass += static_cast<size_t>(n);
        }
        total += pass;
        // Three empty passes in a row end the loop. Passes of 20480, 0, 1024, 0, 0 and 0 bytes
        // stop after the sixth, with a total of 21504.
        quiet = pass == 0 ? quiet + 1 : 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return total;
}

// Asks the kernel without taking the bytes out. A failed query also gives 0.
size_t unread_bytes(int fd) {
    int n = 0;
    if (::ioctl(fd, FIONREAD, &n) != 0) return 0;
    return static_cast<size_t>(n);
}

std::string local_address(const Socket& socket) {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    if (::getsockname(socket.fd(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) return "?";
    char ip[INET_ADDRSTRLEN] = "?";
    ::inet_ntop(AF_INET, &addr.sin_addr, ip, sizeof ip);
    return std::string(ip) + ":" + std::to_string(ntohs(addr.sin_port));
}

// Closes the sending direction only: the descriptor stays open, and the board's remaining bytes
// can still be read.
void TeacherDevice::close() {
    ::shutdown(socket_->fd(), SHUT_WR);
}

void TeacherDevice::reset() {
    linger l{1, 0};  // close now, with a reset instead of an orderly end
    ::setsockopt(socket_->fd(), SOL_SOCKET, SO_LINGER, &l, sizeof l);
    // An empty socket takes the old one's place, so the pointer is never null. The reader was
    // built on the old socket and must be replaced with it.
    socket_ = std::make_shared<Socket>();
    reader_ = std::make_unique<BufferedReader>(socket_);
}

}  // namespace vorlana::test
