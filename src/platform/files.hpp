// Whole-file reads of regular files with a size cap, complete writes, atomic
// replacement, directory creation, metadata and sizes. Every error names the
// file it is about: "<path>: <what happened>", the operating system's text
// included where it has one.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "error.hpp"

namespace rezedevi::platform::files {

// The operating system's text for an errno value, e.g.
// "Permission denied (os error 13)".
Error os_error(int errnum);

// A path as text for messages: invalid UTF-8 replaced by U+FFFD, control
// characters escaped.
std::string display(const std::filesystem::path& path);

// "<path>: <detail>" and "<path>: <the operating system's text>".
Error file_error(const std::filesystem::path& path, std::string_view detail);
Error file_error(const std::filesystem::path& path, int errnum);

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

inline constexpr std::uint64_t unlimited = std::numeric_limits<std::uint64_t>::max();
inline constexpr std::uint64_t mebibyte = 1 << 20;

// The content of a regular file (a link to one counts) of at most `max_bytes`.
// Anything else is an error naming the file and what it is: a FIFO, a device
// or a socket is never read from, so none of them can hang or flood the run.
Result<std::string> read_bytes(const std::filesystem::path& path, std::uint64_t max_bytes = unlimited);

// The same, and content that is not UTF-8 is an error too.
Result<std::string> read_utf8(const std::filesystem::path& path, std::uint64_t max_bytes = unlimited);

// What read_utf8 gives, and the modification time of that very file, from
// the descriptor it was read through: a file renamed into its place
// meanwhile changes neither.
struct TimedText {
    std::string text;
    std::chrono::system_clock::time_point modified;
};
Result<TimedText> read_utf8_timed(const std::filesystem::path& path, std::uint64_t max_bytes = unlimited);

// Buffered complete writes to one descriptor; after the first failure further
// writes do nothing and finish() gives that failure.
class Output {
public:
    explicit Output(int fd) : fd_(fd) {}
    void write(std::string_view bytes);
    Status finish();

private:
    int fd_;
    std::string buffer_;
    std::optional<Error> failure_;
};

// Writes what `produce` writes to a new temporary file next to `path`, then
// renames it over `path`, so readers see either the old or the new content,
// never a truncated file. The new file keeps the permission bits of the one
// it replaces. Temporaries that a killed run left in the directory more than
// an hour ago are removed first.
using Producer = std::function<void(Output&)>;
Status replace_atomically(const std::filesystem::path& path, const Producer& produce);
Status replace_atomically(const std::filesystem::path& path, std::string_view content);

// Whether `name` is one of replace_atomically's temporaries,
// ".<file>.<16 hex digits>.tmp".
bool is_temporary_name(std::string_view name);

// Removes the regular files in `dir` named like a temporary and modified
// more than an hour before `now`. Best effort: what cannot be removed stays.
void remove_stale_temporaries(const std::filesystem::path& dir,
                              std::chrono::system_clock::time_point now);

// Whether the metadata of `path` can be read (following links). Whatever
// keeps it from being read counts as "not there".
bool exists(const std::filesystem::path& path);

// The last-modification time of the regular file that `path` names (a link to
// one counts), or nullopt when its metadata cannot be read or it is anything
// else: a device's time is the boot's, a FIFO's when it was made, and neither
// says when its content was written.
std::optional<std::chrono::system_clock::time_point> modified_time(const std::filesystem::path& path);

Status create_directories(const std::filesystem::path& path);

// The bytes of the regular files directly in `dir`, each entry judged by its
// own metadata: symbolic links, directories, temporaries of an atomic
// replacement and the rest count nothing.
Result<std::uint64_t> regular_files_size(const std::filesystem::path& dir);

}  // namespace rezedevi::platform::files
