// The nine commands, each from its parsed arguments to the lines it prints:
// the work of the command (scanning, the IOC check, the cache status, the
// whitelist and the hook) is done here and handed to the console as records.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/cli.hpp"
#include "app/config.hpp"
#include "app/console.hpp"
#include "error.hpp"
#include "ioc/model.hpp"
#include "scan/scanner.hpp"

namespace rezedevi::app {

// What every command works with for one run.
struct Session {
    console::Console& console;
    scan::Scanner& scanner;
    const Config& config;
    std::filesystem::path hook_dir;
};

// A scan's results against its --fail-on level: Failed when one of them has
// that status or a worse one. Commands without a gate always pass.
enum class Gate { Passed, Failed };

Result<Gate> run_command(const CliCommand& command, Session& session);

// Whether the command has a --fail-on level: then a failure of the command
// fails the gate too, as a package that could not be checked must not pass.
bool has_gate(const CliCommand& command);

Gate gate(const cli::FailOn& level, std::span<const scan::ScanResult> results);

// Per installed package in listing order, each matching entry in list order.
std::vector<console::IocFinding> find_ioc_findings(std::span<const scan::InstalledPackage> installed,
                                                   const std::vector<ioc::IocEntry>& iocs);

// The `check-ioc` command: `list` is shown in the heading and selects
// nothing; every check uses the whole IOC list.
Status run_check_ioc(console::Console& console, scan::Scanner& scanner, std::string_view list);

// The `cache` command: entries, size of the files in the IOC cache directory,
// whitelist entries and the last update of iocs.json in local time.
Status show_cache_status(console::Console& console, scan::Scanner& scanner);

// "%Y-%m-%d %H:%M:%S" in the local time zone, or "Unbekannt" for a file whose
// metadata cannot be read.
std::string last_update_text(const std::filesystem::path& file);

}  // namespace rezedevi::app
