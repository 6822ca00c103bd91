// The user's settings: the Config record with its defaults, and its TOML file
// config.toml in the per-user configuration directory, which is written once
// with the defaults on the first run and never rewritten afterwards.
#pragma once

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "platform/dirs.hpp"

namespace rezedevi::app {

using platform::ProjectDirs;

// A settings file is a few hundred bytes.
inline constexpr std::uint64_t max_config_bytes = 1 << 20;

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
struct Config {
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

    bool operator==(const Config&) const = default;

    static Config defaults(const ProjectDirs& dirs);

    // The file at the default location (never the stored `config_path`); on
    // the first run the defaults, written there. An existing file is never
    // touched. A file that cannot be read (not a regular file, larger than
    // max_config_bytes, not UTF-8) fails with "Konnte Konfiguration nicht
    // lesen"; one that the reader rejects with a message naming the file, the
    // key and its line and the way out (correct it and check with `rezedevi
    // config`, or delete it for the defaults), the reader's text its cause.
    static Result<Config> load(const ProjectDirs& dirs);

    // Writes the record to its own `config_path`, creating the directory and
    // replacing the file atomically; "Konnte Konfiguration nicht speichern"
    // when either fails.
    Status save() const;
};

// The file's text: the eleven plain keys in record order, `whitelisted_packages`,
// then one [[ioc_sources]] table per feed. Fails with "path contains invalid
// UTF-8 characters" for a path that is not UTF-8.
Result<std::string> to_toml(const Config& config);

// Reads a file's text. Every key is required (the first missing one is named in
// record order), unknown keys are ignored, and errors carry line and column
// where the document has them.
Result<Config> parse_config(std::string_view toml_text);

}  // namespace rezedevi::app
