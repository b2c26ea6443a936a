#include "connection/incoming_cleanup.hpp"

#include "app/board_state.hpp"
#include "platform/folders.hpp"

namespace vorlana {

std::optional<std::filesystem::path> incoming_base_folder() {
    auto temp = folders::temp_root();
    if (!temp) return std::nullopt;
    return *temp / "Vorlana" / "Gelen";
}

void start_incoming_cleanup(BoardState&) {}

void clear_incoming_files(BoardState& state) {
    auto files = state.incoming_files.lock();
    files->rows.clear();
    const auto base = incoming_base_folder();
    if (!base) return;
    std::error_code ec;
    std::filesystem::directory_iterator it(*base, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        std::error_code ignored;
        std::filesystem::remove_all(it->path(), ignored);
    }
}

}  // namespace vorlana
