// The AUR web service's RPC v5 info reply: the envelope AurRpcResponse and
// one package AurPackageInfo, decoded by every rule of the reply.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"

namespace rezedevi::aur {

// One package of an info reply; the comments name the reply's keys.
struct AurPackageInfo {
    std::string name;                         // Name
    std::string version;                      // Version
    std::optional<std::string> description{};  // Description
    std::optional<std::string> url{};          // URL, the upstream project
    std::optional<std::string> url_path{};     // URLPath, e.g. /cgit/aur.git/snapshot/yay.tar.gz
    std::optional<std::string> maintainer{};   // Maintainer; none for an orphan
    std::vector<std::string> co_maintainers{};  // CoMaintainers (absent when there are none)
    std::optional<std::string> submitter{};    // Submitter, who first uploaded it
    std::uint32_t num_votes = 0;              // NumVotes
    float popularity = 0;                     // Popularity
    std::optional<std::int64_t> out_of_date{};  // OutOfDate
    std::optional<std::string> package_base{};  // PackageBase
    std::optional<std::int64_t> first_submitted{};  // FirstSubmitted, seconds since 1970 (UTC)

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

}  // namespace rezedevi::aur
