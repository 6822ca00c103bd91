// Where a scan gets a package's AUR metadata and build files. A single scan
// asks when it needs them, one request each. A sweep knows every package it
// will scan, so it asks ahead: the metadata of the coming packages in as few
// info queries as fit them, and their snapshots several at once over the
// run's session. Each package's outcome is the one its own requests would
// have given; only the number and the order of the requests differ.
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

// One request each, when asked.
class AurOnRequest final : public AurSource {
public:
    explicit AurOnRequest(const aur::AurService& service) : service_(service) {}
    Result<std::optional<aur::AurPackageInfo>> info(std::string_view name) override;
    Result<aur::BuildFiles> build_files(const std::string& url_path) override;

private:
    const aur::AurService& service_;
};

// For a sweep over `names`, asked in their order. The first name asked for
// whose metadata is not in yet brings in the metadata of as many of the
// names from it on as one info query holds; the first snapshot asked for
// that is not in yet brings in, with it, the snapshots of the next packages
// whose metadata is in, up to aur::max_parallel_snapshots at once. Nothing is
// asked before a scan needs it, so a sweep whose scans all fail before that
// sends no request. Snapshots are let go once the sweep has passed every
// package that uses them.
class AurAhead final : public AurSource {
public:
    AurAhead(std::vector<std::string> names, const aur::AurService& service);
    Result<std::optional<aur::AurPackageInfo>> info(std::string_view name) override;
    Result<aur::BuildFiles> build_files(const std::string& url_path) override;

private:
    struct Snapshot {
        Result<aur::BuildFiles> files;
        std::size_t last_user;  // index into names_ of the last package that needs it
    };

    void fetch_infos_from(std::size_t position);
    void fetch_snapshots_from(std::size_t position, const std::string& url_path);
    std::optional<std::string> url_path_of(const std::string& name) const;

    std::vector<std::string> names_;
    const aur::AurService& service_;
    std::size_t position_ = 0;  // of the name asked for last
    std::unordered_map<std::string, Result<std::optional<aur::AurPackageInfo>>> infos_;
    std::map<std::string, Snapshot> snapshots_;  // by URLPath
};

}  // namespace rezedevi::scan
