#pragma once
// The board's own IPv4 addresses, as the QR invitation and the start-up record list them.

#include <string>
#include <vector>

namespace vorlana {

// Dotted IPv4 texts without loopback (127.x) and link-local (169.254.x) ones, sorted by
// their bytes, without repeats. Never fails: an unreadable interface list gives no address.
std::vector<std::string> local_ipv4_addresses();

// The same rule applied to a given list of addresses (each "a.b.c.d").
std::vector<std::string> filter_board_addresses(std::vector<std::string> addresses);

}  // namespace vorlana
