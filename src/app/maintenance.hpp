#pragma once
// The six maintenance flags: each runs one task on the stored files and ends the process.

#include <optional>
#include <string>
#include <vector>

namespace vorlana {

// Looks for the flags in their fixed order; when one matches, runs its task, prints what the
// task prints and returns the exit code. Returns none when no flag is given.
std::optional<int> run_maintenance_flag(const std::vector<std::string>& args);

}  // namespace vorlana
