#include "scan/result.hpp"

#include <fmt/format.h>

#include "ioc/fetcher.hpp"
#include "text/escape.hpp"

namespace rezedevi::scan {

// A feed's texts are one-line fields, but the report shows warnings with
// their line breaks (build-script excerpts): escaped here, a description
// cannot print a line of its own.
std::string long_ioc_line(const ioc::IocEntry& entry) {
    return text::escape_controls(fmt::format("{}: {} ({})", ioc::to_string(entry.threat_type),
                                             entry.description, ioc::to_string(entry.confidence)));
}

std::string short_ioc_line(const ioc::IocEntry& entry) {
    return text::escape_controls(
        fmt::format("{}: {}", ioc::to_string(entry.threat_type), entry.description));
}

ScanError scan_error(const Error& error) { return {error.message(), error.causes()}; }
bool consulted_no_ioc_feed(const ScanResult& result) { return ioc::are_all_feeds(result.unreachable_feeds); }

ScanResult failed_scan_result(std::string package, const Error& error) {
    ScanResult result;
    result.package = std::move(package);
    result.warnings.push_back(
        fmt::format("Scan fehlgeschlagen: {}", text::escape_controls(error.message())));
    result.score = 0;
    result.status = ScanStatus::Unknown;
    result.error = scan_error(error);
    return result;
}

}  // namespace rezedevi::scan
