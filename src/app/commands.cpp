#include "app/commands.hpp"

#include <algorithm>
#include <ctime>
#include <type_traits>
#include <utility>
#include <variant>

#include "hook/hook.hpp"
#include "platform/files.hpp"

namespace rezedevi::app {
namespace {

console::Detail detail(bool verbose) {
    return verbose ? console::Detail::Reasons : console::Detail::Findings;
}

Result<Gate> run(const cli::Scan& c, Session& s) {
    console::print_scan_banner(s.console, c.package);
    auto result =
        c.dir ? s.scanner.scan_directory(c.package, *c.dir) : s.scanner.scan_package(c.package);
    if (!result) return fail(std::move(result).error());
    console::print_scan_result(s.console, *result, detail(c.verbose));
    // Last, so the hook's check script finds it on the final line.
    if (c.json) console::print_scan_json(s.console, *result);
    return gate(c.fail_on, {&*result, 1});
}

Result<Gate> run(const cli::ScanAll& c, Session& s) {
    console::print_sweep_banner(s.console);
    auto results = s.scanner.scan_all_installed();
    if (!results) return fail(std::move(results).error());
    console::print_sweep(s.console, *results, detail(c.verbose));
    return gate(c.fail_on, *results);
}

Status run(const cli::CheckIoc& c, Session& s) { return run_check_ioc(s.console, s.scanner, c.list); }

Status run(const cli::Allow& c, Session& s) {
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
    console::show_config(s.console, s.config.config_path, s.scanner.ioc_cache_dir());
    return {};
}

Status run(const cli::InstallHook&, Session& s) {
    if (auto installed = hook::install_hook(s.hook_dir); !installed) {
        return fail(std::move(installed).error());
    }
    console::print_hook_installed(s.console);
    return {};
}

Status run(const cli::RemoveHook&, Session& s) {
    if (auto removed = hook::remove_hook(s.hook_dir); !removed) return fail(std::move(removed).error());
    console::print_hook_removed(s.console);
    return {};
}

Status run(const cli::Cache&, Session& s) { return show_cache_status(s.console, s.scanner); }

}  // namespace

Result<Gate> run_command(const CliCommand& command, Session& session) {
    return std::visit(
        [&](const auto& c) -> Result<Gate> {
            auto outcome = run(c, session);
            if constexpr (std::is_same_v<decltype(outcome), Status>) {
                if (!outcome) return fail(std::move(outcome).error());
                return Gate::Passed;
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

Gate gate(const cli::FailOn& level, std::span<const scan::ScanResult> results) {
    // An IOC check without a single feed to consult checked nothing.
    const auto stops = [&](const scan::ScanResult& r) {
        return trust::is_at_least(r.status, *level) || scan::consulted_no_ioc_feed(r);
    };
    const bool failed = level && std::any_of(results.begin(), results.end(), stops);
    return failed ? Gate::Failed : Gate::Passed;
}

std::vector<console::IocFinding> find_ioc_findings(std::span<const scan::InstalledPackage> installed,
                                                   const std::vector<ioc::IocEntry>& iocs) {
    std::vector<console::IocFinding> findings;
    for (const scan::InstalledPackage& package : installed) {
        for (const ioc::IocEntry& entry : ioc::find_matching_iocs(package.name, iocs)) {
            findings.push_back(
                {package.name, ioc::to_quoted_string(entry.threat_type), entry.description,
                 std::string(ioc::to_string(entry.confidence)),
                 entry.confidence == ioc::Confidence::Critical ||
                     entry.confidence == ioc::Confidence::High});
        }
    }
    return findings;
}

Status run_check_ioc(console::Console& console, scan::Scanner& scanner, std::string_view list) {
    console::print_ioc_check_heading(console, list);
    auto iocs = scanner.ioc_fetcher().fetch_all();
    if (!iocs) return fail(std::move(iocs).error());
    auto installed = scanner.installed_packages();
    if (!installed) return fail(std::move(installed).error());
    console::print_unreachable_feeds(console, iocs->unreachable);
    console::print_ioc_findings(console, find_ioc_findings(*installed, iocs->entries));
    return {};
}

Status show_cache_status(console::Console& console, scan::Scanner& scanner) {
    console::print_cache_heading(console);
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
    const std::time_t t = std::chrono::system_clock::to_time_t(*modified);
    std::tm local{};
    ::localtime_r(&t, &local);
    char buffer[64];
    return std::string(buffer, std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &local));
}

}  // namespace rezedevi::app
