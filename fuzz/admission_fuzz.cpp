// The places of pending connections under any sequence of arrivals and steps: connections of a
// few addresses arrive (some with a greeting already waiting in the socket), report their
// steps, show a short code, pass the key confirmation or end, while the clock moves. After each
// arrival the harness checks the rule's promises: the newcomer always gets a place, no address
// and no board holds more than its share, a place is taken only when one must go, and the one
// taken is never further ahead than another that could have gone.
//
// Input: [total][per address] then operations, each one byte and its argument:
//   0 arrive (argument: address 0..7, bit 3: its greeting waits), 1 a step of place n,
//   2 a short code shown by place n, 3 place n ends, 4 the clock moves argument × 10 ms,
//   5 place n passes the key confirmation.

#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "connection/handshake.hpp"
#include "platform/socket.hpp"

using namespace vorlana;

namespace {

[[noreturn]] void broken(const char* what) {
    std::fprintf(stderr, "admission_fuzz: %s\n", what);
    std::abort();
}

struct Held {
    PendingConnection place;
    std::shared_ptr<Socket> board_end;
    std::shared_ptr<Socket> device_end;
    std::string host;
    uint64_t arrival = 0;
    bool showed_code = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const PendingConnections::Limits limits{size_t{1} + data[0] % 8, size_t{1} + data[1] % 4,
                                            std::chrono::milliseconds(1000)};
    PendingConnections places;
    std::vector<Held> held;  // the places the harness holds, taken ones included
    auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    uint64_t arrivals = 0;

    // How far ahead a live place is: 0 stalled, 1 idle, 2 moving.
    auto standing = [&](const Held& h) {
        const auto& p = *h.place.progress();
        uint64_t newest_code = 0;
        for (const auto& o : held) {
            if (o.showed_code) newest_code = std::max(newest_code, o.arrival);
        }
        if (p.stage.load() == PendingProgress::AwaitingUser && h.arrival == newest_code) return 2;
        const std::chrono::steady_clock::time_point since{std::chrono::nanoseconds(p.since_ns.load())};
        if (now - since > limits.prompt) return 0;
        if (p.stage.load() != PendingProgress::Opened) return 2;
        int waiting = 0;
        return ::ioctl(h.board_end->fd(), FIONREAD, &waiting) == 0 && waiting > 0 ? 2 : 1;
    };
    auto live = [](const Held& h) { return h.place && !h.place.progress()->evicted.load(); };

    for (size_t pos = 2; pos + 1 < size; pos += 2) {
        const uint8_t op = data[pos] % 6;
        const uint8_t arg = data[pos + 1];
        Held* target = held.empty() ? nullptr : &held[arg % held.size()];
        switch (op) {
            case 0: {
                int fds[2];
                if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) std::abort();
                Held h;
                h.board_end = std::make_shared<Socket>(UniqueFd(fds[0]));
                h.device_end = std::make_shared<Socket>(UniqueFd(fds[1]));
                h.host = "10.0.0." + std::to_string(arg % 8);
                h.arrival = ++arrivals;
                if (arg & 8) {
                    const uint8_t byte = 1;
                    if (::send(h.device_end->fd(), &byte, 1, MSG_NOSIGNAL) != 1) std::abort();
                }
                const size_t before = places.size();
                const size_t own = places.count(h.host);
                const bool must_go = before >= limits.total || own >= limits.per_address;
                // Standings as they were before the arrival, of the places the rule could take.
                std::vector<std::pair<const Held*, int>> scope;
                for (const auto& o : held) {
                    if (live(o) && (own < limits.per_address || o.host == h.host)) scope.emplace_back(&o, standing(o));
                }
                auto a = places.admit(h.host, h.board_end, limits, now);
                if (!a.place) broken("a newcomer was refused");
                if (a.evicted && !must_go) broken("a place was taken though there was room");
                if (!a.evicted && must_go) broken("the board holds more places than its share");
                if (a.evicted) {
                    int taken = -1;
                    for (const auto& [o, st] : scope) {
                        if (o->board_end == a.evicted) taken = st;
                    }
                    if (taken < 0) broken("the place taken was not one that could go");
                    for (const auto& [o, st] : scope) {
                        if (st < taken) broken("a place was taken while one further behind stayed");
                    }
                }
                h.place = std::move(a.place);
                held.push_back(std::move(h));
                if (places.size() > limits.total) broken("more places than the board has");
                if (places.count(held.back().host) > limits.per_address) broken("an address holds more than its share");
                break;
            }
            case 1:
                if (target) target->place.waiting_for_device(now);
                break;
            case 2:
                if (target && target->place) {
                    target->place.awaiting_user(now);
                    target->showed_code = true;
                }
                break;
            case 3:
                if (target) target->place.release();
                break;
            case 4:
                now += std::chrono::milliseconds(10) * arg;
                break;
            case 5:
                if (target) target->place.confirmed();
                break;
        }
    }
    return 0;
}
