// A tar.gz archive read in memory with libarchive: the AUR's git snapshot of
// a package. Nothing is ever written to disk; entries come back as they are
// stored, links and devices included, for the caller to judge.
#pragma once

#include <string_view>
#include <vector>

#include "error.hpp"
#include "platform/entries.hpp"

namespace rezedevi::platform::archive {

// Every entry in archive order. Fails with "kein gültiges tar.gz" (with
// libarchive's reason as the cause) for anything but a gzip-compressed tar,
// and with the budget's message when the archive breaks a limit: the bytes
// are counted as they are decompressed, so a gzip bomb stops early.
Result<std::vector<Entry>> read_tar_gz(std::string_view bytes, const EntryLimits& limits = {});

// Loads libarchive now rather than at the first read (it is loaded once per
// process either way); a library that cannot be loaded is the error here and
// of every read.
Status load_reader();

}  // namespace rezedevi::platform::archive
