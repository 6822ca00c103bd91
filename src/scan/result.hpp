// The outcome of one scan, the two forms of an IOC line in it, and the
// sweep's stand-in for a scan that failed.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "error.hpp"
#include "history/compare.hpp"
#include "ioc/model.hpp"
#include "trust/model.hpp"

namespace rezedevi::scan {

using trust::ScanStatus;

// What a sweep keeps of a scan's error for its stand-in: the messages,
// outermost first.
struct ScanError {
    std::string message;
    std::vector<std::string> causes{};

    friend bool operator==(const ScanError&, const ScanError&) = default;
};

// What changed since the package's last record that held build files.
struct ScanChanges {
    std::optional<std::string> since_version{};
    std::chrono::system_clock::time_point since{};  // when that record was last checked
    // Its new_findings are positions in the result's findings, the
    // comparison's own finding of a new maintainer among them.
    history::Changes changes{};
    bool code_changed = false;  // by scan::changes_code
    // The warnings and the risks that come of new findings, by position.
    std::vector<std::size_t> new_warnings{};
    std::vector<std::size_t> new_risks{};

    friend bool operator==(const ScanChanges&, const ScanChanges&) = default;
};

// Its texts are as found (raw); the printers escape them.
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
    // From the AUR's reply, when the scan had one.
    std::optional<std::string> pkgbase{};
    std::optional<std::string> version{};
    std::optional<std::string> maintainer{};
    // The entries behind ioc_matches, in the same order.
    std::vector<ioc::IocEntry> iocs{};
    // Set only on a sweep's stand-in for a scan that failed.
    std::optional<ScanError> error{};
    // The sources of the IOC feeds that could not be asked (ioc::IocList):
    // the lookup had only their last good entries, if any.
    std::vector<std::string> unreachable_feeds{};
    // Unset on a package's first record, without the history, and on
    // pacman's description.
    std::optional<ScanChanges> changes{};

    friend bool operator==(const ScanResult&, const ScanResult&) = default;
};

// Not one IOC feed could be consulted: the lookup had nothing current.
bool consulted_no_ioc_feed(const ScanResult& result);

// "<threat>: <description> (<confidence>)", for a scan that scored a PKGBUILD.
std::string long_ioc_line(const ioc::IocEntry& entry);
// "<threat>: <description>", for a scan that fell back to pacman.
std::string short_ioc_line(const ioc::IocEntry& entry);

ScanError scan_error(const Error& error);

// A sweep's stand-in for a package whose scan failed: score 0, Unknown, the
// failure as its one warning and as its error.
ScanResult failed_scan_result(std::string package, const Error& error);

}  // namespace rezedevi::scan
