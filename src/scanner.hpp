// Package scanning: the Scanner that every package command works through,
// the scan of one package (IOC lookup, AUR metadata and PKGBUILD, or pacman's
// description when there is no PKGBUILD) into a ScanResult, the sweep over the
// installed foreign packages (`pacman -Qm`), and the whitelist with its file
// `whitelist.json` in the IOC cache directory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "aur.hpp"
#include "config.hpp"
#include "error.hpp"
#include "ioc_fetcher.hpp"
#include "trust_scorer.hpp"

namespace rezedevi {

struct InstalledPackage {
    std::string name;
    std::string version;
    bool operator==(const InstalledPackage&) const = default;
};

// The lines of `pacman -Qm` (UTF-8) in order: each line split at runs of white
// space, its first two fields the name and the version; shorter lines are
// skipped.
std::vector<InstalledPackage> parse_installed_packages(std::string_view text);

// The installed foreign packages in pacman's order. `pacman` is looked up
// through PATH unless it holds a slash.
Result<std::vector<InstalledPackage>> list_installed_aur_packages(
    const std::string& pacman = "pacman");

// Sorted, so the written file is stable from run to run and easy to diff.
using Whitelist = std::set<std::string>;

inline constexpr std::string_view whitelist_file_name = "whitelist.json";

// Any JSON array of strings, in any layout; anything else is the empty set.
Whitelist parse_whitelist(std::string_view text);

// "[]" when empty, else one name per line with a two-space indent and no
// final line break.
std::string format_whitelist(const Whitelist& names);

// A file whose metadata cannot be read is the empty set (nothing is created);
// a file that cannot be read or is not UTF-8 is an error.
Result<Whitelist> read_whitelist_file(const std::filesystem::path& ioc_cache_dir);

// Replaces the file atomically, so a crash never leaves half a list.
Status write_whitelist_file(const std::filesystem::path& ioc_cache_dir, const Whitelist& names);

// The outcome of one scan; its texts are as found (raw), the console escapes
// them when it prints.
struct ScanResult {
    std::string package;                   // the name exactly as given to the scan
    std::vector<std::string> warnings;     // the trust score's, then the IOC lines
    std::vector<std::string> ioc_matches;  // one IOC line per matching entry, in list order
    std::uint32_t score = 0;
    ScanStatus status = ScanStatus::Unknown;

    friend bool operator==(const ScanResult&, const ScanResult&) = default;
};

// "<threat>: <description> (<confidence>)", for a scan that scored a PKGBUILD.
std::string long_ioc_line(const IocEntry& entry);
// "<threat>: <description>", for a scan that fell back to pacman.
std::string short_ioc_line(const IocEntry& entry);

// A sweep's stand-in for a package whose scan failed.
ScanResult failed_scan_result(std::string package, const Error& error);

// Where a Scanner finds the world; the defaults are the production ones.
struct ScannerOptions {
    // Unset: the per-user one, below the XDG cache directory.
    std::optional<std::filesystem::path> ioc_cache_dir{};
    IocFetcherOptions ioc{};
    AurService aur{};
    // Looked up through PATH unless it holds a slash.
    std::string pacman = "pacman";
};

// Built once per run; owns the configuration, the IOC retrieval, the trust
// scorer, the IOC cache directory and the whitelist. Scans change nothing in
// it (the IOC retrieval only keeps its connection), the whitelist operations
// change the set and its file.
class Scanner {
public:
    // Creates the IOC cache directory, builds the IOC retrieval and the trust
    // scorer, and loads the whitelist (an unreadable existing file is an error).
    static Result<Scanner> create(KirelConfig config, ScannerOptions options = {});

    // IOC entries, then the PKGBUILD scored when the AUR has one, else pacman's
    // description of the package (`pacman -Qi -- NAME`).
    Result<ScanResult> scan_package(std::string_view name);

    // Every installed foreign package, one after the other; a failed scan
    // becomes failed_scan_result. Ordered by score, lowest first, stably.
    Result<std::vector<ScanResult>> scan_all_installed();

    // Change the set, write it, and log the change (nothing is logged when the
    // write fails; the set keeps the change).
    Status add_to_whitelist(const std::string& name);
    Status remove_from_whitelist(const std::string& name);
    Status save_whitelist() const;

    // The installed foreign packages, through this scanner's pacman.
    Result<std::vector<InstalledPackage>> installed_packages() const;

    const KirelConfig& config() const { return config_; }
    IocFetcher& ioc_fetcher() { return ioc_fetcher_; }
    const TrustScorer& trust_scorer() const { return trust_scorer_; }
    const std::filesystem::path& ioc_cache_dir() const { return ioc_cache_dir_; }
    const Whitelist& whitelist() const { return whitelist_; }

private:
    Scanner(KirelConfig config, IocFetcher ioc_fetcher, TrustScorer trust_scorer,
            std::filesystem::path ioc_cache_dir, Whitelist whitelist, ScannerOptions options);

    Result<ScanResult> scan_with_pacman(std::string_view name,
                                        const std::vector<IocEntry>& matches) const;

    KirelConfig config_;
    IocFetcher ioc_fetcher_;
    TrustScorer trust_scorer_;
    std::filesystem::path ioc_cache_dir_;
    Whitelist whitelist_;
    AurService aur_;
    std::string pacman_;
};

}  // namespace rezedevi
