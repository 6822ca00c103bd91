/*
 * Defines the service addresses as string constants, each taken from a macro that the build may
 * set beforehand; the literals here are the fallbacks.
 */
#include "platform/endpoints.hpp"

#ifndef REZEDEVI_AUR_BASE_URL
#define REZEDEVI_AUR_BASE_URL "https://aur.archlinux.org"
#endif
#ifndef REZEDEVI_GIST_FEED_URL
#define REZEDEVI_GIST_FEED_URL \
    "https://gist.githubusercontent.com/rezedevi/7e3f4c1a9b2d4e6f8a0c5b3d1e9f2a4c/raw"
#endif
#ifndef REZEDEVI_BLOCKLIST_FEED_URL
#define REZEDEVI_BLOCKLIST_FEED_URL \
    "https://raw.githubusercontent.com/rezedevi/aur-blocklist/main/blocklist.txt"
#endif
#ifndef REZEDEVI_ADVISORIES_URL
#define REZEDEVI_ADVISORIES_URL "https://security.archlinux.org/advisories.json"
#endif

namespace rezedevi::platform::endpoints {

// The views point at string literals, so they stay valid for the whole run. The header's extern
// gives these constants external linkage.
const std::string_view aur_base_url = REZEDEVI_AUR_BASE_URL;
const std::string_view gist_feed_url = REZEDEVI_GIST_FEED_URL;
const std::string_view blocklist_feed_url = REZEDEVI_BLOCKLIST_FEED_URL;
const std::string_view advisories_url = REZEDEVI_ADVISORIES_URL;

}  // namespace rezedevi::platform::endpoints
