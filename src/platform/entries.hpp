// The entries of a package's build files as a reader finds them, in an
// archive or in a directory: path, kind and, for a regular file, its bytes;
// and the budget that bounds what a reader takes in, so that neither a
// hostile archive nor a strange directory can make the program read without
// end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "error.hpp"

namespace rezedevi::platform {

enum class EntryKind {
    File,       // a regular file
    Directory,
    Link,       // symbolic or hard
    Special,    // devices, FIFOs, sockets
};

struct Entry {
    std::string path;  // as stored: "/"-separated bytes, not checked
    EntryKind kind = EntryKind::File;
    std::string bytes{};  // a regular file's content; empty for the other kinds
    // A link's target as stored: what a symbolic link holds, or the path a
    // hard link names. Not checked.
    std::string target{};
    bool hard = false;  // a hard link: `target` is a path as the archive stores it
    // The bytes are the file's beginning only (a binary file in a directory).
    bool partial = false;

    friend bool operator==(const Entry&, const Entry&) = default;
};

// A file that holds a NUL byte is binary: no shell reads one as a script.
inline bool holds_nul(std::string_view bytes) noexcept { return bytes.find('\0') != std::string_view::npos; }

struct EntryLimits {
    std::size_t max_entries = 1000;
    std::uint64_t max_file_bytes = std::uint64_t{8} << 20;
    std::uint64_t max_total_bytes = std::uint64_t{64} << 20;  // an archive's decompressed bytes
};

// Counts entries and bytes against the limits; each check fails with a
// German message that says which limit was broken.
class EntryBudget {
public:
    explicit EntryBudget(const EntryLimits& limits) : limits_(limits) {}

    // One more entry.
    Status count_entry();
    // A file of `size` bytes, or one that has grown to that size.
    Status check_file(std::string_view path, std::uint64_t size) const;
    // Everything taken in so far.
    Status check_total(std::uint64_t total) const;

private:
    EntryLimits limits_;
    std::size_t entries_ = 0;
};

// A path from outside as an error message shows it: valid UTF-8, at most
// about a hundred bytes.
std::string shown_path(std::string_view path);

}  // namespace rezedevi::platform
