// Everything the program prints for the user, as opposed to log lines: lines
// made of plain and styled pieces, the styling decision (taken once per run),
// the banners and confirmations, the scan report and its JSON status line, the
// sweep listing, the configuration output, the IOC check and the cache status.
// Lines go to standard output one at a time and are flushed, so they keep
// their order with the log lines that share the stream. Text that came from
// outside (build scripts, feeds, pacman, the command line) is printed with
// its control characters escaped.
#pragma once

#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/color.h>

#include "error.hpp"
#include "platform/environment.hpp"
#include "platform/terminal.hpp"
#include "scanner.hpp"

namespace rezedevi::console {

// One piece of a line: its text, and a style that only shows when styling is
// active. Separators (blanks, " - ", indentation) are plain pieces.
struct Piece {
    std::string text;
    fmt::text_style style{};
};

inline Piece plain(std::string text) { return {std::move(text), {}}; }
// (Not "styled": fmt::styled would win by argument-dependent lookup.)
inline Piece paint(std::string text, fmt::text_style style) { return {std::move(text), style}; }

// CLICOLOR_FORCE set to anything but "0" forces styling; otherwise NO_COLOR set
// to any value turns it off; otherwise it is on for a terminal unless
// CLICOLOR is "0".
bool styling_active(const environment::Lookup& env, bool stdout_is_terminal);

// The line's bytes without the line feed; styled pieces carry SGR sequences
// and a reset only when `styling` is true.
std::string render(std::span<const Piece> line, bool styling);

// Untrusted text made safe for a terminal (ESC is shown as \x1b).
using terminal::escape_controls;

// A path as text, invalid UTF-8 replaced by U+FFFD.
std::string display(const std::filesystem::path& path);

class Console {
public:
    Console(std::FILE* out, bool styling) : out_(out), styling_(styling) {}

    // `out` (standard output in production), styled by the environment's
    // variables and whether `out` is a terminal.
    static Console for_stream(std::FILE* out,
                              const environment::Lookup& env = environment::process());

    bool styling() const { return styling_; }

    void print(std::initializer_list<Piece> line) { print(std::span(line.begin(), line.size())); }
    void print(std::span<const Piece> line);

private:
    std::FILE* out_;
    bool styling_;
};

void print_scan_banner(Console& console, std::string_view package);
void print_sweep_banner(Console& console);
void print_whitelist_added(Console& console, std::string_view package);
void print_whitelist_removed(Console& console, std::string_view package);
void print_hook_installed(Console& console);
void print_hook_removed(Console& console);

// The header line (score emoji, name, score, status label), then each warning
// and each IOC line.
void print_scan_result(Console& console, const ScanResult& result);
// {"score":N,"status":"Level"}: the line the hook's check script reads.
void print_scan_json(Console& console, const ScanResult& result);
// Each report followed by one empty line.
void print_sweep(Console& console, std::span<const ScanResult> results);

// The `config` command: the heading, the configuration's own `config_path`
// and the IOC cache directory actually in use.
void show_config(Console& console, const Scanner& scanner);
void show_config(Console& console, const std::filesystem::path& config_path,
                 const std::filesystem::path& ioc_cache_dir);

// One IOC entry that names an installed package.
struct IocFinding {
    std::string package;      // as pacman listed it
    std::string threat_type;  // diagnostic form
    std::string description;
    std::string confidence;        // diagnostic form
    bool high_confidence = false;  // Critical or High

    friend bool operator==(const IocFinding&, const IocFinding&) = default;
};

// Per package in listing order, each matching entry in list order.
std::vector<IocFinding> find_ioc_findings(std::span<const InstalledPackage> installed,
                                          const std::vector<IocEntry>& iocs);

// The `check-ioc` command: `list` is shown in the heading and selects
// nothing; every check uses the whole IOC list.
Status run_check_ioc(Console& console, Scanner& scanner, std::string_view list);

// The `cache` command: entries, size of the files in the IOC cache directory,
// whitelist entries and the last update of iocs.json in local time.
Status show_cache_status(Console& console, Scanner& scanner);

}  // namespace rezedevi::console
