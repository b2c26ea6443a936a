#pragma once
// A private network namespace for tests that use the board's fixed ports.

#include <functional>
#include <optional>
#include <string>

namespace vorlana::test {

// Forks a child that enters a fresh network namespace (and, for a user other than root, a
// user namespace mapped to that user; loopback up) and runs body there; returns the text body returned, or none when the child
// could not enter the namespaces or died. Everything body starts shares the namespace.
std::optional<std::string> run_in_private_netns(const std::function<std::string()>& body);

}  // namespace vorlana::test
