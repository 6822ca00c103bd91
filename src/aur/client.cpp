/*
 * Asks the AUR for package metadata and snapshots, and turns each HTTP reply into a value, an
 * empty result or an error. Metadata and snapshots can be fetched in one call or sent first and
 * taken later; both ways end in the same evaluation code, so their outcomes agree. A snapshot's
 * path is first reduced to its package base, which then serves as the folder its archive must
 * hold. Calls that cover several names or paths give one outcome per item in the order of the
 * input, so callers match them by position.
 */
#include "aur/client.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "platform/archive.hpp"
#include "platform/http.hpp"
#include "text/ascii.hpp"

namespace rezedevi::aur {
namespace {

namespace http = platform::http;

// AUR requests carry no user agent.
http::Client client_of(const AurService& service, bool wait_to_share = true) {
    // A new client is built for each call; connections outlive it only through the session handed
    // over here.
    return http::Client::create(
        {.time_limit = service.time_limit, .ca_bundle = service.ca_bundle, .wait_to_share = wait_to_share},
        service.session);
}

Result<http::Response> get(const std::string& url, const AurService& service) {
    return client_of(service).get(url);
}

// Cut off in snapshot_pkgbase and put on in likely_url_path, so a guessed path can be parsed back
// to its name.
constexpr std::string_view snapshot_suffix = ".tar.gz";

// The reason in one line with the package it was the snapshot of, since a
// sweep shows only that line; libarchive's own words stay the cause.
Error invalid_snapshot(std::string_view pkgbase, const Error& why) {
    return why.reworded(
        fmt::format("Ungültiger Snapshot von {}: {}", platform::shown_path(pkgbase), why.message()));
}

}  // namespace

namespace {

using InfoOutcome = Result<std::optional<AurPackageInfo>>;

// names_in_one_info_query adds up the length of exactly this form, and calls it with no names for
// the fixed part; a change here must be made there too.
std::string info_url(std::string_view base_url, std::span<const std::string> names) {
    std::string url = fmt::format("{}/rpc/v5/info?", base_url);
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) url += '&';
        url += "arg[]=" + http::encode_query_value(names[i]);
    }
    return url;
}

// The body of an info reply; nullopt when the service answers outside
// 200..299, whose body is never read.
Result<std::optional<std::string>> info_body(Result<http::Response> response) {
    if (!response) return fail(std::move(response).error());
    // The status comes before the body, so an error page that broke off still counts as no answer
    // and not as a failure.
    if (!response->success()) return std::optional<std::string>();
    if (!response->body) return fail(std::move(response->body).error());
    return std::optional<std::string>(std::move(*response->body));
}

Error undecodable(const std::string& url, Error why) {
    return Error(fmt::format("error decoding response body for url ({})", url), std::move(why));
}

// Both are tested because the count and the list are separate fields of the reply; info_of_one
// relies on this before it takes front() of the list.
bool reports_no_result(const AurRpcResponse& reply) { return reply.resultcount == 0 || reply.results.empty(); }

// The record of `name` in a reply to several names.
std::optional<AurPackageInfo> record_of(std::string_view name, const AurRpcResponse& reply) {
    const auto named = [&](auto equal) {
        return std::find_if(reply.results.begin(), reply.results.end(),
                            [&](const AurPackageInfo& record) { return equal(record.name, name); });
    };
    // The exact pass runs over the whole reply first: asked for "foo" with records "Foo" and
    // "foo", a single case-blind pass would give "Foo".
    auto found = named([](std::string_view a, std::string_view b) { return a == b; });
    if (found == reply.results.end()) found = named(text::equal_ignoring_ascii_case);
    if (found == reply.results.end()) return std::nullopt;
    return *found;
}

// The first record of a reply to one name: the name is not compared.
InfoOutcome info_of_one(const std::string& url, Result<http::Response> response) {
    auto body = info_body(std::move(response));
    if (!body) return fail(std::move(body).error());
    if (!*body) return std::optional<AurPackageInfo>();
    auto reply = decode_rpc_response(**body);
    if (!reply) return fail(undecodable(url, std::move(reply).error()));
    if (reports_no_result(*reply)) return std::optional<AurPackageInfo>();
    return std::optional<AurPackageInfo>(std::move(reply->results.front()));
}

std::vector<InfoOutcome> infos_of(std::span<const std::string> names, const std::string& url,
                                  Result<http::Response> response, const AurService& service) {
    // One name alone takes the first record unchecked and gets a decoding error as its outcome,
    // without a second request.
    if (names.size() == 1) return {info_of_one(url, std::move(response))};
    std::vector<InfoOutcome> outcomes;
    outcomes.reserve(names.size());
    // Moves the shared vector out, so it may run only once per call; each branch below returns its
    // result directly.
    const auto each = [&](const auto& outcome_of) {
        for (const std::string& name : names) outcomes.push_back(outcome_of(name));
        return std::move(outcomes);
    };
    auto body = info_body(std::move(response));
    // The error is copied, since each name needs one of its own.
    if (!body) return each([&](const std::string&) -> InfoOutcome { return fail(body.error()); });
    if (!*body) return each([](const std::string&) -> InfoOutcome { return std::nullopt; });
    auto reply = decode_rpc_response(**body);
    // One blocking request per name, in turn: 100 names can mean 100 more requests, each with its
    // own time limit. fetch_aur_info never comes back here, so this cannot loop.
    if (!reply) return each([&](const std::string& name) { return fetch_aur_info(name, service); });
    if (reports_no_result(*reply)) return each([](const std::string&) -> InfoOutcome { return std::nullopt; });
    return each([&](const std::string& name) -> InfoOutcome { return record_of(name, *reply); });
}

}  // namespace

InfoOutcome fetch_aur_info(std::string_view name, const AurService& service) {
    // info_url takes a span of strings, so the view is copied into one that lives as long as the
    // span.
    const std::string asked(name);
    const std::string url = info_url(service.base_url, std::span(&asked, 1));
    return info_of_one(url, get(url, service));
}

std::size_t names_in_one_info_query(std::string_view base_url, std::span<const std::string> names) {
    // With a base of 20 bytes this starts at 33; "yay" adds 6 + 3 to make 42, and "paru" adds 1 +
    // 6 + 4 to make 53.
    std::size_t bytes = info_url(base_url, {}).size();
    std::size_t count = 0;
    for (const std::string& name : names) {
        if (count == max_names_per_info_query) break;
        // "&" before every name but the first.
        bytes += (count > 0 ? 1 : 0) + std::string_view("arg[]=").size() + http::encode_query_value(name).size();
        // An address of exactly the limit is already too long. The count test lets the first name
        // in whatever its length; only an empty list gives 0.
        if (bytes >= max_info_query_bytes && count > 0) break;
        ++count;
    }
    return count;
}

// The names are not cut to the limits here, so the caller must pass no more than
// names_in_one_info_query allows.
std::vector<InfoOutcome> fetch_aur_infos(std::span<const std::string> names, const AurService& service) {
    const std::string url = info_url(service.base_url, names);
    return infos_of(names, url, get(url, service), service);
}

PendingInfos send_info_query(std::vector<std::string> names, const AurService& service) {
    // Names beyond the first query are dropped; the caller sees from names() which were asked for
    // and must send the rest itself.
    names.resize(names_in_one_info_query(service.base_url, names));
    std::string url = info_url(service.base_url, names);
    http::Pending response = client_of(service).send(url);
    return PendingInfos(std::move(names), std::move(url), std::move(response), service);
}

// The service is used again here if the reply cannot be decoded, so it must still exist now and
// not just at sending.
std::vector<InfoOutcome> PendingInfos::take() { return infos_of(names_, url_, response_.take(), *service_); }

std::string snapshot_url(std::string_view base_url, std::string_view url_path) {
    return fmt::format("{}{}{}", base_url, url_path.starts_with('/') ? "" : "/", url_path);
}

Result<std::string> snapshot_pkgbase(std::string_view url_path) {
    // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole text is the file
    // name.
    const std::string_view file = url_path.substr(url_path.rfind('/') + 1);
    // Decoded only after the split: ".../gtk%2B.tar.gz" gives "gtk+", while an encoded slash ends
    // up in the name and is refused below.
    std::string pkgbase =
        file.ends_with(snapshot_suffix) ? http::decode_percent(file.substr(0, file.size() - snapshot_suffix.size()))
                                        : std::string();
    // The name becomes the folder for select_build_files. An empty one would switch off its folder
    // check, and the others could never equal a single step of an entry's path.
    if (pkgbase.empty() || pkgbase == "." || pkgbase == ".." || pkgbase.find('/') != std::string::npos) {
        return fail(fmt::format("URLPath nennt keinen Snapshot: {}", platform::shown_path(url_path)));
    }
    return pkgbase;
}

namespace {

// Unlike in an info query, a status outside 200..299 is an error here, as there is no build file
// to go on with.
Result<std::string> snapshot_bytes(Result<http::Response> response) {
    if (!response) return fail(std::move(response).error());
    if (!response->success()) {
        return fail(fmt::format("Konnte PKGBUILD nicht laden: HTTP {}", http::status_text(response->status)));
    }
    if (!response->body) return fail("Konnte PKGBUILD nicht lesen", std::move(response->body).error());
    return std::move(*response->body);
}

}  // namespace

Result<std::string> fetch_snapshot(std::string_view url_path, const AurService& service) {
    return snapshot_bytes(get(snapshot_url(service.base_url, url_path), service));
}

// The package base is the folder the entries must lie in: for "yay", "yay/PKGBUILD" is read as
// "PKGBUILD" and "other/PKGBUILD" is ignored.
Result<BuildFiles> read_snapshot(std::string_view bytes, std::string_view pkgbase) {
    auto entries = platform::archive::read_tar_gz(bytes);
    if (!entries) return fail(invalid_snapshot(pkgbase, entries.error()));
    auto files = select_build_files(std::move(*entries), pkgbase);
    if (!files) return fail(invalid_snapshot(pkgbase, files.error()));
    return files;
}

Result<BuildFiles> fetch_build_files(std::string_view url_path, const AurService& service) {
    return send_snapshot_request(url_path, service).take();
}

PendingBuildFiles send_snapshot_request(std::string_view url_path, const AurService& service,
                                        bool wait_to_share) {
    auto pkgbase = snapshot_pkgbase(url_path);
    // The response stays empty here; take() looks at the package base first and so never asks it
    // for a reply.
    if (!pkgbase) return PendingBuildFiles(std::move(pkgbase), {});
    http::Pending response = client_of(service, wait_to_share).send(snapshot_url(service.base_url, url_path));
    return PendingBuildFiles(std::move(pkgbase), std::move(response));
}

Result<BuildFiles> PendingBuildFiles::take() {
    if (!pkgbase_) return fail(pkgbase_.error());
    auto bytes = snapshot_bytes(response_.take());
    if (!bytes) return fail(std::move(bytes).error());
    return read_snapshot(*bytes, *pkgbase_);
}

std::optional<std::string> likely_url_path(std::string_view name) {
    // The characters the AUR allows in a package base, which it never
    // begins with a dot or a hyphen.
    const auto allowed = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '@' ||
               c == '.' || c == '_' || c == '+' || c == '-';
    };
    // Neither "/" nor "%" is allowed, so the name can stand in the path unencoded. The result is
    // only a guess: whether such a snapshot exists shows when it is requested.
    if (name.empty() || name.front() == '.' || name.front() == '-' || !std::all_of(name.begin(), name.end(), allowed)) {
        return std::nullopt;
    }
    return fmt::format("/cgit/aur.git/snapshot/{}{}", name, snapshot_suffix);
}

std::vector<Result<BuildFiles>> fetch_all_build_files(std::span<const std::string> url_paths,
                                                      const AurService& service, std::size_t parallel) {
    // Filled in advance because the outcomes are stored by index; a slot keeps this error only if
    // nothing is stored in it later.
    std::vector<Result<BuildFiles>> outcomes(url_paths.size(), fail("nicht geholt"));
    std::vector<std::string> urls;
    // Grows in step with urls, so position k means the same download in both. If the second of
    // three paths is bad, urls has two entries and wanted[1] holds index 2.
    std::vector<std::pair<std::size_t, std::string>> wanted;  // index into url_paths, pkgbase
    for (std::size_t i = 0; i < url_paths.size(); ++i) {
        auto pkgbase = snapshot_pkgbase(url_paths[i]);
        if (!pkgbase) {
            outcomes[i] = fail(std::move(pkgbase).error());
            continue;
        }
        urls.push_back(snapshot_url(service.base_url, url_paths[i]));
        wanted.emplace_back(i, std::move(*pkgbase));
    }
    // Each snapshot is unpacked as soon as it is in, so that its bytes are
    // held no longer than its download.
    client_of(service).get_all(urls, parallel, [&](std::size_t k, Result<http::Response> response) {
        // k counts the addresses sent, not url_paths, so it has to be mapped back to the caller's
        // index.
        const auto& [index, pkgbase] = wanted[k];
        outcomes[index] = then(snapshot_bytes(std::move(response)),
                               [&](std::string bytes) { return read_snapshot(bytes, pkgbase); });
    });
    return outcomes;
}

}  // namespace rezedevi::aur
