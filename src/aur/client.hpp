// The requests to the AUR web service: the info query for a package's
// metadata and the download of its git snapshot, which holds the package's
// build files. No state is kept beyond the connections of the service's
// session.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "aur/build_files.hpp"
#include "aur/reply.hpp"
#include "error.hpp"
#include "platform/endpoints.hpp"
#include "platform/http.hpp"

namespace rezedevi::aur {

// Where the service is and how long a request may take; tests use loopback.
struct AurService {
    std::string base_url = std::string(platform::endpoints::aur_base_url);  // no trailing slash
    std::chrono::milliseconds time_limit = std::chrono::seconds(30);
    std::optional<std::filesystem::path> ca_bundle{};  // the system's trust store when unset
    // The run's HTTP session, shared with its other requests; a session for
    // each request alone when unset.
    std::shared_ptr<platform::http::Session> session{};
};

// The package's metadata; nullopt when the service answers outside 200..299
// or reports no result. With several results, the first.
Result<std::optional<AurPackageInfo>> fetch_aur_info(std::string_view name, const AurService& service = {});

// The most names that one info query asks for, and the longest address it
// may have: the service reads many names from one query, and asking for
// them together spares both the user's time and the service's daily
// request limit per address.
inline constexpr std::size_t max_names_per_info_query = 100;
inline constexpr std::size_t max_info_query_bytes = 4000;  // "under" this

// How many of `names`, from the first on, fit into one info query: at most
// max_names_per_info_query, in an address shorter than max_info_query_bytes;
// always at least one, so that every name can be asked for.
std::size_t names_in_one_info_query(std::string_view base_url, std::span<const std::string> names);

// The metadata of each of `names` (as many as fit into one query) from one
// info request, in the order of `names`: the record whose Name is the name
// (compared without ASCII case when none is equal), nullopt when the reply
// has none or the service answers outside 200..299, or the request's error.
// A reply that cannot be decoded fails no name by itself: each name is then
// asked for alone, so that one bad record fails only its own package. One
// name alone is asked for as fetch_aur_info asks.
std::vector<Result<std::optional<AurPackageInfo>>> fetch_aur_infos(std::span<const std::string> names,
                                                                  const AurService& service = {});

// An info query sent and not yet answered; take() gives what
// fetch_aur_infos would have given for its names (a reply that cannot be
// decoded is asked for again name by name then).
class PendingInfos {
public:
    std::vector<Result<std::optional<AurPackageInfo>>> take();
    bool ready() const { return response_.ready(); }
    const std::vector<std::string>& names() const { return names_; }

private:
    friend PendingInfos send_info_query(std::vector<std::string> names, const AurService& service);
    PendingInfos(std::vector<std::string> names, std::string url, platform::http::Pending response,
                 const AurService& service)
        : names_(std::move(names)), url_(std::move(url)), response_(std::move(response)), service_(&service) {}

    std::vector<std::string> names_;
    std::string url_;
    platform::http::Pending response_;
    const AurService* service_;
};

// Sends the info query for `names` (as many as fit into one query, at least
// one) and returns at once. `service` must outlive the result.
PendingInfos send_info_query(std::vector<std::string> names, const AurService& service);

// Where a package's git snapshot is: `<base><URLPath>`, with a "/" put
// before a URLPath that lacks one, so that it cannot name another host.
std::string snapshot_url(std::string_view base_url, std::string_view url_path);

// The package base a snapshot URLPath names (".../<pkgbase>.tar.gz",
// percent-decoded): the folder the snapshot holds the files in.
Result<std::string> snapshot_pkgbase(std::string_view url_path);

// The snapshot's bytes: one request, within the service's time limit.
// Errors "Konnte PKGBUILD nicht laden: HTTP <code> <reason>" and "Konnte
// PKGBUILD nicht lesen" (a body that broke off or was too big), or the
// client's own.
Result<std::string> fetch_snapshot(std::string_view url_path, const AurService& service = {});

// The build files in a snapshot of `pkgbase`, by the rules of
// select_build_files. Errors "Ungültiger Snapshot von <pkgbase>: <reason>".
Result<BuildFiles> read_snapshot(std::string_view bytes, std::string_view pkgbase);

// Both, for the URLPath of an info reply.
Result<BuildFiles> fetch_build_files(std::string_view url_path, const AurService& service = {});

// A snapshot request sent and not yet answered; take() gives what
// fetch_build_files would have given.
class PendingBuildFiles {
public:
    Result<BuildFiles> take();

private:
    friend PendingBuildFiles send_snapshot_request(std::string_view url_path, const AurService& service,
                                                   bool wait_to_share);
    PendingBuildFiles(Result<std::string> pkgbase, platform::http::Pending response)
        : pkgbase_(std::move(pkgbase)), response_(std::move(response)) {}

    Result<std::string> pkgbase_;
    platform::http::Pending response_;
};

// Sends the snapshot request for `url_path` and returns at once; a URLPath
// that names no snapshot sends nothing and is the result's error. See
// platform::http::Options::wait_to_share.
PendingBuildFiles send_snapshot_request(std::string_view url_path, const AurService& service = {},
                                        bool wait_to_share = true);

// The URLPath the AUR gives a package whose base is its own name, as most
// packages' is; nullopt for a name that no package base could have, which
// is then not guessed at.
std::optional<std::string> likely_url_path(std::string_view name);

// The most snapshots downloaded at once.
inline constexpr std::size_t max_parallel_snapshots = 8;

// fetch_build_files for each URLPath, with up to `parallel` downloads at once
// over the service's session; the outcomes in the order of `url_paths`, each
// as fetch_build_files gives it.
std::vector<Result<BuildFiles>> fetch_all_build_files(std::span<const std::string> url_paths,
                                                      const AurService& service = {},
                                                      std::size_t parallel = max_parallel_snapshots);

}  // namespace rezedevi::aur
