// Whole-file reads, atomic replacement and directory creation, with the
// operating system's error text in the returned Error.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "error.hpp"

namespace rezedevi::files {

// The operating system's text for an errno value, e.g.
// "Permission denied (os error 13)".
Error os_error(int errnum);

Result<std::string> read_bytes(const std::filesystem::path& path);

// Fails with "stream did not contain valid UTF-8" for invalid content.
Result<std::string> read_utf8(const std::filesystem::path& path);

// Writes to a new temporary file next to `path`, then renames it over `path`,
// so readers see either the old or the new content, never a truncated file.
Status replace_atomically(const std::filesystem::path& path, std::string_view content);

Status create_directories(const std::filesystem::path& path);

}  // namespace rezedevi::files
