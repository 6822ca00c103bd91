/*
 * Turns each reported event into console text at once, keeping no results. The only state carried
 * between calls is sweep_, which sweep_started sets and scanned reads, so the sweep must be
 * announced before its first result. For check-ioc, ioc_findings first flattens the packages and
 * their entries into one list.
 */
#include "app/human_printer.hpp"

#include <vector>

namespace rezedevi::app {

std::vector<console::IocFinding> ioc_findings(std::span<const InstalledIocs> packages) {
    std::vector<console::IocFinding> findings;
    for (const InstalledIocs& installed : packages) {
        for (const ioc::IocEntry& entry : installed.entries) {
            // The last member is true for Critical and High confidence and false for anything
            // lower.
            findings.push_back({installed.package.name, ioc::to_quoted_string(entry.threat_type),
                                entry.description, std::string(ioc::to_string(entry.confidence)),
                                entry.confidence == ioc::Confidence::Critical ||
                                    entry.confidence == ioc::Confidence::High});
        }
    }
    return findings;
}

void HumanPrinter::scan_started(std::string_view package) { console::print_scan_banner(out_, package); }

void HumanPrinter::sweep_started() {
    console::print_sweep_banner(out_);
    // Nothing resets the flag, so every later report of this printer ends with the empty line.
    sweep_ = true;
}

void HumanPrinter::scanned(const scan::ScanResult& result) {
    console::print_scan_result(out_, result, options_.detail);
    // Last, so that a script finds it on the report's final line.
    if (options_.status_line) console::print_scan_json(out_, result);
    if (sweep_) out_.print({});
}

void HumanPrinter::scan_failed(std::string_view, const Error& error) {
    console::print_error_report(out_, diagnostics_, error);
}

void HumanPrinter::ioc_check_started(std::string_view list) { console::print_ioc_check_heading(out_, list); }

void HumanPrinter::ioc_checked(std::span<const InstalledIocs> packages,
                               const std::vector<std::string>& unreachable_feeds) {
    // Feeds that could not be asked are named before the findings, even when there are none.
    console::print_unreachable_feeds(out_, unreachable_feeds);
    console::print_ioc_findings(out_, ioc_findings(packages));
}

}  // namespace rezedevi::app
