// A directory and everything below it read as the entries an archive of it
// would hold, under the same limits: the way to judge a package's build
// files in a local checkout by the rules of a downloaded snapshot.
#pragma once

#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "platform/entries.hpp"

namespace rezedevi::platform::file_tree {

// Paths relative to `dir`, "/"-separated, sorted. Each entry's kind is its
// own (a symbolic link is a Link and is never followed); only regular files
// are opened (without blocking, so a FIFO cannot hold the read) and read.
// A file whose first 64 KiB hold a NUL byte is binary: its entry keeps those
// bytes only (and says so: `partial`), and its size breaks no limit, so the
// downloaded sources and built packages beside a PKGBUILD neither stop the
// read nor get read whole. A link's entry holds its target, not followed. The directories directly in `dir` that are named
// in `left_out` are not walked: neither they nor anything below them is an
// entry or counts against a limit.
Result<std::vector<Entry>> read_file_tree(const std::filesystem::path& dir,
                                          const EntryLimits& limits = {},
                                          std::span<const std::string_view> left_out = {});

}  // namespace rezedevi::platform::file_tree
