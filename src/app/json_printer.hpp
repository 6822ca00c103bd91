// JSON Lines: one object per package, then one summary object, each on one
// line of standard output, which then holds nothing else; the banners and
// error reports go to standard error with the log lines. Every text that
// came from outside is escaped by the one rule of the report
// (text::escape_controls) before JSON encodes it, so that no value carries
// a control character, a consumer that prints a value (jq -r) prints it
// harmless, and one object is always one line.
//
// The objects' members are documented in the manual page and checked by
// doc/report.schema.json; "schema" changes when a member changes meaning or
// goes away, not when one is added. To add a member, add it to the object's
// function below (its place there is its place in the line) and to the
// schema.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/console.hpp"
#include "app/report.hpp"

namespace rezedevi::app {

using Json = nlohmann::ordered_json;

inline constexpr int json_schema_version = 1;

// {"type":"package","schema":1,"package":…,"pkgbase":…,"version":…,
// "maintainer":…,"status":…,"score":…,"categories":[…],"findings":[…],
// "risks":[…],"warnings":[…],"iocs":[…],"files":[…],"changes":…,
// "error":null}; a sweep's stand-in has its error and a null score.
// "changes" is null without a record to compare with, and so is each
// finding's "new".
Json package_object(const scan::ScanResult& result);
// The object of a scan that failed: status "Unknown", no score, the error.
Json failed_package_object(std::string_view package, const Error& error);
// An installed package of check-ioc: its installed version, the entries
// that name it, and the status IOCDetected when there are any (else null).
Json installed_object(const InstalledIocs& installed, const std::vector<std::string>& unreachable_feeds = {});
// {"type":"summary","schema":1,"packages":N,"statuses":{"Safe":…,…},
// "settings":{"block_install_on_ioc":…,"block_install_on_critical":…}}
Json summary_object(const RunSummary& summary);

// One line: the object dumped without blanks, ending with a line feed.
std::string json_line(const Json& object);

class JsonPrinter final : public Printer {
public:
    // `out` gets the JSON lines; `diagnostics` (standard error) the banners
    // and error reports.
    JsonPrinter(console::Console& out, console::Console& diagnostics) : out_(out), diagnostics_(diagnostics) {}

    void scan_started(std::string_view package) override;
    void sweep_started() override;
    void scanned(const scan::ScanResult& result) override;
    void scan_failed(std::string_view package, const Error& error) override;
    void ioc_check_started(std::string_view list) override;
    void ioc_checked(std::span<const InstalledIocs> packages,
                     const std::vector<std::string>& unreachable_feeds) override;
    void finished(const RunSummary& summary) override;

private:
    console::Console& out_;
    console::Console& diagnostics_;
};

}  // namespace rezedevi::app
