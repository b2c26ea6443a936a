#pragma once
// Clean-up of the incoming-files folders at start-up and exit. The periodic clean-up thread
// is not built yet; the exit step deletes everything under the base folder.

#include <filesystem>
#include <optional>

namespace vorlana {

struct BoardState;

// <temporary folder>/Vorlana/Gelen; none when the temporary folder is unknown.
std::optional<std::filesystem::path> incoming_base_folder();

// The thread "dosya-temizlik" (not built yet: starts nothing).
void start_incoming_cleanup(BoardState& state);

// At program exit: every received file and folder is deleted, under the incoming_files lock.
void clear_incoming_files(BoardState& state);

}  // namespace vorlana
