// The preparation thread's body, run on the test's thread with a script as the self-test
// child and a loopback server as the codec vendor.

#include "media/decoder_preparation.hpp"

#include <gtest/gtest.h>

#include "fake_self_test.hpp"
#include "support/env.hpp"
#include "support/http_server.hpp"
#include "support/log_capture.hpp"

namespace vorlana {
namespace {

namespace fs = std::filesystem;
using media_test::FakeChild;
using media_test::kFail;
using media_test::kPass;
using media_test::ScratchDir;

// Flattens a status into one comparable string, so that a whole run can be checked as a list. The
// last std::get throws if the status is none of the four alternatives. The path is added only for
// a downloaded OpenH264, which lets a test tell where the library was loaded from.
std::string describe(const DecoderStatus& s) {
    if (std::holds_alternative<DecoderStatus::Preparing>(s.value)) return "Preparing";
    if (std::holds_alternative<DecoderStatus::Downloading>(s.value)) return "Downloading";
    if (const auto* f = std::get_if<DecoderStatus::Failed>(&s.value)) return "Failed: " + f->text;
    const auto& kind = std::get<DecoderStatus::Ready>(s.value).kind;
    std::string out = "Ready: " + decoder_kind_label(kind);
    if (const auto* d = std::get_if<DecoderKind::DownloadedOpenH264>(&kind.value)) out += " " + d->path.string();
    return out;
}

// A board state whose every DecoderStatusChanged is answered, as the main thread does, by
// reading the status.
class Preparation : public ::testing::Test {
protected:
    Preparation() {
        const std::string bz2 = media_test::run({"bzip2", "-c", media_test::kDebianOpenH264}).out;
        // The digest is taken over the library file itself, not over the bz2 archive that the
        // server hands out. cut keeps the 64 hex digits and tr removes the newline, leaving a bare
        // digest for expected_digest.
        digest_ = media_test::run(
                      {"bash", "-c",
                       std::string("sha256sum -b ") + media_test::kDebianOpenH264 + " | cut -c1-64 | tr -d '\\n'"})
                      .out;
        server_ = std::make_unique<test::HttpServer>([this, bz2](const std::string& path) {
            // Any request uses up one refusal, whatever its path. With refuse_ at 2, the first two
            // requests get a 404 and the third is looked up by path.
            if (refuse_.load() > 0) {
                --refuse_;
                return test::HttpReply{404, {}, ""};
            }
            if (path == "/libopenh264-2.4.0-linux64.7.so.bz2") return test::HttpReply{200, {}, bz2};
            return test::HttpReply{404, {}, ""};
        });
        // Records the wait instead of sleeping, and returns false to end the rounds. With
        // max_rounds_ at 2, the first pause gives 1 < 2 and goes on; the second gives 2 < 2 and
        // stops, so two rounds run.
        config_.pause = [this](std::chrono::milliseconds d) {
            pauses_.push_back(d);
            return pauses_.size() < max_rounds_;
        };
        // The text is read when the event is taken, not when it was sent: two changes handled in
        // one go would both record the later status. The lambda reaches the inbox through the
        // member, so it must not run before this assignment is done.
        inbox_ = std::make_unique<EventInbox>([this] {
            for (const auto& e : inbox_->take_all()) {
                if (e.kind == UserEventKind::DecoderStatusChanged)
                    seen_.push_back(describe(state_->decoder_status.get()));
            }
        });
    }
    // Call before run() or start_decoder_preparation(), since this completes config_.
    // local_app_data is the scratch folder, which is what makes target() the library's place.
    void use(const FakeChild& child) {
        auto& c = config_.selection;
        c.self_test_executable = child.executable();
        c.codec.server_root = server_->root();
        c.codec.expected_digest = digest_;
        c.codec.executable_dir = data_.path() / "exe";
        c.codec.local_app_data = data_.path();
    }
    fs::path target() const { return data_.path() / "Vorlana" / "libopenh264-2.4.0-linux64.7.so"; }
    void run() { prepare_decoder(state_, inbox_->proxy(), config_); }

    // Declaration order matters here: xdg_ reads data_.path() while it is initialised, so data_
    // must come first. inbox_ comes last and is destroyed first, while the state_ and seen_ that
    // its callback uses still exist.
    ScratchDir data_;
    test::ScopedEnv xdg_{"XDG_DATA_HOME", data_.path().c_str()};  // the crash counter's folder
    test::ScopedEnv setting_{"VORLANA_COZUCU", nullptr};
    std::string digest_;
    std::atomic<int> refuse_{0};
    std::unique_ptr<test::HttpServer> server_;
    PreparationConfig config_;
    std::vector<std::chrono::milliseconds> pauses_;
    size_t max_rounds_ = 5;
    std::shared_ptr<BoardState> state_ = std::make_shared<BoardState>();
    std::vector<std::string> seen_;
    std::unique_ptr<EventInbox> inbox_;
};

TEST_F(Preparation, AWorkingSystemDecoderIsReadyAtOnce) {
    test::LogCapture logs;
    // The OpenH264 entry would pass too, so its absence from calls() shows that the search ended
    // at the first decoder that worked.
    FakeChild child({{"mf-gpu", kFail}, {"mf", kPass}, {"cisco:*", kPass}});
    use(child);
    run();
    EXPECT_EQ(seen_, std::vector<std::string>{"Ready: Windows Media Foundation (işlemci)"});
    EXPECT_EQ(child.calls(), (std::vector<std::string>{"mf-gpu", "mf"}));
    EXPECT_TRUE(logs.contains("info vorlana Görüntü çözücü: Windows Media Foundation (işlemci)")) << logs.text();
    EXPECT_TRUE(server_->paths().empty());
}

TEST_F(Preparation, WithoutASystemDecoderAStoredLibraryIsUsedWithoutTheNetwork) {
    FakeChild child({{"mf-gpu", kFail}, {"mf", kFail}, {"cisco:*", kPass}});
    use(child);
    // copy_file does not create missing folders, so the parent has to exist first.
    fs::create_directories(target().parent_path());
    fs::copy_file(media_test::kDebianOpenH264, target());
    run();
    EXPECT_EQ(seen_, std::vector<std::string>{"Ready: Cisco OpenH264 " + target().string()});
    EXPECT_EQ(child.calls(), (std::vector<std::string>{"mf-gpu", "mf", "cisco:" + target().string()}));
    EXPECT_TRUE(server_->paths().empty());
}

TEST_F(Preparation, CiscoSettingSkipsTheSystemAndRetriesTheDownloadUntilItWorks) {
    test::LogCapture logs;
    setting_.set("cisco");
    refuse_ = 2;
    // The system decoders are set to pass, so only the setting can explain why they are missing
    // from calls().
    FakeChild child({{"mf-gpu", kPass}, {"mf", kPass}, {"cisco:*", kPass}});
    use(child);
    run();
    EXPECT_EQ(seen_, (std::vector<std::string>{
                         "Downloading",
                         "Failed: Cisco sunucusu 404 döndü",
                         "Downloading",
                         "Failed: Cisco sunucusu 404 döndü",
                         "Downloading",
                         "Ready: Cisco OpenH264 " + target().string(),
                     }));
    // Three rounds have two pauses between them, and the success in the third ends the run well
    // before max_rounds_, which is 5.
    EXPECT_EQ(pauses_, std::vector<std::chrono::milliseconds>(2, std::chrono::seconds(60)));
    EXPECT_EQ(child.calls(), std::vector<std::string>{"cisco:" + target().string()});
    EXPECT_EQ(logs.count("warning vorlana Görüntü çözücü hazırlanamadı: Cisco sunucusu 404 döndü"), 2u) << logs.text();
    EXPECT_EQ(describe(state_->decoder_status.get()), seen_.back());
}

TEST_F(Preparation, AStoredLibraryThatFailsItsSelfTestIsNeverDownloadedAgain) {
    setting_.set("cisco");
    max_rounds_ = 2;
    FakeChild child({{"cisco:*", kFail}});
    use(child);
    fs::create_directories(target().parent_path());
    fs::copy_file(media_test::kDebianOpenH264, target());
    run();
    // "Downloading" is announced in each round even though the stored file means that no request
    // reaches the server.
    EXPECT_EQ(seen_, (std::vector<std::string>{"Downloading", "Failed: indirilen çözücü çalışmadı", "Downloading",
                                               "Failed: indirilen çözücü çalışmadı"}));
    EXPECT_EQ(child.calls().size(), 3u);  // before the rounds, then once in each
    EXPECT_TRUE(server_->paths().empty());
}

TEST_F(Preparation, TheBoardsThreadStopsInItsPauseAndIsJoined) {
    setting_.set("cisco");
    // Far more refusals than the test can use up, so the download cannot succeed and the thread
    // has to reach its pause.
    refuse_ = 1'000'000;
    FakeChild child({{"cisco:*", kPass}});
    use(child);
    config_.retry_interval = std::chrono::hours(1);
    {
        std::jthread thread = start_decoder_preparation(state_, inbox_->proxy(), config_);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // Polls the shared status rather than seen_, which has no lock and may be written by the
        // thread's events. The deadline turns a thread that never fails into a test failure
        // instead of a hang.
        while (!describe(state_->decoder_status.get()).starts_with("Failed") &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_TRUE(describe(state_->decoder_status.get()).starts_with("Failed"));
        // Leaving the scope asks the thread to stop and joins it: the hour's pause ends at once.
    }
    // Read only after the join, when nothing can still be appending. A single pair of entries
    // shows that no second round began after the stop.
    EXPECT_EQ(seen_, (std::vector<std::string>{"Downloading", "Failed: Cisco sunucusu 404 döndü"}));
    EXPECT_TRUE(pauses_.empty());  // the board's thread waits on its stop, not on the given pause
}

// The fixture leaves retry_interval at this default except in the thread test, so the 60-second
// pauses expected in the retry test come from here.
TEST(PreparationConfig, RetriesEveryMinute) {
    EXPECT_EQ(PreparationConfig{}.retry_interval, std::chrono::seconds(60));
}

}  // namespace
}  // namespace vorlana
