// The two feeds' line formats: the gist (package names, or JSON arrays of
// names) and the community blocklist (one name per line), turned into
// IocEntry records.
#pragma once

#include <chrono>
#include <functional>
#include <string_view>
#include <vector>

#include "ioc/model.hpp"

namespace rezedevi::ioc::feed {

using Clock = std::function<std::chrono::system_clock::time_point()>;

// The feeds' text, decoded: lines trimmed of white space, empty lines and "#"
// comments skipped. A gist line is a package name, or a JSON array of names
// when it starts with '[' or '{' (any other JSON there contributes nothing);
// a blocklist line is a name. Each entry's discovered_date is the local date
// of `clock`.
std::vector<IocEntry> parse_gist(std::string_view text, const Clock& clock);
std::vector<IocEntry> parse_blocklist(std::string_view text, const Clock& clock);

}  // namespace rezedevi::ioc::feed
