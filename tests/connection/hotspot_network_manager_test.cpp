// The hotspot's steps on the NetworkManager back end, against a small fake NetworkManager on a
// private D-Bus bus: the calls it makes, the profile it creates and the texts of each failure.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <sstream>
#include <stdexcept>

#include "connection/hotspot_tethering.hpp"
#include "platform/network_manager.hpp"
#include "support/log_capture.hpp"
#include "support/process.hpp"

namespace vorlana {
namespace {

using namespace std::chrono_literals;

// A long-lived child whose standard output is read line by line; killed and reaped at the end.
class Child {
public:
    explicit Child(std::vector<std::string> argv) {
        int out[2];
        // Close-on-exec keeps these ends out of children started later. The copy that dup2 makes
        // as standard output does not carry the flag, so the program still gets it.
        if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        std::vector<char*> args;
        // The pointers lead into the strings of argv, which this constructor owns until it
        // returns. The list is built before the fork and ends with a null pointer, as execv
        // requires.
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        pid_ = fork();
        if (pid_ < 0) throw std::runtime_error("fork");
        if (pid_ == 0) {
            dup2(out[1], 1);
            const int quiet = open("/dev/null", O_WRONLY);  // dbus-daemon's notes on resource limits
            if (quiet >= 0) dup2(quiet, 2);
            execv(args[0], args.data());
            // Reached only when execv failed. _exit skips the exit handlers and buffers copied
            // from the parent; the parent just sees the output end, and line() returns an empty
            // string.
            _exit(127);
        }
        // While the parent kept its own write end open, read() would never report the end of
        // output after the child exits.
        close(out[1]);
        out_ = out[0];
    }
    ~Child() {
        kill(pid_, SIGKILL);
        // Without the wait the killed child would stay behind as a zombie.
        waitpid(pid_, nullptr, 0);
        close(out_);
    }
    // A copy would kill the same process and close the same descriptor a second time.
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // The next line of output; empty when none came within the time.
    std::string line(std::chrono::milliseconds timeout = 30s) {
        // One deadline for the whole call, so output arriving in small pieces cannot extend the
        // wait.
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            // The buffer is searched before reading, because one read may have brought several
            // lines; the rest stays for the next call.
            if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
                std::string l = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                return l;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return {};
            pollfd p{out_, POLLIN, 0};
            // A time-out or an interrupted poll goes round again, where the time left decides
            // whether to give up.
            if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char buf[512];
            const ssize_t got = read(out_, buf, sizeof buf);
            // The output has ended, so an unfinished last line will never be completed and is not
            // returned.
            if (got <= 0) return {};
            buffer_.append(buf, static_cast<size_t>(got));
        }
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string buffer_;
};

// A private bus with the fake NetworkManager on it, shaped by a scenario (JSON).
class FakeNetworkManager {
public:
    explicit FakeNetworkManager(const std::string& scenario, bool serve = true) {
        test::write_file(dir_ / "bus.conf",
                         "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                         "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                         "<busconfig><type>session</type><listen>unix:path=" +
                             (dir_ / "bus") +
                             "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                             "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                             "<allow own=\"*\"/></policy></busconfig>\n");
        test::write_file(dir_ / "scenario.json", scenario);
        // Created empty so that calls() has a file to read when no call was made.
        test::write_file(dir_ / "calls.log", "");
        bus_ = std::make_unique<Child>(std::vector<std::string>{
            "/usr/bin/dbus-daemon", "--config-file=" + (dir_ / "bus.conf"), "--nofork", "--print-address=1"});
        // The bus prints its address as its first line, so reading it also waits until the bus is
        // up.
        address_ = bus_->line();
        if (address_.empty()) throw std::runtime_error("dbus-daemon did not start");
        if (!serve) return;
        nm_ = std::make_unique<Child>(
            std::vector<std::string>{"/usr/bin/python3", VORLANA_SOURCE_DIR "/tests/support/fake_network_manager.py",
                                     address_, dir_ / "scenario.json", dir_ / "calls.log"});
        // The fake prints READY when it can be called; a test that went ahead earlier could find
        // no NetworkManager on the bus.
        if (nm_->line() != "READY") throw std::runtime_error("the fake NetworkManager did not start");
    }

    std::unique_ptr<platform::Tethering> tethering(std::chrono::milliseconds activation_timeout = 30s) const {
        platform::NetworkManagerConfig config;
        config.bus_address = address_;
        config.poll_interval = 20ms;
        config.activation_timeout = activation_timeout;
        return platform::make_network_manager_tethering(config);
    }

    std::string calls() const { return test::read_file(dir_ / "calls.log"); }

    // The names of the mutating calls, in order (reads are left out).
    std::vector<std::string> changes() const {
        // Each call is one line of the log, so reading it in order gives the order of the calls.
        // Only the method name is kept; tests that care about the arguments search calls().
        std::vector<std::string> out;
        std::istringstream in(calls());
        const std::regex method("\"method\": \"([A-Za-z]+)\"");
        for (std::string l; std::getline(in, l);) {
            std::smatch m;
            if (!std::regex_search(l, m, method)) continue;
            const std::string name = m[1];
            if (name == "AddConnectionUnsaved" || name == "Delete" || name == "ActivateConnection" ||
                name == "DeactivateConnection")
                out.push_back(name);
        }
        return out;
    }

private:
    // The order of the members matters: they are destroyed from last to first, so the fake stops
    // before its bus, and both before the directory with their files goes.
    test::TempDir dir_;
    std::unique_ptr<Child> bus_;
    std::unique_ptr<Child> nm_;
    std::string address_;
};

// A fragment without outer braces, which scenario() adds. The wired card carries the internet
// connection and the Wi-Fi card is free; caps 64 lets it open an access point, while the failure
// case with caps 0 is refused.
constexpr const char* kSchool = R"("devices": [{"iface": "eth0", "type": 1, "carries_primary": true},
                                               {"iface": "wlan0", "type": 2, "caps": 64}])";

std::string scenario(const std::string& extra = "") {
    return std::string("{") + kSchool + (extra.empty() ? "" : ", " + extra) + "}";
}

TEST(HotspotNetworkManager, OpensAnInMemoryAccessPointProfileAndRemovesItAtStop) {
    // Every record of every level, from before the start to the end of the stop.
    test::LogCapture logs("trace");
    FakeNetworkManager nm(scenario());
    auto tethering = nm.tethering();
    auto session = start_tethering(*tethering, "Vorlana-Sinif-5-A", "gizli-parola");
    ASSERT_TRUE(session.has_value()) << session.error();
    EXPECT_EQ(nm.changes(), (std::vector<std::string>{"AddConnectionUnsaved", "ActivateConnection"}));

    const std::string calls = nm.calls();
    for (const char* expected :
         {R"("id": "Lumitra Doğrudan Wi-Fi")", R"("interface-name": "wlan0")", R"("autoconnect": false)",
          R"("ssid": "Vorlana-Sinif-5-A")", R"("mode": "ap")", R"("key-mgmt": "wpa-psk")", R"("psk": "gizli-parola")",
          R"("proto": ["rsn"])", R"("method": "shared")",
          R"("address-data": [{"address": "192.168.137.1", "prefix": 24}])",
          R"(["/org/freedesktop/NetworkManager/Settings/2", "/org/freedesktop/NetworkManager/Devices/2", "/"])"})
        EXPECT_NE(calls.find(expected), std::string::npos) << expected << "\n" << calls;

    stop_tethering(*session);
    EXPECT_EQ(nm.changes(), (std::vector<std::string>{"AddConnectionUnsaved", "ActivateConnection",
                                                      "DeactivateConnection", "Delete"}));
    EXPECT_TRUE(logs.contains("Doğrudan bağlantı kapatıldı, etkin nokta ayarları geri yüklendi"));
    EXPECT_FALSE(logs.contains("gizli-parola")) << logs.text();
}

TEST(HotspotNetworkManager, AnAccessPointThatNeverComesUpTimesOutAndIsRemoved) {
    EXPECT_EQ(platform::NetworkManagerConfig{}.activation_timeout, 30s);
    // NetworkManager accepts the activation and then leaves it pending.
    FakeNetworkManager nm(scenario(R"("activation": "pending")"));
    auto tethering = nm.tethering(400ms);
    auto session = start_tethering(*tethering, "Vorlana-Test", "parola123");
    ASSERT_FALSE(session.has_value());
    EXPECT_EQ(session.error(),
              "Windows etkin noktası açılamadı (kod 1: NetworkManager did not activate the access point in time)");
    EXPECT_EQ(nm.changes(), (std::vector<std::string>{"AddConnectionUnsaved", "ActivateConnection", "Delete"}));
}

TEST(HotspotNetworkManager, FailuresGiveTheirTextsAndLeaveNoProfileBehind) {
    struct Case {
        std::string scenario;
        std::string text;
        std::vector<std::string> changes;
    };
    // For failures found after the profile was added but before it was activated: it is deleted
    // again, and there is nothing to deactivate. The cases with an empty list fail before anything
    // is added.
    const std::vector<std::string> restored = {"AddConnectionUnsaved", "Delete"};
    const std::vector<Case> cases = {
        {R"({"devices": [{"iface": "wlan0", "type": 2, "caps": 64}]})",
         "tahtanın internet bağlantısı yok; Windows etkin noktası paylaşılacak bir bağlantı ister",
         {}},
        {R"({"devices": [{"iface": "eth0", "type": 1, "carries_primary": true}, {"iface": "wlan0", "type": 2, "caps": 0}]})",
         "Wi-Fi kartı etkin noktayı desteklemiyor",
         {}},
        // The only Wi-Fi card carries the school connection: opening a hotspot would cut it off.
        {R"({"devices": [{"iface": "wlan0", "type": 2, "caps": 64, "carries_primary": true}]})",
         "Wi-Fi kartı etkin noktayı desteklemiyor",
         {}},
        {scenario(R"("share_permission": "no")"), "Windows etkin noktası yönetici tarafından kapatılmış", {}},
        {scenario(R"("wireless_enabled": false)"), "Wi-Fi kapalı", restored},
        {scenario(R"("wireless_hardware_enabled": false)"), "uçak modu açık veya Wi-Fi kısıtlı", restored},
        {scenario(R"("activation": "failed", "failure_reason": 53)"),
         "Windows etkin noktası açılamadı (kod 1: NetworkManager device state reason 53)",
         {"AddConnectionUnsaved", "ActivateConnection", "Delete"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scenario);
        // A new fake for each case, so its call log starts empty and holds nothing from the case
        // before.
        FakeNetworkManager nm(c.scenario);
        auto tethering = nm.tethering();
        auto session = start_tethering(*tethering, "Vorlana-Test", "parola123");
        // Has to stop the test, because error() may not be read when the result holds a session.
        ASSERT_FALSE(session.has_value());
        EXPECT_EQ(session.error(), c.text);
        EXPECT_EQ(nm.changes(), c.changes);
    }
}

TEST(HotspotNetworkManager, WithoutNetworkManagerThereIsNoConnectionToShare) {
    // Only the bus runs, with no service on it. The missing service gives the same text as a board
    // without an internet connection.
    FakeNetworkManager bus_only("{}", /*serve=*/false);
    auto tethering = bus_only.tethering();
    auto session = start_tethering(*tethering, "Vorlana-Test", "parola123");
    ASSERT_FALSE(session.has_value());
    EXPECT_EQ(session.error(),
              "tahtanın internet bağlantısı yok; Windows etkin noktası paylaşılacak bir bağlantı ister");
}

TEST(HotspotNetworkManager, TheUsersOwnAccessPointIsStoppedAndNotReopened) {
    FakeNetworkManager nm(R"({"devices": [{"iface": "eth0", "type": 1, "carries_primary": true},
                                          {"iface": "wlan0", "type": 2, "caps": 64, "user_access_point": true}]})");
    auto tethering = nm.tethering();
    auto session = start_tethering(*tethering, "Vorlana-Test", "parola123");
    ASSERT_TRUE(session.has_value()) << session.error();
    stop_tethering(*session);
    // The user's hotspot (active connection 2) is deactivated once; ours is opened and closed.
    EXPECT_EQ(nm.changes(), (std::vector<std::string>{"DeactivateConnection", "AddConnectionUnsaved",
                                                      "ActivateConnection", "DeactivateConnection", "Delete"}));
    const std::string calls = nm.calls();
    // The list of changes shows names only, so the argument is needed to tell that the user's
    // connection was the one stopped.
    EXPECT_NE(calls.find(R"("DeactivateConnection", "args": ["/org/freedesktop/NetworkManager/ActiveConnection/2"])"),
              std::string::npos)
        << calls;
    // An activation with this path would mean that the user's hotspot was opened again; the single
    // activation above has to be for the new profile.
    EXPECT_EQ(calls.find(R"("ActivateConnection", "args": ["/org/freedesktop/NetworkManager/Settings/2")"),
              std::string::npos)
        << calls;
}

}  // namespace
}  // namespace vorlana
