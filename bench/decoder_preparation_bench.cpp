// How long the board takes from starting decoder preparation to a ready decoder (the self-test
// child included), beside the self-test child's own run time from spawn to exit.
//
//   VORLANA_BENCH_EXE  the program whose --cozucu-sina runs (default: the vorlana beside this build)

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>

#include "media/decoder_preparation.hpp"

extern char** environ;

namespace vorlana {
namespace {

std::string exe() {
    const char* p = std::getenv("VORLANA_BENCH_EXE");
    return p && *p ? p : VORLANA_EXE;
}

// prepare_decoder as start-up runs it, on a fresh board state, until Ready is published.
void prepare_to_ready(benchmark::State& state, const char* setting) {
    if (setting) {
        ::setenv("VORLANA_COZUCU", setting, 1);
    } else {
        ::unsetenv("VORLANA_COZUCU");
    }
    PreparationConfig config;
    config.selection.self_test_executable = exe();
    config.pause = [](std::chrono::milliseconds) { return false; };
    for (auto _ : state) {
        auto board = std::make_shared<BoardState>();
        EventInbox inbox([] {});
        prepare_decoder(board, inbox.proxy(), config);
        if (!std::holds_alternative<DecoderStatus::Ready>(board->decoder_status.get().value)) {
            state.SkipWithError("no decoder became ready");
            break;
        }
    }
    ::unsetenv("VORLANA_COZUCU");
}
void BM_PrepareDecoderToReady(benchmark::State& state) {
    prepare_to_ready(state, nullptr);
}
void BM_PrepareDecoderToReadyCpuOnly(benchmark::State& state) {
    prepare_to_ready(state, "islemci");
}

// One child "--cozucu-sina <argument>" from spawn to its exit, waited for without polling.
void child_alone(benchmark::State& state, const char* argument) {
    std::string program = exe();
    std::string flag = "--cozucu-sina";
    std::string arg = argument;
    char* argv[] = {program.data(), flag.data(), arg.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    for (auto _ : state) {
        pid_t pid = -1;
        if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ) != 0) {
            state.SkipWithError("spawn failed");
            break;
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        benchmark::DoNotOptimize(status);
    }
    posix_spawn_file_actions_destroy(&actions);
}
void BM_SelfTestChildCpu(benchmark::State& state) {
    child_alone(state, "mf");
}
void BM_SelfTestChildGpu(benchmark::State& state) {
    child_alone(state, "mf-gpu");
}

// The parent side alone for the processor candidate: the child plus the 50 ms polling.
void BM_RunDecoderSelfTestCpu(benchmark::State& state) {
    SelectionConfig config;
    config.self_test_executable = exe();
    for (auto _ : state) benchmark::DoNotOptimize(run_decoder_self_test(DecoderKind::media_foundation_cpu(), config));
}

BENCHMARK(BM_PrepareDecoderToReady)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PrepareDecoderToReadyCpuOnly)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RunDecoderSelfTestCpu)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SelfTestChildCpu)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SelfTestChildGpu)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace vorlana

BENCHMARK_MAIN();
