// The outcome of one scan, the two forms of an IOC line in it, and the
// sweep's stand-in for a scan that failed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "error.hpp"
#include "ioc/model.hpp"
#include "trust/model.hpp"

namespace rezedevi::scan {

using trust::ScanStatus;

// Its texts are as found (raw); the console escapes them when it prints.
struct ScanResult {
    std::string package;                   // the name exactly as given to the scan
    std::vector<std::string> warnings;     // the trust score's, then the IOC lines
    std::vector<std::string> ioc_matches;  // one IOC line per matching entry, in list order
    std::uint32_t score = 0;
    ScanStatus status = ScanStatus::Unknown;
    // What the score was made of when build files were scored (all empty on
    // pacman's description): the files' names, PKGBUILD first, and the
    // categories and risks of the trust score.
    std::vector<std::string> files{};
    std::vector<trust::CategoryScore> categories{};
    std::vector<trust::RiskCategory> risks{};
    // Every finding behind the warnings and risks, and those that did not
    // count, as data.
    std::vector<trust::Finding> findings{};
    // The sources of the IOC feeds that could not be asked (ioc::IocList):
    // the lookup had only their last good entries, if any.
    std::vector<std::string> unreachable_feeds{};

    friend bool operator==(const ScanResult&, const ScanResult&) = default;
};

// Not one IOC feed could be consulted: the lookup had nothing current.
bool consulted_no_ioc_feed(const ScanResult& result);

// "<threat>: <description> (<confidence>)", for a scan that scored a PKGBUILD.
std::string long_ioc_line(const ioc::IocEntry& entry);
// "<threat>: <description>", for a scan that fell back to pacman.
std::string short_ioc_line(const ioc::IocEntry& entry);

// A sweep's stand-in for a package whose scan failed.
ScanResult failed_scan_result(std::string package, const Error& error);

}  // namespace rezedevi::scan
