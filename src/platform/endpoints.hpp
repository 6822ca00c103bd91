// The outside services the program talks to. A packager can override each
// value at build time through the CMake cache variables of the same name;
// tests pass their own addresses through constructor parameters instead.
#pragma once

#include <string_view>

namespace rezedevi::platform::endpoints {

extern const std::string_view aur_base_url;    // no trailing slash
extern const std::string_view gist_feed_url;
extern const std::string_view blocklist_feed_url;
extern const std::string_view advisories_url;  // configuration default only; never fetched

}  // namespace rezedevi::platform::endpoints
