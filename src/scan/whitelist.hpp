// The whitelist of package names and its file whitelist.json in the IOC
// cache directory. It is kept and edited, and consulted by no scan.
#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <string_view>

#include "error.hpp"

namespace rezedevi::scan {

// Sorted, so the written file is stable from run to run and easy to diff.
using Whitelist = std::set<std::string>;

inline constexpr std::string_view whitelist_file_name = "whitelist.json";

// Any JSON array of strings, in any layout; anything else is the empty set.
Whitelist parse_whitelist(std::string_view text);

// "[]" when empty, else one name per line with a two-space indent and no
// final line break.
std::string format_whitelist(const Whitelist& names);

// A file whose metadata cannot be read is the empty set (nothing is created);
// a file that cannot be read or is not UTF-8 is an error.
Result<Whitelist> read_whitelist_file(const std::filesystem::path& ioc_cache_dir);

// Replaces the file atomically, so a crash never leaves half a list.
Status write_whitelist_file(const std::filesystem::path& ioc_cache_dir, const Whitelist& names);

}  // namespace rezedevi::scan
