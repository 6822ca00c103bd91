#include "scan/result.hpp"

#include <fmt/format.h>

namespace rezedevi::scan {

std::string long_ioc_line(const ioc::IocEntry& entry) {
    return fmt::format("{}: {} ({})", ioc::to_string(entry.threat_type), entry.description,
                       ioc::to_string(entry.confidence));
}

std::string short_ioc_line(const ioc::IocEntry& entry) {
    return fmt::format("{}: {}", ioc::to_string(entry.threat_type), entry.description);
}

ScanResult failed_scan_result(std::string package, const Error& error) {
    ScanResult result;
    result.package = std::move(package);
    result.warnings.push_back(fmt::format("Scan fehlgeschlagen: {}", error.message()));
    result.score = 0;
    result.status = ScanStatus::Unknown;
    return result;
}

}  // namespace rezedevi::scan
