#include "aur/client.hpp"

#include <utility>

#include <fmt/format.h>

#include "platform/http.hpp"
#include "text/utf8.hpp"

namespace rezedevi::aur {
namespace {

namespace http = platform::http;

Result<http::Response> get(const std::string& url, const AurService& service) {
    // A client for this one request, without a user agent.
    auto client = http::Client::create({.time_limit = service.time_limit, .ca_bundle = service.ca_bundle});
    return client.get(url);
}

constexpr std::string_view snapshot_prefix = "/cgit/aur.git/snapshot/";
constexpr std::string_view snapshot_suffix = ".tar.gz";

}  // namespace

Result<std::optional<AurPackageInfo>> fetch_aur_info(std::string_view name, const AurService& service) {
    const std::string url = service.base_url + "/rpc/v5/info?arg[]=" + http::encode_query_value(name);
    auto response = get(url, service);
    if (!response) return fail(std::move(response).error());
    if (!response->success()) return std::optional<AurPackageInfo>();
    if (!response->body) return fail(std::move(response->body).error());
    auto reply = decode_rpc_response(*response->body);
    if (!reply) {
        return fail(fmt::format("error decoding response body for url ({})", url), std::move(reply).error());
    }
    if (reply->resultcount == 0 || reply->results.empty()) return std::optional<AurPackageInfo>();
    return std::optional<AurPackageInfo>(std::move(reply->results.front()));
}

std::string pkgbuild_url(std::string_view base_url, std::string_view url_path) {
    if (url_path.starts_with(snapshot_prefix) && url_path.ends_with(snapshot_suffix) &&
        url_path.size() > snapshot_prefix.size() + snapshot_suffix.size()) {
        const std::string_view package_base = url_path.substr(
            snapshot_prefix.size(), url_path.size() - snapshot_prefix.size() - snapshot_suffix.size());
        // The file name is a path segment, percent-encoded or not ("gtk%2B"
        // and "gtk+" both name gtk+); the query value is encoded anew.
        if (package_base.find('/') == std::string_view::npos) {
            return fmt::format("{}/cgit/aur.git/plain/PKGBUILD?h={}", base_url,
                               http::encode_query_value(http::decode_percent(package_base)));
        }
    }
    // Another shape: the address as the URLPath gives it. The "/" after the
    // base keeps the host fixed whatever the path holds.
    return fmt::format("{}/{}/plain/PKGBUILD", base_url, url_path);
}

Result<std::string> fetch_pkgbuild(std::string_view url_path, const AurService& service) {
    auto response = get(pkgbuild_url(service.base_url, url_path), service);
    if (!response) return fail(std::move(response).error());
    if (!response->success()) {
        return fail(fmt::format("Konnte PKGBUILD nicht laden: HTTP {}", http::status_text(response->status)));
    }
    if (!response->body) return fail("Konnte PKGBUILD nicht lesen", std::move(response->body).error());
    return text::utf8::decode_lossy(*response->body);
}

}  // namespace rezedevi::aur
