/*
 * Prints what the scan history knows: marks and a change line inside a scan report, the list of
 * past checks, and a diff of build files. The two mark functions only return text, which the
 * report puts before its own lines; the others print through the Console they are given. Positions
 * in the change record refer to the result's warnings and risks by index, so both must come from
 * the same scan. Stored text is escaped here, just before it is printed.
 */
#include "app/console_history.hpp"

#include <algorithm>
#include <ctime>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "scan/recording.hpp"
#include "text/escape.hpp"
#include "trust/model.hpp"

namespace rezedevi::app::console {
namespace {

using fmt::emphasis;
using fmt::terminal_color;
using history::FileChange;
using text::escape_controls;

constexpr std::string_view new_mark = "🆕 ";

bool holds(const std::vector<std::size_t>& positions, std::size_t position) {
    return std::find(positions.begin(), positions.end(), position) != positions.end();
}

std::string change_text(const FileChange& change) {
    const std::string path = escape_controls(change.path);
    switch (change.kind) {
        case FileChange::Kind::Added: return path + " (neu)";
        case FileChange::Kind::Removed: return path + " (entfernt)";
        case FileChange::Kind::Changed: break;
    }
    return path;
}

std::string status_label_of(std::string_view name) {
    // Records keep the status by name, so each enum value is tried until its name matches. This
    // relies on Safe being the lowest value, Unknown the highest and no gaps between them; a
    // status outside that range would not be found. An unmatched name is printed as stored, but
    // escaped.
    for (auto s = static_cast<int>(trust::ScanStatus::Safe); s <= static_cast<int>(trust::ScanStatus::Unknown); ++s) {
        const auto status = static_cast<trust::ScanStatus>(s);
        if (trust::to_string(status) == name) return std::string(trust::status_label(status));
    }
    return escape_controls(name);
}

std::string maintainer_column(const history::ScanRecord& record) {
    // The dash means that the record holds no maintainer data at all; otherwise maintainer_text
    // chooses the wording.
    if (!record.hands) return "–";
    return escape_controls(scan::maintainer_text(record.hands->maintainer));
}

// git's default colours: meta bold, hunk headers cyan, old red, new green.
void print_file_header(Console& console, const FileDiff& file) {
    const auto meta = fmt::text_style(emphasis::bold);
    const std::string path = escape_controls(file.path);
    // The side that does not exist is /dev/null, as in git: an added PKGBUILD gives "---
    // /dev/null" and "+++ b/PKGBUILD". The "diff --git" line names the path on both sides in
    // either case.
    const std::string from = file.kind == FileChange::Kind::Added ? "/dev/null" : "a/" + path;
    const std::string to = file.kind == FileChange::Kind::Removed ? "/dev/null" : "b/" + path;
    console.print({paint(fmt::format("diff --git a/{} b/{}", path, path), meta)});
    console.print({paint("--- " + from, meta)});
    console.print({paint("+++ " + to, meta)});
}

void print_hunk(Console& console, const text::Hunk& hunk) {
    console.print({paint(text::hunk_header(hunk), fg(terminal_color::cyan))});
    for (const text::DiffLine& line : hunk.lines) {
        // Escaping comes before the sign is added, so one diff line stays one printed line and its
        // first column is the sign.
        const std::string shown = escape_controls(line.text);
        switch (line.kind) {
            case text::DiffLine::Kind::Context: console.print({plain(" " + shown)}); break;
            case text::DiffLine::Kind::Removed: console.print({paint("-" + shown, fg(terminal_color::red))}); break;
            case text::DiffLine::Kind::Added: console.print({paint("+" + shown, fg(terminal_color::green))}); break;
        }
        // The note belongs to the line just printed, so it can appear twice in a hunk, once for
        // the old last line and once for the new one.
        if (!line.ends_with_newline) console.print({plain("\\ No newline at end of file")});
    }
}

}  // namespace

std::string_view new_warning_mark(const scan::ScanResult& result, std::size_t warning) {
    // `changes` is tested first, so a result without a comparison gets an empty mark and the
    // positions are not touched. The returned view points to a constant and stays valid.
    return result.changes && holds(result.changes->new_warnings, warning) ? new_mark : std::string_view();
}

std::string_view new_risk_mark(const scan::ScanResult& result, std::size_t risk) {
    return result.changes && holds(result.changes->new_risks, risk) ? new_mark : std::string_view();
}

void print_changes(Console& console, const scan::ScanResult& result) {
    if (!result.changes || result.changes->changes.files.empty()) return;
    std::vector<std::string> files;
    for (const FileChange& change : result.changes->changes.files) files.push_back(change_text(change));
    // A dash replaces the version when the earlier record has none; the date is printed either
    // way.
    const std::string since = fmt::format("{} ({})", escape_controls(result.changes->since_version.value_or("–")),
                                          local_time_text(result.changes->since));
    console.print({plain("  "), paint("📝", fg(terminal_color::cyan)), plain(" "),
                   plain(fmt::format("Geändert seit {}: {}", since, fmt::join(files, ", ")))});
}

void print_history(Console& console, std::string_view package, std::span<const history::ScanRecord> records) {
    if (records.empty()) {
        console.print({plain(fmt::format("Kein Verlauf für {}", escape_controls(package)))});
        return;
    }
    console.print({paint("📜 Verlauf von", fg(terminal_color::cyan)), plain(" "),
                   paint(escape_controls(package), emphasis::bold)});
    for (const history::ScanRecord& r : records) {
        std::string line = fmt::format("  {}  {}  {}  {} ({}/100)", local_time_text(r.last_scanned, "%Y-%m-%d %H:%M"),
                                       escape_controls(r.version.value_or("–")), maintainer_column(r),
                                       status_label_of(r.status), r.score);
        // A record can stand for several checks. With 3 scans the line gains ", 3× geprüft seit"
        // and the date of the first; with one scan that date would add nothing.
        if (r.scans > 1) {
            line += fmt::format(", {}× geprüft seit {}", r.scans, local_time_text(r.first_scanned));
        }
        console.print({plain(std::move(line))});
    }
}

void print_diff(Console& console, const DiffReport& report) {
    console.print({paint("📝", fg(terminal_color::cyan)), plain(" "),
                   paint(escape_controls(report.package), emphasis::bold),
                   plain(fmt::format(": {} → {}", escape_controls(report.from), escape_controls(report.to)))});
    if (report.files.empty()) {
        console.print({paint("✅ Keine Änderungen an den Build-Dateien", fg(terminal_color::green))});
        return;
    }
    for (const FileDiff& file : report.files) {
        print_file_header(console, file);
        // The header lines are already out, so the file is still named as changed although there
        // are no hunks to show.
        if (file.text_missing) {
            console.print({plain("(Inhalt nicht im Verlauf gespeichert)")});
            continue;
        }
        for (const text::Hunk& hunk : file.hunks) print_hunk(console, hunk);
    }
}

std::string local_time_text(std::chrono::system_clock::time_point time, const char* format) {
    const std::time_t t = std::chrono::system_clock::to_time_t(time);
    std::tm local{};
    ::localtime_r(&t, &local);
    char buffer[64];
    // strftime returns the length without the terminator, or 0 when the text does not fit into the
    // 64 bytes, so a `format` with too long a result gives an empty string.
    return std::string(buffer, std::strftime(buffer, sizeof buffer, format, &local));
}

}  // namespace rezedevi::app::console
