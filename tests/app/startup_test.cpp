// The real executable, started in a private network namespace so the fixed ports are free.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "support/board_home.hpp"
#include "support/netns.hpp"
#include "support/process.hpp"

namespace vorlana::test {
namespace {

ProcessResult run_board(const std::vector<std::string>& args, const Home& home, ProcessOptions options = {}) {
    std::vector<std::string> argv{VORLANA_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    for (auto& [k, v] : home.env()) options.env.emplace(k, v);
    options.timeout = std::chrono::seconds(60);
    return run_process(argv, options);
}

int bind_socket(int type, uint32_t ip, uint16_t port) {
    int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(ip);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return -1;
    if (type == SOCK_STREAM && listen(fd, 4) != 0) return -1;
    return fd;
}

// Runs body in a private namespace and fails the test when the namespace cannot be had.
std::string in_netns(const std::function<std::string()>& body) {
    auto out = run_in_private_netns(body);
    EXPECT_TRUE(out.has_value()) << "could not enter a private network namespace";
    return out.value_or("");
}

TEST(Startup, FolderFlagsWithoutFolderAndSearchOrder) {
    struct Case {
        std::vector<std::string> args;
    } cases[] = {
        {{"--cozucu-hazirla"}},
        {{"--cozucu-indir"}},
        // The search goes by the flags' order, not their positions: --cozucu-indir wins.
        {{"--pin-kaldir", "--cozucu-indir"}},
        {{"--eslesmeleri-sil", "x", "--cozucu-hazirla"}},
    };
    for (const auto& c : cases) {
        Home home;
        auto r = run_board(c.args, home);
        EXPECT_EQ(r.exit_code, 1) << c.args[0];
        EXPECT_EQ(r.err, "Error: klasör verilmedi\n") << c.args[0];
        EXPECT_EQ(r.out, "");
    }
}

TEST(Startup, SecondInstanceSendsRaiseRequestAndExitsZero) {
    Home home;
    auto text = in_netns([&] {
        int tcp = bind_socket(SOCK_STREAM, INADDR_ANY, 47800);
        int udp = bind_socket(SOCK_DGRAM, INADDR_LOOPBACK, 47801);
        if (tcp < 0 || udp < 0) return std::string("bind failed");
        // A flag still runs while another board holds the port; a near-flag is no flag.
        auto flag = run_board({"--cozucu-indir"}, home);
        auto r = run_board({"--cozucu-indir=/tmp"}, home);
        pollfd p{udp, POLLIN, 0};
        std::string datagram = "none";
        std::string from;
        if (poll(&p, 1, 5000) == 1) {
            char buf[64];
            sockaddr_in src{};
            socklen_t len = sizeof src;
            ssize_t n = recvfrom(udp, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&src), &len);
            datagram.assign(buf, n > 0 ? static_cast<size_t>(n) : 0);
            from = inet_ntoa(src.sin_addr);
        }
        return encode(flag) + "\x1e" + encode(r) + "\x1e" + datagram + "\x1e" + from;
    });
    auto a = text.find('\x1e');
    auto b = text.find('\x1e', a + 1);
    auto c = text.find('\x1e', b + 1);
    ASSERT_NE(c, std::string::npos) << text;
    auto flag = decode(text.substr(0, a));
    auto r = decode(text.substr(a + 1, b - a - 1));
    EXPECT_EQ(flag.exit_code, 1);
    EXPECT_EQ(flag.err, "Error: klasör verilmedi\n");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.err.find("Program zaten açık; açık olan pencere öne getiriliyor"), std::string::npos) << r.err;
    EXPECT_EQ(text.substr(b + 1, c - b - 1), "ZUNDARO^");
    EXPECT_EQ(text.substr(c + 1), "127.0.0.1");
}

TEST(Startup, OtherBindErrorEndsStartUp) {
    Home home;
    auto text = in_netns([&] {
        // Make 47800 a privileged port in this namespace and start the board without the
        // capability to bind such ports: bind fails with EACCES, not "in use".
        // (The kernel keeps the privileged ports below the local port range.)
        auto set = [](const char* path, std::string_view value) {
            int fd = open(path, O_WRONLY | O_CLOEXEC);
            bool ok = fd >= 0 && write(fd, value.data(), value.size()) == static_cast<ssize_t>(value.size());
            if (fd >= 0) close(fd);
            return ok;
        };
        if (!set("/proc/sys/net/ipv4/ip_local_port_range", "50001 60999") ||
            !set("/proc/sys/net/ipv4/ip_unprivileged_port_start", "50000"))
            return std::string("sysctl failed");
        ProcessOptions o;
        o.before_exec = [] { prctl(PR_CAPBSET_DROP, CAP_NET_BIND_SERVICE, 0, 0, 0); };
        return encode(run_board({}, home, o));
    });
    auto r = decode(text);
    EXPECT_EQ(r.exit_code, 1) << text;
    EXPECT_EQ(r.err, "Error: Bağlantı portu açılamadı (47800): Permission denied (os error 13)\n");
}

TEST(Startup, WithoutDisplayTheEventLoopCannotBeCreated) {
    Home home;
    auto text = in_netns([&] {
        ProcessOptions o;
        o.env = {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}, {"SDL_VIDEODRIVER", std::nullopt}};
        return encode(run_board({}, home, o));
    });
    auto r = decode(text);
    EXPECT_EQ(r.exit_code, 1) << r.err;
    // The window layer's own text, alone on standard error.
    EXPECT_EQ(r.err, "Error: x11 not available\n");
}

TEST(Startup, RunsUntilStoppedAndKeepsOneInstance) {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "this test needs an X server (scripts/test runs it under Xvfb)";
    Home home;
    auto text = in_netns([&] {
        ProcessResult second;
        bool stopped = false;
        ProcessOptions o;
        o.watch = [&](int pid, const std::string&, const std::string& err) {
            if (stopped || err.find("Tahta: ") == std::string::npos) return;
            stopped = true;
            second = run_board({}, home);
            kill(pid, SIGTERM);
        };
        auto first = run_board({}, home, o);
        return encode(first) + "\x1e" + encode(second);
    });
    auto cut = text.find('\x1e');
    ASSERT_NE(cut, std::string::npos) << text;
    auto first = decode(text.substr(0, cut));
    auto second = decode(text.substr(cut + 1));
    EXPECT_EQ(first.exit_code, 0) << first.err;
    // Only loopback exists in the namespace, so the board has no address of its own.
    EXPECT_NE(first.err.find("Tahta: Sınıf 7-B, eşleşmiş telefon: 0, adresler: []"), std::string::npos) << first.err;
    EXPECT_EQ(second.exit_code, 0) << second.err;
    EXPECT_NE(second.err.find("Program zaten açık"), std::string::npos) << second.err;
}

TEST(Startup, UnreadableStoredFilesFallBackInsteadOfEndingStartUp) {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "this test needs an X server (scripts/test runs it under Xvfb)";
    Home home;
    // Folders where the board name and the GPU crash counter should be: reading them fails.
    std::filesystem::create_directories(home.dir / "config/Vorlana/tahta-adi.txt");
    std::filesystem::create_directories(home.dir / "data/Vorlana/ekran-karti-cozucu.txt");
    auto text = in_netns([&] {
        bool stopped = false;
        ProcessOptions o;
        o.watch = [&](int pid, const std::string&, const std::string& err) {
            // The decoder choice comes after the crash counter was read.
            if (stopped || err.find("Bağlantılar bekleniyor, port 47800") == std::string::npos ||
                err.find("Görüntü çözücü") == std::string::npos)
                return;
            stopped = true;
            kill(pid, SIGTERM);
        };
        return encode(run_board({}, home, o));
    });
    auto r = decode(text);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // The computer name stands in for the unreadable name file.
    EXPECT_NE(r.err.find("Tahta: Sınıf 7-B, eşleşmiş telefon: 0, adresler: []"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Bağlantılar bekleniyor, port 47800"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Görüntü çözücü"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace vorlana::test
