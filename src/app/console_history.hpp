// The lines of the history: what changed since the last check (in a scan's
// report), the `history` listing and the `diff` of build files, coloured on a
// terminal as git colours a diff.
#pragma once

#include <chrono>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/console.hpp"
#include "history/compare.hpp"
#include "history/record.hpp"
#include "scan/result.hpp"
#include "text/diff.hpp"

namespace rezedevi::app::console {

// "🆕 " before a warning or a risk that came of a new finding, else nothing.
std::string_view new_warning_mark(const scan::ScanResult& result, std::size_t warning);
std::string_view new_risk_mark(const scan::ScanResult& result, std::size_t risk);

// "  📝 Geändert seit <version> (<date>): <files>", when files changed.
void print_changes(Console& console, const scan::ScanResult& result);

// "📜 Verlauf von <name>", then per record its last check, version,
// maintainer, status and score; or that there is none.
void print_history(Console& console, std::string_view package, std::span<const history::ScanRecord> records);

// One file's difference; the hunks' lines point into texts the caller keeps.
struct FileDiff {
    std::string path;
    history::FileChange::Kind kind = history::FileChange::Kind::Changed;
    std::vector<text::Hunk> hunks{};
    bool text_missing = false;  // a record kept its digest only
};

struct DiffReport {
    std::string package;
    std::string from;  // e.g. "1.0-1 (geprüft 2026-01-02)"
    std::string to;    // e.g. "1.1-1 (AUR, aktuell)"
    std::vector<FileDiff> files;
};

// The heading, then per file git's header lines and hunks, or that nothing
// changed.
void print_diff(Console& console, const DiffReport& report);

// "%Y-%m-%d" or "%Y-%m-%d %H:%M" in the local time zone.
std::string local_time_text(std::chrono::system_clock::time_point time, const char* format = "%Y-%m-%d");

}  // namespace rezedevi::app::console
