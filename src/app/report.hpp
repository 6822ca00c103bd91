// What the commands that scan or check packages report, as records, and the
// printer they report them to. A command calls its printer in the order
// things happen; each printer renders the same records in its own form (the
// human report, JSON Lines, SARIF), as ripgrep's searcher reports to a sink
// that its printers implement. Printers only write; they decide nothing.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "ioc/model.hpp"
#include "scan/listing.hpp"
#include "scan/result.hpp"

namespace rezedevi::app {

// An installed foreign package and the IOC entries that name it (check-ioc).
struct InstalledIocs {
    scan::InstalledPackage package;
    std::vector<ioc::IocEntry> entries;  // in list order

    friend bool operator==(const InstalledIocs&, const InstalledIocs&) = default;
};

// The settings of the configuration in use that decide where nobody can be
// asked (the hook's check script without a terminal).
struct GateSettings {
    bool block_install_on_ioc = true;
    bool block_install_on_critical = false;

    friend bool operator==(const GateSettings&, const GateSettings&) = default;
};

// The end of a run that scanned or checked packages.
struct RunSummary {
    std::size_t packages = 0;
    // Packages per status, indexed by trust::ScanStatus; a package that could
    // not be checked counts as Unknown, one that check-ioc found nothing for
    // under no status.
    std::array<std::size_t, 6> statuses{};
    GateSettings settings{};

    void count(trust::ScanStatus status) {
        ++packages;
        ++statuses[static_cast<std::size_t>(status)];
    }
    std::size_t of(trust::ScanStatus status) const { return statuses[static_cast<std::size_t>(status)]; }
};

class Printer {
public:
    virtual ~Printer() = default;

    // A scan of `package` begins; its log lines follow.
    virtual void scan_started(std::string_view package) = 0;
    // The sweep over the installed foreign packages begins; its results
    // follow, least trusted first.
    virtual void sweep_started() = 0;
    virtual void scanned(const scan::ScanResult& result) = 0;
    // The scan of `package` failed: it has no result.
    virtual void scan_failed(std::string_view package, const Error& error) = 0;

    virtual void ioc_check_started(std::string_view list) = 0;
    // Every installed foreign package, in listing order, and the sources of
    // the IOC feeds that could not be asked.
    virtual void ioc_checked(std::span<const InstalledIocs> packages,
                             const std::vector<std::string>& unreachable_feeds) = 0;

    // Nothing more follows.
    virtual void finished(const RunSummary& summary) = 0;
};

}  // namespace rezedevi::app
