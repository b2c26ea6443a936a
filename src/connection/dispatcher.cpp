/*
 * Serves one established session: run_session decrypts a message into a reused buffer and hands
 * its kind and payload to a SessionLoop, which changes the shared BoardState and posts user events
 * to wake the main loop. The decoder and the two throttle times belong to the loop object, while
 * frames, audio, incoming files and status sit in BoardState and are reached through locks held
 * only briefly. Each file message is first given to the incoming files, and their result then goes
 * to an answer function that tells the device and the main loop. Replies made inside the loop name
 * the connection's own socket.
 */
#include "connection/dispatcher.hpp"

#include <cerrno>
#include <chrono>
#include <memory>
#include <optional>

#include "app/board_name.hpp"
#include "common/log.hpp"
#include "common/text.hpp"
#include "connection/hotspot_ssid.hpp"
#include "desktop/magnifier.hpp"
#include "media/audio_player.hpp"
#include "media/frame_queue.hpp"
#include "media/video_decoder.hpp"

namespace vorlana {
namespace {

constexpr std::string_view kLog = "vorlana::net";

// The placeholders are filled in the order the log calls pass their arguments, so a reworded text
// has to keep their number and order.
constexpr std::string_view kUnknownKind = "Bilinmeyen mesaj: {:#x}";
constexpr std::string_view kMirrorStarted = "Yansıtma başladı: {}x{}{}";
// Fills the third placeholder of kMirrorStarted and brings its own leading space; without a
// document camera an empty view goes there instead.
constexpr std::string_view kDocumentCamera = " (belge kamerası)";
constexpr std::string_view kDecoderNotReady = "görüntü çözücü hazır değil";
constexpr std::string_view kGpuOpenFailed = "Ekran kartıyla çözme açılamadı ({}); işlemciyle çözülecek";
constexpr std::string_view kMirrorStartFailed = "Yansıtma başlatılamadı: {}";
constexpr std::string_view kGpuDecodeFailed = "Ekran kartıyla çözme hata verdi ({}); işlemciyle devam ediliyor";
constexpr std::string_view kDecodeFailed = "Görüntü çözülemedi: {}";
constexpr std::string_view kMirrorStopped = "Yansıtma durdu";
constexpr std::string_view kPrivacyDelay = "Gizlilik gecikmesi: {} ms";
constexpr std::string_view kRenamed = "{} tahtanın adını değiştirdi: {}";
constexpr std::string_view kAsleep = "Telefon uyku modunda";
constexpr std::string_view kAwake = "Telefon uyandı";
constexpr std::string_view kShutdownAsked = "{} bilgisayarı kapatmak istedi";
constexpr std::string_view kClassToolNotUnderstood = "Anlaşılmayan sınıf aracı mesajı";
constexpr std::string_view kFileCut = "Dosya yarıda kaldı (neden {})";
constexpr std::string_view kFileReceived = "Dosya alındı: {}";
constexpr std::string_view kFileCancelled = "Dosya gönderimi iptal edildi";
constexpr std::string_view kFileRefused = "Dosya reddedildi: {} (neden {})";
constexpr std::string_view kFileIncoming = "Dosya geliyor: {} ({})";

// A key-frame request after a decode error goes out at most this often (the GPU fallback asks
// at once).
constexpr std::chrono::seconds kKeyFrameRequestInterval{1};
// Accepted file data refresh the files panel at most this often.
constexpr std::chrono::milliseconds kFilesPostInterval{100};

// The enumerator's number goes to the device unchanged, so renumbering FileRefusalReason would
// change the protocol.
uint8_t reason_byte(FileRefusalReason reason) {
    return static_cast<uint8_t>(reason);
}

// A reply goes only on the link of the connection that was asked: a resumption may have put a
// newer link in place while this connection still handles its last message.
void reply(BoardState& state, const Socket* own, MessageKind kind, std::span<const uint8_t> payload = {}) {
    if (own) {
        send_to_teacher_on(state, *own, kind_byte(kind), payload);
    } else {
        send_to_teacher(state, kind_byte(kind), payload);
    }
}

// The state of one run_session call; nothing of it outlives the connection.
class SessionLoop {
public:
    // The arguments are kept as references and must outlive the loop. The files clock starts at
    // construction, so file data accepted in the first 100 ms of a session post no FilesChanged of
    // their own.
    SessionLoop(BufferedReader& reader, BoardState& state, const EventProxy& proxy, const std::string& teacher,
                const ConnectionConfig& config)
        : reader_(reader),
          state_(state),
          proxy_(proxy),
          teacher_(teacher),
          config_(config),
          last_files_post_(config.clock()) {}

    // False for Bye: the session ends normally.
    bool handle(uint8_t kind, std::span<const uint8_t> p) {
        // A kind without a case ends in default and the session goes on. The same holds for short
        // or malformed payloads: where a getter or decoder yields nothing, the case does nothing
        // and true is still returned.
        switch (static_cast<MessageKind>(kind)) {
            case MessageKind::Bye:
                return false;
            case MessageKind::Ping:
                // Only on this connection's own link: a resumption may have installed a newer one.
                send_to_teacher_on(state_, reader_.socket(), kind_byte(MessageKind::Pong), {});
                break;
            case MessageKind::MirrorStart:
                mirror_start(p);
                break;
            case MessageKind::VideoFrame:
                // Without a decoder, before a successful MirrorStart or after MirrorStop, video is
                // dropped before its payload is even parsed.
                if (decoder_) {
                    if (auto f = decode_video_frame(p)) video(*f);
                }
                break;
            case MessageKind::MirrorStop:
                mirror_stop();
                break;
            case MessageKind::MirrorRotation:
                if (auto r = get_u8(p, 0)) {
                    // The mask keeps the value within 0 to 3 whatever byte arrives; 5 becomes 1.
                    state_.rotation.store(*r & 3);
                    proxy_.post(UserEventKind::MirrorFlagsChanged);
                }
                break;
            case MessageKind::AudioData:
                audio(p);
                break;
            case MessageKind::PresentationControl:
                if (auto key = get_u8(p, 0)) proxy_.post(UserEvent::presentation_key(*key));
                break;
            case MessageKind::RemoteInput:
                // The flag is stored inverted: an empty payload or a first byte of 0 sets it to
                // true, any other first byte to false.
                state_.remote_input_off.store(p.empty() || p[0] == 0);
                proxy_.post(UserEventKind::RemoteInputChanged);
                break;
            case MessageKind::PrivacyDelay:
                if (auto ms = get_u16(p, 0)) {
                    bool waiting = false;
                    {
                        // The lock covers both the new delay and the look at the queue, so no
                        // picture can slip in between; the inner scope ends it before logging and
                        // posting.
                        auto frames = state_.frames.lock();
                        set_frame_delay(*frames, *ms);
                        waiting = !frames->entries.empty();
                    }
                    log::info(kLog, kPrivacyDelay, *ms);
                    // The main loop sleeps until the due time the old delay gave the waiting
                    // pictures; a shorter delay must wake it now.
                    if (waiting) proxy_.post(UserEventKind::FrameReady);
                }
                break;
            case MessageKind::PrivacyMode:
                if (auto f = decode_privacy_mode(p)) {
                    // The temporary lock ends with this statement, so the main loop does not find
                    // the frames locked by this thread when it handles the event.
                    set_privacy_mode(*state_.frames.lock(), f->mode, f->timestamp);
                    proxy_.post(UserEventKind::PrivacyChanged);
                }
                break;
            case MessageKind::RenameBoard:
                rename(p);
                break;
            case MessageKind::DeviceSleep:
                device_sleep(p);
                break;
            case MessageKind::ShutdownRequest:
                log::info(kLog, kShutdownAsked, log_text(teacher_));
                proxy_.post(UserEventKind::ShutdownRequested);
                break;
            case MessageKind::ClassTool:
                class_tool(p);
                break;
            case MessageKind::MagnifierControl:
                magnifier(p);
                break;
            case MessageKind::FileOffer:
                if (auto f = decode_file_offer(p)) file_offer(*f);
                break;
            case MessageKind::FileData:
                if (auto f = decode_file_data(p)) file_data(*f);
                break;
            case MessageKind::FileEnd:
                if (auto id = decode_file_id(p)) {
                    // The files are unlocked at the end of this statement, so the reply below is
                    // written to the socket without holding up other users of the files.
                    auto result = finish_incoming_file(*state_.incoming_files.lock(), *id);
                    answer_file_end(state_, proxy_, *id, result, &reader_.socket());
                }
                break;
            case MessageKind::FileCancel:
                if (auto id = decode_file_id(p)) {
                    cancel_incoming_file(*state_.incoming_files.lock(), *id);
                    log::info(kLog, kFileCancelled);
                    proxy_.post(UserEventKind::FilesChanged);
                }
                break;
            default:
                log::debug(kLog, kUnknownKind, kind);
                break;
        }
        return true;
    }

private:
    // A factory in the configuration replaces create_decoder for the whole session, for the first
    // decoder as well as for the processor one that takes over from the GPU.
    Result<std::unique_ptr<VideoDecoder>> make_decoder(const DecoderKind& kind) const {
        if (config_.make_decoder) return config_.make_decoder(kind, true);
        return create_decoder(kind, true);
    }

    // The size decides only whether the flags are updated and the start is logged. Without one,
    // rotation and document camera keep their earlier values and the decoder is still set up.
    void mirror_start(std::span<const uint8_t> p) {
        const MirrorStartFields f = decode_mirror_start(p);
        if (f.size) {
            state_.document_camera.store(f.document_camera);
            state_.rotation.store(f.rotation);
            proxy_.post(UserEventKind::MirrorFlagsChanged);
            log::info(kLog, kMirrorStarted, f.size->first, f.size->second,
                      f.document_camera ? kDocumentCamera : std::string_view{});
        }

        // The kind is copied out because ready points into the locked status, and making a decoder
        // should not happen under that lock. It stays empty while the status is anything but
        // Ready.
        std::optional<DecoderKind> kind;
        {
            auto status = state_.decoder_status.lock();
            if (auto* ready = std::get_if<DecoderStatus::Ready>(&status->value)) kind = ready->kind;
        }
        if (!kind) return refuse_mirroring(std::string(kDecoderNotReady));

        bool gpu = kind->is_gpu();
        auto made = make_decoder(*kind);
        // Only a GPU failure earns a second attempt. The fallback is recorded before the retry, so
        // the next MirrorStart begins with the processor; if the processor decoder fails too,
        // mirroring is refused.
        if (!made && gpu) {
            log::warn(kLog, kGpuOpenFailed, made.error().chain());
            fall_back_to_cpu_decoding(state_, proxy_);
            gpu = false;
            made = make_decoder(DecoderKind::media_foundation_cpu());
        }
        if (!made) return refuse_mirroring(made.error().chain());

        // Members change only once a working decoder exists, and the status follows them, so a
        // failed start leaves a running mirror as it was.
        decoder_ = std::move(*made);
        gpu_decoder_ = gpu;
        set_connection_status(state_, ConnectionStatus::mirroring(teacher_));
        proxy_.post(UserEventKind::ConnectionChanged);
    }

    // A previous decoder stays, and so does the status.
    void refuse_mirroring(const std::string& text) {
        // The device gets StopMirroring so that it does not go on sending video for a start that
        // failed; the reason itself is only logged here.
        log::warn(kLog, kMirrorStartFailed, text);
        reply(state_, &reader_.socket(), MessageKind::StopMirroring);
    }

    // One payload may yield no picture, one or several; all of them enter the queue with the
    // payload's capture timestamp. An error leads either to a change from GPU to processor or,
    // when already on the processor, to a rate-limited request for a key frame.
    void video(const VideoFrameFields& f) {
        auto decoded = decoder_->decode(f.data);
        if (decoded) {
            for (auto& picture : *decoded) {
                // Pictures already waiting mean a wake is already on its way (a FrameReady not
                // yet handled, or the main loop's deadline for the next due picture); its take
                // consumes this one too. One wake per burst, not one per picture.
                bool waiting = false;
                {
                    auto frames = state_.frames.lock();
                    // Looked up before the push, under the same lock, since afterwards the queue
                    // is never empty. If three pictures come at once into an empty queue and none
                    // is taken meanwhile, the first posts a wake and the other two do not.
                    waiting = !frames->entries.empty();
                    push_frame(*frames, f.capture_timestamp, std::move(picture));
                }
                if (!waiting) proxy_.post(UserEventKind::FrameReady);
            }
            return;
        }
        const std::string text = decoded.error().chain();
        // The failure is recorded for later starts first, then this session's decoder is
        // exchanged. The payload that failed is not decoded again.
        if (gpu_decoder_) {
            log::warn(kLog, kGpuDecodeFailed, text);
            fall_back_to_cpu_decoding(state_, proxy_);
            auto cpu = make_decoder(DecoderKind::media_foundation_cpu());
            // The GPU decoder goes only after its replacement exists.
            std::unique_ptr<VideoDecoder> old = std::move(decoder_);
            // If the processor decoder could not be made, decoder_ stays null after the move
            // above, and handle drops video until another MirrorStart succeeds.
            if (cpu) decoder_ = std::move(*cpu);
            old.reset();
            gpu_decoder_ = false;
            // The new decoder has seen none of the earlier pictures that later ones build on, so
            // it needs a key frame to start from.
            request_key_frame();
            return;
        }
        log::warn(kLog, kDecodeFailed, text);
        const auto now = config_.clock();
        // An empty time means nothing was asked yet, so the first error asks at once. After a
        // request at 0 s, errors at 0.4 s and at exactly 1 s stay silent and one at 1.2 s asks
        // again.
        if (!last_key_frame_request_ || now - *last_key_frame_request_ > kKeyFrameRequestInterval) {
            request_key_frame();
        }
    }

    // Both error paths come through here, so the request made by the GPU fallback also starts the
    // interval and an error right after it does not ask twice.
    void request_key_frame() {
        reply(state_, &reader_.socket(), MessageKind::KeyFrameRequest);
        last_key_frame_request_ = config_.clock();
    }

    // Decoder, sound and waiting pictures are gone before the status changes and the event is
    // posted, so the main loop does not meet leftovers of the mirror when it reacts.
    void mirror_stop() {
        state_.document_camera.store(false);
        state_.rotation.store(0);
        decoder_.reset();
        gpu_decoder_ = false;
        {
            // The scope releases the audio lock before the frames are locked, so the two are not
            // held together. The player may be absent, and then there is nothing to reset.
            auto audio = state_.audio.lock();
            if (*audio) reset_audio(**audio);
        }
        clear_frame_queue(*state_.frames.lock());
        set_connection_status(state_, ConnectionStatus::connected(teacher_));
        proxy_.post(UserEventKind::ConnectionChanged);
        log::info(kLog, kMirrorStopped);
    }

    // Sound does not depend on decoder_, so it is accepted without a running mirror too. The
    // payload is parsed before the lock is taken, and samples are dropped while there is no
    // player.
    void audio(std::span<const uint8_t> p) {
        auto f = decode_audio_data(p);
        if (!f) return;
        auto audio = state_.audio.lock();
        if (*audio) push_pcm(**audio, f->sample_rate, f->channels, f->samples);
    }

    // The whole payload is the name, with no length field; invalid UTF-8 is replaced rather than
    // rejected, and normalize_name decides whether the result is usable.
    void rename(std::span<const uint8_t> p) {
        if (auto name = normalize_name(utf8_lossy(as_text(p)))) {
            log::info(kLog, kRenamed, log_text(teacher_), log_text(*name));
            save_board_name(*name);
            // Must come before the replies, because both read the name back from the state:
            // BoardName directly, DirectWifiInfo to form the network name.
            state_.board_name.set(*name);
            proxy_.post(UserEventKind::BoardNameChanged);
        }
        // Also after a refused name: the device learns the name in force and its network name.
        reply(state_, &reader_.socket(), MessageKind::BoardName, text_bytes(board_name(state_)));
        reply(state_, &reader_.socket(), MessageKind::DirectWifiInfo, build_direct_wifi_info(state_));
    }

    void device_sleep(std::span<const uint8_t> p) {
        // An empty payload counts as awake, as does a first byte of 0.
        const bool asleep = !p.empty() && p[0] != 0;
        log::info(kLog, "{}", asleep ? kAsleep : kAwake);
        state_.phone_asleep.store(asleep);
        // A device that sleeps may stay silent for longer before its session is suspended.
        (void)reader_.socket().set_read_timeout(asleep ? config_.asleep_timeout : config_.read_timeout);
        proxy_.post(UserEventKind::PhoneStateChanged);
    }

    void class_tool(std::span<const uint8_t> p) {
        auto f = decode_class_tool(p);
        // Tool 1, the timer, is the only one handled; other numbers and unreadable payloads are
        // logged and dropped without an answer.
        if (!f || f->tool != 1) {
            log::debug(kLog, kClassToolNotUnderstood);
            return;
        }
        proxy_.post(UserEvent::timer_start(TimerValues{f->total_ms, f->remaining_ms, f->running}));
    }

    void magnifier(std::span<const uint8_t> p) { parse_magnifier_command(p); }

    void file_offer(const FileOfferFields& f) {
        // The name is converted once, so the incoming files, the log and the main loop's view all
        // start from the same text.
        const std::string name = utf8_lossy(as_text(f.name));
        auto result = offer_incoming_file(*state_.incoming_files.lock(), f.file_id, f.size, name);
        answer_file_offer(state_, proxy_, f.file_id, f.size, name, result, &reader_.socket());
    }

    void file_data(const FileDataFields& f) {
        auto result = append_incoming_data(*state_.incoming_files.lock(), f.file_id, f.data);
        // A refused chunk is answered and reported at once, and the throttle time is left alone.
        if (!result) return answer_file_data_refused(state_, proxy_, f.file_id, result.error(), &reader_.socket());
        const auto now = config_.clock();
        // With the last post at 0 ms, chunks at 40 and 90 ms are stored silently and one at 100 ms
        // posts. Progress held back at the end is not lost, since answer_file_end posts without a
        // throttle.
        if (now - last_files_post_ >= kFilesPostInterval) {
            proxy_.post(UserEventKind::FilesChanged);
            last_files_post_ = now;
        }
    }

    BufferedReader& reader_;
    BoardState& state_;
    const EventProxy& proxy_;
    const std::string& teacher_;
    const ConnectionConfig& config_;

    // Null while no mirror is set up; handle tests it before video is decoded.
    std::unique_ptr<VideoDecoder> decoder_;
    // Tells how a decode error is treated: true means replace the decoder, false means ask for a
    // key frame. It has to change together with decoder_.
    bool gpu_decoder_ = false;
    std::optional<ConnectionConfig::Clock::time_point> last_key_frame_request_;
    ConnectionConfig::Clock::time_point last_files_post_;
};

}  // namespace

Result<void> run_session(BufferedReader& reader, FrameCipher& receive, BoardState& state, const EventProxy& proxy,
                         const std::string& teacher_name, const ConnectionConfig& config) {
    SessionLoop loop(reader, state, proxy, teacher_name, config);
    // One buffer for every frame of the session, grown to the largest frame so far; after a
    // frame larger than kKeptFrameBuffer it is let go, so a device that once sent a huge frame
    // does not keep that much memory while it idles.
    std::vector<uint8_t> buffer;
    for (;;) {
        // A newer connection took the session over, or a write to the teacher failed: both shut
        // this socket down, and what is still buffered here is stale.
        if (reader.socket().was_shut_down()) return fail(SysError{ESHUTDOWN}.text());
        // The payload is a view into buffer, valid until the next read or the swap below, so
        // handle has to finish with it or copy what it keeps.
        auto message = read_encrypted_reusing(receive, reader, buffer);
        if (!message) return fail(message.error().text());
        if (!loop.handle(message->kind, message->payload)) return {};
        // Swapping with an empty vector gives the memory back, which clear() would not. A 1 MiB
        // file frame stays below the 2 MiB limit and keeps the buffer; a 3 MiB frame releases it.
        if (buffer.size() > kKeptFrameBuffer) std::vector<uint8_t>().swap(buffer);
    }
}

std::vector<uint8_t> build_direct_wifi_info(BoardState& state) {
    const std::string ssid = hotspot_ssid(board_name(state));
    // The passphrase is copied while the temporary lock lives, which is until the end of this
    // statement.
    const std::string passphrase = state.pairing_store.lock()->wifi_passphrase;
    return encode_direct_wifi_info(ssid, passphrase);
}

void send_file_refusal(BoardState& state, uint32_t file_id, uint8_t reason, const Socket* own) {
    reply(state, own, MessageKind::FileRefused, encode_file_refused(file_id, reason));
}

void fall_back_to_cpu_decoding(BoardState& state, const EventProxy& proxy) {
    // mirror_start picks its decoder from this status, and since it lives in BoardState the choice
    // outlasts the session. A decoder already running is not touched; the caller exchanges it.
    state.decoder_status.set(DecoderStatus{DecoderStatus::Ready{DecoderKind::media_foundation_cpu()}});
    proxy.post(UserEventKind::DecoderStatusChanged);
}

void answer_file_offer(BoardState& state, const EventProxy& proxy, uint32_t file_id, uint64_t size,
                       std::string_view name, const std::expected<void, FileRefusalReason>& result, const Socket* own) {
    // A refused offer posts no event, so the main loop hears only of offers that were accepted.
    if (!result) {
        log::info(kLog, kFileRefused, log_text(name), reason_byte(result.error()));
        send_file_refusal(state, file_id, reason_byte(result.error()), own);
        return;
    }
    log::info(kLog, kFileIncoming, log_text(name), format_size(size));
    reply(state, own, MessageKind::FileAccepted, encode_file_id(file_id));
    proxy.post(UserEventKind::FileIncoming);
}

void answer_file_end(BoardState& state, const EventProxy& proxy, uint32_t file_id,
                     const std::expected<std::string, FileRefusalReason>& result, const Socket* own) {
    if (result) {
        log::info(kLog, kFileReceived, log_text(*result));
        reply(state, own, MessageKind::FileReceived, encode_file_id(file_id));
    } else {
        send_file_refusal(state, file_id, reason_byte(result.error()), own);
    }
    // Posted for success and refusal alike, because the transfer is over either way and the panel
    // has to show it.
    proxy.post(UserEventKind::FilesChanged);
}

void answer_file_data_refused(BoardState& state, const EventProxy& proxy, uint32_t file_id, FileRefusalReason reason,
                              const Socket* own) {
    // Unlike accepted chunks, a refused one is reported without a throttle.
    log::warn(kLog, kFileCut, reason_byte(reason));
    send_file_refusal(state, file_id, reason_byte(reason), own);
    proxy.post(UserEventKind::FilesChanged);
}

}  // namespace vorlana
