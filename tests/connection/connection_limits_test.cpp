// What one host on the school network can take from the board: places of connections that are
// not a session yet, threads, the teacher link, the log. Each test plays the attacker with real
// sockets and checks that teachers are still served and that the board gives back what it took.

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/epoll.h>

#include <future>
#include <iostream>

#include "connection/handshake.hpp"
#include "connection/session.hpp"
#include "support/netns.hpp"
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

// ---- Places of connections that are not a session ---------------------------------------

// Places admitted at a clock the test moves by hand.
class Places {
public:
    explicit Places(size_t total, size_t per_address) : limits_{total, per_address, 1000ms} {}
    struct Seen {
        bool place = false;
        int evicted = -1;  // index of the connection closed to make room
        std::string evicted_host;
    };
    // Admits a connection of host; it gets the next index.
    Seen admit(const std::string& host) {
        auto p = socket_pair();
        EXPECT_TRUE(p);
        sockets_.push_back(std::make_shared<Socket>(std::move(p->first)));
        peers_.push_back(std::make_shared<Socket>(std::move(p->second)));
        auto a = places.admit(host, sockets_.back(), limits_, now);
        Seen seen;
        seen.place = static_cast<bool>(a.place);
        seen.evicted_host = a.evicted_host;
        for (size_t i = 0; i < sockets_.size(); ++i) {
            if (a.evicted && sockets_[i] == a.evicted) seen.evicted = static_cast<int>(i);
        }
        held.push_back(std::move(a.place));
        return seen;
    }
    // The device's side writes part of a greeting, which waits unread in the board's socket.
    void greeting_arrives(size_t i) {
        const uint8_t byte = 1;
        ASSERT_EQ(::send(peers_[i]->fd(), &byte, 1, MSG_NOSIGNAL), 1);
    }

    PendingConnections places;
    std::vector<PendingConnection> held;  // by index; empty where refused
    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();

private:
    PendingConnections::Limits limits_;
    std::vector<std::shared_ptr<Socket>> sockets_;
    std::vector<std::shared_ptr<Socket>> peers_;
};

TEST(PendingPlaces, ANewcomerIsAlwaysLetInAndTheBusiestAddressMakesRoom) {
    Places p(6, 3);
    // Three places for A; A's fourth gets in at the cost of A's own oldest, no one else's.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(p.admit("10.0.0.1").evicted, -1);
    EXPECT_TRUE(p.admit("10.0.0.2").place);  // 3
    auto own = p.admit("10.0.0.1");          // 4
    EXPECT_TRUE(own.place);
    EXPECT_EQ(own.evicted, 0);
    EXPECT_EQ(p.places.count("10.0.0.1"), 3u);
    EXPECT_EQ(p.places.count("10.0.0.2"), 1u);

    // B takes a second and C one: all six places are taken.
    EXPECT_TRUE(p.admit("10.0.0.2").place);  // 5
    EXPECT_TRUE(p.admit("10.0.0.3").place);  // 6
    ASSERT_EQ(p.places.size(), 6u);

    // A newcomer gets in; A, which holds the most, loses its oldest.
    auto d = p.admit("10.0.0.4");  // 7
    EXPECT_TRUE(d.place);
    EXPECT_EQ(d.evicted, 1);
    EXPECT_EQ(d.evicted_host, "10.0.0.1");
    EXPECT_EQ(p.places.size(), 6u);

    // Now A and B hold two each: the tie goes to the oldest of them (A's third).
    EXPECT_EQ(p.admit("10.0.0.5").evicted, 2);
    EXPECT_TRUE(p.held[2].progress()->evicted.load());
    EXPECT_FALSE(p.held[3].progress()->evicted.load());

    // An evicted place that ends later frees nothing twice; a place that ends frees its own.
    p.held[1] = {};
    EXPECT_EQ(p.places.size(), 6u);
    p.held[3] = {};
    EXPECT_EQ(p.places.size(), 5u);

    // No places at all: refused.
    PendingConnections none;
    auto s = socket_pair();
    ASSERT_TRUE(s);
    EXPECT_FALSE(none.admit("10.0.0.1", std::make_shared<Socket>(std::move(s->first)), {0, 8, 1000ms}).place);
}

TEST(PendingPlaces, TheConnectionFurthestBehindGoesFirst) {
    // One address (a school's NAT) holds all its places: the device's own connection among an
    // attacker's, and the attacker keeps reconnecting.
    {
        Places p(64, 4);
        p.admit("10.0.0.1");  // 0: silent
        p.admit("10.0.0.1");  // 1: the device, its greeting in the socket
        p.greeting_arrives(1);
        p.admit("10.0.0.1");  // 2: silent
        p.admit("10.0.0.1");  // 3: greeted, the board waits for its confirmation
        p.held[3].waiting_for_device(p.now);
        EXPECT_EQ(p.admit("10.0.0.1").evicted, 0);  // 4
        EXPECT_EQ(p.admit("10.0.0.1").evicted, 2);  // 5
        EXPECT_EQ(p.admit("10.0.0.1").evicted, 4);  // 6
        EXPECT_EQ(p.admit("10.0.0.1").evicted, 5);
        // Once they all move, the oldest goes.
        p.held[6].waiting_for_device(p.now);
        p.held[7].waiting_for_device(p.now);
        EXPECT_EQ(p.admit("10.0.0.1").evicted, 1);
    }
    // A connection that took no step within the prompt stalls, also a greeted one whose next
    // frame never came; only the newest short code shown is exempt.
    {
        Places p(4, 4);
        p.admit("10.0.0.1");  // 0: greeted
        p.held[0].waiting_for_device(p.now);
        p.admit("10.0.0.2");  // 1: shows a short code, then a newer request replaced it
        p.held[1].awaiting_user(p.now);
        p.admit("10.0.0.3");  // 2: shows the current short code
        p.held[2].awaiting_user(p.now);
        p.now += 1500ms;
        p.admit("10.0.0.4");  // 3: silent but young
        // Stalled ones first, oldest first (0, 1), then the idle one; the current code stays.
        EXPECT_EQ(p.admit("10.0.0.5").evicted, 0);
        EXPECT_EQ(p.admit("10.0.0.6").evicted, 1);
        EXPECT_EQ(p.admit("10.0.0.7").evicted, 3);
        p.now += 60s;
        EXPECT_EQ(p.admit("10.0.0.8").evicted, 4);
        EXPECT_EQ(p.admit("10.0.0.9").evicted, 5);
        EXPECT_EQ(p.admit("10.0.0.10").evicted, 6);
        EXPECT_EQ(p.admit("10.0.0.11").evicted, 7);
        EXPECT_FALSE(p.held[2].progress()->evicted.load());
    }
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

// Hosts that connect to the board again and again, each from a loopback address of its own,
// all driven by one thread. A host reconnects as soon as the board closes its connection;
// tricklers send a greeting's header and then one byte of it now and then. Bounded in time by
// leave() and in count by max_connects.
class Flood {
public:
    enum class Style { Reconnect, Trickle };
    Flood(uint16_t port, std::vector<std::string> sources, size_t per_source, Style style,
          uint64_t max_connects = 3'000'000)
        : port_(port), sources_(std::move(sources)), style_(style), max_connects_(max_connects) {
        epoll_ = UniqueFd(::epoll_create1(EPOLL_CLOEXEC));
        conns_.resize(sources_.size() * per_source);
        for (size_t i = 0; i < conns_.size(); ++i) conns_[i].source = i % sources_.size();
        thread_ = std::thread([this] { run(); });
    }
    ~Flood() { leave(); }
    void leave() {
        stop_.store(true);
        if (thread_.joinable()) thread_.join();
        for (auto& c : conns_) drop(c);
    }
    uint64_t connects() const { return connects_.load(); }
    // Connections the board has accepted and not closed yet, as this side sees them.
    size_t open_now() const { return open_.load(); }

private:
    struct Conn {
        int fd = -1;
        size_t source = 0;
        bool connected = false;
    };
    void drop(Conn& c) {
        if (c.fd < 0) return;
        ::close(c.fd);
        c.fd = -1;
        if (c.connected) open_.fetch_sub(1);
        c.connected = false;
    }
    void open(size_t i) {
        Conn& c = conns_[i];
        drop(c);
        if (connects_.load() >= max_connects_) return;
        c.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (c.fd < 0) return;
        sockaddr_in from{};
        from.sin_family = AF_INET;
        ::inet_pton(AF_INET, sources_[c.source].c_str(), &from.sin_addr);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port_);
        ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
        if (::bind(c.fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
            (::connect(c.fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 && errno != EINPROGRESS)) {
            drop(c);
            return;
        }
        connects_.fetch_add(1);
        epoll_event ev{};
        ev.events = EPOLLOUT | EPOLLIN | EPOLLRDHUP;
        ev.data.u64 = i;
        ::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, c.fd, &ev);
    }
    void run() {
        for (size_t i = 0; i < conns_.size(); ++i) open(i);
        auto next_trickle = std::chrono::steady_clock::now();
        std::vector<epoll_event> events(1024);
        while (!stop_.load()) {
            const int n = ::epoll_wait(epoll_.get(), events.data(), static_cast<int>(events.size()), 10);
            for (int k = 0; k < n; ++k) {
                const size_t i = events[k].data.u64;
                Conn& c = conns_[i];
                if (c.fd < 0) continue;
                const uint32_t e = events[k].events;
                if (e & (EPOLLERR | EPOLLHUP | EPOLLRDHUP)) {
                    open(i);
                    continue;
                }
                if ((e & EPOLLOUT) && !c.connected) {
                    c.connected = true;
                    open_.fetch_add(1);
                    epoll_event ev{};
                    ev.events = EPOLLIN | EPOLLRDHUP;
                    ev.data.u64 = i;
                    ::epoll_ctl(epoll_.get(), EPOLL_CTL_MOD, c.fd, &ev);
                    if (style_ == Style::Trickle) {
                        // A Hello of 4096 bytes, whose payload then comes one byte at a time.
                        const uint8_t head[] = {1, 0x00, 0x10, 0, 0};
                        (void)::send(c.fd, head, sizeof head, MSG_NOSIGNAL);
                    }
                }
                if (e & EPOLLIN) {
                    char buf[256];
                    const ssize_t got = ::recv(c.fd, buf, sizeof buf, 0);
                    if (got == 0 || (got < 0 && errno != EAGAIN)) open(i);
                }
            }
            for (size_t i = 0; i < conns_.size(); ++i) {
                if (conns_[i].fd < 0) open(i);  // the last try found no port, or the cap is reached
            }
            if (style_ == Style::Trickle && std::chrono::steady_clock::now() >= next_trickle) {
                next_trickle += 300ms;
                const uint8_t byte = 0;
                for (auto& c : conns_) {
                    if (c.connected) (void)::send(c.fd, &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
                }
            }
        }
    }

    const uint16_t port_;
    const std::vector<std::string> sources_;
    const Style style_;
    const uint64_t max_connects_;
    UniqueFd epoll_;
    std::vector<Conn> conns_;
    std::atomic<bool> stop_{false};
    std::atomic<uint64_t> connects_{0};
    std::atomic<size_t> open_{0};
    std::thread thread_;
};

// count addresses from 127.1.0.1 on (127.0.0.1 is the device's own).
std::vector<std::string> loopback_sources(size_t count) {
    std::vector<std::string> out;
    for (size_t i = 1; i <= count; ++i) {
        out.push_back("127.1." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1));
    }
    return out;
}

TEST(Attack, APromptDeviceGetsInWhateverManyAddressesDo) {
    // The loads reach the listener's real limits, so they run in a namespace of their own.
    if (!std::getenv(kInsideNetns)) {
        auto r = rerun_in_netns("Attack.APromptDeviceGetsInWhateverManyAddressesDo", 280s);
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
        EXPECT_NE(r.out.find("[  PASSED  ] 1 test"), std::string::npos) << r.out;
        std::cout << r.out.substr(0, 4000);
        return;
    }
    struct Load {
        const char* name;
        std::vector<std::string> sources;
        size_t per_source;
        Flood::Style style;
        size_t fills;    // connections the flood holds on the board before the device comes
        uint64_t churn;  // connections the flood makes before each attempt of the device
    };
    const Load loads[] = {
        {"100 addresses reconnecting", loopback_sources(100), 2, Flood::Style::Reconnect, 64, 1000},
        {"1,000 addresses reconnecting", loopback_sources(1000), 1, Flood::Style::Reconnect, 64, 1000},
        {"64 addresses trickling", loopback_sources(64), 1, Flood::Style::Trickle, 64, 0},
        // More tricklers than places: each one that is closed comes back and closes another.
        {"100 addresses trickling", loopback_sources(100), 1, Flood::Style::Trickle, 64, 200},
        {"an attacker behind the device's own address", {"127.0.0.1"}, 32, Flood::Style::Reconnect, 8, 1000},
    };

    // The board's own time-outs: only the places decide who stays.
    TestBoard board([](ConnectionConfig& cfg) { cfg.read_timeout = 10s; });
    auto [first, info] = board.paired_device("Ayşe");
    ASSERT_TRUE(info.credentials);
    ASSERT_TRUE(first.send(MessageKind::Bye));
    ASSERT_TRUE(eventually([&] { return !board.session(); }));
    const auto hello = DeviceHello::known_device(info.credentials->device_id, info.credentials->device_key);

    TeacherDevice::Options quick;
    // Each step of the device within 2 s. The sanitizers make every step of the board several
    // times slower, and under 1,000 reconnecting hosts the device's connection then waits in the
    // listen queue for most of a second: there the bound is looser.
#if defined(__SANITIZE_THREAD__)
    quick.read_timeout = 10000ms;
#elif defined(__SANITIZE_ADDRESS__)
    quick.read_timeout = 6000ms;
#else
    quick.read_timeout = 2000ms;
#endif
    for (const auto& load : loads) {
        SCOPED_TRACE(load.name);
        Flood flood(board.port(), load.sources, load.per_source, load.style);
        ASSERT_TRUE(eventually([&] { return board.context().pending_connections.size() >= load.fills; }, 20s))
            << board.context().pending_connections.size();
        std::vector<long> took_ms;
        for (int i = 0; i < 6; ++i) {
            const uint64_t before = flood.connects();
            ASSERT_TRUE(eventually([&] { return flood.connects() >= before + load.churn; }, 20s)) << flood.connects();
            const auto start = std::chrono::steady_clock::now();
            auto device = board.connect(quick);
            auto paired = device.pair(hello, "Ayşe");
            took_ms.push_back(
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
                    .count());
            ASSERT_TRUE(paired.ok()) << "attempt " << i + 1 << ": " << paired.outcome;
            EXPECT_LT(took_ms.back(), quick.read_timeout.count()) << "attempt " << i + 1;
            ASSERT_TRUE(board.wait_live(paired.session.session_id));
            if (i < 5) {
                ASSERT_TRUE(device.send(MessageKind::Bye));
                ASSERT_TRUE(eventually([&] { return !board.session(); }, 10s));
                continue;
            }
            // The last one drops its link and resumes.
            device.reset();
            ASSERT_TRUE(eventually([&] { return suspended(board); }, 10s));
            auto back = board.connect(quick);
            auto resumed =
                back.pair(DeviceHello::resume(paired.session.session_id, paired.session.reconnection_secret));
            ASSERT_TRUE(resumed.ok()) << resumed.outcome;
            ASSERT_TRUE(board.wait_live(paired.session.session_id));
            ASSERT_TRUE(back.send(MessageKind::Bye));
            ASSERT_TRUE(eventually([&] { return !board.session(); }, 10s));
        }
        std::cout << load.name << ": " << flood.connects() << " connections; the device took";
        for (long ms : took_ms) std::cout << " " << ms;
        std::cout << " ms\n";
    }
    // Every refusal and ending was recorded at most once per address per 10 s.
    const auto lines = board.logs.lines();
    size_t bytes = 0;
    for (const auto& l : lines) bytes += l.size() + 40;  // with the time stamp of the log file
    std::cout << lines.size() << " log records, about " << bytes << " bytes\n";
    EXPECT_LT(bytes, 1u << 20);
    EXPECT_TRUE(board.logs.contains("Bağlantı geri çevrildi: 127.1."));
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
