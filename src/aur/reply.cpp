/*
 * Decodes the JSON text of an AUR reply into structs that own their data. The text is parsed once,
 * then the envelope is read, then each element of the results array in order. A failure at any
 * stage ends the decoding with that error, so a caller gets either the whole reply or none of it.
 */
#include "aur/reply.hpp"

#include <utility>

#include <fmt/format.h>

#include "platform/strict_json.hpp"

namespace rezedevi::aur {
namespace {

namespace strict_json = platform::strict_json;
using nlohmann::json;

Result<AurPackageInfo> package_from(const json& object) {
    const strict_json::Fields f(object);
    AurPackageInfo p;
    strict_json::FirstError first;
    first.take(p.name, f.text("Name"));
    first.take(p.version, f.text("Version"));
    first.take(p.description, f.optional_text("Description"));
    first.take(p.url, f.optional_text("URL"));
    first.take(p.url_path, f.optional_text("URLPath"));
    first.take(p.maintainer, f.optional_text("Maintainer"));
    first.take(p.co_maintainers, f.optional_texts("CoMaintainers"));
    first.take(p.submitter, f.optional_text("Submitter"));
    first.take(p.num_votes, f.u32("NumVotes"));
    first.take(p.popularity, f.number("Popularity"));
    first.take(p.out_of_date, f.optional_i64("OutOfDate"));
    first.take(p.package_base, f.optional_text("PackageBase"));
    first.take(p.first_submitted, f.optional_i64("FirstSubmitted"));
    // The fields are read before any error is looked at, so p may be partly filled here and must
    // not be returned while an error is held.
    if (first.error) return fail(std::move(*first.error));
    return p;
}

Result<AurRpcResponse> response_from(const json& document) {
    AurRpcResponse response;
    const strict_json::Fields fields(document);
    auto count = fields.u32("resultcount");
    if (!count) return fail(std::move(count).error());
    // This keeps the count the reply states; the number of decoded packages is results.size().
    response.resultcount = *count;
    auto results = fields.value("results");
    if (!results) return fail(std::move(results).error());
    if (!(*results)->is_array()) return fail("key \"results\": expected an array");
    for (std::size_t i = 0; i < (*results)->size(); ++i) {
        auto package = package_from((**results)[i]);
        // The index counts from zero, so a bad third package gives "results[2]: " and the inner
        // message. One bad package fails the whole reply.
        if (!package) return fail(fmt::format("results[{}]: {}", i, package.error().message()));
        response.results.push_back(std::move(*package));
    }
    return response;
}

}  // namespace

Result<AurRpcResponse> decode_rpc_response(std::string_view json_text) {
    auto document = strict_json::parse(json_text);
    if (!document) return fail(std::move(document).error());
    return response_from(*document);
}

}  // namespace rezedevi::aur
