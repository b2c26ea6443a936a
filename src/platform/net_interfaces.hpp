#pragma once

#include <string>
#include <vector>

namespace vorlana {

// Every IPv4 address of every interface, dotted, in the order the system lists them;
// empty when the system cannot list them.
std::vector<std::string> interface_ipv4_addresses();

}  // namespace vorlana
