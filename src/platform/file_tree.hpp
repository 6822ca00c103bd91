// A directory and everything below it read as the entries an archive of it
// would hold, under the same limits: the way to judge a package's build
// files in a local checkout by the rules of a downloaded snapshot.
#pragma once

#include <filesystem>
#include <vector>

#include "error.hpp"
#include "platform/entries.hpp"

namespace rezedevi::platform::file_tree {

// Paths relative to `dir`, "/"-separated, sorted. Each entry's kind is its
// own (a symbolic link is a Link and is never followed); only regular files
// are opened (without blocking, so a FIFO cannot hold the read) and read.
Result<std::vector<Entry>> read_file_tree(const std::filesystem::path& dir,
                                          const EntryLimits& limits = {});

}  // namespace rezedevi::platform::file_tree
