/*
 * Deletes received files when a session ends, periodically on a thread, and at exit, holding the
 * incoming_files lock while it deletes so that no session folder can change meanwhile.
 */
#include "connection/incoming_cleanup.hpp"

#include <thread>

#include "app/board_state.hpp"
#include "common/log.hpp"
#include "common/thread.hpp"
#include "connection/incoming_files.hpp"

namespace vorlana {
namespace {
constexpr std::string_view kLog = "vorlana::files";
constexpr std::chrono::seconds kCleanupInterval{15};
}  // namespace

void cleanup_after_session(BoardState& state) {
    auto files = state.incoming_files.lock();
    if (!cleanup_incoming_folders(files->folder))
        log::info(kLog, "Bazı dosyalar açık olduğu için silinemedi; kapatılınca silinecek");
}

std::jthread start_incoming_cleanup(std::shared_ptr<BoardState> state) {
    const auto base = incoming_base_folder();
    return spawn_owned_or_exit("dosya-temizlik", [state = std::move(state), base](std::stop_token stop) {
        // The first sweep runs at once; the interval is waited out after each one and ends early
        // on a stop request.
        do {
            if (base) {
                auto files = state->incoming_files.lock();
                cleanup_incoming_folders(*base, files->folder);
            }
        } while (!stop_requested_within(stop, kCleanupInterval));
    });
}

void clear_incoming_files(BoardState& state) {
    auto files = state.incoming_files.lock();
    // Open files are closed first, then no folder is spared.
    reset_incoming_files(*files);
    cleanup_incoming_folders(std::nullopt);
}

}  // namespace vorlana
