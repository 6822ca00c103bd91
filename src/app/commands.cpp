/*
 * Each parsed command becomes work on the scanner, hook or console. `run_command` visits the
 * command variant, overload resolution picks the matching `run`, and its Status or Result<Outcome>
 * is brought to one return type. The two scan commands feed each result through a `Scans` object,
 * which prints it at once, counts it and keeps it until `finish` weighs the kept results against
 * the --fail-on level. Commands that only report or change something return a Status, and success
 * there becomes a default Outcome. The functions after the anonymous namespace are the shared
 * steps: the gate, the choice of printer and the matching of installed packages with IOC entries.
 */
#include "app/commands.hpp"

#include <algorithm>
#include <type_traits>
#include <utility>
#include <variant>

#include "app/console_history.hpp"
#include "app/json_printer.hpp"
#include "app/sarif_printer.hpp"
#include "hook/hook.hpp"
#include "platform/files.hpp"

namespace rezedevi::app {
namespace {

console::Detail detail(bool verbose) {
    return verbose ? console::Detail::Reasons : console::Detail::Findings;
}

// The outcomes of a command's scans as they come: each is printed, counted
// for the summary and kept for the gate.
class Scans {
public:
    // Keeps a reference to the printer, so the printer must outlive this object; both `run`
    // overloads declare it first for that reason. The block settings go into the summary before
    // anything is counted.
    Scans(Printer& printer, const Config& config) : printer_(printer) {
        summary_.settings = gate_settings(config);
    }

    // A failed scan is counted as Unknown but leaves nothing in `results_`, so `gate` cannot see
    // it; only `failed_`, handed on as Outcome::scan_failed, tells the caller. A good result is
    // printed and counted before it is moved away.
    void take(std::string_view package, Result<scan::ScanResult> scanned) {
        if (!scanned) {
            printer_.scan_failed(package, scanned.error());
            summary_.count(trust::ScanStatus::Unknown);
            failed_ = true;
            return;
        }
        printer_.scanned(*scanned);
        summary_.count(scanned->status);
        results_.push_back(std::move(*scanned));
    }

    const RunSummary& summary() const { return summary_; }

    // Prints the summary and, for a gate that failed, why on standard error.
    Outcome finish(const cli::FailOn& level, console::Console& diagnostics) {
        printer_.finished(summary_);
        const Gate passed = gate(level, results_);
        if (passed == Gate::Failed) {
            // Dereferencing `level` is sound here because `gate` returns Failed only when a level
            // is set.
            for (const scan::ScanResult& r : results_) {
                if (trust::is_at_least(r.status, *level)) console::print_refusal(diagnostics, r, *level);
            }
        }
        return {passed, failed_};
    }

private:
    Printer& printer_;
    RunSummary summary_;
    // Only the scans that succeeded, in the order they were taken.
    std::vector<scan::ScanResult> results_;
    bool failed_ = false;
};

Result<Outcome> run(const cli::Scan& c, Session& s) {
    // Has to come before the first scan, as the setting is made on the scanner that all scans of
    // this run share.
    if (c.no_history) s.scanner.skip_history();
    const auto printer = make_printer(c.format, s, {detail(c.verbose), c.json}, c.dir.value_or(""));
    Scans scans(*printer, s.config);
    if (c.dir) {
        // With a directory, only the first package name is used, so the list must not be empty.
        // Giving --fail-on also sets `require_iocs` for this scan.
        const std::string& name = c.packages.front();
        printer->scan_started(name);
        scans.take(name, s.scanner.scan_directory(name, *c.dir,
                                                  {.offline = c.offline, .require_iocs = c.fail_on.has_value()}));
    } else {
        // One batch serves all names of the command, and each result is printed before the next
        // package is scanned.
        scan::Scanner::Batch batch = s.scanner.scans_of(c.packages);
        for (const std::string& name : c.packages) {
            printer->scan_started(name);
            scans.take(name, batch.scan(name));
        }
    }
    return scans.finish(c.fail_on, s.diagnostics);
}

Result<Outcome> run(const cli::ScanAll& c, Session& s) {
    if (c.no_history) s.scanner.skip_history();
    const auto printer = make_printer(c.format, s, {detail(c.verbose), false});
    printer->sweep_started();
    console::SweepProgress progress(s.diagnostics, s.progress);
    // The sweep finishes before any result is printed; until then the callback draws the progress
    // on standard error.
    auto results = s.scanner.scan_all_installed(
        [&](std::size_t index, std::size_t count, std::string_view name) { progress.draw(index, count, name); });
    // Comes before the error check so that the progress display is gone on both paths, whether a
    // report or an error follows.
    progress.clear();
    if (!results) return fail(std::move(results).error());
    Scans scans(*printer, s.config);
    for (scan::ScanResult& result : *results) {
        // The name is copied because `take` gets a view of it together with the moved result; a
        // view into `result.package` would refer to a string that has just been moved from.
        std::string package = result.package;
        scans.take(package, std::move(result));
    }
    progress.summarize(scans.summary());
    return scans.finish(c.fail_on, s.diagnostics);
}

Status run(const cli::History& c, Session& s) { return show_history(s.console, s.scanner, c.package); }

Status run(const cli::Diff& c, Session& s) { return show_diff(s.console, s.scanner, c); }

Status run(const cli::CheckIoc& c, Session& s) {
    const auto printer = make_printer(c.format, s);
    return run_check_ioc(*printer, s.scanner, c.list, gate_settings(s.config));
}

Status run(const cli::Allow& c, Session& s) {
    // The confirmation is printed only after the whitelist change succeeded; on an error the
    // command ends without it.
    if (auto added = s.scanner.add_to_whitelist(c.package); !added) return fail(std::move(added).error());
    console::print_whitelist_added(s.console, c.package);
    return {};
}

Status run(const cli::Deny& c, Session& s) {
    if (auto removed = s.scanner.remove_from_whitelist(c.package); !removed) {
        return fail(std::move(removed).error());
    }
    console::print_whitelist_removed(s.console, c.package);
    return {};
}

Status run(const cli::Config&, Session& s) {
    // The cache directory shown is the one the scanner uses, not the `cache_dir` field of the
    // settings.
    console::show_config(s.console, s.config.config_path, s.scanner.ioc_cache_dir());
    return {};
}

Status run(const cli::InstallHook&, Session& s) {
    auto installed = hook::install_hook(s.hook_dir, s.pacman);
    if (!installed) return fail(std::move(installed).error());
    // A set `owner` is still a success: the hook file belongs to a package, and the message names
    // that package in place of the usual confirmation.
    if (installed->owner) {
        console::print_hook_of_package(s.console, *installed->owner);
    } else {
        console::print_hook_installed(s.console);
    }
    return {};
}

Status run(const cli::RemoveHook&, Session& s) {
    if (auto removed = hook::remove_hook(s.hook_dir); !removed) return fail(std::move(removed).error());
    console::print_hook_removed(s.console);
    return {};
}

Status run(const cli::Cache&, Session& s) { return show_cache_status(s.console, s.scanner); }

}  // namespace

Result<Outcome> run_command(const CliCommand& command, Session& session) {
    // std::visit needs the same return type for every alternative, hence the explicit
    // Result<Outcome>. A Status overload yields its error or a default Outcome, which means gate
    // passed and no failed scan; a Result<Outcome> goes through unchanged.
    return std::visit(
        [&](const auto& c) -> Result<Outcome> {
            auto outcome = run(c, session);
            if constexpr (std::is_same_v<decltype(outcome), Status>) {
                if (!outcome) return fail(std::move(outcome).error());
                return Outcome{};
            } else {
                return outcome;
            }
        },
        command);
}

bool has_gate(const CliCommand& command) {
    if (const auto* scan = std::get_if<cli::Scan>(&command)) return scan->fail_on.has_value();
    if (const auto* sweep = std::get_if<cli::ScanAll>(&command)) return sweep->fail_on.has_value();
    return false;
}

cli::Format output_format(const CliCommand& command) {
    return std::visit(
        [](const auto& c) {
            // Tests at compile time whether the alternative has a `format` member, so a new
            // command with that field is covered without a change here.
            if constexpr (requires { c.format; }) {
                return c.format;
            } else {
                return cli::Format::Human;
            }
        },
        command);
}

Gate gate(const cli::FailOn& level, std::span<const scan::ScanResult> results) {
    // An IOC check without a single feed to consult checked nothing.
    const auto stops = [&](const scan::ScanResult& r) {
        // Runs only with a level set, since `level &&` below short-circuits before any_of. With a
        // level but no results, any_of is false and the gate passes.
        return trust::is_at_least(r.status, *level) || scan::consulted_no_ioc_feed(r);
    };
    const bool failed = level && std::any_of(results.begin(), results.end(), stops);
    return failed ? Gate::Failed : Gate::Passed;
}

std::unique_ptr<Printer> make_printer(cli::Format format, Session& session, HumanOptions human,
                                      const std::filesystem::path& dir) {
    // `human` matters only for the human report and `dir` only for SARIF. Human leaves the switch
    // so that the function ends in a return for every value.
    switch (format) {
        case cli::Format::Json: return std::make_unique<JsonPrinter>(session.console, session.diagnostics);
        case cli::Format::Sarif: return std::make_unique<SarifPrinter>(session.console, session.diagnostics, dir);
        case cli::Format::Human: break;
    }
    return std::make_unique<HumanPrinter>(session.console, session.diagnostics, human);
}

GateSettings gate_settings(const Config& config) {
    // Filled by position: the IOC flag first, then the critical one. Both are bool, so swapping
    // them would still compile.
    return {config.block_install_on_ioc, config.block_install_on_critical};
}

std::vector<InstalledIocs> installed_iocs(std::span<const scan::InstalledPackage> installed,
                                          const std::vector<ioc::IocEntry>& iocs) {
    std::vector<InstalledIocs> packages;
    packages.reserve(installed.size());
    for (const scan::InstalledPackage& package : installed) {
        // Packages without a match are kept with an empty entry list; `run_check_ioc` counts them
        // from that.
        packages.push_back({package, ioc::find_matching_iocs(package.name, iocs)});
    }
    return packages;
}

std::vector<console::IocFinding> find_ioc_findings(std::span<const scan::InstalledPackage> installed,
                                                   const std::vector<ioc::IocEntry>& iocs) {
    return ioc_findings(installed_iocs(installed, iocs));
}

Status run_check_ioc(Printer& printer, scan::Scanner& scanner, std::string_view list,
                     const GateSettings& settings) {
    printer.ioc_check_started(list);
    auto iocs = scanner.ioc_fetcher().fetch_all();
    // Only a failure of the whole fetch ends the check; feeds that could not be reached are passed
    // to the printer along with the results.
    if (!iocs) return fail(std::move(iocs).error());
    auto installed = scanner.installed_packages();
    if (!installed) return fail(std::move(installed).error());
    const std::vector<InstalledIocs> packages = installed_iocs(*installed, iocs->entries);
    printer.ioc_checked(packages, iocs->unreachable);
    RunSummary summary{.settings = settings};
    // Packages without entries raise the total directly and get no status. With three installed
    // packages and one match, that is two plain increments and one IOCDetected count. Matches do
    // not change the return value, which stays a success.
    for (const InstalledIocs& p : packages) {
        if (p.entries.empty()) {
            ++summary.packages;
        } else {
            summary.count(trust::ScanStatus::IOCDetected);
        }
    }
    printer.finished(summary);
    return {};
}

Status show_cache_status(console::Console& console, scan::Scanner& scanner) {
    console::print_cache_heading(console);
    // The fetch comes before the directory is measured and the file time read, so whatever it
    // writes there is already included in the figures.
    auto iocs = scanner.ioc_fetcher().fetch_all();
    if (!iocs) return fail(std::move(iocs).error());
    console::print_cache_entries(console, iocs->entries.size());
    console::print_unreachable_feeds(console, iocs->unreachable);

    auto bytes = platform::files::regular_files_size(scanner.ioc_cache_dir());
    if (!bytes) return fail(std::move(bytes).error());
    console::print_cache_details(console, {.bytes = *bytes,
                                           .whitelist_entries = scanner.whitelist().size(),
                                           .last_update = last_update_text(scanner.ioc_fetcher().cache_file())});
    return {};
}

std::string last_update_text(const std::filesystem::path& file) {
    const auto modified = platform::files::modified_time(file);
    if (!modified) return "Unbekannt";
    return console::local_time_text(*modified, "%Y-%m-%d %H:%M:%S");
}

}  // namespace rezedevi::app
