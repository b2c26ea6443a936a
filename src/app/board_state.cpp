#include "app/board_state.hpp"

#include "common/log.hpp"

#include <cerrno>
#include <system_error>
#include <thread>

namespace vorlana {
namespace {
constexpr std::string_view kLog = "vorlana";
constexpr std::string_view kSendFailed = "Öğretmene gönderilemedi: {}";
}

BoardState::~BoardState() {
    std::lock_guard<std::mutex> g(outbox->mutex);
    outbox->closed = true;
    outbox->queue.clear();
    outbox->wake.notify_all();
}

TeacherLink make_teacher_link(FrameCipher cipher, std::shared_ptr<Socket> socket) {
    if (socket) (void)socket->set_write_timeout(kTeacherSendTimeout);
    return TeacherLink{std::move(cipher), std::move(socket)};
}

std::string board_name(BoardState& state) { return state.board_name.get(); }

void set_connection_status(BoardState& state, ConnectionStatus status) {
    state.connection_status.set(std::move(status));
}

namespace {
// Called with teacher_link held.
bool write_on(TeacherLink& l, uint8_t kind, std::span<const uint8_t> payload) {
    // Once a write failed the stream is broken; the session code removes the link shortly.
    if (l.socket->was_shut_down()) return false;
    auto sent = send_encrypted(l.cipher, *l.socket, kind, payload);
    if (!sent) {
        log::warn(kLog, kSendFailed, sent.error().text());
        // A refused size wrote nothing; anything else may have left half a frame behind.
        if (sent.error().code != EMSGSIZE) l.socket->shutdown_both();
        return false;
    }
    return true;
}

bool send_on_link(BoardState& state, const Socket* own, uint8_t kind, std::span<const uint8_t> payload) {
    auto link = state.teacher_link.lock();
    if (!link->has_value() || !(*link)->socket) return false;
    if (own && (*link)->socket.get() != own) return false;
    return write_on(**link, kind, payload);
}

// The writer thread: one message at a time, written under teacher_link with the outbox unlocked,
// so a sender never waits for a write in progress.
void write_queued(std::shared_ptr<TeacherOutbox> outbox, std::weak_ptr<BoardState> weak) {
    for (;;) {
        OutgoingMessage message;
        {
            std::unique_lock<std::mutex> g(outbox->mutex);
            outbox->wake.wait(g, [&] { return outbox->closed || !outbox->queue.empty(); });
            if (outbox->closed) return;
            message = std::move(outbox->queue.front());
            outbox->queue.pop_front();
            outbox->bytes -= message.payload.size();
        }
        auto state = weak.lock();
        if (!state) return;
        auto link = state->teacher_link.lock();
        if (!link->has_value() || !(*link)->socket) continue;
        {
            std::lock_guard<std::mutex> g(outbox->mutex);
            if (message.link_epoch != outbox->epoch) continue;  // queued for a link that is gone
            outbox->writing_to = (*link)->socket;
        }
        write_on(**link, message.kind, message.payload);
    }
}

// Called with the outbox locked: the newest waiting message of this kind and stream, if any.
OutgoingMessage* newest_of(TeacherOutbox& outbox, uint8_t kind, uint32_t stream) {
    for (auto it = outbox.queue.rbegin(); it != outbox.queue.rend(); ++it)
        if (it->kind == kind && it->stream == stream) return &*it;
    return nullptr;
}

}  // namespace

void post_to_teacher(const std::shared_ptr<BoardState>& state, uint8_t kind, std::span<const uint8_t> payload,
                     Delivery delivery, uint32_t stream) {
    TeacherOutbox& outbox = *state->outbox;
    std::shared_ptr<Socket> stuck;
    {
        std::lock_guard<std::mutex> g(outbox.mutex);
        if (outbox.closed) return;
        if (delivery == Delivery::Latest) {
            OutgoingMessage* waiting = newest_of(outbox, kind, stream);
            if (waiting && waiting->delivery == Delivery::Latest) {
                outbox.bytes = outbox.bytes - waiting->payload.size() + payload.size();
                waiting->payload.assign(payload.begin(), payload.end());
                return;
            }
            if (outbox.queue.size() >= kCongestedOutgoingMessages) return;
        }
        if (outbox.queue.size() >= kMaxOutgoingMessages || outbox.bytes + payload.size() > kMaxOutgoingBytes) {
            if (delivery == Delivery::Latest) return;
            // The device reads less than the board must tell it: the link goes, as one whose
            // write timed out, and nothing waiting for it is sent anywhere else.
            outbox.queue.clear();
            outbox.bytes = 0;
            ++outbox.epoch;
            stuck = outbox.writing_to.lock();
        } else {
            outbox.queue.push_back(OutgoingMessage{kind, std::vector<uint8_t>(payload.begin(), payload.end()), delivery,
                                                   stream, outbox.epoch});
            outbox.bytes += payload.size();
            if (!outbox.writer_running) {
                try {
                    std::thread(write_queued, state->outbox, std::weak_ptr<BoardState>(state)).detach();
                    outbox.writer_running = true;
                } catch (const std::system_error& e) {
                    outbox.queue.clear();
                    outbox.bytes = 0;
                    log::error(kLog, kSendFailed, errno_text(e.code().value()));
                    return;
                }
            }
            outbox.wake.notify_one();
            return;
        }
    }
    log::warn(kLog, kSendFailed, errno_text(ENOBUFS));
    if (stuck) stuck->shutdown_both();
}

void forget_queued_messages(BoardState& state) {
    std::lock_guard<std::mutex> g(state.outbox->mutex);
    state.outbox->queue.clear();
    state.outbox->bytes = 0;
    ++state.outbox->epoch;
}

bool send_to_teacher(BoardState& state, uint8_t kind, std::span<const uint8_t> payload) {
    return send_on_link(state, nullptr, kind, payload);
}

bool send_to_teacher_on(BoardState& state, const Socket& own, uint8_t kind, std::span<const uint8_t> payload) {
    return send_on_link(state, &own, kind, payload);
}

}  // namespace vorlana
