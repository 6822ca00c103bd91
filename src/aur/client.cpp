#include "aur/client.hpp"

#include <utility>

#include <fmt/format.h>

#include "platform/archive.hpp"
#include "platform/http.hpp"

namespace rezedevi::aur {
namespace {

namespace http = platform::http;

// AUR requests carry no user agent.
http::Client client_of(const AurService& service) {
    return http::Client::create({.time_limit = service.time_limit, .ca_bundle = service.ca_bundle},
                                service.session);
}

Result<http::Response> get(const std::string& url, const AurService& service) {
    return client_of(service).get(url);
}

constexpr std::string_view snapshot_suffix = ".tar.gz";

// The reason in one line with the package it was the snapshot of, since a
// sweep shows only that line; libarchive's own words stay the cause.
Error invalid_snapshot(std::string_view pkgbase, const Error& why) {
    std::string message =
        fmt::format("Ungültiger Snapshot von {}: {}", platform::shown_path(pkgbase), why.message());
    if (why.cause() != nullptr) return Error(std::move(message), *why.cause());
    return Error(std::move(message));
}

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

std::string snapshot_url(std::string_view base_url, std::string_view url_path) {
    return fmt::format("{}{}{}", base_url, url_path.starts_with('/') ? "" : "/", url_path);
}

Result<std::string> snapshot_pkgbase(std::string_view url_path) {
    const std::string_view file = url_path.substr(url_path.rfind('/') + 1);
    std::string pkgbase =
        file.ends_with(snapshot_suffix) ? http::decode_percent(file.substr(0, file.size() - snapshot_suffix.size()))
                                        : std::string();
    if (pkgbase.empty() || pkgbase == "." || pkgbase == ".." || pkgbase.find('/') != std::string::npos) {
        return fail(fmt::format("URLPath nennt keinen Snapshot: {}", platform::shown_path(url_path)));
    }
    return pkgbase;
}

Result<std::string> fetch_snapshot(std::string_view url_path, const AurService& service) {
    auto response = get(snapshot_url(service.base_url, url_path), service);
    if (!response) return fail(std::move(response).error());
    if (!response->success()) {
        return fail(fmt::format("Konnte PKGBUILD nicht laden: HTTP {}", http::status_text(response->status)));
    }
    if (!response->body) return fail("Konnte PKGBUILD nicht lesen", std::move(response->body).error());
    return std::move(*response->body);
}

Result<BuildFiles> read_snapshot(std::string_view bytes, std::string_view pkgbase) {
    auto entries = platform::archive::read_tar_gz(bytes);
    if (!entries) return fail(invalid_snapshot(pkgbase, entries.error()));
    auto files = select_build_files(std::move(*entries), pkgbase);
    if (!files) return fail(invalid_snapshot(pkgbase, files.error()));
    return files;
}

Result<BuildFiles> fetch_build_files(std::string_view url_path, const AurService& service) {
    auto pkgbase = snapshot_pkgbase(url_path);
    if (!pkgbase) return fail(std::move(pkgbase).error());
    auto bytes = fetch_snapshot(url_path, service);
    if (!bytes) return fail(std::move(bytes).error());
    return read_snapshot(*bytes, *pkgbase);
}

}  // namespace rezedevi::aur
