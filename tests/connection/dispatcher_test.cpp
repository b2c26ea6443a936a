// The session's messages over a real connection from the simulated device: every kind with its
// shortest payload and one byte less, mirroring with decoders that fail on cue and with real
// H.264 from ffmpeg, the key-frame request rate, privacy, renaming and the file replies.

#include "connection/dispatcher.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>

#include "connection/incoming_files.hpp"
#include "desktop/magnifier.hpp"
#include "media/audio_player.hpp"
#include "media/media_test_util.hpp"
#include "media/self_test.hpp"
#include "support/env.hpp"
#include "support/test_board.hpp"

namespace vorlana::test {
namespace {

// Writes the lowest byte first, the order the board reads numbers in: le(300, 2) gives 0x2C, 0x01,
// the same bytes the PrivacyDelay row spells out. Whatever does not fit in n bytes is dropped, so
// the caller picks the width of the field.
Bytes le(uint64_t v, int n) {
    Bytes out;
    for (int i = 0; i < n; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return out;
}

// A braced part such as {0x01} becomes a Bytes of one element, so single bytes and le() fields can
// be mixed: cat({le(7, 4), {0x01}}) is five bytes long. An empty part adds nothing.
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// One zero byte and an eight-byte capture time come before the data, so an empty chunk still gives
// nine bytes. That is the shortest video message the kind table uses.
Bytes video_payload(uint64_t ts, std::span<const uint8_t> data) {
    return cat({{0x00}, le(ts, 8), Bytes(data.begin(), data.end())});
}

// ---- Decoders that do what the test says -------------------------------------------------

// Every chunk gives one 2 × 2 picture whose first luma byte is the chunk's first byte (0 for an
// empty chunk); a chunk that starts with 0xEE fails.
struct DecoderLog {
    // Guards all the fields below. The board handles messages on another thread while the test
    // waits in settle(), and both sides touch this log.
    std::mutex mutex;
    std::vector<std::string> made;     // "gpu" / "cpu" per creation that succeeded
    std::vector<std::string> decoded;  // which decoder took each chunk
    // The factory reads both flags at each creation, so a test can change them in the middle of a
    // session, with the mutex held.
    bool gpu_create_fails = false;
    bool cpu_create_fails = false;

    std::vector<std::string> made_copy() {
        std::lock_guard g(mutex);
        // The copy is made before the guard lets go, so the caller can compare it while decoders
        // go on writing.
        return made;
    }
    std::vector<std::string> decoded_copy() {
        std::lock_guard g(mutex);
        return decoded;
    }
};

class FakeDecoder : public VideoDecoder {
public:
    // Shares ownership of the log, so it stays valid for as long as a decoder is alive and can
    // still be read by the test after the decoder is gone.
    FakeDecoder(std::shared_ptr<DecoderLog> log, std::string name) : log_(std::move(log)), name_(std::move(name)) {}
    Result<FrameList> decode(std::span<const uint8_t> chunk) override {
        {
            std::lock_guard g(log_->mutex);
            // Recorded before the failure check below, so chunks that fail are counted as well.
            // The GPU fallback test relies on this to see which decoder met the bad data.
            log_->decoded.push_back(name_);
        }
        // Emptiness has to be tested first, because an empty span has no element 0 to read.
        if (!chunk.empty() && chunk[0] == 0xEE) return fail("bozuk veri");
        DecodedFrame f;
        f.width = f.height = 2;
        // A 2 × 2 picture has four luma samples but one sample in each chroma plane. The value 128
        // is neutral chroma, so the picture is grey.
        f.y = {chunk.empty() ? uint8_t{0} : chunk[0], 0, 0, 0};
        f.u = {128};
        f.v = {128};
        FrameList out;
        out.push_back(std::move(f));
        return out;
    }
    // Every decode() hands out its picture at once, so nothing is ever held back for a flush.
    Result<FrameList> flush() override { return FrameList{}; }

private:
    std::shared_ptr<DecoderLog> log_;
    std::string name_;
};

TestBoard::Tweak fake_decoders(const std::shared_ptr<DecoderLog>& log) {
    // Both lambdas keep their own copy of the shared pointer, so the log lives as long as the
    // configuration that holds the factory.
    return [log](ConnectionConfig& c) {
        c.make_decoder = [log](const DecoderKind& kind, bool crash_guard) -> Result<std::unique_ptr<VideoDecoder>> {
            EXPECT_TRUE(crash_guard);  // every decoder of a session raises the crash counter
            // Held until the decoder is made. The FakeDecoder constructor does not take this
            // mutex, so the two cannot lock each other out.
            std::lock_guard g(log->mutex);
            const bool gpu = kind.is_gpu();
            // A refused creation leaves here, before the entry in made, so that list holds
            // successes only. The two texts differ so that a test can tell from the log record
            // which of the two decoders gave the reason.
            if (gpu ? log->gpu_create_fails : log->cpu_create_fails) return fail(gpu ? "VA-API yok" : "açılamadı");
            log->made.push_back(gpu ? "gpu" : "cpu");
            return std::make_unique<FakeDecoder>(log, gpu ? "gpu" : "cpu");
        };
    };
}

void set_ready(TestBoard& board, DecoderKind kind) {
    // Puts the status in place directly, without any self-test. From then on MirrorStart takes the
    // kind given here as the one to create.
    board.state->decoder_status.set(DecoderStatus{DecoderStatus::Ready{std::move(kind)}});
}

bool ready_with_cpu(TestBoard& board) {
    // Kept in a local variable because get_if returns a pointer into it. The pointer is null when
    // the status holds another alternative, such as Preparing or Failed.
    auto status = board.state->decoder_status.get();
    auto* ready = std::get_if<DecoderStatus::Ready>(&status.value);
    return ready != nullptr && ready->kind == DecoderKind::media_foundation_cpu();
}

// Sends a Ping and returns what the board sent before its Pong. Messages are handled in order,
// so by then every earlier message has had all its effects (events and log records included).
std::vector<EncryptedMessage> settle(TeacherDevice& device) {
    std::vector<EncryptedMessage> before;
    // An EXPECT, not an ASSERT: the fatal form returns without a value and does not compile in a
    // function that returns one.
    EXPECT_TRUE(device.send(MessageKind::Ping));
    for (;;) {
        auto m = device.receive();
        // A receive that fails ends the loop, since no Pong can be counted on any more. The test
        // is marked as failed and gets what had arrived so far.
        if (!m) {
            ADD_FAILURE() << "no Pong: " << m.error().text();
            return before;
        }
        // The Pong itself is left out, so an empty result means that the board sent nothing of its
        // own accord.
        if (m->kind == kind_byte(MessageKind::Pong)) return before;
        before.push_back(std::move(*m));
    }
}

// Keeps the order and the duplicates, so a comparison checks the number and sequence of the
// replies but not their payloads.
std::vector<uint8_t> kinds_of(const std::vector<EncryptedMessage>& messages) {
    std::vector<uint8_t> out;
    for (const auto& m : messages) out.push_back(m.kind);
    return out;
}

// The magnifier's status reports go to the board of the running test (the sink is registered
// once per process).
std::atomic<BoardState*> g_report_board{nullptr};

void route_magnifier_reports(BoardState* state) {
    // The initialiser of a static local runs once per process, however many tests call this. The
    // sink therefore must not capture a board: it looks up the current one through g_report_board
    // on each report.
    static const bool registered = [] {
        register_magnifier_status_sink([](std::span<const uint8_t> bytes) {
            // Null while no test has routed the reports here; such a report is dropped.
            if (BoardState* s = g_report_board.load())
                send_to_teacher(*s, kind_byte(MessageKind::MagnifierReport), bytes);
        });
        return true;
    }();
    (void)registered;
    g_report_board.store(state);
}

// A board with one live session, a home folder for the board-name file, and a device.
class Dispatch : public ::testing::Test {
protected:
    // Leaves the test with a paired device named Ayşe, no unread messages and an empty event list.
    // Log records are not cleared, so tests that count them must allow for earlier ones. Debug
    // records need the log_filter argument.
    void start(TestBoard::Tweak tweak = {}, std::string_view log_filter = "info") {
        board_ = std::make_unique<TestBoard>(std::move(tweak), "Sınıf 7-B", log_filter);
        auto [device, info] = board_->paired_device("Ayşe");
        device_.emplace(std::move(device));
        session_ = info;
        // Must come before the clear: the Pong proves that the board is through with the messages
        // so far, so their events do not turn up later among those of the test.
        settle(*device_);
        board_->events.clear();
    }
    // Runs before the members are destroyed, so the magnifier sink stops seeing the board's state
    // while that still exists.
    void TearDown() override { g_report_board.store(nullptr); }
    TestBoard& board() { return *board_; }
    TeacherDevice& device() { return *device_; }

    // Declared before config_home_, whose initialiser uses it, and both come before board_. The
    // variable is therefore set by the time start() makes the board, and the board name is written
    // under this folder.
    TempDir home_;
    ScopedEnv config_home_{"XDG_CONFIG_HOME", (home_ / "config").c_str()};
    std::unique_ptr<TestBoard> board_;
    std::optional<TeacherDevice> device_;  // after the board: gone first
    SessionInfo session_;
};

// ---- The kind table -----------------------------------------------------------------------

TEST_F(Dispatch, EachKindActsFromItsShortestPayloadAndSkipsOneByteLess) {
    auto decoders = std::make_shared<DecoderLog>();
    start(fake_decoders(decoders), "debug");
    set_ready(board(), DecoderKind::media_foundation_cpu());
    auto player = std::make_shared<AudioPlayer>();
    board().state->audio.set(player);
    route_magnifier_reports(board().state.get());
    // The VideoFrame row needs a decoder, and one exists only while mirroring. These eight bytes
    // carry a size but no rotation, which sets the rotation to 0, the value the MirrorRotation row
    // expects its short form to leave.
    ASSERT_TRUE(device().send(MessageKind::MirrorStart, cat({le(64, 4), le(48, 4)})));
    settle(device());
    board().events.clear();

    struct Row {
        const char* name;
        MessageKind kind;
        Bytes minimum;
        // The complete list in order: an event that is not named here fails the row.
        std::vector<UserEventKind> events = {};
        Bytes reply = {};  // the payload of the one reply, when there is one
        // Pong stands for "no reply". It cannot be mistaken for a real one, because settle() never
        // returns the Pong.
        MessageKind reply_kind = MessageKind::Pong;
        const char* log = nullptr;
        const char* short_log = nullptr;  // a record even the short form writes
        std::function<void(TestBoard&)> check = {};
        std::function<void(TestBoard&)> short_check = {};  // what the short form left alone
    };
    // The order matters, as all rows share one session and each finds what the earlier ones left.
    // PrivacyDelay, for example, posts FrameReady only because the picture from the VideoFrame row
    // is still queued.
    const Row rows[] = {
        {.name = "VideoFrame",
         .kind = MessageKind::VideoFrame,
         .minimum = video_payload(5, {}),
         .events = {UserEventKind::FrameReady}},
        {.name = "MirrorRotation",
         .kind = MessageKind::MirrorRotation,
         .minimum = {0x07},
         .events = {UserEventKind::MirrorFlagsChanged},
         .check = [](TestBoard& b) { EXPECT_EQ(b.state->rotation.load(), 3); },
         .short_check = [](TestBoard& b) { EXPECT_EQ(b.state->rotation.load(), 0); }},
        {.name = "PresentationControl",
         .kind = MessageKind::PresentationControl,
         .minimum = {0x03},
         .events = {UserEventKind::PresentationKey},
         .check = [](TestBoard& b) { EXPECT_EQ(b.events.history().back().key, 3); }},
        {.name = "PrivacyDelay",
         .kind = MessageKind::PrivacyDelay,
         .minimum = {0x2C, 0x01},
         // The picture of the VideoFrame row still waits: the new delay wakes the main thread.
         .events = {UserEventKind::FrameReady},
         .log = "info vorlana::net Gizlilik gecikmesi: 300 ms",
         .check = [](TestBoard& b) { EXPECT_EQ(b.state->frames.lock()->delay, std::chrono::milliseconds(300)); },
         .short_check = [](TestBoard& b) { EXPECT_EQ(b.state->frames.lock()->delay, std::chrono::milliseconds(0)); }},
        {.name = "PrivacyMode",
         .kind = MessageKind::PrivacyMode,
         .minimum = cat({{0x02}, le(1'000'000, 8)}),
         .events = {UserEventKind::PrivacyChanged},
         .check = [](TestBoard& b) { EXPECT_EQ(privacy_indicator(*b.state->frames.lock()), 2); },
         .short_check = [](TestBoard& b) { EXPECT_EQ(privacy_indicator(*b.state->frames.lock()), 0); }},
        {.name = "ClassTool",
         .kind = MessageKind::ClassTool,
         .minimum = cat({{0x01}, le(60'000, 4), le(45'000, 4), {0x01}}),
         .events = {UserEventKind::TimerStart},
         .short_log = "debug vorlana::net Anlaşılmayan sınıf aracı mesajı",
         .check =
             [](TestBoard& b) {
                 // The payload is a tool byte, total and remaining time of four bytes each, and a
                 // running flag: 0x01, 60 000, 45 000, 0x01 make ten bytes.
                 const TimerValues t = b.events.history().back().timer;
                 EXPECT_EQ(t.total_ms, 60'000u);
                 EXPECT_EQ(t.remaining_ms, 45'000u);
                 EXPECT_TRUE(t.running);
             }},
        // The rate alone shows that the player took the message (one byte is no whole sample).
        {.name = "AudioData",
         .kind = MessageKind::AudioData,
         .minimum = cat({le(16'000, 4), {0x01}, {0x10}}),
         .check =
             [player](TestBoard&) {
                 // The session's thread writes these fields, so the test reads them under the
                 // player's own mutex.
                 std::lock_guard g(player->mutex);
                 EXPECT_EQ(player->fields.input_rate, 16'000u);
             },
         .short_check =
             [player](TestBoard&) {
                 // The short form still holds the whole rate, four of its five bytes, but no
                 // sample byte. The default rate shows that the message was skipped as a whole and
                 // not half applied.
                 std::lock_guard g(player->mutex);
                 EXPECT_EQ(player->fields.input_rate, kDefaultInputRate);
             }},
        // With no magnifier running, a status request is answered with the all-zero report.
        {.name = "MagnifierControl",
         .kind = MessageKind::MagnifierControl,
         .minimum = {0x00},
         .reply = {0, 0, 0, 0, 0, 0},
         .reply_kind = MessageKind::MagnifierReport,
         .short_log = "debug vorlana::buyutec Anlaşılmayan yakınlaştırma komutu"},
        // One byte above the largest size a file may have: refused before anything else.
        {.name = "FileOffer",
         .kind = MessageKind::FileOffer,
         .minimum = cat({le(7, 4), le(262'144'001, 8), le(0, 2)}),
         .reply = {0x07, 0, 0, 0, 0x01},
         .reply_kind = MessageKind::FileRefused,
         .log = "info vorlana::net Dosya reddedildi:  (neden 1)"},
        {.name = "FileData",
         .kind = MessageKind::FileData,
         .minimum = le(7, 4),
         .events = {UserEventKind::FilesChanged}},
        {.name = "FileEnd",
         .kind = MessageKind::FileEnd,
         .minimum = le(7, 4),
         .events = {UserEventKind::FilesChanged},
         .reply = {0x07, 0, 0, 0, 0x04},
         .reply_kind = MessageKind::FileRefused},
        {.name = "FileCancel",
         .kind = MessageKind::FileCancel,
         .minimum = le(7, 4),
         .events = {UserEventKind::FilesChanged},
         .log = "info vorlana::net Dosya gönderimi iptal edildi"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // File data refresh the panel at most every 100 ms; the clock has moved on by then.
        board().clock.advance(std::chrono::milliseconds(100));
        board().events.clear();
        // The log keeps growing over the rows, so only records behind this position belong to the
        // short message.
        const size_t lines_before = board().logs.lines().size();

        // Every minimum has at least one byte, so this range is valid. For one-byte rows such as
        // MirrorRotation the short payload is empty.
        Bytes short_payload(row.minimum.begin(), row.minimum.end() - 1);
        ASSERT_TRUE(device().send(row.kind, short_payload));
        // The Ping went out after the short message, so its Pong makes the silence certain: no
        // reply or event can still be on its way.
        EXPECT_TRUE(settle(device()).empty());
        EXPECT_TRUE(board().events.kinds().empty());
        const auto lines = board().logs.lines();
        std::vector<std::string> written(lines.begin() + static_cast<ptrdiff_t>(lines_before), lines.end());
        if (row.short_log != nullptr) {
            // Compares the whole list, so the expected record must be the only one written.
            EXPECT_EQ(written, std::vector<std::string>{row.short_log});
        } else {
            // The text after << is evaluated only when the check fails, and then the list has a
            // first element.
            EXPECT_TRUE(written.empty()) << written.front();
        }
        // Has to run before the full form is sent, which changes the very state that is checked
        // here.
        if (row.short_check) row.short_check(board());

        // Goes over the same connection, which also shows that the short message did not end the
        // session.
        ASSERT_TRUE(device().send(row.kind, row.minimum));
        const auto replies = settle(device());
        EXPECT_EQ(board().events.kinds(), row.events);
        if (row.reply_kind == MessageKind::Pong) {
            EXPECT_TRUE(replies.empty());
        } else {
            // An ASSERT, because the next two lines read element 0.
            ASSERT_EQ(replies.size(), 1u);
            EXPECT_EQ(replies[0].kind, kind_byte(row.reply_kind));
            EXPECT_EQ(replies[0].payload, row.reply);
        }
        if (row.log != nullptr) {
            EXPECT_TRUE(board().logs.contains(row.log));
        }
        if (row.check) row.check(board());
    }
    // The one video message reached the decoder; its short form did not.
    EXPECT_EQ(decoders->decoded_copy(), std::vector<std::string>{"cpu"});
}

TEST_F(Dispatch, MirrorStartReadsAsMuchOfItsPayloadAsIsThere) {
    auto decoders = std::make_shared<DecoderLog>();
    start(fake_decoders(decoders));
    set_ready(board(), DecoderKind::media_foundation_cpu());
    // The payload is width and height of four bytes each, then an optional camera byte and an
    // optional rotation byte. Only the two low bits of the rotation count: 0x07 gives 3 and 0x05
    // gives 1. Bytes behind it, like the 0xFF, are ignored.
    struct Case {
        Bytes payload;
        const char* log;  // nullptr: no flags are set and nothing is logged
        bool camera;
        uint8_t rotation;
    } cases[] = {
        {{}, nullptr, false, 0},
        {le(1280, 4), nullptr, false, 0},
        {cat({le(1280, 4), le(720, 4)}), "Yansıtma başladı: 1280x720", false, 0},
        {cat({le(1920, 4), le(1080, 4), {0x01}}), "Yansıtma başladı: 1920x1080 (belge kamerası)", true, 0},
        {cat({le(1920, 4), le(1080, 4), {0x02}, {0x07}}), "Yansıtma başladı: 1920x1080", false, 3},
        {cat({le(720, 4), le(1280, 4), {0x01}, {0x05}, {0xFF}}), "Yansıtma başladı: 720x1280 (belge kamerası)", true,
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.log ? c.log : "no size");
        // Flags that a short payload must leave alone.
        board().state->document_camera.store(true);
        // No case expects a rotation of 2, so a value left over from here cannot pass for one that
        // was read from the payload.
        board().state->rotation.store(2);
        board().events.clear();
        // Earlier cases have already written such records, so a start without a size is checked by
        // a count that stays the same.
        const size_t lines_before = board().logs.count("Yansıtma başladı");
        ASSERT_TRUE(device().send(MessageKind::MirrorStart, c.payload));
        EXPECT_TRUE(settle(device()).empty());
        // Holds for the empty payload too: the size is needed for the flags and the log, not for
        // mirroring itself.
        EXPECT_EQ(board().status(), ConnectionStatus::mirroring("Ayşe"));
        if (c.log == nullptr) {
            EXPECT_EQ(board().events.kinds(), std::vector{UserEventKind::ConnectionChanged});
            EXPECT_EQ(board().logs.count("Yansıtma başladı"), lines_before);
            EXPECT_TRUE(board().state->document_camera.load());
            EXPECT_EQ(board().state->rotation.load(), 2);
        } else {
            // The flags are announced before the connection change.
            EXPECT_EQ(board().events.kinds(),
                      (std::vector{UserEventKind::MirrorFlagsChanged, UserEventKind::ConnectionChanged}));
            EXPECT_TRUE(board().logs.contains(std::string("info vorlana::net ") + c.log));
            EXPECT_EQ(board().state->document_camera.load(), c.camera);
            EXPECT_EQ(board().state->rotation.load(), c.rotation);
        }
    }
    // Compares whole records. contains() would also accept the 1920x1080 record of the camera
    // case, which begins with the same text, so it cannot prove that the case without a camera
    // wrote its own.
    const auto lines = board().logs.lines();
    EXPECT_EQ(std::ranges::count(lines, "info vorlana::net Yansıtma başladı: 1920x1080"), 1);
}

// ---- Mirroring and its decoders -----------------------------------------------------------

TEST_F(Dispatch, MirrorStartBeforeTheDecoderIsReadyIsAnsweredByStopMirroring) {
    start();
    for (DecoderStatus status : {DecoderStatus{DecoderStatus::Preparing{}}, DecoderStatus{DecoderStatus::Downloading{}},
                                 DecoderStatus{DecoderStatus::Failed{"indirilemedi"}}}) {
        // Each of the three states must refuse alike, and the refusal must leave the session
        // connected, so one session serves them all.
        board().state->decoder_status.set(status);
        ASSERT_TRUE(device().send(MessageKind::MirrorStart, cat({le(1280, 4), le(720, 4)})));
        EXPECT_EQ(kinds_of(settle(device())), std::vector<uint8_t>{kind_byte(MessageKind::StopMirroring)});
        EXPECT_EQ(board().status(), ConnectionStatus::connected("Ayşe"));
    }
    EXPECT_EQ(board().logs.count("warning vorlana::net Yansıtma başlatılamadı: görüntü çözücü hazır değil"), 3u);
    // Without a decoder, video is skipped without a word.
    ASSERT_TRUE(device().send(MessageKind::VideoFrame, video_payload(1, Bytes{1, 2, 3})));
    // No KeyFrameRequest comes back either: a missing decoder is not treated as a decoding error.
    EXPECT_TRUE(settle(device()).empty());
    EXPECT_EQ(board().events.count(UserEventKind::FrameReady), 0u);
}

TEST_F(Dispatch, AGpuDecoderThatCannotBeMadeFallsBackToTheProcessorForGood) {
    auto decoders = std::make_shared<DecoderLog>();
    // Set before the board exists, so no lock is needed yet.
    decoders->gpu_create_fails = true;
    start(fake_decoders(decoders));
    set_ready(board(), DecoderKind::media_foundation_gpu());

    ASSERT_TRUE(device().send(MessageKind::MirrorStart, cat({le(1280, 4), le(720, 4)})));
    // Falling back is not a failure for the teacher's device: no StopMirroring is sent, and it can
    // go on sending video.
    EXPECT_TRUE(settle(device()).empty());
    EXPECT_TRUE(board().logs.contains(
        "warning vorlana::net Ekran kartıyla çözme açılamadı (VA-API yok); işlemciyle çözülecek"));
    // The board's status itself now names the processor. It outlives the session, which is why the
    // next one no longer tries the GPU.
    EXPECT_TRUE(ready_with_cpu(board()));
    EXPECT_EQ(board().status(), ConnectionStatus::mirroring("Ayşe"));
    EXPECT_EQ(board().events.count(UserEventKind::DecoderStatusChanged), 1u);
    EXPECT_EQ(decoders->made_copy(), std::vector<std::string>{"cpu"});

    // The next session starts on the processor at once.
    ASSERT_TRUE(device().send(MessageKind::Bye));
    // Bye ends the session, so no Pong can mark the moment. The test polls until the session is
    // gone before it pairs the next device.
    ASSERT_TRUE(eventually([&] { return !board().session(); }));
    device_.reset();
    auto [next, info] = board().paired_device("Mehmet");
    ASSERT_TRUE(next.send(MessageKind::MirrorStart));
    EXPECT_TRUE(settle(next).empty());
    // One creation per session. As failed creations are not in this list, the count of the warning
    // below is what shows that the GPU was not tried again.
    EXPECT_EQ(decoders->made_copy(), (std::vector<std::string>{"cpu", "cpu"}));
    EXPECT_EQ(board().logs.count("Ekran kartıyla çözme açılamadı"), 1u);
}

TEST_F(Dispatch, NoDecoderAtAllLeavesTheSessionConnectedAndAnOldDecoderInPlace) {
    auto decoders = std::make_shared<DecoderLog>();
    start(fake_decoders(decoders));
    set_ready(board(), DecoderKind::media_foundation_cpu());
    ASSERT_TRUE(device().send(MessageKind::MirrorStart));
    settle(device());
    ASSERT_EQ(board().status(), ConnectionStatus::mirroring("Ayşe"));

    {
        // The session is live and its thread may be reading the flags, so they change under the
        // mutex.
        std::lock_guard g(decoders->mutex);
        decoders->gpu_create_fails = decoders->cpu_create_fails = true;
    }
    // Back to the GPU, so that the next start has to fail twice: first on the GPU, then on the
    // processor it falls back to.
    set_ready(board(), DecoderKind::media_foundation_gpu());
    ASSERT_TRUE(device().send(MessageKind::MirrorStart));
    EXPECT_EQ(kinds_of(settle(device())), std::vector<uint8_t>{kind_byte(MessageKind::StopMirroring)});
    // The reason is the processor's, the last one tried.
    EXPECT_TRUE(board().logs.contains("warning vorlana::net Yansıtma başlatılamadı: açılamadı"));
    // The switch to the processor stays in the status even though creating that decoder failed as
    // well.
    EXPECT_TRUE(ready_with_cpu(board()));
    // The first decoder still decodes.
    ASSERT_TRUE(device().send(MessageKind::VideoFrame, video_payload(1, Bytes{9})));
    settle(device());
    EXPECT_EQ(board().events.count(UserEventKind::FrameReady), 1u);
    EXPECT_EQ(decoders->decoded_copy(), std::vector<std::string>{"cpu"});

    // After a stop there is no decoder, and a start that fails leaves the status connected.
    ASSERT_TRUE(device().send(MessageKind::MirrorStop));
    // The status already names the processor, so this start fails on cpu_create_fails alone.
    // MirrorStop has dropped the old decoder, so nothing is left to go on with.
    ASSERT_TRUE(device().send(MessageKind::MirrorStart));
    EXPECT_EQ(kinds_of(settle(device())), std::vector<uint8_t>{kind_byte(MessageKind::StopMirroring)});
    EXPECT_EQ(board().status(), ConnectionStatus::connected("Ayşe"));
}

TEST_F(Dispatch, AGpuDecodeErrorSwitchesToTheProcessorOnceAndAsksForAKeyFrameAtOnce) {
    auto decoders = std::make_shared<DecoderLog>();
    start(fake_decoders(decoders));
    set_ready(board(), DecoderKind::media_foundation_gpu());
    ASSERT_TRUE(device().send(MessageKind::MirrorStart));
    settle(device());
    ASSERT_EQ(decoders->made_copy(), std::vector<std::string>{"gpu"});
    board().events.clear();

    const Bytes bad = {0xEE, 1, 2};
    ASSERT_TRUE(device().send(MessageKind::VideoFrame, video_payload(1, bad)));
    // The new decoder has none of the earlier pictures that later ones build on, so it can only
    // begin at a key frame.
    EXPECT_EQ(kinds_of(settle(device())), std::vector<uint8_t>{kind_byte(MessageKind::KeyFrameRequest)});
    EXPECT_TRUE(board().logs.contains(
        "warning vorlana::net Ekran kartıyla çözme hata verdi (bozuk veri); işlemciyle devam ediliyor"));
    EXPECT_TRUE(ready_with_cpu(board()));
    EXPECT_EQ(board().events.kinds(), std::vector{UserEventKind::DecoderStatusChanged});
    EXPECT_EQ(decoders->made_copy(), (std::vector<std::string>{"gpu", "cpu"}));

    // Within the second a processor error asks for nothing more; later video goes to the CPU.
    ASSERT_TRUE(device().send(MessageKind::VideoFrame, video_payload(2, bad)));
    ASSERT_TRUE(device().send(MessageKind::VideoFrame, video_payload(3, Bytes{4})));
    // The clock moves only when a test advances it, so both messages fall within the second that
    // began with the request above.
    EXPECT_TRUE(settle(device()).empty());
    EXPECT_TRUE(board().logs.contains("warning vorlana::net Görüntü çözülemedi: bozuk veri"));
    // Three messages, three entries: the chunk that failed on the GPU is not given to the
    // processor a second time.
    EXPECT_EQ(decoders->decoded_copy(), (std::vector<std::string>{"gpu", "cpu", "cpu"}));
    // Only the third message decodes, so it alone brings a picture.
    EXPECT_EQ(board().events.count(UserEventKind::FrameReady), 1u);
    EXPECT_EQ(board().logs.count("Ekran kartıyla çözme hata verdi"), 1u);
}

TEST_F(Dispatch, ProcessorDecodeErrorsAskForAKeyFrameAtMostOncePerSecond) {
    auto decoders = std::make_shared<DecoderLog>();
    start(fake_decoders(decoders));
    set_ready(board(), DecoderKind::media_foundation_cpu());
    ASSERT_TRUE(device().send(MessageKind::MirrorStart));
    settle(device());

    const Bytes bad = {0xEE};
    // Milliseconds the clock moves before each bad message, and whether a request follows.
    const std::pair<int, bool> steps[] = {{0, true},    {500, false}, {500, false}, {1, true},
                                          {999, false}, {2, true},    {5000, true}};
    // The pause must be longer than 1000 ms. After the first request the clock reaches 500 and
    // then exactly 1000, both silent, and 1001 asks again. From there 999 is silent and 1001 asks.
    // A refused request does not restart the interval.
    for (auto [ms, asks] : steps) {
        SCOPED_TRACE(ms);
        board().clock.advance(std::chrono::milliseconds(ms));
        ASSERT_TRUE(device().send(MessageKind::VideoFrame, video_payload(1, bad)));
        EXPECT_EQ(kinds_of(settle(device())),
                  asks ? std::vector<uint8_t>{kind_byte(MessageKind::KeyFrameRequest)} : std::vector<uint8_t>{});
    }
    // The limit applies to the requests only: all seven failures are logged.
    EXPECT_EQ(board().logs.count("warning vorlana::net Görüntü çözülemedi: bozuk veri"), 7u);
}

TEST_F(Dispatch, PrivacyDropsAndKeepsTheFramesByCaptureTime) {
    auto decoders = std::make_shared<DecoderLog>();
    start(fake_decoders(decoders));
    set_ready(board(), DecoderKind::media_foundation_cpu());
    ASSERT_TRUE(device().send(MessageKind::MirrorStart));
    // A long playout delay keeps every picture queued, so the queue shows what privacy did.
    ASSERT_TRUE(device().send(MessageKind::PrivacyDelay, le(60'000, 2)));
    // Lists the capture times in queue order, which is enough to tell the pictures apart.
    auto queued = [&] {
        std::vector<uint64_t> ts;
        for (const auto& e : board().state->frames.lock()->entries) ts.push_back(e.capture_ts);
        return ts;
    };
    for (uint64_t ts : {100'000, 200'000, 300'000})
        ASSERT_TRUE(device().send(MessageKind::VideoFrame, video_payload(ts, {})));
    // The pictures are queued on the session's thread, so the queue is complete only after the
    // Pong.
    settle(device());
    ASSERT_EQ(queued(), (std::vector<uint64_t>{100'000, 200'000, 300'000}));

    // Paused at 400 000: what was captured from 250 000 on goes, and so does what comes next.
    ASSERT_TRUE(device().send(MessageKind::PrivacyMode, cat({{0x01}, le(400'000, 8)})));
    ASSERT_TRUE(device().send(MessageKind::VideoFrame, video_payload(500'000, {})));
    settle(device());
    // 300 000 was captured before the pause and goes nevertheless, while 200 000 lies far enough
    // back to stay. 500 000 never enters the queue.
    EXPECT_EQ(queued(), (std::vector<uint64_t>{100'000, 200'000}));
    EXPECT_EQ(privacy_indicator(*board().state->frames.lock()), 1);

    ASSERT_TRUE(device().send(MessageKind::PrivacyMode, cat({{0x00}, le(600'000, 8)})));
    ASSERT_TRUE(device().send(MessageKind::VideoFrame, video_payload(700'000, {})));
    settle(device());
    // Ending the pause brings nothing back: 300 000 and 500 000 stay lost, and only pictures
    // captured afterwards are added.
    EXPECT_EQ(queued(), (std::vector<uint64_t>{100'000, 200'000, 700'000}));
    EXPECT_EQ(board().events.count(UserEventKind::PrivacyChanged), 2u);

    // A stop empties the queue and ends privacy but keeps the delay; rotation and camera reset.
    ASSERT_TRUE(device().send(MessageKind::PrivacyMode, cat({{0x02}, le(0, 8)})));
    // Rotation and camera get values other than their defaults, so that the reset by MirrorStop
    // can be seen.
    ASSERT_TRUE(device().send(MessageKind::MirrorRotation, Bytes{0x01}));
    board().state->document_camera.store(true);
    ASSERT_TRUE(device().send(MessageKind::MirrorStop));
    EXPECT_TRUE(settle(device()).empty());
    {
        // The lock lasts for this block only. The session's thread needs it to handle the next
        // message.
        auto q = board().state->frames.lock();
        EXPECT_TRUE(q->entries.empty());
        EXPECT_EQ(privacy_indicator(*q), 0);
        EXPECT_EQ(q->delay, std::chrono::milliseconds(60'000));
    }
    EXPECT_EQ(board().state->rotation.load(), 0);
    EXPECT_FALSE(board().state->document_camera.load());
    EXPECT_EQ(board().status(), ConnectionStatus::connected("Ayşe"));
    EXPECT_TRUE(board().logs.contains("info vorlana::net Yansıtma durdu"));
    // Video after the stop has no decoder to go to.
    ASSERT_TRUE(device().send(MessageKind::VideoFrame, video_payload(800'000, {})));
    settle(device());
    EXPECT_TRUE(queued().empty());
}

// The main loop sleeps until the due time of the first waiting picture; a shorter delay must wake
// it, or the screen stays black until the old delay has passed.
TEST_F(Dispatch, AShorterDelayWakesTheMainThreadForThePicturesThatWait) {
    auto decoders = std::make_shared<DecoderLog>();
    start(fake_decoders(decoders));
    set_ready(board(), DecoderKind::media_foundation_cpu());
    ASSERT_TRUE(device().send(MessageKind::MirrorStart));
    ASSERT_TRUE(device().send(MessageKind::PrivacyDelay, le(9000, 2)));
    for (uint64_t ts : {1, 2}) ASSERT_TRUE(device().send(MessageKind::VideoFrame, video_payload(ts, {})));
    settle(device());
    {
        // Released at the end of the block, before the next message: the session must lock the
        // queue to change the delay.
        auto q = board().state->frames.lock();
        ASSERT_EQ(q->entries.size(), 2u);
        // With a delay of nine seconds neither picture is due yet.
        EXPECT_FALSE(take_due(*q, FrameClock::now()).frame.has_value());
    }
    board().events.clear();

    ASSERT_TRUE(device().send(MessageKind::PrivacyDelay, le(0, 2)));
    settle(device());
    // One wake is enough for both waiting pictures.
    EXPECT_EQ(board().events.count(UserEventKind::FrameReady), 1u);
    // This one call must use up both due pictures, the second as well as the first. If one stayed
    // queued, the delay sent below would wake the main thread again.
    EXPECT_TRUE(take_due(*board().state->frames.lock(), FrameClock::now()).frame.has_value());

    // With nothing waiting there is nothing to wake for.
    board().events.clear();
    ASSERT_TRUE(device().send(MessageKind::PrivacyDelay, le(500, 2)));
    settle(device());
    EXPECT_EQ(board().events.count(UserEventKind::FrameReady), 0u);
}

TEST_F(Dispatch, RealH264FromFfmpegReachesTheQueueAsFfmpegDecodesIt) {
    media_test::ScratchDir dir;
    const media_test::Stream stream = media_test::make_stream(dir, 320, 240, 12, 6, 1);
    ASSERT_EQ(stream.units.size(), 12u);
    // The reference comes from the same units in one piece, so any difference must arise on the
    // way through the session and its decoder.
    const FrameList reference = media_test::ffmpeg_decode(dir, media_test::join(stream.units), 320, 240);
    ASSERT_EQ(reference.size(), 12u);

    // No fake factory here: the board makes its real decoder.
    start();
    set_ready(board(), DecoderKind::media_foundation_cpu());
    // Sent before mirroring starts, so that no picture can fall due and leave the queue before the
    // test looks at it.
    ASSERT_TRUE(device().send(MessageKind::PrivacyDelay, le(60'000, 2)));
    ASSERT_TRUE(device().send(MessageKind::MirrorStart, cat({le(320, 4), le(240, 4)})));
    for (size_t i = 0; i < stream.units.size(); ++i) {
        // One message per unit with the times 0, 1000 and so on up to 11 000, which lets the
        // stamps be checked by index below.
        ASSERT_TRUE(device().send(MessageKind::VideoFrame, video_payload(1000 * i, stream.units[i])));
    }
    EXPECT_TRUE(settle(device()).empty());
    FrameList shown;
    std::vector<uint64_t> stamps;
    for (auto& e : board().state->frames.lock()->entries) {
        shown.push_back(e.frame);
        stamps.push_back(e.capture_ts);
    }
    // An ASSERT, because the comparison below pairs the two lists picture by picture.
    ASSERT_EQ(shown.size(), 12u);
    // Leaves room for small rounding differences between two decoders, an average of one step per
    // sample, but not for a wrong or misplaced picture.
    EXPECT_LE(max_mean_abs_diff(shown, reference), 1.0);
    // Each picture carries the timestamp of the message that completed it.
    for (size_t i = 0; i < stamps.size(); ++i) EXPECT_EQ(stamps[i], 1000 * i);
    // The pictures wait in the queue (the long delay): the first one's wake serves them all.
    EXPECT_EQ(board().events.count(UserEventKind::FrameReady), 1u);
}

// ---- Other kinds --------------------------------------------------------------------------

TEST_F(Dispatch, RemoteInputShutdownAndPresentationKeys) {
    start();
    struct Case {
        Bytes payload;
        bool off;
    } cases[] = {{{}, true}, {{0x00}, true}, {{0x01}, false}, {{0x00, 0x01}, true}, {{0x02}, false}};
    // Only the first byte counts. Empty or 0x00 turns remote input off, any other value tried here
    // turns it on, and a second byte is ignored.
    for (const Case& c : cases) {
        // Starts from the opposite value, so a message that did nothing would fail.
        board().state->remote_input_off.store(!c.off);
        ASSERT_TRUE(device().send(MessageKind::RemoteInput, c.payload));
        settle(device());
        EXPECT_EQ(board().state->remote_input_off.load(), c.off) << c.payload.size();
    }
    // One event per message, five for the five cases.
    EXPECT_EQ(board().events.count(UserEventKind::RemoteInputChanged), 5u);

    ASSERT_TRUE(device().send(MessageKind::ShutdownRequest));
    // Any key byte travels; the main thread acts on 1..5.
    ASSERT_TRUE(device().send(MessageKind::PresentationControl, Bytes{0x09}));
    EXPECT_TRUE(settle(device()).empty());
    EXPECT_TRUE(board().logs.contains("info vorlana::net Ayşe bilgisayarı kapatmak istedi"));
    const auto events = board().events.history();
    // Guards the index size() - 2 below, which would wrap around on a shorter list.
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[events.size() - 2].kind, UserEventKind::ShutdownRequested);
    EXPECT_EQ(events.back().kind, UserEventKind::PresentationKey);
    EXPECT_EQ(events.back().key, 9);
}

TEST_F(Dispatch, ClassToolOtherThanTheTimerChangesNothing) {
    // The rejected tool is recorded at debug level, which the default filter leaves out.
    start({}, "debug");
    // The length is right and only the tool byte differs, so it is the tool that gets refused here
    // and not a short payload.
    ASSERT_TRUE(device().send(MessageKind::ClassTool, cat({{0x02}, le(60'000, 4), le(45'000, 4), {0x01}})));
    // A timer with nothing remaining that does not run is still valid and is passed on as it came.
    ASSERT_TRUE(device().send(MessageKind::ClassTool, cat({{0x01}, le(60'000, 4), le(0, 4), {0x00}})));
    EXPECT_TRUE(settle(device()).empty());
    // One record for two messages: it belongs to the unknown tool.
    EXPECT_EQ(board().logs.count("debug vorlana::net Anlaşılmayan sınıf aracı mesajı"), 1u);
    const auto events = board().events.history();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, UserEventKind::TimerStart);
    EXPECT_EQ(events[0].timer.total_ms, 60'000u);
    EXPECT_EQ(events[0].timer.remaining_ms, 0u);
    EXPECT_FALSE(events[0].timer.running);
}

TEST_F(Dispatch, RenameKeepsValidTextAndAlwaysAnswersWithTheNameInForce) {
    start();
    // Read before any rename, as the network name follows the board name but the passphrase must
    // stay the same.
    const std::string passphrase = board().state->pairing_store.lock()->wifi_passphrase;
    struct Case {
        std::string sent;
        // Blanks at the ends go, and runs of blanks, tabs included, become one space. In the last
        // case 0xC3 announces a two-byte character that 0x28 cannot complete, so it alone is
        // replaced and the bracket stays.
        std::optional<std::string> stored;  // none: refused, the name stays
        // Whatever is not a plain letter or digit becomes a hyphen between two parts and vanishes
        // at the start: A, U+FFFD, B gives A-B, while U+FFFD, bracket, x gives just x.
        std::string ssid;
    } cases[] = {
        {"  Fen   Lab\t2 ", "Fen Lab 2", "Vorlana-Fen-Lab-2"},
        {"   ", std::nullopt, "Vorlana-Fen-Lab-2"},
        {"", std::nullopt, "Vorlana-Fen-Lab-2"},
        // A stray byte is no blank (0xA0) and no control character (0x85): each is one U+FFFD.
        {"A\xA0"
         "B",
         "A\xEF\xBF\xBD"
         "B",
         "Vorlana-A-B"},
        {"\x85"
         "Oda",
         "\xEF\xBF\xBD"
         "Oda",
         "Vorlana-Oda"},
        {"\xC3\x28"
         "x",
         "\xEF\xBF\xBD(x", "Vorlana-x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sent);
        // For a refused name the expected value is the one the case before it left, so the cases
        // depend on their order.
        const std::string before = board_name(*board().state);
        board().events.clear();
        ASSERT_TRUE(device().send(MessageKind::RenameBoard, text_bytes(c.sent)));
        const auto replies = settle(device());
        const std::string now = c.stored.value_or(before);
        EXPECT_EQ(board_name(*board().state), now);
        // Both replies come in this order even after a refusal, so the device can correct the name
        // it shows.
        ASSERT_EQ(kinds_of(replies),
                  (std::vector<uint8_t>{kind_byte(MessageKind::BoardName), kind_byte(MessageKind::DirectWifiInfo)}));
        EXPECT_EQ(as_text(replies[0].payload), now);
        const auto wifi = decode_direct_wifi_info(replies[1].payload);
        // Decoding can fail, and the lines below read through the result.
        ASSERT_TRUE(wifi);
        EXPECT_EQ(as_text(wifi->ssid), c.ssid);
        EXPECT_EQ(as_text(wifi->passphrase), passphrase);
        if (c.stored) {
            EXPECT_EQ(board().events.kinds(), std::vector{UserEventKind::BoardNameChanged});
            EXPECT_TRUE(board().logs.contains("info vorlana::net Ayşe tahtanın adını değiştirdi: " + *c.stored));
            // The file holds the cleaned name and nothing else, not even a line break at the end.
            EXPECT_EQ(read_file(home_ / "config/Vorlana/tahta-adi.txt"), *c.stored);
        } else {
            // A refused name is answered but changes nothing on the board, so no event is posted.
            EXPECT_TRUE(board().events.kinds().empty());
        }
    }
}

// ---- Files --------------------------------------------------------------------------------

TEST_F(Dispatch, FileDataRefreshesTheFilesPanelAtMostEvery100Ms) {
    start();
    // Milliseconds the clock moves before each chunk, and whether the panel is told. The first
    // interval counts from the start of the session loop.
    const std::pair<int, bool> steps[] = {{0, false},  {99, false}, {1, true},   {0, false},
                                          {50, false}, {50, true},  {1000, true}};
    // Here the full 100 ms are enough: 99 is silent and one more tells the panel. The next
    // interval counts from that moment: 0 and 50 are silent, and the second 50 completes it.
    for (auto [ms, posts] : steps) {
        SCOPED_TRACE(ms);
        board().clock.advance(std::chrono::milliseconds(ms));
        board().events.clear();
        // File 3 was never offered. Its data still count for the refresh, and the sender hears
        // nothing.
        ASSERT_TRUE(device().send(MessageKind::FileData, cat({le(3, 4), Bytes(100, 0x61)})));
        EXPECT_TRUE(settle(device()).empty());  // data for a file that is not arriving: no refusal
        EXPECT_EQ(board().events.count(UserEventKind::FilesChanged), posts ? 1u : 0u);
    }
}

TEST_F(Dispatch, FileRepliesCarryTheIdTheReasonAndTheTexts) {
    start();
    BoardState& state = *board().state;
    const EventProxy proxy = board().events.proxy();

    // Calls the reply functions directly, so no real file is needed; the replies still travel over
    // the live session. The id has four different bytes, so a wrong byte order would show: it must
    // arrive as 04 03 02 01.
    answer_file_offer(state, proxy, 0x01020304, 1'572'864, "rapor.pdf", {});
    answer_file_offer(state, proxy, 9, 10, "kur.exe", std::unexpected(FileRefusalReason::BlockedType));
    answer_file_end(state, proxy, 0x01020304, std::string("rapor (2).pdf"));
    answer_file_end(state, proxy, 9, std::unexpected(FileRefusalReason::WriteFailed));
    answer_file_data_refused(state, proxy, 5, FileRefusalReason::BadRequest);

    const auto replies = settle(device());
    ASSERT_EQ(replies.size(), 5u);
    // A refusal is the id followed by one reason byte: BlockedType is 2, WriteFailed 3 and
    // BadRequest 4. Acceptance and receipt carry the id alone.
    const std::pair<MessageKind, Bytes> expected[] = {
        {MessageKind::FileAccepted, {0x04, 0x03, 0x02, 0x01}}, {MessageKind::FileRefused, {0x09, 0, 0, 0, 0x02}},
        {MessageKind::FileReceived, {0x04, 0x03, 0x02, 0x01}}, {MessageKind::FileRefused, {0x09, 0, 0, 0, 0x03}},
        {MessageKind::FileRefused, {0x05, 0, 0, 0, 0x04}},
    };
    for (size_t i = 0; i < replies.size(); ++i) {
        EXPECT_EQ(replies[i].kind, kind_byte(expected[i].first)) << i;
        EXPECT_EQ(replies[i].payload, expected[i].second) << i;
    }
    // Five calls but four events: the refused offer posts none, because nothing was added to the
    // panel.
    EXPECT_EQ(board().events.kinds(), (std::vector{UserEventKind::FileIncoming, UserEventKind::FilesChanged,
                                                   UserEventKind::FilesChanged, UserEventKind::FilesChanged}));
    for (const char* line :
         {"info vorlana::net Dosya geliyor: rapor.pdf (1,5 MB)",
          "info vorlana::net Dosya reddedildi: kur.exe (neden 2)", "info vorlana::net Dosya alındı: rapor (2).pdf",
          "warning vorlana::net Dosya yarıda kaldı (neden 4)"}) {
        EXPECT_TRUE(board().logs.contains(line)) << line;
    }
}

TEST(FormatSize, BytesKilobytesAndMegabytesWithADecimalComma) {
    // The unit is chosen from the byte count before rounding, so 1 048 575 stays in KB and reads
    // 1024. Halves go to the even number: 1536 is 1.5 KB and gives 2, 2560 is 2.5 KB and gives 2
    // as well. The last two rows lie on either side of 10.05 MB, which is 10 538 188.8 bytes.
    const std::pair<uint64_t, const char*> cases[] = {
        {0, "0 B"},
        {1023, "1023 B"},
        {1024, "1 KB"},
        {1536, "2 KB"},
        {2560, "2 KB"},
        {1'048'575, "1024 KB"},
        {1'048'576, "1,0 MB"},
        {1'572'864, "1,5 MB"},
        {262'144'000, "250,0 MB"},
        {10'538'188, "10,0 MB"},
        {10'538'189, "10,1 MB"},
    };
    for (auto [bytes, text] : cases) EXPECT_EQ(format_size(bytes), text) << bytes;
}

}  // namespace
}  // namespace vorlana::test
