// The per-user directories of the application `rezedevi`, by the XDG Base
// Directory rules.
#pragma once

#include <filesystem>

#include "error.hpp"
#include "platform/environment.hpp"

namespace rezedevi::platform {

// Each XDG base variable counts only when it holds an absolute path, else the
// home directory's default is used.
struct ProjectDirs {
    std::filesystem::path config_dir;  // $XDG_CONFIG_HOME/rezedevi or ~/.config/rezedevi
    std::filesystem::path cache_dir;   // $XDG_CACHE_HOME/rezedevi or ~/.cache/rezedevi
    std::filesystem::path data_dir;    // $XDG_DATA_HOME/rezedevi or ~/.local/share/rezedevi
    std::filesystem::path state_dir;   // $XDG_STATE_HOME/rezedevi or ~/.local/state/rezedevi

    // The home directory is HOME when non-empty, else the user database's entry;
    // without either this fails with "Konnte Projekt-Verzeichnisse nicht ermitteln".
    static Result<ProjectDirs> from_environment(
        const environment::Lookup& env = environment::process(),
        const environment::HomeLookup& database_home = environment::user_database_home);
};

}  // namespace rezedevi::platform
