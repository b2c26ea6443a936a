// The two network threads: discovery on UDP with the second-instance request, the accept loop
// with its limit on connections that are not yet a session, and the real program with its real
// ports in a private network namespace.

#include "connection/listener.hpp"

#include <gtest/gtest.h>
#include <net/if.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "common/text.hpp"
#include "connection/discovery.hpp"
#include "connection/record_throttle.hpp"
#include "support/netns.hpp"
#include "support/test_board.hpp"

namespace vorlana::test {
namespace {

// A UDP socket of the test, bound to ip:0.
class Udp {
public:
    // The port stays 0, so the kernel picks a free one. A failed bind is only recorded, and a test
    // that depends on a particular source address has to check bound() itself.
    explicit Udp(const char* ip = "127.0.0.1") : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        ::inet_pton(AF_INET, ip, &a.sin_addr);
        bound_ = ::bind(fd_.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    bool bound() const { return bound_; }
    void send_to(const char* ip, uint16_t port, std::string_view bytes) const {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        ::inet_pton(AF_INET, ip, &a.sin_addr);
        ::sendto(fd_.get(), bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    // The next datagram within the time, or none.
    std::optional<std::string> receive(std::chrono::milliseconds wait = 2000ms) const {
        pollfd p{fd_.get(), POLLIN, 0};
        // Both a timeout (0) and an error (-1) count as no datagram.
        if (::poll(&p, 1, static_cast<int>(wait.count())) != 1) return std::nullopt;
        char buf[2048];
        ssize_t n = ::recv(fd_.get(), buf, sizeof buf, 0);
        // Zero bytes is a valid empty datagram and comes back as an empty string, distinct from
        // none. Anything beyond the 2048-byte buffer would be cut off.
        if (n < 0) return std::nullopt;
        return std::string(buf, static_cast<size_t>(n));
    }

private:
    UniqueFd fd_;
    bool bound_ = false;
};

// Built with the program's own encoder, so it proves nothing about the layout by itself. The first
// test below spells out the bytes by hand, and the others can then rely on this.
std::string expected_reply(uint16_t port, const std::array<uint8_t, 16>& id, std::string_view name) {
    auto bytes = discovery_reply(port, id, name);
    return std::string(bytes.begin(), bytes.end());
}

// ---- Discovery --------------------------------------------------------------------------

TEST(Discovery, AQueryGetsTheReplyLaidOutByteForByte) {
    TestBoard board;
    // A port of 0 means that discovery could not be opened, and then nothing would answer below.
    ASSERT_NE(board.discovery_port(), 0);
    Udp udp;
    udp.send_to("127.0.0.1", board.discovery_port(), "ZUNDARO?");
    auto reply = udp.receive();
    ASSERT_TRUE(reply);
    const auto id = board.state->pairing_store.lock()->board_id;
    std::string expected = "ZUNDARO!";
    // The port travels low byte first: 47800 is 0xBAB8 and is sent as b8 ba.
    expected.push_back(static_cast<char>(board.port() & 0xff));
    expected.push_back(static_cast<char>(board.port() >> 8));
    expected.append(reinterpret_cast<const char*>(id.data()), id.size());
    expected += "Sınıf 7-B";
    EXPECT_EQ(*reply, expected);
    // The fixed part is 8 + 2 + 16 = 26 bytes. The name counts in bytes, not letters: each ı takes
    // two, so these nine letters add 11 and the reply is 37 bytes long.
    EXPECT_EQ(reply->size(), 26 + std::string_view("Sınıf 7-B").size());

    // The next reply carries the name in force.
    board.state->board_name.set("Fizik Lab");
    udp.send_to("127.0.0.1", board.discovery_port(), "ZUNDARO?");
    EXPECT_EQ(udp.receive(), expected_reply(board.port(), id, "Fizik Lab"));
}

TEST(Discovery, EverythingButAnExactQueryIsIgnored) {
    TestBoard board;
    Udp udp;
    // Near misses on each side: one byte too many, one too few, the reply's own marker, the wrong
    // case, nothing at all, and a raise request with a query behind it. A prefix match would let
    // some of them through.
    for (std::string_view d : {"ZUNDARO?x", "ZUNDARO", "ZUNDARO!", "zundaro?", "", "ZUNDARO^ZUNDARO?"}) {
        udp.send_to("127.0.0.1", board.discovery_port(), d);
    }
    udp.send_to("127.0.0.1", board.discovery_port(), std::string(600, '?'));
    // Everything is sent before this one wait, so a reply to any of the datagrams would show up
    // here.
    EXPECT_FALSE(udp.receive(300ms));
    EXPECT_EQ(board.events.count(UserEventKind::RaiseWindow), 0u);
    // Still answering.
    udp.send_to("127.0.0.1", board.discovery_port(), "ZUNDARO?");
    EXPECT_TRUE(udp.receive());
}

TEST(Discovery, TheRaiseRequestFromThisPcRaisesTheWindow) {
    TestBoard board;
    notify_running_instance(board.discovery_port());
    EXPECT_TRUE(board.events.wait_for(UserEventKind::RaiseWindow));
    Udp udp;
    udp.send_to("127.0.0.1", board.discovery_port(), "ZUNDARO^");
    // Asks for two events in total, since the request above has already left one that would
    // satisfy a plain wait.
    EXPECT_TRUE(board.events.wait_for(UserEventKind::RaiseWindow, 2));
    EXPECT_FALSE(udp.receive(200ms));  // no reply to a raise request
}

TEST(Discovery, OnlyLoopbackSourcesCount) {
    auto v4 = [](const char* ip) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        ::inet_pton(AF_INET, ip, &a.sin_addr);
        return is_loopback_source(reinterpret_cast<sockaddr*>(&a), sizeof a);
    };
    auto v6 = [](const char* ip) {
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        ::inet_pton(AF_INET6, ip, &a.sin6_addr);
        return is_loopback_source(reinterpret_cast<sockaddr*>(&a), sizeof a);
    };
    EXPECT_TRUE(v4("127.0.0.1"));
    EXPECT_TRUE(v4("127.200.3.4"));
    EXPECT_FALSE(v4("192.168.1.5"));
    EXPECT_FALSE(v4("128.0.0.1"));
    EXPECT_FALSE(v4("0.0.0.0"));
    EXPECT_TRUE(v6("::1"));
    EXPECT_FALSE(v6("::ffff:127.0.0.1"));
    EXPECT_FALSE(v6("fe80::1"));
}

// Gives the namespace's loopback device a second, ordinary address.
bool add_address_to_loopback(const char* ip) {
    UniqueFd s(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, "lo:1", IFNAMSIZ - 1);
    auto* a = reinterpret_cast<sockaddr_in*>(&ifr.ifr_addr);
    a->sin_family = AF_INET;
    ::inet_pton(AF_INET, ip, &a->sin_addr);
    return ::ioctl(s.get(), SIOCSIFADDR, &ifr) == 0;
}

TEST(Discovery, ARaiseRequestFromAnotherAddressIsIgnored) {
    if (!std::getenv(kInsideNetns)) {
        auto r = rerun_in_netns("Discovery.ARaiseRequestFromAnotherAddressIsIgnored");
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
        // GoogleTest also exits with 0 when a filter matches nothing, so the exit code alone would
        // not show that the test ran.
        EXPECT_NE(r.out.find("[  PASSED  ] 1 test"), std::string::npos) << r.out;
        return;
    }
    ASSERT_TRUE(add_address_to_loopback("10.9.8.7"));
    TestBoard board;
    Udp other("10.9.8.7");
    ASSERT_TRUE(other.bound());
    // The raise request goes out before the query on the same socket. Once the query is answered,
    // the request has been read too, so the count can be checked without a further wait.
    other.send_to("10.9.8.7", board.discovery_port(), "ZUNDARO^");
    // The datagram did arrive: a query from the same address is answered.
    other.send_to("10.9.8.7", board.discovery_port(), "ZUNDARO?");
    ASSERT_TRUE(other.receive());
    EXPECT_EQ(board.events.count(UserEventKind::RaiseWindow), 0u);
    Udp local;
    local.send_to("127.0.0.1", board.discovery_port(), "ZUNDARO^");
    EXPECT_TRUE(board.events.wait_for(UserEventKind::RaiseWindow));
}

TEST(Discovery, APortInUseLeavesTheBoardWithoutDiscoveryOnly) {
    // Binding to port 0 on every local address takes a free port, and getsockname tells which. The
    // socket must stay open until the board has tried to bind, which its scope ensures.
    UniqueFd holder(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    ASSERT_EQ(::bind(holder.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    ::getsockname(holder.get(), reinterpret_cast<sockaddr*>(&a), &len);
    const uint16_t port = ntohs(a.sin_port);

    TestBoard board([&](ConnectionConfig& c) { c.discovery_port = port; });
    EXPECT_EQ(board.discovery_port(), 0);
    EXPECT_TRUE(board.logs.contains("error vorlana::net Bulma portu açılamadı (" + std::to_string(port) +
                                    "): Address already in use"));
    auto [device, info] = board.paired_device();  // pairing works without discovery
    EXPECT_TRUE(board.session());
}

// ---- Accepting ---------------------------------------------------------------------------

TEST(Listener, LogsItsPortAndServesConnectionsSideBySide) {
    TestBoard board;
    EXPECT_TRUE(board.logs.wait_for("info vorlana::net Bağlantılar bekleniyor, port " + std::to_string(board.port())));
    // A slow handshake does not hold up another one.
    auto idle = board.connect();
    auto computer = board.connect();
    EXPECT_TRUE(computer.request_short_code("PC").ok());
}

TEST(Listener, ConnectionsThatAreNotASessionAreLimited) {
    TestBoard board([](ConnectionConfig& c) {
        c.max_pending_connections = 3;
        // Longer than the test needs, so that a read timeout on the board does not free a place
        // and distort the counts below.
        c.read_timeout = 30s;
    });
    TeacherDevice::Options quick;
    quick.read_timeout = 1000ms;
    std::vector<TeacherDevice> waiting;
    for (int i = 0; i < 3; ++i) {
        waiting.push_back(board.connect(quick));
        // Waiting for each answer proves that the connection was accepted before the next one
        // starts, which makes waiting[0] the oldest.
        ASSERT_TRUE(waiting.back().request_short_code("PC").ok());  // accepted and served
    }
    // All places are taken: the newcomer is served, and the oldest waiting connection of the
    // address that holds the most places is closed to make room.
    auto over = board.connect(quick);
    EXPECT_TRUE(over.request_short_code("PC").ok());
    EXPECT_TRUE(waiting[0].wait_closed());
    EXPECT_TRUE(board.logs.wait_for("info vorlana::net Bağlantı geri çevrildi: " + waiting[0].address() +
                                    " (çok fazla bekleyen bağlantı)"));
    // The count is back at the limit: waiting[1], waiting[2] and the newcomer.
    EXPECT_EQ(board.context().pending_connections.size(), 3u);

    // A connection that becomes a session frees its place.
    auto paired = waiting[1].pair(DeviceHello::qr(board.qr_code()));
    ASSERT_TRUE(paired.ok()) << paired.outcome;
    EXPECT_TRUE(eventually([&] { return board.context().pending_connections.size() == 2; }));
    auto next = board.connect(quick);
    // Served; the board is busy now, so the request is refused and that connection ends.
    EXPECT_TRUE(next.request_short_code("PC").refused(RefusalCode::Busy));
    EXPECT_TRUE(eventually([&] { return board.context().pending_connections.size() == 2; }));
    // And one that ends frees its place too.
    waiting[2].reset();
    EXPECT_TRUE(eventually([&] { return board.context().pending_connections.size() == 1; }));
}

TEST(RecordThrottle, ManyAddressesCannotGrowItsTable) {
    RecordThrottle throttle(10s, 2);
    const auto t0 = std::chrono::steady_clock::now();
    struct Step {
        const char* host;
        std::chrono::seconds at;
        bool write;
        uint64_t missed;
        bool shared;
    } steps[] = {
        {"a", 0s, true, 0, false},
        {"b", 0s, true, 0, false},
        {"a", 1s, false, 0, false},
        {"a", 2s, false, 0, false},
        // The table is full: c and d share one allowance.
        {"c", 3s, true, 0, true},
        {"d", 4s, false, 0, true},
        {"c", 5s, false, 0, true},
        {"a", 10s, true, 2, false},  // a's window passed: its count comes with its next record
        // b's window has passed: it makes room, c gets a place of its own.
        {"c", 12s, true, 0, false},
        // The shared window of the record at 3 s has passed: d and c were left out meanwhile.
        {"e", 13s, true, 2, true},
        {"e", 14s, false, 0, true},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(std::string(s.host) + " at " + std::to_string(s.at.count()) + " s");
        const auto v = throttle.note(s.host, t0 + s.at);
        EXPECT_EQ(v.write, s.write);
        if (v.write) {
            EXPECT_EQ(v.missed, s.missed);
            EXPECT_EQ(v.shared, s.shared);
        }
        EXPECT_LE(throttle.tracked(), 2u);
    }
}

TEST(Listener, RefusalsAndSilentEndsAreRecordedOncePerAddressPerWindow) {
    TestBoard board([](ConnectionConfig& c) {
        c.max_pending_per_address = 1;
        c.read_timeout = 30s;
    });
    auto wait_idle = [&] { return eventually([&] { return board.context().connection_threads.load() == 1; }, 10s); };
    // Each newcomer from 127.0.0.2 closes the one before it.
    std::vector<Socket> from_a;
    std::vector<std::string> a_addresses;
    auto connect_a = [&] {
        auto s = tcp_connect("127.0.0.1", board.port(), "127.0.0.2");
        ASSERT_TRUE(s) << s.error().text();
        a_addresses.push_back(local_address(*s));
        from_a.push_back(std::move(*s));
        ASSERT_TRUE(eventually([&] { return board.context().pending_connections.count("127.0.0.2") == 1; }));
    };
    for (int i = 0; i < 4; ++i) connect_a();
    ASSERT_TRUE(board.logs.wait_for("Bağlantı geri çevrildi: " + a_addresses[0] + " (çok fazla bekleyen bağlantı)"));
    // Another address has a record of its own at once.
    std::vector<Socket> from_b;
    for (int i = 0; i < 2; ++i) {
        auto s = tcp_connect("127.0.0.1", board.port(), "127.0.0.3");
        ASSERT_TRUE(s);
        from_b.push_back(std::move(*s));
        ASSERT_TRUE(eventually([&] { return board.context().pending_connections.count("127.0.0.3") == 1; }));
    }
    EXPECT_TRUE(board.logs.wait_for("Bağlantı geri çevrildi: 127.0.0.3:"));
    EXPECT_EQ(board.logs.count("Bağlantı geri çevrildi: 127.0.0.2:"), 1u) << board.logs.text();

    // Once the window has passed, the next record tells how many were left out.
    board.clock.advance(10s);
    connect_a();
    EXPECT_TRUE(board.logs.wait_for("Bağlantı geri çevrildi: " + a_addresses[3] +
                                    " (çok fazla bekleyen bağlantı; bu adresten 2 bağlantı daha geri çevrildi)"))
        << board.logs.text();
    EXPECT_EQ(board.logs.count("Bağlantı geri çevrildi: 127.0.0.2:"), 2u) << board.logs.text();
    // The closed ones end without a record of their own.
    EXPECT_EQ(board.logs.count("Bağlantı sona erdi: 127.0.0.2:"), 0u) << board.logs.text();

    // A host that hangs up before its greeting, again and again.
    from_a.clear();
    from_b.clear();
    ASSERT_TRUE(eventually([&] { return board.context().connection_threads.load() == 0; }, 10s));
    const size_t ends_before = board.logs.count("Bağlantı sona erdi: ");
    for (int i = 0; i < 4; ++i) {
        if (i == 3) board.clock.advance(10s);
        auto s = tcp_connect("127.0.0.1", board.port(), "127.0.0.4");
        ASSERT_TRUE(s);
        ASSERT_TRUE(wait_idle());
        s->shutdown_both();
        ASSERT_TRUE(eventually([&] { return board.context().connection_threads.load() == 0; }, 10s));
    }
    EXPECT_EQ(board.logs.count("Bağlantı sona erdi: "), ends_before + 2) << board.logs.text();
    EXPECT_TRUE(board.logs.contains("(bu adresten 2 bağlantı daha karşılama mesajı göndermeden sona erdi)"))
        << board.logs.text();
}

// ---- The real program --------------------------------------------------------------------

TEST(RealProgram, PairsOnItsFixedPortsAndAnswersDiscovery) {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "this test needs an X server (scripts/test runs it under Xvfb)";
    TempDir home;
    // A device paired earlier, in the program's own store.
    std::array<uint8_t, 16> board_id{};
    std::array<uint8_t, 16> device_id{};
    std::array<uint8_t, 32> device_key{};
    os_random_bytes(board_id);
    os_random_bytes(device_id);
    os_random_bytes(device_key);
    std::filesystem::create_directories(home / "config/Vorlana");
    write_file(home / "config/Vorlana/eslesmeler.txt", "tahta " + to_hex(board_id) + "\nwifi abcdefghjkmnpqrs\n" +
                                                           "telefon " + to_hex(device_id) + " " + to_hex(device_key) +
                                                           " Ayşe\n");

    auto text = run_in_private_netns([&] {
        std::string report;
        bool done = false;
        ProcessOptions o;
        o.env = {{"HOME", home.path()},
                 {"XDG_CONFIG_HOME", home / "config"},
                 {"XDG_DATA_HOME", home / "data"},
                 {"XDG_CACHE_HOME", home / "cache"},
                 {"ProgramData", home / "programdata"},
                 {"COMPUTERNAME", "Sınıf 7-B"},
                 {"VORLANA_LOG_STYLE", "never"}};
        o.timeout = 60s;
        bool left = false;
        o.watch = [&](int pid, const std::string&, const std::string& err) {
            // Stopped only once the session thread has recorded the good-bye: the close the
            // device sees comes a moment before that record.
            if (done && !left && err.find("Ayşe ayrıldı") != std::string::npos) {
                left = true;
                kill(pid, SIGTERM);
            }
            if (done || err.find("Bağlantılar bekleniyor, port 47800") == std::string::npos) return;
            done = true;
            Udp udp;
            udp.send_to("127.0.0.1", 47801, "ZUNDARO?");
            auto reply = udp.receive();
            report += "discovery:" + (reply ? to_hex(text_bytes(*reply)) : std::string("none")) + "\n";
            try {
                auto device = TeacherDevice::connect(47800);
                auto paired = device.pair(DeviceHello::known_device(device_id, device_key), "Ayşe");
                report += "paired:" + std::string(paired.ok() ? "yes" : "no") + "\n";
                report += "board name:" + paired.session.board_name + "\n";
                (void)device.send(MessageKind::Ping);
                // The magnifier's report of the session's start may come first.
                auto pong = device.receive_kind(MessageKind::Pong);
                report += "pong:" + std::string(pong ? "yes" : "no") + "\n";
                (void)device.send(MessageKind::Bye);
                report += "closed:" + std::string(device.wait_closed() ? "yes" : "no") + "\n";
            } catch (const std::exception& e) {
                report += std::string("error:") + e.what() + "\n";
                kill(pid, SIGTERM);
            }
        };
        auto r = run_process({VORLANA_EXE}, o);
        return report + "\x1e" + encode(r);
    });
    ASSERT_TRUE(text) << "could not enter a private network namespace";
    const auto cut = text->find('\x1e');
    ASSERT_NE(cut, std::string::npos);
    const std::string report = text->substr(0, cut);
    const ProcessResult r = decode(text->substr(cut + 1));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const std::string reply = expected_reply(47800, board_id, "Sınıf 7-B");
    EXPECT_NE(report.find("discovery:" + to_hex(text_bytes(reply)) + "\n"), std::string::npos) << report;
    EXPECT_NE(report.find("paired:yes\n"), std::string::npos) << report << r.err;
    EXPECT_NE(report.find("board name:Sınıf 7-B\n"), std::string::npos) << report;
    EXPECT_NE(report.find("pong:yes\n"), std::string::npos) << report;
    EXPECT_NE(report.find("closed:yes\n"), std::string::npos) << report;
    EXPECT_NE(r.err.find("Ayşe bağlandı (127.0.0.1:"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Ayşe ayrıldı"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace vorlana::test
