#pragma once
// A home of its own for one run of the real program, so no real stored file is read or written.

#include <map>
#include <optional>
#include <string>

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

}  // namespace vorlana::test
