#pragma once
// A private network namespace for tests that use the board's fixed ports.

#include <functional>
#include <optional>
#include <string>

#include "support/process.hpp"

namespace vorlana::test {

// Forks a child that enters a fresh network namespace (and, for a user other than root, a
// user namespace mapped to that user; loopback up) and runs body there; returns the text body returned, or none when
// the child could not enter the namespaces or died. Everything body starts shares the namespace.
std::optional<std::string> run_in_private_netns(const std::function<std::string()>& body);

// Set in the environment of a test program that runs again inside a private namespace.
inline constexpr const char* kInsideNetns = "VORLANA_TEST_INSIDE_NETNS";

// Runs this test program again in a private network namespace, with only the named test and
// kInsideNetns set; the result is empty (exit code -1) when the namespace could not be made.
ProcessResult rerun_in_netns(const std::string& test_name,
                             std::chrono::milliseconds timeout = std::chrono::milliseconds(60000));

}  // namespace vorlana::test
