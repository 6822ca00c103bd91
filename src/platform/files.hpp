// Whole-file reads, complete writes, atomic replacement, directory creation,
// metadata and sizes, with the operating system's error text in the returned
// Error.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "error.hpp"

namespace rezedevi::platform::files {

// The operating system's text for an errno value, e.g.
// "Permission denied (os error 13)".
Error os_error(int errnum);

// Owns a file descriptor and closes it when it goes away.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd();
    int get() const { return fd_; }
    // Closing reports the error of a delayed write (NFS and friends).
    int close();

private:
    int fd_;
};

// Writes all of `content`, going on after partial and interrupted writes.
Status write_all(int fd, std::string_view content);

Result<std::string> read_bytes(const std::filesystem::path& path);

// Fails with "stream did not contain valid UTF-8" for invalid content.
Result<std::string> read_utf8(const std::filesystem::path& path);

// Writes to a new temporary file next to `path`, then renames it over `path`,
// so readers see either the old or the new content, never a truncated file.
Status replace_atomically(const std::filesystem::path& path, std::string_view content);

// Whether the metadata of `path` can be read (following links). Whatever
// keeps it from being read counts as "not there".
bool exists(const std::filesystem::path& path);

// The last-modification time of `path` (following links), or nullopt when its
// metadata cannot be read.
std::optional<std::chrono::system_clock::time_point> modified_time(const std::filesystem::path& path);

Status create_directories(const std::filesystem::path& path);

// The bytes of the regular files directly in `dir`, each entry judged by its
// own metadata: symbolic links, directories and the rest count nothing.
Result<std::uint64_t> regular_files_size(const std::filesystem::path& dir);

}  // namespace rezedevi::platform::files
