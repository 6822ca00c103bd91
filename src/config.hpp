// The user's settings: the per-user directories (XDG rules), the KirelConfig
// record with its defaults, and its TOML file config.toml, which is written
// once with the defaults on the first run and never rewritten afterwards.
#pragma once

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "platform/environment.hpp"

namespace rezedevi {

// The application directories of `rezedevi`: each XDG base variable counts only
// when it holds an absolute path, else the home directory's default is used.
struct ProjectDirs {
    std::filesystem::path config_dir;  // $XDG_CONFIG_HOME/rezedevi or ~/.config/rezedevi
    std::filesystem::path cache_dir;   // $XDG_CACHE_HOME/rezedevi or ~/.cache/rezedevi
    std::filesystem::path data_dir;    // $XDG_DATA_HOME/rezedevi or ~/.local/share/rezedevi

    // The home directory is HOME when non-empty, else the user database's entry;
    // without either this fails with "Konnte Projekt-Verzeichnisse nicht ermitteln".
    static Result<ProjectDirs> from_environment(
        const environment::Lookup& env = environment::process(),
        const environment::HomeLookup& database_home = environment::user_database_home);
};

// Where iocs.json and whitelist.json live: one level below the cache directory
// (~/.cache/rezedevi/rezedevi by default), not the configuration's `cache_dir`.
std::filesystem::path ioc_cache_dir(const ProjectDirs& dirs);

enum class SourceType { Gist, JsonApi, TextList, GitHubRelease };

// The variant's name as written in the file ("TextList").
std::string_view name(SourceType type);

struct IocSource {
    std::string name;
    std::string url;
    SourceType source_type = SourceType::TextList;
    bool enabled = true;

    bool operator==(const IocSource&) const = default;
};

// Only `config_path` is ever shown; the other fields are carried, read and
// written, and change nothing the program does.
struct KirelConfig {
    std::filesystem::path config_path;
    std::filesystem::path cache_dir;
    std::filesystem::path data_dir;
    bool auto_check_iocs = true;
    bool auto_check_pkgbuild = true;
    std::uint64_t ioc_cache_ttl_minutes = 60;
    std::uint32_t warning_threshold = 60;
    std::uint32_t critical_threshold = 30;
    bool block_install_on_critical = false;
    bool block_install_on_ioc = true;
    bool notify_desktop = true;
    std::vector<IocSource> ioc_sources;
    std::set<std::string> whitelisted_packages;

    bool operator==(const KirelConfig&) const = default;

    static KirelConfig defaults(const ProjectDirs& dirs);

    // The file at the default location (never the stored `config_path`); on
    // the first run the defaults, written there. Errors are returned unchanged
    // and an existing file is never touched.
    static Result<KirelConfig> load(const ProjectDirs& dirs);

    // Writes the record to its own `config_path`, creating the directory and
    // replacing the file atomically.
    Status save() const;
};

// The file's text: the eleven plain keys in record order, `whitelisted_packages`,
// then one [[ioc_sources]] table per feed. Fails with "path contains invalid
// UTF-8 characters" for a path that is not UTF-8.
Result<std::string> to_toml(const KirelConfig& config);

// Reads a file's text. Every key is required (the first missing one is named in
// record order), unknown keys are ignored, and errors carry line and column
// where the document has them.
Result<KirelConfig> parse_config(std::string_view toml_text);

}  // namespace rezedevi
