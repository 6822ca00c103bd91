/*
 * Derives the config, cache, data and state directories from the injected environment and user
 * database lookups, without creating or checking any of them. The home directory is settled first,
 * because each XDG variable may need it as a fallback.
 */
#include "platform/dirs.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace rezedevi::platform {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view app_name = "rezedevi";

// A relative value such as "cache" counts as unset. The empty test must precede front(), which
// needs at least one character.
std::optional<fs::path> absolute_variable(const environment::Lookup& env, const char* name) {
    auto value = env(name);
    if (!value || value->empty() || value->front() != '/') return std::nullopt;
    return fs::path(*value);
}

}  // namespace

Result<ProjectDirs> ProjectDirs::from_environment(const environment::Lookup& env,
                                                  const environment::HomeLookup& database_home) {
    std::optional<std::string> home = env("HOME");
    if (!home || home->empty()) home = database_home();
    // Fails even when all four XDG variables are set.
    if (!home || home->empty()) return fail("Konnte Projekt-Verzeichnisse nicht ermitteln");

    // With home /home/u, an unset XDG_CACHE_HOME gives /home/u/.cache, and /var/c gives /var/c.
    const auto base = [&](const char* variable, const char* fallback) {
        return absolute_variable(env, variable).value_or(fs::path(*home) / fallback);
    };
    return ProjectDirs{
        .config_dir = base("XDG_CONFIG_HOME", ".config") / app_name,
        .cache_dir = base("XDG_CACHE_HOME", ".cache") / app_name,
        .data_dir = base("XDG_DATA_HOME", ".local/share") / app_name,
        .state_dir = base("XDG_STATE_HOME", ".local/state") / app_name,
    };
}

}  // namespace rezedevi::platform
