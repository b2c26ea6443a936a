// The hotspot worker and its steps against a scripted tethering layer: every status and text,
// the restore of the saved settings, commands in each state and the bounded shutdown.

#include "connection/hotspot_worker.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "common/thread.hpp"
#include "connection/hotspot_tethering.hpp"
#include "connection/incoming_cleanup.hpp"
#include "connection/listener.hpp"
#include "connection/service_ports.hpp"
#include "support/env.hpp"
#include "support/log_capture.hpp"
#include "support/test_board.hpp"

namespace vorlana {
namespace {

using namespace std::chrono_literals;
using platform::AccessPointConfiguration;
using platform::TetheringCapability;
using platform::TetheringOperationalState;
using platform::TetheringOperationResult;
using platform::TetheringResult;

// What the scripted layer answers, and what it was asked (one line per call).
struct Script {
    // Guards calls and block_start, which the test thread and the thread running the scripted
    // layer both touch. The answers below are set before the command that reads them; start is
    // also read under this lock, so a test may swap it between two commands.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> calls;

    // The defaults describe a start that succeeds on a connected board with the hotspot off, so a
    // test changes just the answer it is about.
    TetheringResult<std::optional<platform::ConnectionProfile>> profile =
        std::optional<platform::ConnectionProfile>(platform::ConnectionProfile{"okul", {"eth0"}});
    TetheringResult<TetheringCapability> capability = TetheringCapability::Enabled;
    TetheringResult<void> manager = {};
    TetheringResult<TetheringOperationalState> state = TetheringOperationalState::Off;
    // What the system holds at the moment, not a fixed answer: a successful configure overwrites
    // it. Reading it after the hand-over would therefore give the new name and passphrase, not the
    // user's.
    AccessPointConfiguration system_config{"Ev", "ev-parolasi"};
    TetheringResult<void> configure = {};
    bool fail_restore = false;  // every configure after the first fails
    TetheringResult<TetheringOperationResult> start = TetheringOperationResult{0, {}};
    bool block_start = false;  // start_tethering waits until released

    // Takes the mutex itself, so a caller must not hold it. The notification lets a test sleep
    // until a certain call has been made instead of polling.
    void record(std::string call) {
        {
            std::lock_guard<std::mutex> g(mutex);
            calls.push_back(std::move(call));
        }
        changed.notify_all();
    }
    // Harmless when nothing is blocked, which is why the Worker destructor can call it without
    // knowing what the test did.
    void release() {
        {
            std::lock_guard<std::mutex> g(mutex);
            block_start = false;
        }
        changed.notify_all();
    }
    // Returns a copy made under the lock, so a test can search it while the worker goes on
    // recording.
    std::vector<std::string> taken() {
        std::lock_guard<std::mutex> g(mutex);
        return calls;
    }
};

// Shares the Script with the layer that created it, so calls made through the manager land in the
// same ordered list as the earlier ones.
class ScriptedManager final : public platform::TetheringManager {
public:
    explicit ScriptedManager(std::shared_ptr<Script> s) : s_(std::move(s)) {}
    TetheringResult<TetheringOperationalState> operational_state() override {
        s_->record("state");
        return s_->state;
    }
    TetheringResult<AccessPointConfiguration> current_access_point() override {
        s_->record("current");
        return s_->system_config;
    }
    // Name and passphrase go into the recorded line, which lets tests tell the hand-over of new
    // settings from the restore. The call is recorded before it can fail, so a restore that was
    // tried and failed still shows up.
    TetheringResult<void> configure_access_point(const AccessPointConfiguration& c) override {
        s_->record("configure " + c.ssid + " " + c.passphrase);
        if (!s_->configure) return s_->configure;
        // The counter moves only while fail_restore is set. The first configure sees 0 and passes,
        // the second sees 1 and fails, leaving system_config on the new settings.
        if (s_->fail_restore && configured_++ > 0) return std::unexpected(std::string("geri yükleme hatası"));
        s_->system_config = c;
        return {};
    }
    TetheringResult<TetheringOperationResult> start_tethering() override {
        s_->record("start");
        // Locked only after record() has returned, since both use the same non-recursive mutex.
        // The wait gives the mutex up, so release() and taken() work while a start is blocked, and
        // "start" is already in the list by then.
        std::unique_lock<std::mutex> g(s_->mutex);
        s_->changed.wait(g, [&] { return !s_->block_start; });
        return s_->start;
    }
    TetheringResult<void> stop_tethering() override {
        s_->record("stop");
        return {};
    }

private:
    std::shared_ptr<Script> s_;
    // Counts per manager. The restore is seen as the second configure because the session goes on
    // using the manager that the start created.
    int configured_ = 0;
};

class ScriptedTethering final : public platform::Tethering {
public:
    explicit ScriptedTethering(std::shared_ptr<Script> s) : s_(std::move(s)) {}
    TetheringResult<std::optional<platform::ConnectionProfile>> internet_connection_profile() override {
        s_->record("profile");
        return s_->profile;
    }
    TetheringResult<TetheringCapability> capability(const platform::ConnectionProfile&) override {
        s_->record("capability");
        return s_->capability;
    }
    TetheringResult<std::unique_ptr<platform::TetheringManager>> create_manager(
        const platform::ConnectionProfile&) override {
        s_->record("manager");
        // manager carries no value, only success or an error to pass on; on success a new object
        // on the same script is made.
        if (!s_->manager) return std::unexpected(s_->manager.error());
        return std::unique_ptr<platform::TetheringManager>(new ScriptedManager(s_));
    }

private:
    std::shared_ptr<Script> s_;
};

// Calls the steps directly, without a worker thread, so each result can be compared as soon as
// start_tethering returns.
TEST(HotspotTethering, EveryFailureHasItsTextAndRestoresOnceTheNewSettingsWereHandedOver) {
    struct Case {
        const char* what;
        std::function<void(Script&)> setup;
        std::string text;  // empty: success
        // Whether the old settings were written back by the time the start returned. Failures up
        // to the state read expect false, as nothing was changed yet; from the configure call on,
        // a failure expects true, even when configure itself failed.
        bool restored;
    };
    // Builds a setup where the start call itself works but reports status n. The default message
    // is an absent one, which differs from the empty string in the status 1 case; both must give a
    // text with the bare code and no colon.
    auto status = [](int n, std::optional<std::string> message = {}) {
        return [n, message](Script& s) { s.start = TetheringOperationResult{n, message}; };
    };
    // Ordered by the step that fails. A failing profile call gives the same text as a missing
    // profile, so "bus yok" is not shown, while errors of the later calls are passed on word for
    // word. Status 0 and status 9 both count as success.
    const std::vector<Case> cases = {
        {"no profile", [](Script& s) { s.profile = std::optional<platform::ConnectionProfile>{}; },
         "tahtanın internet bağlantısı yok; Windows etkin noktası paylaşılacak bir bağlantı ister", false},
        {"profile call fails", [](Script& s) { s.profile = std::unexpected(std::string("bus yok")); },
         "tahtanın internet bağlantısı yok; Windows etkin noktası paylaşılacak bir bağlantı ister", false},
        {"capability call fails", [](Script& s) { s.capability = std::unexpected(std::string("sorgu hatası")); },
         "sorgu hatası", false},
        {"group policy", [](Script& s) { s.capability = TetheringCapability::DisabledByGroupPolicy; },
         "Windows etkin noktası yönetici tarafından kapatılmış", false},
        {"hardware", [](Script& s) { s.capability = TetheringCapability::DisabledByHardwareLimitation; },
         "Wi-Fi kartı etkin noktayı desteklemiyor", false},
        {"other capability", [](Script& s) { s.capability = TetheringCapability::DisabledBySku; },
         "Windows etkin noktası bu bilgisayarda kullanılamıyor (kod 4)", false},
        {"manager fails", [](Script& s) { s.manager = std::unexpected(std::string("yönetici yok")); }, "yönetici yok",
         false},
        {"state read fails", [](Script& s) { s.state = std::unexpected(std::string("durum okunamadı")); },
         "durum okunamadı", false},
        {"configure fails", [](Script& s) { s.configure = std::unexpected(std::string("ayar hatası")); }, "ayar hatası",
         true},
        {"start call fails", [](Script& s) { s.start = std::unexpected(std::string("başlatma hatası")); },
         "başlatma hatası", true},
        {"wifi off", status(3), "Wi-Fi kapalı", true},
        {"limited", status(8), "tahtanın internet bağlantısı sınırlı", true},
        {"radio", status(10), "uçak modu açık veya Wi-Fi kısıtlı", true},
        {"band", status(11), "Wi-Fi kartı bu bantta yayın yapamıyor", true},
        {"other with message", status(7, "bluetooth"), "Windows etkin noktası açılamadı (kod 7: bluetooth)", true},
        {"other, empty message", status(1, ""), "Windows etkin noktası açılamadı (kod 1)", true},
        {"other, unreadable message", status(42), "Windows etkin noktası açılamadı (kod 42)", true},
        {"success", status(0), "", false},
        {"already on", status(9), "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh script per case keeps one case's answers and recorded calls out of the next.
        auto script = std::make_shared<Script>();
        c.setup(*script);
        ScriptedTethering tethering(script);
        auto session = start_tethering(tethering, "Vorlana-Test", "yeni-parola");
        // The ASSERT lines leave the whole test, so the first case with the wrong outcome ends the
        // table; the trace above names it.
        if (c.text.empty()) {
            ASSERT_TRUE(session.has_value()) << session.error();
            // Proves that the settings were read before the new ones were handed over: afterwards
            // the scripted system would answer "Vorlana-Test".
            EXPECT_EQ(session->saved_ssid, "Ev");
            EXPECT_EQ(session->saved_passphrase, "ev-parolasi");
        } else {
            ASSERT_FALSE(session.has_value());
            EXPECT_EQ(session.error(), c.text);
        }
        const auto calls = script->taken();
        // Looks for the exact restore line, which the hand-over of "Vorlana-Test" cannot match. In
        // the success cases the session is still open here, so no restore is expected yet.
        const bool restored = std::find(calls.begin(), calls.end(), "configure Ev ev-parolasi") != calls.end();
        EXPECT_EQ(restored, c.restored);
    }
}

TEST(HotspotTethering, AUsersHotspotIsStoppedFirstAndItsSettingsComeBackWithoutReopeningIt) {
    auto script = std::make_shared<Script>();
    script->state = TetheringOperationalState::On;
    ScriptedTethering tethering(script);
    auto session = start_tethering(tethering, "Vorlana-Test", "yeni-parola");
    ASSERT_TRUE(session.has_value());
    stop_tethering(*session);
    // The full list pins the order: the running hotspot is stopped before its settings are read,
    // and the new ones are configured before the start. The list ends with the restore and has a
    // single "start", so the user's hotspot is not opened again.
    EXPECT_EQ(script->taken(), (std::vector<std::string>{"profile", "capability", "manager", "state", "stop", "current",
                                                         "configure Vorlana-Test yeni-parola", "start", "stop",
                                                         "current", "configure Ev ev-parolasi"}));
}

TEST(HotspotTethering, AFailedRestoreIsLoggedAndTheStopStillEnds) {
    auto script = std::make_shared<Script>();
    script->fail_restore = true;
    ScriptedTethering tethering(script);
    test::LogCapture logs("trace");  // every level, from before the start
    auto session = start_tethering(tethering, "Vorlana-Test", "yeni-parola");
    ASSERT_TRUE(session.has_value());
    stop_tethering(*session);
    EXPECT_TRUE(
        logs.contains("warning vorlana::direct::hotspot Etkin nokta ayarları geri yüklenemedi: geri yükleme hatası"))
        << logs.text();
    EXPECT_TRUE(
        logs.contains("info vorlana::direct::hotspot Doğrudan bağlantı kapatıldı, etkin nokta ayarları geri yüklendi"));
    EXPECT_FALSE(logs.contains("yeni-parola")) << logs.text();
    EXPECT_FALSE(logs.contains("ev-parolasi")) << logs.text();
}

// A worker on the scripted layer, with the events it posts.
struct Worker {
    std::shared_ptr<Script> script = std::make_shared<Script>();
    std::mutex mutex;
    std::condition_variable woke;
    int wakes = 0;
    EventInbox inbox{[this] {
        {
            std::lock_guard<std::mutex> g(mutex);
            ++wakes;
        }
        woke.notify_all();
    }};
    HotspotWorker worker = start_hotspot_worker(inbox.proxy(), std::make_unique<ScriptedTethering>(script));
    HotspotHandle handle = worker.handle();

    ~Worker() {
        script->release();
        worker.stop(5s);
    }

    // Waits until n NetworkChanged events have been posted in all.
    bool wait_changes(int n) {
        std::unique_lock<std::mutex> g(mutex);
        // Uses "at least", so an event that came before the call counts too. The ten seconds only
        // matter when something fails; normally the wait ends with the n-th event.
        return woke.wait_for(g, 10s, [&] { return wakes >= n; });
    }
    int changes() {
        std::lock_guard<std::mutex> g(mutex);
        return wakes;
    }
};

TEST(HotspotWorker, StartPublishesStartingThenActiveAndASecondStartChangesNothing) {
    Worker w;
    test::LogCapture logs;
    start_hotspot(w.handle, "Sınıf 5-A", "gizli-parola");
    // Waiting for one change would not do, as the state could still be Starting. The network name
    // shows the cleaning: "Sınıf 5-A" gets the prefix, the dotless letters become "i" and the
    // space a hyphen.
    ASSERT_TRUE(w.wait_changes(2));
    EXPECT_EQ(hotspot_state(w.handle), (HotspotState{HotspotState::Active{"Vorlana-Sinif-5-A", "gizli-parola"}}));
    EXPECT_TRUE(logs.contains("info vorlana::direct Doğrudan bağlantı açıldı: Vorlana-Sinif-5-A"));

    start_hotspot(w.handle, "Sınıf 5-A", "gizli-parola");
    stop_hotspot(w.handle);  // handled after the second start, in order
    // Starting, Active and Off make three. Had the second start published anything, the third
    // event would not be Off or the total would go past three.
    ASSERT_TRUE(w.wait_changes(3));
    EXPECT_EQ(hotspot_state(w.handle), HotspotState{});
    EXPECT_EQ(w.changes(), 3);  // the ignored start published nothing
    const auto calls = w.script->taken();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "start"), 1);
    // Read right after the Off event, so this also relies on Off being published only once the
    // settings are back.
    EXPECT_EQ(calls.back(), "configure Ev ev-parolasi");
    // The passphrase is part of the published state but must not appear in any log line.
    for (const auto& line : logs.lines()) EXPECT_EQ(line.find("gizli-parola"), std::string::npos) << line;
}

TEST(HotspotWorker, AFailedStartPublishesItsTextAndALaterStartTriesAgain) {
    Worker w;
    w.script->start = TetheringOperationResult{3, {}};
    test::LogCapture logs;
    start_hotspot(w.handle, "Sınıf", "parola");
    ASSERT_TRUE(w.wait_changes(2));
    EXPECT_EQ(hotspot_state(w.handle), (HotspotState{HotspotState::Failed{"Wi-Fi kapalı"}}));
    EXPECT_TRUE(logs.contains("warning vorlana::direct Doğrudan bağlantı açılamadı: Wi-Fi kapalı"));

    {
        // The worker thread reads this answer under the same mutex in the scripted
        // start_tethering.
        std::lock_guard<std::mutex> g(w.script->mutex);
        w.script->start = TetheringOperationResult{0, {}};
    }
    start_hotspot(w.handle, "Sınıf", "parola");
    // Two changes per attempt: Starting and Failed, then Starting and Active.
    ASSERT_TRUE(w.wait_changes(4));
    EXPECT_TRUE(hotspot_state(w.handle).active());
}

TEST(HotspotWorker, StopWhileOffPublishesOffAgain) {
    Worker w;
    stop_hotspot(w.handle);
    // The state was Off already, yet an event is still expected; the empty call list shows that
    // the tethering layer was not asked.
    ASSERT_TRUE(w.wait_changes(1));
    EXPECT_EQ(hotspot_state(w.handle), HotspotState{});
    EXPECT_TRUE(w.script->taken().empty());
}

TEST(HotspotWorker, ShutdownIsBoundedWhileAStartBlocksAndAtOnceOnceTheWorkerEnded) {
    Worker w;
    // Set before the start is sent, so the worker is sure to find it when it reaches the scripted
    // call.
    w.script->block_start = true;
    start_hotspot(w.handle, "Sınıf", "parola");
    ASSERT_TRUE(w.wait_changes(1));  // Starting
    EXPECT_TRUE(hotspot_state(w.handle).is_starting());

    const auto before = std::chrono::steady_clock::now();
    shutdown_hotspot_worker(w.handle, 300ms);
    // The worker cannot end while the start is blocked, so the shutdown has to use its full limit
    // and then return anyway.
    EXPECT_GE(std::chrono::steady_clock::now() - before, 300ms);

    // Released, the worker finishes the start, then closes the hotspot for the queued shutdown
    // and ends; later commands go nowhere and a second shutdown does not wait.
    w.script->release();
    {
        std::unique_lock<std::mutex> g(w.script->mutex);
        // Waits on the script's own condition variable, which record() notifies. The predicate
        // reads calls directly because the mutex is already held; taken() would lock it a second
        // time.
        ASSERT_TRUE(w.script->changed.wait_for(
            g, 10s, [&] { return std::count(w.script->calls.begin(), w.script->calls.end(), "stop") == 1; }));
    }
    const auto again = std::chrono::steady_clock::now();
    // A send that fails shows that the worker has gone. The loop gives it up to 100 pauses of 10
    // ms, about a second.
    for (int i = 0; i < 100 && w.handle.commands->send(HotspotCommand{HotspotCommand::Stop{}}); ++i)
        std::this_thread::sleep_for(10ms);
    shutdown_hotspot_worker(w.handle, 5s);
    // The clock includes the loop above. A shutdown that waited out its five seconds would exceed
    // the four allowed, while one second of polling leaves ample room.
    EXPECT_LT(std::chrono::steady_clock::now() - again, 4s);
}

size_t threads_of_this_process() {
    size_t n = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        (void)task;
        ++n;
    }
    return n;
}

// Connects to the port on loopback and hangs up at once.
void knock(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << std::strerror(errno);
    ::close(fd);
}

// The board's long-lived threads have owners: started and stopped a hundred times in one
// process, the network, hotspot and clean-up threads leave no thread behind, a stop closes the
// hotspot the worker opened, and the connection threads that a knock starts are counted until
// they are gone.
TEST(ThreadOwners, NetworkHotspotAndCleanUpThreadsStopAndJoinAHundredTimes) {
    test::TempDir cache;
    test::ScopedEnv env("XDG_CACHE_HOME", cache.path().c_str());
    test::LogCapture logs;
    auto state = std::make_shared<BoardState>();
    EventInbox inbox{[] {}};
    const size_t before = threads_of_this_process();
    for (int round = 0; round < 100; ++round) {
        SCOPED_TRACE(round);
        auto listener = bind_service_listener(0);
        ASSERT_TRUE(listener) << listener.error().text();
        ConnectionConfig config;
        config.discovery_port = 0;
        NetworkThreads network = launch_network_threads(state, inbox.proxy(), std::move(*listener), config);
        ASSERT_NE(network.discovery_port(), 0);
        auto script = std::make_shared<Script>();
        HotspotWorker hotspot = start_hotspot_worker(inbox.proxy(), std::make_unique<ScriptedTethering>(script));
        std::jthread cleanup = start_incoming_cleanup(state);
        start_hotspot(hotspot.handle(), "Sınıf 7-B", "parola-1234");
        if (round % 10 == 0) knock(network.service_port());
        // discovery, the server, the hotspot worker and the clean-up thread
        EXPECT_GE(threads_of_this_process(), before + 4);

        network.stop();
        hotspot.stop(5s);
        cleanup.request_stop();
        cleanup.join();
        const auto calls = script->taken();
        EXPECT_NE(std::find(calls.begin(), calls.end(), "stop"), calls.end());
        ASSERT_TRUE(wait_for_detached_threads(10s)) << detached_threads_running() << " still run";
        ASSERT_TRUE(test::eventually([&] { return threads_of_this_process() == before; }, 10s))
            << threads_of_this_process() << " threads, " << before << " before";
    }
}

}  // namespace
}  // namespace vorlana
