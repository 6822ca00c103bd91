// Everything the program prints for the user, as opposed to log lines: lines
// made of plain and styled pieces, the styling decision (taken once per run),
// the banners and confirmations, the scan report and its JSON status line, the
// sweep listing, the configuration output, and the lines of the IOC check and
// the cache status. It prints the records it is given and gathers nothing.
// Lines go to standard output one at a time and are flushed, so they keep
// their order with the log lines that share the stream. Text that came from
// outside (build scripts and their file names, feeds, pacman, the command
// line) is printed with its control characters escaped, line breaks too: no
// outside text can start a line of its own.
#pragma once

#include <cstdio>
#include <filesystem>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/color.h>

#include "error.hpp"
#include "platform/environment.hpp"
#include "app/report.hpp"
#include "scan/result.hpp"

namespace rezedevi::app::console {

namespace environment = platform::environment;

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

// A path as text, invalid UTF-8 replaced by U+FFFD and control characters
// escaped (the directories come from XDG_* variables).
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
    // Bytes as they are, flushed at once (JSON lines, a document).
    void write(std::string_view bytes);
    void flush();

private:
    std::FILE* out_;
    bool styling_;
};

// "Error: <message>", then, when there are causes, an empty line, "Caused by:"
// and one line per cause (indexed when there are several). Control
// characters are escaped: messages may quote what a server sent.
std::string error_report(const Error& error);
// The error report on `err`, after whatever `out` holds so far.
void print_error_report(Console& out, Console& err, const Error& error);

void print_scan_banner(Console& console, std::string_view package);
void print_sweep_banner(Console& console);
void print_whitelist_added(Console& console, std::string_view package);
void print_whitelist_removed(Console& console, std::string_view package);
void print_hook_installed(Console& console);
void print_hook_removed(Console& console);
// install-hook where the package's own hook is installed already.
void print_hook_of_package(Console& console, std::string_view package);

// How much a report shows: the findings, or also why (-v).
enum class Detail { Findings, Reasons };

// The header line (score emoji, name, score, status label), then each warning,
// each IOC line and each IOC feed that could not be reached. With the
// reasons, then each risk ("  ⛔ <kind>: <text>"), each category's score and
// the files that were scored.
void print_scan_result(Console& console, const scan::ScanResult& result,
                       Detail detail = Detail::Findings);
// {"score":N,"status":"Level"}: the line the hook's check script reads.
void print_scan_json(Console& console, const scan::ScanResult& result);
// Each report followed by one empty line.
void print_sweep(Console& console, std::span<const scan::ScanResult> results,
                 Detail detail = Detail::Findings);

// Why a --fail-on gate stops `result` (on standard error, for the build that
// is not made): "⛔ <name> nicht freigegeben: <label> (--fail-on <level>)",
// then its IOC lines or why it could not be scanned, then the findings that
// made its status, each with its file and line ("  ⛔ PKGBUILD:3: RemoteCodeExecution: …"): the risks when
// it has any, else every finding that cost points.
void print_refusal(Console& console, const scan::ScanResult& result, trust::ScanStatus level);

// scan-all on a terminal: "[17/200] name" on one line, redrawn in place
// before each scan (the cursor is left at its start, so that a log line
// written meanwhile overwrites it), and at the end one summary line. Does
// nothing for a stream that is no terminal.
class SweepProgress {
public:
    SweepProgress(Console& console, bool terminal) : console_(console), terminal_(terminal) {}
    void draw(std::size_t index, std::size_t count, std::string_view name);
    // Clears the line drawn last.
    void clear();
    // "📊 200 Pakete: 150 SICHER, …, 3 nicht geprüft"
    void summarize(const RunSummary& summary);

private:
    Console& console_;
    bool terminal_;
};

// The `config` command: the heading, the configuration's own `config_path`
// and the IOC cache directory actually in use.
void show_config(Console& console, const std::filesystem::path& config_path,
                 const std::filesystem::path& ioc_cache_dir);

// One IOC entry that names an installed package.
struct IocFinding {
    std::string package;      // as pacman listed it
    std::string threat_type;  // quoted form
    std::string description;
    std::string confidence;
    bool high_confidence = false;  // Critical or High

    friend bool operator==(const IocFinding&, const IocFinding&) = default;
};

// The `check-ioc` heading: `list` is shown and selects nothing.
void print_ioc_check_heading(Console& console, std::string_view list);
// The count of findings and one line each, or that there are none.
void print_ioc_findings(Console& console, std::span<const IocFinding> findings);
// "  ⚠️  IOC-Feed nicht erreichbar: <name>" for each feed (by source) that
// could not be asked: what the lookup found is all it could find.
void print_unreachable_feeds(Console& console, std::span<const std::string> sources);

// The `cache` command's lines: the heading, the number of IOC entries, then
// the rest.
void print_cache_heading(Console& console);
void print_cache_entries(Console& console, std::size_t entries);
struct CacheDetails {
    std::uint64_t bytes = 0;           // of the regular files in the IOC cache directory
    std::size_t whitelist_entries = 0;
    std::string last_update;           // "%Y-%m-%d %H:%M:%S" local time, or "Unbekannt"
};
void print_cache_details(Console& console, const CacheDetails& details);

}  // namespace rezedevi::app::console
