// Where a scan gets a package's AUR metadata and build files. A single scan
// asks for the metadata and, at the same time, for the snapshot that most
// packages have: the one named after the package. A sweep knows every
// package it will scan, so it asks ahead: the metadata of all of them at
// once in as few info queries as fit them, and their snapshots several at a
// time over the run's session. Each package's outcome is the one its own
// requests would have given; only the number and the order of the requests
// differ.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "aur/client.hpp"
#include "error.hpp"

namespace rezedevi::scan {

class AurSource {
public:
    virtual ~AurSource() = default;
    virtual Result<std::optional<aur::AurPackageInfo>> info(std::string_view name) = 0;
    virtual Result<aur::BuildFiles> build_files(const std::string& url_path) = 0;
};

// For one scan: the info query and, beside it, the snapshot of the name
// (aur::likely_url_path), each on a connection of its own unless the server
// multiplexes one it already has. When the metadata names another snapshot,
// or none, that answer is dropped unread and the named one is asked for:
// at most one request more than the scan needs, and only bytes the
// metadata names are ever scored.
class AurOnRequest final : public AurSource {
public:
    explicit AurOnRequest(const aur::AurService& service);
    Result<std::optional<aur::AurPackageInfo>> info(std::string_view name) override;
    Result<aur::BuildFiles> build_files(const std::string& url_path) override;

private:
    struct Guess {
        std::string url_path;
        aur::PendingBuildFiles files;
    };
    aur::AurService service_;  // with a session shared by its requests
    std::optional<Guess> guess_;
};

// For a sweep over `names`, asked in their order. The first name asked for
// sends the info queries for every name at once, and waits for the one that
// holds it; the others come in while the first downloads run. The first
// snapshot asked for starts the downloads: the snapshots of the next
// packages whose metadata is in, up to aur::max_parallel_snapshots held at a
// time, each one replaced by the next as soon as the sweep has taken it, so
// that downloads go on while packages are scored. Nothing is asked before a
// scan needs it, so a sweep whose scans all fail before that sends no
// request, and nothing is asked that the sweep does not use. Snapshots are
// let go once the sweep has passed every package that uses them.
class AurAhead final : public AurSource {
public:
    AurAhead(std::vector<std::string> names, const aur::AurService& service);
    Result<std::optional<aur::AurPackageInfo>> info(std::string_view name) override;
    Result<aur::BuildFiles> build_files(const std::string& url_path) override;

private:
    struct Snapshot {
        aur::PendingBuildFiles download;
        std::optional<Result<aur::BuildFiles>> files;  // once taken
        std::size_t last_user;  // index into names_ of the last package that needs it
    };

    void send_info_queries();
    void take_infos(aur::PendingInfos& query);
    void take_ready_infos();
    void send_snapshots();
    void send_snapshot(const std::string& url_path);
    std::optional<std::string> url_path_of(const std::string& name) const;

    std::vector<std::string> names_;
    aur::AurService service_;  // with a session shared by its requests
    std::size_t position_ = 0;  // of the name asked for last
    bool infos_sent_ = false;
    std::vector<aur::PendingInfos> queries_;  // not taken yet
    std::unordered_map<std::string, Result<std::optional<aur::AurPackageInfo>>> infos_;
    std::map<std::string, Snapshot> snapshots_;  // by URLPath
};

}  // namespace rezedevi::scan
