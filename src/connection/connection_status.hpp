#pragma once
// What the board is doing with its teacher device: the status the screen shows.

#include <cstdint>
#include <string>

namespace vorlana {

struct ConnectionStatus {
    enum class Kind : uint8_t { Idle = 0, Connected = 1, Mirroring = 2 };
    Kind kind = Kind::Idle;
    std::string peer_name;  // empty for Idle

    static ConnectionStatus idle() { return {}; }
    static ConnectionStatus connected(std::string name) { return {Kind::Connected, std::move(name)}; }
    static ConnectionStatus mirroring(std::string name) { return {Kind::Mirroring, std::move(name)}; }
    bool operator==(const ConnectionStatus&) const = default;
};

}  // namespace vorlana
