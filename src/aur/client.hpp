// The requests to the AUR web service: the info query for a package's
// metadata and the download of its PKGBUILD as text. No state is kept: each
// request goes through a client of its own.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "aur/reply.hpp"
#include "error.hpp"
#include "platform/endpoints.hpp"

namespace rezedevi::aur {

// Where the service is and how long a request may take; tests use loopback.
struct AurService {
    std::string base_url = std::string(platform::endpoints::aur_base_url);  // no trailing slash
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

}  // namespace rezedevi::aur
