// The IOC feeds, one descriptor each (the model is pacman's table of
// operations per database backend), and their line formats: the gist
// (package names, or JSON arrays of names) and the community blocklist (one
// name per line), turned into IocEntry records. A new feed is one row of
// the table and, when its format is new, one parser.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <span>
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

// How loud a feed's failure is in the log. Loud or not, a failure is one:
// the feed keeps the entries of its last good retrieval, is never cached as
// fresh, is asked again by the next run and is named in the report.
enum class FailurePolicy {
    Warn,  // "Konnte <name> nicht laden: <reason>"
    // An extra whose absence is common: no answer or an error status only at
    // DEBUG ("<name> nicht erreichbar: <reason>"); a body that breaks off is
    // a warning all the same.
    QuietWhenUnreachable,
};

using Parser = Entries (*)(std::string_view text, const Clock& clock, std::size_t cap);

struct Feed {
    std::string_view source;  // its entries' `source`, and its key in iocs.json
    std::string_view name;    // in log lines and the report
    std::string_view address;  // the production one
    Parser parse;
    FailurePolicy on_failure;
    std::string_view loaded;  // the log line of a good retrieval, "{}" the count of entries
};

// Every feed, in the order a retrieval asks them and lists their entries.
std::span<const Feed> all();
// The feed whose entries carry `source`; null for none.
const Feed* find(std::string_view source);

}  // namespace rezedevi::ioc::feed
