// The two feeds' line formats: the gist (package names, or JSON arrays of
// names) and the community blocklist (one name per line), turned into
// IocEntry records.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string_view>
#include <vector>

#include "ioc/model.hpp"

namespace rezedevi::ioc::feed {

using Clock = std::function<std::chrono::system_clock::time_point()>;

// No feed names more than a few thousand packages; the cap keeps a hostile
// or broken one (megabytes of one-letter lines) from filling memory and the
// cache file that every scan of the next hour reads.
inline constexpr std::size_t max_entries = 100'000;

struct Entries {
    std::vector<IocEntry> entries;
    bool capped = false;  // the feed held more than the cap; the rest was left out
};

// The feeds' text, decoded: lines trimmed of white space, empty lines and "#"
// comments skipped. A gist line is a package name, or a JSON array of names
// when it starts with '[' or '{' (any other JSON there contributes nothing);
// a blocklist line is a name. Each entry's discovered_date is the local date
// of `clock`. The first `cap` entries are taken. Entries of one feed share
// their constant texts.
Entries parse_gist(std::string_view text, const Clock& clock, std::size_t cap = max_entries);
Entries parse_blocklist(std::string_view text, const Clock& clock, std::size_t cap = max_entries);

}  // namespace rezedevi::ioc::feed
