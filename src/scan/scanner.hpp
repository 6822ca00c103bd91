// Scanner, the object every package command works through: the scan of one
// package (IOC lookup, AUR metadata and build files, or pacman's description
// of a package the AUR does not know) into a ScanResult, the sweep over the
// installed foreign packages, and the whitelist operations.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "aur/client.hpp"
#include "error.hpp"
#include "history/record.hpp"
#include "history/store.hpp"
#include "ioc/fetcher.hpp"
#include "platform/dirs.hpp"
#include "scan/imitation.hpp"
#include "scan/listing.hpp"
#include "scan/result.hpp"
#include "scan/whitelist.hpp"
#include "trust/scorer.hpp"

namespace rezedevi::scan {

class AurSource;
class AurAhead;
struct Subject;

// What the IOC lookup found for one package, and which feeds it lacked.
struct IocCheck {
    std::vector<ioc::IocEntry> matches;
    std::vector<std::string> unreachable_feeds;
};

// Where iocs.json and whitelist.json live: one level below the cache directory
// (~/.cache/rezedevi/rezedevi by default), not the configuration's `cache_dir`.
std::filesystem::path ioc_cache_dir(const platform::ProjectDirs& dirs);

// Where a Scanner finds the world; the defaults are the production ones.
struct ScannerOptions {
    // Unset: the per-user one, below the XDG cache directory.
    std::optional<std::filesystem::path> ioc_cache_dir{};
    ioc::IocFetcherOptions ioc{};
    aur::AurService aur{};
    // Looked up through PATH unless it holds a slash.
    std::string pacman = "pacman";
    // Where the history store is. Unset: the per-user state directory.
    std::optional<std::filesystem::path> state_dir{};
    history::StoreOptions history{};
    // What time it is, for how new a package is.
    std::function<std::chrono::system_clock::time_point()> clock = std::chrono::system_clock::now;
};

// A package's build files as the AUR has them now, with its metadata.
struct CurrentFiles {
    aur::AurPackageInfo info;
    aur::BuildFiles files;
};

// How a package directory is scanned (scan --dir).
struct DirectoryScan {
    // No request at all: the IOC list from iocs.json whatever its age, no
    // AUR metadata.
    bool offline = false;
    // Without a cached IOC list an offline scan fails rather than go on
    // unchecked (a gate must not pass what it could not check).
    bool require_iocs = false;
};

// Told before each scan of several: its position (from 0), their number and
// the package's name.
using BeforeScan = std::function<void(std::size_t index, std::size_t count, std::string_view name)>;

// Built once per run; owns the IOC retrieval, the trust scorer, the IOC
// cache directory and the whitelist. Scans change nothing in
// it (the IOC retrieval only keeps its connection, and the trust scorer is
// built by the first scan that scores build files), the whitelist operations
// change the set and its file.
class Scanner {
public:
    // Creates the IOC cache directory, builds the IOC retrieval and loads the
    // whitelist (an unreadable existing file is an error). The patterns are
    // compiled only when a scan first needs them: most commands never do.
    static Result<Scanner> create(ScannerOptions options = {});

    // IOC entries, then the package's build files from its AUR snapshot
    // scored when the AUR knows it, else pacman's description of the
    // installed package (`pacman -Qi -- NAME`). Fails when the build files
    // cannot be had, and when neither the AUR nor pacman knows the package:
    // a failure is never a score.
    Result<ScanResult> scan_package(std::string_view name);

    // The build files in `dir`, the package directory about to be built
    // (read by aur::read_build_directory), scored in place of the AUR's;
    // the IOC entries and the upstream URL still come by `name`. A name the
    // AUR does not know is scored without a source URL: a package of a local
    // repository, or one not yet published, is judged by its files alone.
    //
    // The upstream URL judged is the PKGBUILD's own url= (what makepkg will
    // build from), not the AUR's; the AUR's reply gives only the record's
    // package base, version and maintainer, and with `how.offline` nothing
    // is asked at all.
    Result<ScanResult> scan_directory(std::string_view name, const std::filesystem::path& dir,
                                      DirectoryScan how = {});

    // Scans of several packages, one after the other in the order given to
    // scans_of, their metadata asked for in batched info queries and their
    // snapshots downloaded several at once ahead of their scans, as in a
    // sweep; a batch of one name is scanned as scan_package scans it, with
    // the snapshot of its name asked for beside its metadata. Each outcome,
    // log lines included, is the one the package's own scan_package would
    // give; one failure fails only its package.
    class Batch {
    public:
        Batch(Batch&&) noexcept;
        Batch& operator=(Batch&&) = delete;
        ~Batch();
        // The next name of the batch, or any other (asked for on its own).
        Result<ScanResult> scan(std::string_view name);

    private:
        friend class Scanner;
        Batch(Scanner& scanner, std::vector<std::string> names);
        Scanner& scanner_;
        std::unique_ptr<AurSource> aur_;
    };
    Batch scans_of(std::vector<std::string> names);

    // Every installed foreign package, scanned in listing order; a failed scan
    // becomes failed_scan_result. Ordered by score, lowest first, stably.
    // The packages' metadata is asked for in batched info queries and their
    // snapshots downloaded several at once, ahead of their scans; results,
    // log lines and failures are those of one scan after the other.
    Result<std::vector<ScanResult>> scan_all_installed(const BeforeScan& before_each = {});

    // Change the set, write it, and log the change (nothing is logged when the
    // write fails; the set keeps the change). The file is changed under its
    // lock and read anew first, so concurrent runs keep each other's changes;
    // the set then holds the file's names.
    Status add_to_whitelist(const std::string& name);
    Status remove_from_whitelist(const std::string& name);
    Status save_whitelist() const;

    // The installed foreign packages, through this scanner's pacman.
    Result<std::vector<InstalledPackage>> installed_packages() const;

    // Each scan is recorded in the history store, compared with the
    // package's last record, and not scored again when that record was made
    // of the same build files by the same rules. The store is opened by the
    // first scan; a failure of it is one warning line, and the scans go on
    // without it for the rest of the run.
    // From now on scans neither read nor write the store (--no-history).
    void skip_history() { history_off_ = true; }
    // The package's records, newest first; none without a store, which is
    // not made for the asking.
    Result<std::vector<history::ScanRecord>> history_of(std::string_view name);
    // The last record of `version` that holds build files, or without a
    // version the last that does; nullopt when there is none.
    Result<std::optional<history::ScanRecord>> recorded(std::string_view name,
                                                        std::optional<std::string_view> version);
    // The package's build files as the AUR has them now. Fails for a name
    // the AUR does not know.
    Result<CurrentFiles> current_build_files(std::string_view name);

    ioc::IocFetcher& ioc_fetcher() { return ioc_fetcher_; }
    // Built on the first call; a pattern that does not compile is its error.
    Result<const trust::TrustScorer*> trust_scorer();
    const std::filesystem::path& ioc_cache_dir() const { return ioc_cache_dir_; }
    const Whitelist& whitelist() const { return whitelist_; }

private:
    Scanner(ioc::IocFetcher ioc_fetcher, std::filesystem::path ioc_cache_dir, Whitelist whitelist,
            ScannerOptions options);

    Result<ScanResult> scan_package(std::string_view name, AurSource& aur);
    // Makes the patterns, loads the snapshot reader and opens the history, in
    // pieces, so that a scan can have them done while its requests wait for
    // the network.
    std::vector<std::function<void()>> preparations();

    // The steps of a scan, each on its own so that they can be run apart.
    static Result<aur::BuildFiles> download_build_files(const aur::AurPackageInfo& info, AurSource& aur);
    // `unchecked`: the folders of a package directory that hold files the
    // scan did not read.
    Result<ScanResult> score_build_files(const Subject& subject, const aur::BuildFiles& files,
                                         const IocCheck& check, const std::vector<std::string>& unchecked = {});
    Result<IocCheck> offline_iocs(std::string_view name, bool required) const;
    Result<ScanResult> scan_installed(std::string_view name, const IocCheck& check);

    // The recording step and the comparison step of a scan.
    struct Memory {
        std::optional<history::ScanRecord> now{};   // unset when the store is not used
        std::optional<history::ScanRecord> last{};  // the one this scan is compared with
    };
    Memory remember(const Subject& subject, const aur::BuildFiles* files);
    void record(Memory& memory, ScanResult& result);
    // A sweep's records, written in one transaction when it ends.
    void write_pending_records();
    // The store, opened on first use; nullptr once it is skipped or failed.
    history::Store* store();
    // Says once why the store is not used, and stops using it.
    void history_failed(const Error& error);
    // The open store, else the one on disk, for reading; nullptr when none.
    Result<history::Store*> store_for_reading();

    ioc::IocFetcher ioc_fetcher_;
    std::optional<trust::TrustScorer> trust_scorer_;
    std::filesystem::path ioc_cache_dir_;
    Whitelist whitelist_;
    aur::AurService aur_;
    std::string pacman_;
    std::function<std::chrono::system_clock::time_point()> clock_;
    // `pacman -Sl`, for names that imitate a repository package.
    RepositoryNames repository_;
    Result<std::filesystem::path> state_dir_;
    history::StoreOptions store_options_;
    std::optional<history::Store> store_;
    std::optional<std::vector<history::ScanRecord>> pending_;  // set while a sweep runs
    bool history_off_ = false;
};

}  // namespace rezedevi::scan
