// The eleven commands, each from its parsed arguments to the records it
// reports: the work of the command (scanning, the IOC check, the cache
// status, the whitelist and the hook) is done here and handed to a printer
// (report.hpp) or the console as records.
#pragma once

#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/cli.hpp"
#include "app/config.hpp"
#include "app/console.hpp"
#include "app/human_printer.hpp"
#include "app/report.hpp"
#include "error.hpp"
#include "ioc/model.hpp"
#include "scan/scanner.hpp"

namespace rezedevi::app {

// What every command works with for one run.
struct Session {
    console::Console& console;      // standard output
    console::Console& diagnostics;  // standard error
    scan::Scanner& scanner;
    const Config& config;
    std::filesystem::path hook_dir;
    bool progress = false;  // standard error is a terminal: scan-all shows how far it is
    std::string pacman = "pacman";  // asked who owns a hook file
};

// A scan's results against its --fail-on level: Failed when one of them has
// that status or a worse one. Commands without a gate always pass.
enum class Gate { Passed, Failed };

// How a command ended that did not end with an error: its gate, and whether
// a package could not be scanned (its error report is printed already).
struct Outcome {
    Gate gate = Gate::Passed;
    bool scan_failed = false;
};

Result<Outcome> run_command(const CliCommand& command, Session& session);

// Whether the command has a --fail-on level: then a failure of the command
// fails the gate too, as a package that could not be checked must not pass.
bool has_gate(const CliCommand& command);

// --format of the commands that have it; the human report for the others.
cli::Format output_format(const CliCommand& command);

Gate gate(const cli::FailOn& level, std::span<const scan::ScanResult> results);

// The printer of `format`: the human report with `human`'s options, or JSON
// Lines, or SARIF about the files in `dir`.
std::unique_ptr<Printer> make_printer(cli::Format format, Session& session, HumanOptions human = {},
                                      const std::filesystem::path& dir = {});

// Per installed package in listing order, the entries that name it.
std::vector<InstalledIocs> installed_iocs(std::span<const scan::InstalledPackage> installed,
                                          const std::vector<ioc::IocEntry>& iocs);
// Per installed package in listing order, each matching entry in list order.
std::vector<console::IocFinding> find_ioc_findings(std::span<const scan::InstalledPackage> installed,
                                                   const std::vector<ioc::IocEntry>& iocs);

// The `check-ioc` command: `list` is shown in the heading and selects
// nothing; every check uses the whole IOC list.
Status run_check_ioc(Printer& printer, scan::Scanner& scanner, std::string_view list,
                     const GateSettings& settings = {});

// The `cache` command: entries, size of the files in the IOC cache directory,
// whitelist entries and the last update of iocs.json in local time.
Status show_cache_status(console::Console& console, scan::Scanner& scanner);

// The `history` command: the package's records, newest first.
Status show_history(console::Console& console, scan::Scanner& scanner, std::string_view package);

// The `diff` command: the build files of two records, or of a record and the
// AUR's current snapshot. A version without a record is an error.
Status show_diff(console::Console& console, scan::Scanner& scanner, const cli::Diff& diff);

// "%Y-%m-%d %H:%M:%S" in the local time zone, or "Unbekannt" for a file whose
// metadata cannot be read.
std::string last_update_text(const std::filesystem::path& file);

GateSettings gate_settings(const Config& config);

}  // namespace rezedevi::app
