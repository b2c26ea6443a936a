// What one host on the school network can take from the board: places of connections that are
// not a session yet, threads, the teacher link, the log. Each test plays the attacker with real
// sockets and checks that teachers are still served and that the board gives back what it took.

#include <dirent.h>
#include <gtest/gtest.h>

#include <future>

#include "connection/handshake.hpp"
#include "connection/session.hpp"
#include "support/test_board.hpp"

namespace vorlana::test {
namespace {

size_t entries_in(const char* dir) {
    size_t n = 0;
    if (DIR* d = ::opendir(dir)) {
        while (const dirent* e = ::readdir(d)) n += e->d_name[0] != '.';
        ::closedir(d);
    }
    return n;
}
size_t thread_count() {
    return entries_in("/proc/self/task");
}
size_t descriptor_count() {
    return entries_in("/proc/self/fd");
}

bool suspended(const TestBoard& board) {
    auto s = board.session();
    return s && !s->socket && board.state->session_suspended.load();
}

std::shared_ptr<Socket> pair_end() {
    auto p = socket_pair();
    EXPECT_TRUE(p);
    return std::make_shared<Socket>(std::move(p->first));
}

// ---- Places of connections that are not a session ---------------------------------------

TEST(PendingPlaces, OneAddressHoldsAtMostItsShareAndTheBusiestMakesRoom) {
    PendingConnections places;
    std::vector<PendingConnection> held;
    std::vector<std::shared_ptr<Socket>> sockets;
    struct Seen {
        bool place;
        std::shared_ptr<Socket> evicted;
        std::string evicted_host;
    };
    auto admit = [&](const std::string& host) {
        sockets.push_back(pair_end());
        auto a = places.admit(host, sockets.back(), 6, 3);
        Seen seen{static_cast<bool>(a.place), a.evicted, a.evicted_host};
        if (a.place) held.push_back(std::move(a.place));
        return seen;
    };
    // Three places for A, the fourth is refused without touching the others.
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(admit("10.0.0.1").place);
    auto refused = admit("10.0.0.1");
    EXPECT_FALSE(refused.place);
    EXPECT_FALSE(refused.evicted);
    EXPECT_EQ(places.count("10.0.0.1"), 3u);

    // B takes two, C one: all six places are taken.
    EXPECT_TRUE(admit("10.0.0.2").place);
    EXPECT_TRUE(admit("10.0.0.2").place);
    EXPECT_TRUE(admit("10.0.0.3").place);
    ASSERT_EQ(places.size(), 6u);

    // A newcomer gets in; A, which holds the most, loses its oldest (the first socket).
    auto d = admit("10.0.0.4");
    EXPECT_TRUE(d.place);
    EXPECT_EQ(d.evicted, sockets[0]);
    EXPECT_EQ(d.evicted_host, "10.0.0.1");
    EXPECT_EQ(places.size(), 6u);
    EXPECT_EQ(places.count("10.0.0.1"), 2u);

    // Now A and B hold two each: the tie goes to the one whose oldest came first (A's second).
    auto e = admit("10.0.0.5");
    EXPECT_EQ(e.evicted, sockets[1]);

    // An evicted place that ends later frees nothing twice; a place that ends frees its own.
    held.erase(held.begin());
    EXPECT_EQ(places.size(), 6u);
    held.pop_back();
    EXPECT_EQ(places.size(), 5u);
}

// Connections that trickle one byte of a greeting now and then: each read returns long before
// any time-out, so only the places and the deadline bound them.
class Tricklers {
public:
    void open(uint16_t port, const std::string& source, size_t n) {
        for (size_t i = 0; i < n; ++i) {
            auto s = tcp_connect("127.0.0.1", port, source);
            ASSERT_TRUE(s) << s.error().text();
            // A Hello of 4096 bytes, whose payload then comes one byte at a time.
            const uint8_t head[] = {1, 0x00, 0x10, 0, 0};
            (void)::send(s->fd(), head, sizeof head, MSG_NOSIGNAL);
            std::lock_guard<std::mutex> g(mutex_);
            sockets_.push_back(std::make_shared<Socket>(std::move(*s)));
        }
    }
    void start() {
        thread_ = std::thread([this] {
            const uint8_t byte = 0;
            while (!stop_.load()) {
                {
                    std::lock_guard<std::mutex> g(mutex_);
                    for (auto& s : sockets_) (void)::send(s->fd(), &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
                }
                std::this_thread::sleep_for(300ms);
            }
        });
    }
    ~Tricklers() { leave(); }
    void leave() {
        stop_.store(true);
        if (thread_.joinable()) thread_.join();
        std::lock_guard<std::mutex> g(mutex_);
        sockets_.clear();
    }

private:
    std::mutex mutex_;
    std::vector<std::shared_ptr<Socket>> sockets_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

TEST(Attack, TricklingConnectionsLockNoTeacherOut) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, size_t>> sources;  // address, connections
    } cases[] = {
        {"64 from one address", {{"127.0.0.2", 64}}},
        {"200 from one address", {{"127.0.0.2", 200}}},
        {"64 from eight addresses",
         {{"127.0.0.2", 8},
          {"127.0.0.3", 8},
          {"127.0.0.4", 8},
          {"127.0.0.5", 8},
          {"127.0.0.6", 8},
          {"127.0.0.7", 8},
          {"127.0.0.8", 8},
          {"127.0.0.9", 8}}},
        {"200 from twenty-five addresses", {}},
    };
    for (int i = 10; i < 35; ++i) cases[3].sources.emplace_back("127.0.0." + std::to_string(i), 8);

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The board's own time-outs, so that only the places and the deadline hold the tricklers.
        TestBoard board([](ConnectionConfig& cfg) { cfg.read_timeout = 10s; });
        auto [first, info] = board.paired_device("Ayşe");
        ASSERT_TRUE(info.credentials);
        ASSERT_TRUE(first.send(MessageKind::Bye));
        ASSERT_TRUE(eventually([&] { return !board.session() && board.context().connection_threads.load() == 0; }));
        const size_t threads_before = thread_count();
        const size_t fds_before = descriptor_count();

        Tricklers attackers;
        for (const auto& [source, n] : c.sources) attackers.open(board.port(), source, n);
        attackers.start();
        ASSERT_TRUE(eventually([&] { return board.context().pending_connections.size() >= 8; }));

        // A paired device is served within 2 s, and so is the resumption of its dropped session
        // (ThreadSanitizer makes every step several times slower: there the bound is looser).
        TeacherDevice::Options quick;
#ifdef __SANITIZE_THREAD__
        quick.read_timeout = 10000ms;
#else
        quick.read_timeout = 2000ms;
#endif
        auto known = board.connect(quick);
        auto paired = known.pair(DeviceHello::known_device(info.credentials->device_id, info.credentials->device_key));
        ASSERT_TRUE(paired.ok()) << paired.outcome;
        ASSERT_TRUE(board.wait_live(paired.session.session_id));
        known.reset();
        ASSERT_TRUE(eventually([&] { return suspended(board); }));
        auto back = board.connect(quick);
        auto resumed = back.pair(DeviceHello::resume(paired.session.session_id, paired.session.reconnection_secret));
        ASSERT_TRUE(resumed.ok()) << resumed.outcome;
        EXPECT_TRUE(board.logs.wait_for("Bağlantı geri çevrildi: 127.0.0."));

        // Once the attackers and the teacher leave, the board gives back every thread and descriptor.
        attackers.leave();
        ASSERT_TRUE(back.send(MessageKind::Bye));
        EXPECT_TRUE(board.logs.wait_for("Ayşe ayrıldı"));
        EXPECT_TRUE(eventually([&] { return board.context().connection_threads.load() == 0; }, 10s));
        EXPECT_TRUE(eventually([&] { return thread_count() <= threads_before; }, 10s))
            << thread_count() << " threads, " << threads_before << " before";
        back.reset();
        EXPECT_TRUE(eventually([&] { return descriptor_count() <= fds_before; }, 10s))
            << descriptor_count() << " descriptors, " << fds_before << " before";
    }
}

TEST(Attack, TheHandshakeHasADeadlineThatThePairingsOwnWaitsDoNotUse) {
    // The read time-out alone would keep a silent handshake for a minute.
    {
        TestBoard board([](ConnectionConfig& c) {
            c.read_timeout = 60s;
            c.handshake_deadline = 1s;
        });
        TeacherDevice::Options patient;
        patient.read_timeout = 8000ms;
        auto device = board.connect(patient);
        ASSERT_TRUE(device.send_hello(DeviceHello::qr(board.qr_code())).ok());
        // No confirmation follows.
        EXPECT_TRUE(device.wait_closed());
        EXPECT_TRUE(board.logs.wait_for("Bağlantı sona erdi: "));
    }
    // A code being typed and a confirmation penalty last longer than the deadline, and the
    // computer still pairs.
    {
        TestBoard board([](ConnectionConfig& c) {
            c.handshake_deadline = 1s;
            c.penalty_step = 1500ms;
        });
        auto computer = board.connect();
        ASSERT_TRUE(computer.request_short_code("PC").ok());
        ASSERT_TRUE(eventually([&] { return board.short_code().has_value(); }));
        const auto request = board.short_code();
        const std::string code(request->code_text());
        std::this_thread::sleep_for(1500ms);  // the user reads the code and types it
        std::string wrong = code;
        wrong[0] = wrong[0] == '9' ? '0' : static_cast<char>(wrong[0] + 1);
        ASSERT_TRUE(computer.send_hello(DeviceHello::short_code(wrong)).ok());
        EXPECT_TRUE(computer.send_confirmation().refused(RefusalCode::WrongPassword));  // after 1.5 s
        auto paired = computer.pair(DeviceHello::short_code(code));
        EXPECT_TRUE(paired.ok()) << paired.outcome;
    }
}

// ---- Sessions ---------------------------------------------------------------------------

TEST(Attack, ResumingAndDroppingOverAndOverKeepsTheThreadsBounded) {
    TestBoard board;
    auto [device, info] = board.paired_device("Ayşe");
    const size_t threads_before = thread_count();
    size_t most = 0;
    SessionInfo current = info;
    for (int i = 0; i < 1000; ++i) {
        device.reset();
        ASSERT_TRUE(eventually([&] { return suspended(board); })) << "cycle " << i;
        device = board.connect();
        auto resumed = device.pair(DeviceHello::resume(current.session_id, current.reconnection_secret));
        ASSERT_TRUE(resumed.ok()) << "cycle " << i << ": " << resumed.outcome;
        current.reconnection_secret = resumed.session.reconnection_secret;
        most = std::max(most, thread_count());
    }
    // The connection being served, the old one ending and one grace wait at most.
    EXPECT_LE(most, threads_before + 4);
}

TEST(Attack, AnOldConnectionSendsNoStaleRepliesAfterAResumption) {
    // The board's answers to the old device stay stuck until the resumption ends that connection.
    TestBoard board([](ConnectionConfig& c) { c.send_timeout = 60s; });
    TeacherDevice::Options small;
    small.receive_buffer = 4096;
    auto old = board.connect(small);
    auto paired = old.pair(DeviceHello::qr(board.qr_code()), "Ayşe");
    ASSERT_TRUE(paired.ok()) << paired.outcome;
    ASSERT_TRUE(board.wait_live(paired.session.session_id));
    // A large message stalls in the old link, and thousands of Pings pile up behind it on the
    // board: they are still buffered there when the device resumes on a new connection.
    old.stop_reading();
    auto writer = std::async(std::launch::async, [&] {
        return send_to_teacher(*board.state, kind_byte(MessageKind::Snapshot), std::vector<uint8_t>(8 << 20, 1));
    });
    ASSERT_EQ(writer.wait_for(50ms), std::future_status::timeout);
    for (int i = 0; i < 10'000; ++i) {
        if (!old.send(MessageKind::Ping)) break;
    }
    auto fresh = board.connect();
    auto resumed = fresh.pair(DeviceHello::resume(paired.session.session_id, paired.session.reconnection_secret));
    ASSERT_TRUE(resumed.ok()) << resumed.outcome;
    EXPECT_TRUE(board.logs.wait_for("Ayşe: eski bağlantı kapandı (yenisi sürüyor)"));
    EXPECT_FALSE(writer.get());

    // Everything the new link carries after its greeting burst, up to the end of the session.
    ASSERT_TRUE(fresh.send(MessageKind::Bye));
    size_t unasked = 0;
    for (;;) {
        auto m = fresh.receive();
        if (!m) break;
        ++unasked;
    }
    EXPECT_EQ(unasked, 0u);
}

TEST(Attack, AFailedWriteStopsTheSessionFromServingWhatItBuffered) {
    TestBoard board([](ConnectionConfig& c) { c.send_timeout = 300ms; });
    TeacherDevice::Options small;
    small.receive_buffer = 4096;
    auto device = board.connect(small);
    auto paired = device.pair(DeviceHello::qr(board.qr_code()), "Ayşe");
    ASSERT_TRUE(paired.ok());
    ASSERT_TRUE(board.wait_live(paired.session.session_id));
    device.stop_reading();
    // A large message stalls in the link while thousands of Pings pile up behind it on the
    // board; its write then fails and the link is shut down.
    auto writer = std::async(std::launch::async, [&] {
        return send_to_teacher(*board.state, kind_byte(MessageKind::Snapshot), std::vector<uint8_t>(8 << 20, 1));
    });
    ASSERT_EQ(writer.wait_for(50ms), std::future_status::timeout);
    for (int i = 0; i < 10'000; ++i) {
        if (!device.send(MessageKind::Ping)) break;
    }
    EXPECT_FALSE(writer.get());
    ASSERT_TRUE(eventually([&] { return suspended(board); }, 10s));
    EXPECT_TRUE(board.logs.wait_for("Ayşe bağlantısı koptu"));
    const auto lines = board.logs.lines();
    EXPECT_EQ(std::ranges::count_if(
                  lines, [](const std::string& l) { return l.find("Öğretmene gönderilemedi") != std::string::npos; }),
              1)
        << board.logs.text().substr(0, 2000);
}

TEST(Attack, ADeviceThatStopsReadingDoesNotHoldUpOtherGreetings) {
    // A long send time-out: the stalled writer holds the link for all of this test.
    TestBoard board([](ConnectionConfig& c) { c.send_timeout = 60s; });
    TeacherDevice::Options small;
    small.receive_buffer = 4096;
    auto device = board.connect(small);
    auto paired = device.pair(DeviceHello::qr(board.qr_code()), "Ayşe");
    ASSERT_TRUE(paired.ok());
    ASSERT_TRUE(paired.session.credentials);
    ASSERT_TRUE(board.wait_live(paired.session.session_id));
    device.stop_reading();
    auto writer = std::async(std::launch::async, [&] {
        const std::vector<uint8_t> big(4 << 20, 0x5a);
        return send_to_teacher(*board.state, kind_byte(MessageKind::Snapshot), big);
    });
    ASSERT_EQ(writer.wait_for(300ms), std::future_status::timeout);  // it is stuck in the write

    TeacherDevice::Options quick;
    quick.read_timeout = 2000ms;
    auto other = board.connect(quick);
    EXPECT_TRUE(other
                    .send_hello(DeviceHello::known_device(paired.session.credentials->device_id,
                                                          paired.session.credentials->device_key))
                    .refused(RefusalCode::Busy));
    auto computer = board.connect(quick);
    EXPECT_TRUE(computer.request_short_code("PC").refused(RefusalCode::Busy));

    device.reset();
    EXPECT_FALSE(writer.get());
}

}  // namespace
}  // namespace vorlana::test
