#pragma once
// A home of its own for one run of the real program, so no real stored file is read or written.

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "connection/pairing_store.hpp"
#include "support/process.hpp"

namespace vorlana::test {

struct Home {
    TempDir dir;
    std::map<std::string, std::optional<std::string>> env() const {
        return {{"HOME", dir.path()},
                {"XDG_CONFIG_HOME", dir / "config"},
                {"XDG_DATA_HOME", dir / "data"},
                {"XDG_CACHE_HOME", dir / "cache"},
                {"ProgramData", dir / "programdata"},
                {"COMPUTERNAME", "Sınıf 7-B"},
                {"VORLANA_LOG_STYLE", "never"}};
    }
};

// A device the board in this home knows already, so a test pairs without reading the screen.
inline std::optional<PairedDevice> known_device(const Home& home, const std::string& name) {
    PairingStore store = load_pairings(std::filesystem::path(home.dir / "config") / "Vorlana" / "eslesmeler.txt");
    PairedDevice device = add_paired_device(store, name);
    if (!save_pairings(store)) return std::nullopt;
    return device;
}

// The real program in this home on a display, with software OpenGL.
inline ProcessOptions board_options(const Home& home, const std::string& display) {
    ProcessOptions o;
    for (auto& [k, v] : home.env()) o.env.emplace(k, v);
    o.env["DISPLAY"] = display;
    o.env["LIBGL_ALWAYS_SOFTWARE"] = "1";
    o.timeout = std::chrono::seconds(90);
    return o;
}

}  // namespace vorlana::test
