// What both feed targets check: every entry a feed yields is stored in the
// cache file on the next retrieval, so it must survive that file unchanged.
#pragma once

#include <chrono>

#include "fuzz_support.hpp"
#include "ioc/fetcher.hpp"
#include "namespaces.hpp"

namespace rezedevi::fuzz {

inline const feed::Clock& fixed_clock() {
    static const feed::Clock clock = [] {
        return std::chrono::system_clock::time_point(std::chrono::hours(24 * 365 * 50));
    };
    return clock;
}

inline void check_cached_unchanged(const std::vector<IocEntry>& entries) {
    const auto back = cache::from_json(cache::to_json({{}, entries}));
    require(back.has_value(), "feed entries cannot be read back from the cache");
    require(back->entries == entries, "the cache changes feed entries");
}

// A name taken from a plain line: trimmed, not empty, not a comment, one line.
inline void check_line_name(std::string_view name) {
    require(!name.empty() && name.front() != '#', "empty or comment line taken as a name");
    require(name.find('\n') == std::string_view::npos, "a name spans lines");
    require(utf8::trim_white_space(name) == name, "a name keeps surrounding white space");
}

}  // namespace rezedevi::fuzz
