// The cache file iocs.json: each feed's last good retrieval and the entries
// it gave, in a pretty two-space JSON layout; reading it back (the earlier
// layout too) under the strict rules of every stored file; the one-hour
// freshness rule; atomic writing.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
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

// When a feed last answered; its entries in the file are that answer's.
struct Retrieval {
    std::string source;  // the feed's, as its entries carry it
    std::chrono::sys_seconds at;

    friend bool operator==(const Retrieval&, const Retrieval&) = default;
};

// What iocs.json holds. A feed that never answered has no retrieval. The
// earlier layout, a bare array of entries, kept no times: each feed counted
// as retrieved when the file was written, its modification time.
struct Contents {
    std::vector<Retrieval> retrievals;
    std::vector<IocEntry> entries;
    bool earlier_layout = false;  // read from a bare array; never written
    // For the earlier layout, set by read(): when the file it read was
    // written, from the descriptor it read through. Taken again by path, it
    // could be the time of a newer file that another run has renamed into
    // its place, and an old list would pass for fresh.
    std::optional<std::chrono::system_clock::time_point> written{};

    friend bool operator==(const Contents&, const Contents&) = default;
};

// Whether `time` lies less than `lifetime` before `now` (a time in the
// future counts as fresh).
bool is_fresh(std::chrono::system_clock::time_point time, std::chrono::system_clock::time_point now);
// The same for the modification time of `file`. Only a regular file (or a
// link to one) can be fresh: an absent file, one whose metadata cannot be
// read, and a FIFO, device, socket or directory in its place never are,
// whatever their time.
bool is_fresh(const std::filesystem::path& file, std::chrono::system_clock::time_point now);

// The pretty two-space layout of the cache file: an object of "feeds", each
// {"source", "retrieved": seconds since 1970 UTC}, and "entries".
std::string to_json(const Contents& contents);
// Either layout. Fails with "Konnte Cache nicht parsen", the JSON problem as
// its cause.
Result<Contents> from_json(std::string_view text);

// A regular file of at most max_file_bytes, read without building a tree of
// the entries. "Konnte Cache nicht lesen" when it cannot be read; "Konnte
// Cache nicht parsen" when it does not parse, its cause naming the file and
// that deleting it is safe, the JSON problem below that.
Result<Contents> read(const std::filesystem::path& file);
// Streams the layout of to_json into a file that replaces `file` atomically;
// the directory must exist. "Konnte Cache nicht schreiben" on failure.
Status write(const std::filesystem::path& file, const Contents& contents);

}  // namespace rezedevi::ioc::cache
