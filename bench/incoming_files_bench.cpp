// Receiving a file of the largest accepted size (250 MiB) from the simulated device over
// loopback, beside the same bytes sent as file data the board does not keep (the encrypted
// frames, their decryption and dispatch alone). The ratio of the two is the cost of the files.
//
// Offers, timed under the lock they hold: a new name, and one more offer of a name that the
// session already holds `taken` times ("a.txt", "a (2).txt", ...), with `taken` rows listed.

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "connection/incoming_files.hpp"
#include "support/env.hpp"
#include "support/test_board.hpp"

namespace vorlana {
namespace {

using test::Bytes;

constexpr size_t kChunk = 1 << 20;

struct Sender {
    test::TempDir cache;
    test::ScopedEnv env{"XDG_CACHE_HOME", cache.path().c_str()};
    test::TestBoard board{[](ConnectionConfig& c) { c.read_timeout = std::chrono::seconds(60); }};
    std::optional<test::TeacherDevice> device;
    Bytes chunk;
    Sender() {
        device.emplace(board.paired_device("Ayşe").first);
        chunk.assign(kChunk, 0x5A);
    }
    // The whole size in 1 MiB file-data messages for the id.
    bool send_data(uint32_t id) {
        Bytes payload = encode_file_data(id, chunk);
        for (uint64_t sent = 0; sent < kMaxIncomingFileSize; sent += kChunk) {
            if (kMaxIncomingFileSize - sent < kChunk)
                payload = encode_file_data(id, std::span(chunk.data(), kMaxIncomingFileSize - sent));
            if (!device->send(MessageKind::FileData, payload)) return false;
        }
        return true;
    }
};

void BM_ReceiveFile(benchmark::State& state) {
    Sender s;
    uint32_t id = 1;
    for (auto _ : state) {
        if (!s.device->send(MessageKind::FileOffer, encode_file_offer(id, kMaxIncomingFileSize, "ders.mp4")) ||
            !s.send_data(id) || !s.device->send(MessageKind::FileEnd, encode_file_id(id)) ||
            !s.device->receive_kind(MessageKind::FileReceived))
            return state.SkipWithError("transfer failed");
        state.PauseTiming();
        cancel_incoming_file(*s.board.state->incoming_files.lock(), id);
        std::filesystem::remove_all(*s.board.state->incoming_files.lock()->folder);
        ++id;
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kMaxIncomingFileSize));
}
BENCHMARK(BM_ReceiveFile)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_FramesAlone(benchmark::State& state) {
    Sender s;
    for (auto _ : state) {
        // Data for an id that is not arriving are taken and dropped.
        if (!s.send_data(999) || !s.device->send(MessageKind::Ping) || !s.device->receive_kind(MessageKind::Pong))
            return state.SkipWithError("sending failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kMaxIncomingFileSize));
}
BENCHMARK(BM_FramesAlone)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
}  // namespace vorlana

namespace vorlana {
namespace {

// A session folder holding `taken` complete files of one name, made once per size.
struct OfferSession {
    test::TempDir cache;
    test::ScopedEnv env{"XDG_CACHE_HOME", cache.path().c_str()};
    IncomingFiles files;
    uint32_t next_id = 1;
    explicit OfferSession(int64_t taken) {
        begin_incoming_folder(files);
        for (int64_t i = 0; i < taken; ++i) {
            const uint32_t id = next_id++;
            if (!offer_incoming_file(files, id, 0, "ödev.pdf") || !finish_incoming_file(files, id))
                throw std::runtime_error("setting up the offers failed");
        }
    }
};

// Offers of one name: each is cancelled, so the next one looks for the same free number.
void BM_OfferSameName(benchmark::State& state) {
    OfferSession s(state.range(0));
    for (auto _ : state) {
        const uint32_t id = s.next_id++;
        if (!offer_incoming_file(s.files, id, 10, "ödev.pdf")) return state.SkipWithError("refused");
        state.PauseTiming();
        cancel_incoming_file(s.files, id);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OfferSameName)->Arg(0)->Arg(1000)->Arg(3000)->Unit(benchmark::kMicrosecond);

// Offers of names not taken yet, with as many rows listed.
void BM_OfferDistinctNames(benchmark::State& state) {
    OfferSession s(state.range(0));
    for (auto _ : state) {
        const uint32_t id = s.next_id++;
        const std::string name = fmt::format("ders-{}.pdf", id);
        if (!offer_incoming_file(s.files, id, 10, name)) return state.SkipWithError("refused");
        state.PauseTiming();
        cancel_incoming_file(s.files, id);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OfferDistinctNames)->Arg(0)->Arg(1000)->Arg(3000)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace vorlana

BENCHMARK_MAIN();
