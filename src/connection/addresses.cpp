#include "connection/addresses.hpp"

#include <algorithm>

#include "platform/net_interfaces.hpp"

namespace vorlana {

std::vector<std::string> filter_board_addresses(std::vector<std::string> addresses) {
    std::erase_if(addresses, [](const std::string& a) { return a.starts_with("127.") || a.starts_with("169.254."); });
    std::sort(addresses.begin(), addresses.end());
    addresses.erase(std::unique(addresses.begin(), addresses.end()), addresses.end());
    return addresses;
}

std::vector<std::string> local_ipv4_addresses() {
    return filter_board_addresses(interface_ipv4_addresses());
}

}  // namespace vorlana
