#pragma once

#include <string>
#include <vector>

namespace vorlana {

// The whole program: logging, maintenance flags, single instance, board state, workers and
// the event loop. Returns the process exit code.
int run_board(const std::vector<std::string>& args);

}  // namespace vorlana
