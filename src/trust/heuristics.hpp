// The judgements besides the shell analysis: the upstream URL, the
// checksums and the maintainer header of a PKGBUILD, and the origin-only
// score of a package known only from pacman's description.
#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "trust/model.hpp"

namespace rezedevi::trust {

using DomainSet = std::set<std::string, std::less<>>;

DomainSet make_trusted_domains();

CategoryResult check_source_url(std::optional<std::string_view> source_url,
                                const DomainSet& trusted_domains);
// `has_sources` false: the source arrays are empty or absent, and there is
// nothing to verify; nullopt: the PKGBUILD does not say.
CategoryResult check_checksums(std::string_view pkgbuild, std::optional<bool> has_sources = std::nullopt);

// The url= of a PKGBUILD as written: the last assignment at the start of a
// line, when its value is one quoted or plain word followed by nothing but
// a comment, without its quotes. Nothing is expanded ("${pkgname}" stays as
// it is): the URL is judged by its scheme and host, and makepkg downloads
// nothing from it. Nullopt when there is no such assignment or its value is
// empty.
std::optional<std::string> declared_url(std::string_view pkgbuild);
CategoryResult check_maintainer(std::string_view pkgbuild);

// A package known only from the package manager's description: no
// categories, a fixed total.
TrustScore score_origin(std::string_view package_info);

}  // namespace rezedevi::trust
