// The human report: the printer of the records as the console has always
// shown them, byte for byte. A failed scan's error report goes to standard
// error at the point it happens, after what standard output holds so far.
#pragma once

#include <span>
#include <vector>

#include "app/console.hpp"
#include "app/report.hpp"

namespace rezedevi::app {

// One line per matching entry: per package in listing order, each entry in
// list order.
std::vector<console::IocFinding> ioc_findings(std::span<const InstalledIocs> packages);

struct HumanOptions {
    console::Detail detail = console::Detail::Findings;
    bool status_line = false;  // --json: the JSON status line after each report
};

class HumanPrinter final : public Printer {
public:
    // `out` gets the report, `diagnostics` (standard error) error reports.
    HumanPrinter(console::Console& out, console::Console& diagnostics, HumanOptions options = {})
        : out_(out), diagnostics_(diagnostics), options_(options) {}

    void scan_started(std::string_view package) override;
    void sweep_started() override;
    void scanned(const scan::ScanResult& result) override;
    void scan_failed(std::string_view package, const Error& error) override;
    void ioc_check_started(std::string_view list) override;
    void ioc_checked(std::span<const InstalledIocs> packages,
                     const std::vector<std::string>& unreachable_feeds) override;
    void finished(const RunSummary&) override {}

private:
    console::Console& out_;
    console::Console& diagnostics_;
    HumanOptions options_;
    bool sweep_ = false;  // each report is followed by an empty line
};

}  // namespace rezedevi::app
