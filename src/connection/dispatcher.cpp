#include "connection/dispatcher.hpp"

#include <cerrno>

#include "common/log.hpp"
#include "connection/hotspot_ssid.hpp"

namespace vorlana {
namespace {

constexpr std::string_view kLog = "vorlana::net";

void handle_device_sleep(BufferedReader& reader, BoardState& state, const EventProxy& proxy,
                         std::span<const uint8_t> payload, const ConnectionConfig& config) {
    const bool asleep = !payload.empty() && payload[0] != 0;
    log::info(kLog, "{}", asleep ? "Telefon uyku modunda" : "Telefon uyandı");
    state.phone_asleep.store(asleep);
    // A device that sleeps may stay silent for longer before its session is suspended.
    (void)reader.socket().set_read_timeout(asleep ? config.asleep_timeout : config.read_timeout);
    proxy.post(UserEventKind::PhoneStateChanged);
}

}  // namespace

Result<void> run_session(BufferedReader& reader, FrameCipher& receive, BoardState& state, const EventProxy& proxy,
                         const std::string& teacher_name, const ConnectionConfig& config) {
    (void)teacher_name;
    for (;;) {
        // A newer connection took the session over, or a write to the teacher failed: both shut
        // this socket down, and what is still buffered here is stale.
        if (reader.socket().was_shut_down()) return fail(SysError{ESHUTDOWN}.text());
        auto message = read_encrypted(receive, reader);
        if (!message) return fail(message.error().text());
        const std::span<const uint8_t> payload = message->payload;
        switch (static_cast<MessageKind>(message->kind)) {
            case MessageKind::Bye:
                return {};
            case MessageKind::Ping:
                send_to_teacher_on(state, reader.socket(), kind_byte(MessageKind::Pong), {});
                break;
            case MessageKind::DeviceSleep:
                handle_device_sleep(reader, state, proxy, payload, config);
                break;
            // Mirroring, audio, presentation, privacy, renaming, shutdown, class tools, the
            // magnifier and files are served by the parts of the board that own them.
            case MessageKind::MirrorStart:
            case MessageKind::VideoFrame:
            case MessageKind::MirrorStop:
            case MessageKind::MirrorRotation:
            case MessageKind::AudioData:
            case MessageKind::PresentationControl:
            case MessageKind::RemoteInput:
            case MessageKind::PrivacyDelay:
            case MessageKind::PrivacyMode:
            case MessageKind::RenameBoard:
            case MessageKind::ShutdownRequest:
            case MessageKind::ClassTool:
            case MessageKind::MagnifierControl:
            case MessageKind::FileOffer:
            case MessageKind::FileData:
            case MessageKind::FileEnd:
            case MessageKind::FileCancel:
                break;
            default:
                log::debug(kLog, "Bilinmeyen mesaj: {:#x}", message->kind);
                break;
        }
    }
}

std::vector<uint8_t> build_direct_wifi_info(BoardState& state) {
    const std::string ssid = hotspot_ssid(board_name(state));
    const std::string passphrase = state.pairing_store.lock()->wifi_passphrase;
    return encode_direct_wifi_info(ssid, passphrase);
}

}  // namespace vorlana
