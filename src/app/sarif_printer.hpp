// SARIF 2.1.0 for scan --dir: one document with one run, one result per
// finding (its rule, a level, its file and line), so that a maintainer's CI
// can show the findings on the lines of their own PKGBUILD. A risk is an
// error, another finding that cost points a warning, one that did not count
// (a comment, data) a note suppressed in the source. The document is
// written at the end; banners and error reports go to standard error.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/console.hpp"
#include "app/json_printer.hpp"
#include "app/report.hpp"

namespace rezedevi::app {

// The document for the scan of the files in `dir`, or for a scan that failed
// (no results; the run's invocation says why).
Json sarif_document(const scan::ScanResult* result, const Error* error, const std::filesystem::path& dir);

// RFC 3986: every byte but the unreserved ones and "/" as %XX.
std::string uri_path(std::string_view path);

class SarifPrinter final : public Printer {
public:
    SarifPrinter(console::Console& out, console::Console& diagnostics, std::filesystem::path dir)
        : out_(out), diagnostics_(diagnostics), dir_(std::move(dir)) {}

    void scan_started(std::string_view package) override;
    void sweep_started() override {}
    void scanned(const scan::ScanResult& result) override { result_ = result; }
    void scan_failed(std::string_view package, const Error& error) override;
    void ioc_check_started(std::string_view) override {}
    void ioc_checked(std::span<const InstalledIocs>, const std::vector<std::string>&) override {}
    void finished(const RunSummary& summary) override;

private:
    console::Console& out_;
    console::Console& diagnostics_;
    std::filesystem::path dir_;
    std::optional<scan::ScanResult> result_;
    std::optional<Error> error_;
};

}  // namespace rezedevi::app
