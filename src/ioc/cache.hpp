// The cache file iocs.json: its pretty two-space JSON layout, reading it back
// under the strict rules of every stored file, the one-hour freshness rule,
// and atomic writing.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "ioc/model.hpp"

namespace rezedevi::ioc::cache {

inline constexpr std::string_view file_name = "iocs.json";
inline constexpr std::chrono::seconds lifetime{3600};
// Two capped feeds fill about a tenth of it.
inline constexpr std::uint64_t max_file_bytes = 64 << 20;

// Whether `file` was modified less than `lifetime` before `now` (a time in
// the future counts as fresh). A file whose metadata cannot be read is absent,
// hence not fresh.
bool is_fresh(const std::filesystem::path& file, std::chrono::system_clock::time_point now);

// The pretty two-space layout of the cache file; "[]" for no entries.
std::string to_json(const std::vector<IocEntry>& entries);
// Fails with "Konnte Cache nicht parsen", the JSON problem as its cause.
Result<std::vector<IocEntry>> from_json(std::string_view text);

// A regular file of at most max_file_bytes, read without building a tree of
// the whole document. "Konnte Cache nicht lesen" when it cannot be read;
// "Konnte Cache nicht parsen" when it does not parse, its cause naming the
// file and that deleting it is safe, the JSON problem below that.
Result<std::vector<IocEntry>> read(const std::filesystem::path& file);
// Streams the layout of to_json into a file that replaces `file` atomically;
// the directory must exist. "Konnte Cache nicht schreiben" on failure.
Status write(const std::filesystem::path& file, const std::vector<IocEntry>& entries);

}  // namespace rezedevi::ioc::cache
