/*
 * Turns scan results, errors and status records into lines of text and sends them to a C stream.
 * The print functions build lists of Piece values for Console::print, which has render make the
 * bytes, adds the line feed and passes them to Console::write, where they are flushed. Neither
 * render nor write escapes anything, so a function that shows outside text must run it through
 * escape_controls before making a piece of it. Styling is fixed when the Console is constructed,
 * so the print functions name colours without asking about the terminal.
 */
#include "app/console.hpp"

#include <algorithm>
#include <iterator>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app/console_history.hpp"
#include "ioc/feeds.hpp"
#include "platform/files.hpp"
#include "platform/terminal.hpp"
#include "text/escape.hpp"
#include "trust/constants.hpp"

namespace rezedevi::app::console {
namespace {

using scan::ScanResult;
using scan::ScanStatus;
using text::escape_controls;

using fmt::emphasis;
using fmt::terminal_color;

bool has_style(const fmt::text_style& style) {
    return style.has_foreground() || style.has_background() || style.has_emphasis();
}

// Enough for any package name on an 80-column line.
constexpr std::size_t max_progress_name_bytes = 60;

// The comparison is textual and only "0" is special: "00" or "false" still counts as set.
bool is_set_and_not_zero(const std::optional<std::string>& value) {
    return value.has_value() && *value != "0";
}

}  // namespace

// The order of the tests is the precedence: with CLICOLOR_FORCE=1 and NO_COLOR=1 both set, styling
// is on, even into a pipe. Without CLICOLOR_FORCE a pipe stays unstyled whatever CLICOLOR holds.
bool styling_active(const environment::Lookup& env, bool stdout_is_terminal) {
    if (is_set_and_not_zero(env("CLICOLOR_FORCE"))) return true;
    if (env("NO_COLOR").has_value()) return false;
    const auto clicolor = env("CLICOLOR");
    return stdout_is_terminal && (!clicolor.has_value() || *clicolor != "0");
}

std::string render(std::span<const Piece> line, bool styling) {
    fmt::memory_buffer out;
    for (const Piece& piece : line) {
        // Unstyled pieces take the other branch even when styling is on, so blanks and indentation
        // are copied byte for byte and no reset follows them.
        if (styling && has_style(piece.style)) {
            fmt::format_to(std::back_inserter(out), piece.style, "{}", piece.text);
        } else {
            out.append(piece.text);
        }
    }
    return fmt::to_string(out);
}

// The qualified call matters: a bare display(path) here would find this function itself and
// recurse.
std::string display(const std::filesystem::path& path) { return platform::files::display(path); }

// The terminal test is made on `out` itself, so two consoles can decide differently when only one
// of their streams is redirected.
Console Console::for_stream(std::FILE* out, const environment::Lookup& env) {
    return Console(out, styling_active(env, platform::terminal::is_terminal(out)));
}

void Console::print(std::span<const Piece> line) {
    std::string bytes = render(line, styling_);
    bytes.push_back('\n');
    // One write per line, flushed at once: log lines share this stream.
    write(bytes);
}

void Console::write(std::string_view bytes) {
    std::fwrite(bytes.data(), 1, bytes.size(), out_);
    std::fflush(out_);
}

void Console::flush() { std::fflush(out_); }

std::string error_report(const Error& error) {
    std::string out = fmt::format("Error: {}\n", escape_controls(error.message()));
    const std::vector<std::string> causes = error.causes();
    if (causes.empty()) return out;
    out += "\nCaused by:\n";
    // A single cause gets four blanks and no number. Several are numbered from 0 and right-aligned
    // to five columns, so the colons after 0 and 10 stand below each other.
    if (causes.size() == 1) return out + fmt::format("    {}\n", escape_controls(causes.front()));
    for (std::size_t i = 0; i < causes.size(); ++i) {
        out += fmt::format("{:>5}: {}\n", i, escape_controls(causes[i]));
    }
    return out;
}

// The two streams buffer separately: without the flush, text still held by `out` could appear
// after the report. write is used instead of print because the report already ends in its own line
// feed.
void print_error_report(Console& out, Console& err, const Error& error) {
    out.flush();
    err.write(error_report(error));
}

// The name is escaped before it is painted; escaping the rendered line would spoil the SGR
// sequences as well.
void print_scan_banner(Console& console, std::string_view package) {
    console.print({paint("🔍 Scanne", fg(terminal_color::cyan)), plain(" "),
                   paint(escape_controls(package), emphasis::bold)});
}

void print_sweep_banner(Console& console) {
    console.print({paint("🔍 Scanne alle installierten AUR-Pakete...", fg(terminal_color::cyan))});
}

void print_whitelist_added(Console& console, std::string_view package) {
    console.print({paint("✅ Erlaubt:", fg(terminal_color::green)), plain(" "),
                   plain(escape_controls(package))});
}

void print_whitelist_removed(Console& console, std::string_view package) {
    console.print({paint("❌ Entfernt:", fg(terminal_color::yellow)), plain(" "),
                   plain(escape_controls(package))});
}

void print_hook_installed(Console& console) {
    console.print({paint("✅ ALPM-Hook installiert", fg(terminal_color::green) | emphasis::bold)});
}

void print_hook_of_package(Console& console, std::string_view package) {
    console.print({paint("✅ ALPM-Hook schon installiert", fg(terminal_color::green) | emphasis::bold),
                   plain(fmt::format(" (Paket {}): install-hook ist nur für eine Installation aus den Quellen",
                                     escape_controls(package)))});
}

void print_hook_removed(Console& console) {
    console.print({paint("❌ ALPM-Hook entfernt", fg(terminal_color::yellow) | emphasis::bold)});
}

namespace {

// Bounds are tested from low to high and belong to their own band: a score equal to red_band_up_to
// is still red. This needs the constants to rise in this order. The score is unsigned, so only one
// above max_score reaches the white circle.
Piece score_emoji(std::uint32_t score) {
    if (score <= trust::red_band_up_to) return paint("🔴", fg(terminal_color::red));
    if (score <= trust::yellow_band_up_to) return paint("🟡", fg(terminal_color::yellow));
    if (score <= trust::max_score) return paint("🟢", fg(terminal_color::green));
    return paint("⚪", fg(terminal_color::white));
}

// The switch has no default, so a compiler that checks enum switches can point out a status added
// later. A value without a colour of its own ends up white and not bold.
fmt::text_style label_style(ScanStatus status) {
    switch (status) {
        case ScanStatus::Safe: return fg(terminal_color::green) | emphasis::bold;
        case ScanStatus::Warning: return fg(terminal_color::yellow) | emphasis::bold;
        case ScanStatus::Suspicious: return fg(terminal_color::bright_yellow) | emphasis::bold;
        case ScanStatus::Dangerous: return fg(terminal_color::red) | emphasis::bold;
        case ScanStatus::IOCDetected:
            return fg(terminal_color::white) | bg(terminal_color::red) | emphasis::bold;
        case ScanStatus::Unknown: break;
    }
    return fg(terminal_color::white);
}

// Why the result is what it is. Pacman's description has no files, and a
// failed scan in a sweep has nothing to show beyond its warning.
void print_reasons(Console& console, const ScanResult& result) {
    // The loop runs by index because new_risk_mark looks up the risk's position. Reordering or
    // filtering result.risks beforehand would put the mark on the wrong line.
    for (std::size_t i = 0; i < result.risks.size(); ++i) {
        const trust::RiskCategory& risk = result.risks[i];
        console.print({plain("  "), paint("⛔", fg(terminal_color::red)), plain(" "),
                       plain(fmt::format("{}: {}{}", risk.kind_name(), new_risk_mark(result, i),
                                         escape_controls(risk.text())))});
    }
    for (const trust::CategoryScore& category : result.categories) {
        console.print({plain(fmt::format("  {}: {}/100", category.name, category.score))});
    }
    // Files are listed whatever the status is. Without files, the status decides between naming
    // pacman's description and printing nothing.
    if (!result.files.empty()) {
        const std::string names = fmt::format("{}", fmt::join(result.files, ", "));
        console.print({plain("  📄 Geprüfte Dateien: " + escape_controls(names))});
    } else if (result.status != ScanStatus::Unknown) {
        console.print({plain("  📄 Geprüft: die Paketbeschreibung von pacman -Qi")});
    }
}

}  // namespace

void print_scan_result(Console& console, const ScanResult& result, Detail detail) {
    const auto dimmed = fmt::text_style(emphasis::faint);
    console.print({score_emoji(result.score), plain(" "),
                   paint(escape_controls(result.package), emphasis::bold), plain(" "),
                   paint(fmt::format("({}/100)", result.score), dimmed), plain(" "),
                   paint("-", dimmed), plain(" "),
                   paint(std::string(trust::status_label(result.status)), label_style(result.status))});
    // Again by index, for new_warning_mark. The mark is the program's own text and is added
    // outside the escaping.
    for (std::size_t i = 0; i < result.warnings.size(); ++i) {
        console.print({plain("  "), paint("⚠️ ", fg(terminal_color::yellow)), plain(" "),
                       plain(std::string(new_warning_mark(result, i)) + escape_controls(result.warnings[i]))});
    }
    const auto alarm = fg(terminal_color::red) | emphasis::bold;
    for (const std::string& match : result.ioc_matches) {
        console.print({plain("  "), paint("🚨", alarm), plain(" "), paint("IOC MATCH!", alarm),
                       plain(" - "), plain(escape_controls(match))});
    }
    print_unreachable_feeds(console, result.unreachable_feeds);
    print_changes(console, result);
    if (detail == Detail::Reasons) print_reasons(console, result);
}

void print_unreachable_feeds(Console& console, std::span<const std::string> sources) {
    for (const std::string& source : sources) {
        // A source that find does not know gives a null pointer. The source text then stands in
        // for the name, and is escaped because it does not come from the feed table.
        const ioc::feed::Feed* feed = ioc::feed::find(source);
        const std::string name = feed != nullptr ? std::string(feed->name) : escape_controls(source);
        console.print({plain("  "), paint("⚠️ ", fg(terminal_color::yellow)), plain(" "),
                       plain("IOC-Feed nicht erreichbar: " + name)});
    }
}

// A plain piece gets no SGR bytes even when styling is forced, so the reader meets bare JSON.
// Doubled braces in the format string print as single ones: a score of 85 starts the line with
// {"score":85.
void print_scan_json(Console& console, const ScanResult& result) {
    // Only a number and a fixed level name: nothing here needs escaping.
    console.print({plain(
        fmt::format(R"({{"score":{},"status":"{}"}})", result.score, trust::to_string(result.status)))});
}

namespace {

// The place of a finding: "PKGBUILD:3: ", "PKGBUILD: " or nothing.
std::string place(const trust::Finding& f) {
    if (f.file.empty()) return {};
    if (f.line == 0) return escape_controls(f.file) + ": ";
    return fmt::format("{}:{}: ", escape_controls(f.file), f.line);
}

// Names the gate's level, not the result's status. Every level except Warning and Suspicious reads
// "dangerous".
std::string_view level_word(ScanStatus level) {
    switch (level) {
        case ScanStatus::Warning: return "warning";
        case ScanStatus::Suspicious: return "suspicious";
        default: break;
    }
    return "dangerous";
}

}  // namespace

// Does not compare the status with `level`: the caller has already decided to refuse. The two may
// differ on the line, as when a Dangerous result is stopped by a gate set to Suspicious and ends
// in "(--fail-on suspicious)".
void print_refusal(Console& console, const ScanResult& result, ScanStatus level) {
    const auto alarm = fg(terminal_color::red) | emphasis::bold;
    console.print({paint("⛔", fg(terminal_color::red)), plain(" "),
                   paint(escape_controls(result.package), emphasis::bold), plain(" nicht freigegeben: "),
                   paint(std::string(trust::status_label(result.status)), label_style(result.status)),
                   plain(fmt::format(" (--fail-on {})", level_word(level)))});
    for (const std::string& match : result.ioc_matches) {
        console.print({plain("  "), paint("🚨", alarm), plain(" "), paint("IOC MATCH!", alarm), plain(" - "),
                       plain(escape_controls(match))});
    }
    if (result.error) {
        console.print({plain("  "), paint("⚠️ ", fg(terminal_color::yellow)), plain(" "),
                       plain("Scan fehlgeschlagen: " + escape_controls(result.error->message))});
    }
    // One counted finding with a risk switches the listing from penalties to risks. An uncounted
    // one must not do so: the loop below skips it, and the penalties would be hidden for nothing.
    const bool has_risks = std::any_of(result.findings.begin(), result.findings.end(),
                                       [](const trust::Finding& f) { return f.counted() && f.risk; });
    // Beside a risk, what the name imitates comes first: it says who is behind it.
    std::vector<const trust::Finding*> shown;
    // Two passes, name signals first, each keeping the original order: if the second and fourth of
    // four findings are name signals, the list runs 2, 4, 1, 3. The pointers refer to
    // result.findings, which must not change meanwhile.
    for (const bool imitation : {true, false}) {
        for (const trust::Finding& f : result.findings) {
            if (trust::is_name_signal(f.rule) == imitation) shown.push_back(&f);
        }
    }
    for (const trust::Finding* shown_finding : shown) {
        const trust::Finding& f = *shown_finding;
        const bool beside = has_risks && trust::is_name_signal(f.rule);
        // With a risk elsewhere, an ordinary finding that costs 10 points is dropped, while a name
        // signal that costs 10 stays. Without any counted risk both are shown. A finding with
        // neither risk nor points is dropped in both cases, name signal or not.
        if (!f.counted() || (has_risks && !f.risk && !beside) || (!f.risk && f.penalty == 0)) continue;
        if (f.risk) {
            console.print({plain("  "), paint("⛔", fg(terminal_color::red)), plain(" "),
                           plain(fmt::format("{}{}: {}", place(f), trust::kind_name(*f.risk),
                                             escape_controls(f.message)))});
        } else {
            console.print({plain("  "), paint("⚠️ ", fg(terminal_color::yellow)), plain(" "),
                           plain(place(f) + escape_controls(f.message))});
        }
    }
}

// Uses write because print would end the line and the next draw could not replace it. The carriage
// return comes first since \x1b[K erases from the cursor to the end of the line, including the
// tail of a longer name. `index` counts from 0: 16 of 200 shows as [17/200]. The name is escaped
// before it is shortened, so the limit applies to the escaped bytes.
void SweepProgress::draw(std::size_t index, std::size_t count, std::string_view name) {
    if (!terminal_) return;
    // Erase the line, draw, and go back to its start.
    console_.write(fmt::format("\r\x1b[K[{}/{}] {}\r", index + 1, count,
                               text::truncated(escape_controls(name), max_progress_name_bytes)));
}

void SweepProgress::clear() {
    if (terminal_) console_.write("\r\x1b[K");
}

void SweepProgress::summarize(const RunSummary& summary) {
    if (!terminal_) return;
    std::vector<std::string> counts;
    // Statuses with a count of 0 stay in the line, so its layout is the same for each run. Unknown
    // is handled after the loop because it has its own wording.
    for (const ScanStatus status : {ScanStatus::Safe, ScanStatus::Warning, ScanStatus::Suspicious,
                                    ScanStatus::Dangerous, ScanStatus::IOCDetected}) {
        counts.push_back(fmt::format("{} {}", summary.of(status), trust::status_label(status)));
    }
    counts.push_back(fmt::format("{} nicht geprüft", summary.of(ScanStatus::Unknown)));
    console_.print({plain(fmt::format("📊 {} {}: {}", summary.packages, summary.packages == 1 ? "Paket" : "Pakete",
                                      fmt::join(counts, ", ")))});
}

void print_sweep(Console& console, std::span<const ScanResult> results, Detail detail) {
    for (const ScanResult& result : results) {
        print_scan_result(console, result, detail);
        // An empty list renders to no bytes, so the line feed that print adds is the whole line.
        console.print({});
    }
}

void show_config(Console& console, const std::filesystem::path& config_path,
                 const std::filesystem::path& ioc_cache_dir) {
    console.print(
        {paint("⚙️  RezedEVI Konfiguration", fg(terminal_color::cyan) | emphasis::bold)});
    console.print({plain("Config-Path: "), plain(display(config_path))});
    console.print({plain("Cache-Path: "), plain(display(ioc_cache_dir))});
}

void print_ioc_check_heading(Console& console, std::string_view list) {
    console.print({paint("🛡️ Prüfe IOC-Listen:", fg(terminal_color::cyan)), plain(" "),
                   paint(escape_controls(list), fg(terminal_color::yellow))});
}

void print_ioc_findings(Console& console, std::span<const IocFinding> findings) {
    if (findings.empty()) {
        console.print(
            {paint("✅ Keine Bedrohungen gefunden!", fg(terminal_color::green) | emphasis::bold)});
        return;
    }
    console.print({paint("⚠️  Bedrohungen gefunden:", fg(terminal_color::red) | emphasis::bold),
                   plain(" "), plain(std::to_string(findings.size()))});
    // The three descriptive fields are joined first and escaped as one string, which covers a line
    // break in any of them.
    for (const IocFinding& f : findings) {
        // e.g. "MaliciousBuildScript: Atomic Arch Supply Chain Attack (Critical)"
        const std::string detail =
            fmt::format("{}: {} ({})", f.threat_type, f.description, f.confidence);
        console.print({plain("  "), paint("🔴", fg(terminal_color::red)), plain(" "),
                       plain(escape_controls(f.package)), plain(" - "),
                       plain(escape_controls(detail))});
    }
}

void print_cache_heading(Console& console) {
    console.print(
        {paint("=== RezedEVI Cache Status ===", fg(terminal_color::cyan) | emphasis::bold)});
}

void print_cache_entries(Console& console, std::size_t entries) {
    console.print({plain(fmt::format("IOC-Einträge im Cache: {}", entries))});
}

void print_cache_details(Console& console, const CacheDetails& details) {
    // The cast comes before the divisions to keep the fraction: 1572864 bytes give 1.50, where
    // integer division would give 1. One "MB" here is 1048576 bytes.
    const double megabytes = static_cast<double>(details.bytes) / 1024.0 / 1024.0;
    console.print({plain(fmt::format("Cache-Größe: {:.2f} MB", megabytes))});
    console.print({plain(fmt::format("Whitelist-Einträge: {}", details.whitelist_entries))});
    console.print({plain("Letzte Aktualisierung: " + details.last_update)});
}

}  // namespace rezedevi::app::console
