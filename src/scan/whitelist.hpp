// The whitelist of package names and its file whitelist.json in the IOC
// cache directory. It is kept and edited, and consulted by no scan.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <string_view>

#include "error.hpp"

namespace rezedevi::scan {

// Sorted, so the written file is stable from run to run and easy to diff.
using Whitelist = std::set<std::string>;

inline constexpr std::string_view whitelist_file_name = "whitelist.json";
// Next to the file; runs that change the whitelist take turns through it.
inline constexpr std::string_view whitelist_lock_name = ".whitelist.json.lock";
// Far beyond any list of names a user keeps.
inline constexpr std::uint64_t max_whitelist_bytes = 16 << 20;

// Any JSON array of strings, in any layout; anything else is the empty set.
Whitelist parse_whitelist(std::string_view text);

// "[]" when empty, else one name per line with a two-space indent and no
// final line break.
std::string format_whitelist(const Whitelist& names);

// A file whose metadata cannot be read is the empty set (nothing is created);
// one that cannot be read (not a regular file, larger than
// max_whitelist_bytes, not UTF-8) is an error, "Konnte Whitelist nicht lesen"
// with the file named in its cause.
Result<Whitelist> read_whitelist_file(const std::filesystem::path& ioc_cache_dir);

// Replaces the file atomically, so a crash never leaves half a list;
// "Konnte Whitelist nicht schreiben" on failure.
Status write_whitelist_file(const std::filesystem::path& ioc_cache_dir, const Whitelist& names);

// One change of the file that no concurrent run can undo: waits for an
// exclusive lock on the lock file, reads the file anew, applies `change` to
// what it holds, writes the result and gives it back. Without the lock two
// runs would each write their own set and the later one drop the earlier
// one's change.
Result<Whitelist> change_whitelist_file(const std::filesystem::path& ioc_cache_dir,
                                        const std::function<void(Whitelist&)>& change);

}  // namespace rezedevi::scan
