// The AUR web service: the RPC v5 info query with its reply records
// (AurRpcResponse, AurPackageInfo, decoded by every rule of the reply) and
// the download of a package's PKGBUILD as text. No state is kept: each
// request goes through a client of its own.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "endpoints.hpp"
#include "error.hpp"

namespace rezedevi {

// One package of an info reply; the comments name the reply's keys.
struct AurPackageInfo {
    std::string name;                         // Name
    std::string version;                      // Version
    std::optional<std::string> description{};  // Description
    std::optional<std::string> url{};          // URL, the upstream project
    std::optional<std::string> url_path{};     // URLPath, e.g. /cgit/aur.git/snapshot/yay.tar.gz
    std::optional<std::string> maintainer{};   // Maintainer
    std::uint32_t num_votes = 0;              // NumVotes
    float popularity = 0;                     // Popularity
    std::optional<std::int64_t> out_of_date{};  // OutOfDate

    friend bool operator==(const AurPackageInfo&, const AurPackageInfo&) = default;
};

struct AurRpcResponse {
    std::uint32_t resultcount = 0;
    std::vector<AurPackageInfo> results{};
};

// Keys are matched with case; a missing required key, a repeated key, a value
// of the wrong type or range, or text after the JSON value is an error.
// Unknown keys are ignored.
Result<AurRpcResponse> decode_rpc_response(std::string_view json_text);

// Where the service is and how long a request may take; tests use loopback.
struct AurService {
    std::string base_url = std::string(endpoints::aur_base_url);  // no trailing slash
    std::chrono::milliseconds time_limit = std::chrono::seconds(30);
    std::optional<std::filesystem::path> ca_bundle{};  // the system's trust store when unset
};

// The package's metadata; nullopt when the service answers outside 200..299
// or reports no result. With several results, the first.
Result<std::optional<AurPackageInfo>> fetch_aur_info(std::string_view name, const AurService& service = {});

// The address that serves the raw PKGBUILD: the cgit "plain" view of the
// package base named by a snapshot URLPath, else `<base>/<URLPath>/plain/PKGBUILD`.
std::string pkgbuild_url(std::string_view base_url, std::string_view url_path);

// The PKGBUILD as text, invalid UTF-8 replaced by U+FFFD. Errors
// "Konnte PKGBUILD nicht laden: HTTP <code> <reason>" and "Konnte PKGBUILD
// nicht lesen" (a body that broke off), or the client's own.
Result<std::string> fetch_pkgbuild(std::string_view url_path, const AurService& service = {});

}  // namespace rezedevi
