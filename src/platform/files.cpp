/*
 * Reads whole regular files under a size cap and replaces files atomically. The read functions
 * share read_timed(), which checks and reads through a single descriptor, and differ only in the
 * UTF-8 test and in whether the time is passed on. Replacement runs in a fixed order: clear old
 * temporaries, create a new one in the target's directory, copy the mode, write through Output,
 * sync, close, rename. The shape of a temporary's name ties the writer to the cleanup and to the
 * size count, which both recognise it by is_temporary_name().
 */
#include "platform/files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <random>

#include <fmt/format.h>

#include "text/escape.hpp"
#include "text/utf8.hpp"

namespace rezedevi::platform::files {
namespace fs = std::filesystem;

Error os_error(int errnum) {
    return Error(fmt::format("{} (os error {})", std::strerror(errnum), errnum));
}

std::string display(const fs::path& path) {
    // Decoding comes first, so escape_controls() receives text whose invalid bytes are already
    // replaced.
    return text::escape_controls(text::utf8::decode_lossy(path.native()));
}

Error file_error(const fs::path& path, std::string_view detail) {
    return Error(fmt::format("{}: {}", display(path), detail));
}

Error file_error(const fs::path& path, int errnum) { return file_error(path, os_error(errnum).message()); }

Fd::~Fd() {
    if (fd_ >= 0) ::close(fd_);
}

int Fd::close() {
    const int rc = ::close(fd_);
    // Cleared even when close fails, so the destructor does not close the number again after it
    // may have been given to another file.
    fd_ = -1;
    return rc;
}

// If write takes 4 of 10 bytes, the view shrinks to the remaining 6 and the loop goes on. Empty
// content makes no system call.
Status write_all(int fd, std::string_view content) {
    while (!content.empty()) {
        const ssize_t n = ::write(fd, content.data(), content.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(os_error(errno));
        }
        content.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

namespace {

// Output collects small pieces up to this size before writing.
constexpr std::size_t output_chunk = 65536;

std::string_view kind_of(mode_t mode) {
    if (S_ISDIR(mode)) return "ein Verzeichnis";
    if (S_ISFIFO(mode)) return "eine FIFO";
    if (S_ISSOCK(mode)) return "ein Socket";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "ein Gerät";
    return "keine Datei";
}

// A limit of 8388608 reads "größer als 8 MiB"; 1000, not a whole number of MiB, reads "größer als
// 1000 Bytes".
std::string larger_than(std::uint64_t max_bytes) {
    if (max_bytes % mebibyte == 0) return fmt::format("größer als {} MiB", max_bytes / mebibyte);
    return fmt::format("größer als {} Bytes", max_bytes);
}

std::chrono::system_clock::time_point time_of(const struct timespec& t) {
    // The cast is needed because the clock's own tick may be coarser than nanoseconds; any finer
    // part is cut off.
    return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
        std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec)));
}

Result<TimedText> read_timed(const fs::path& path, std::uint64_t max_bytes) {
    // O_NONBLOCK: opening a FIFO must not wait for a writer (it is refused
    // below; on a regular file the flag changes nothing).
    Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0) return fail(file_error(path, errno));
    // Checked on the open descriptor, so another file renamed to `path` afterwards cannot slip
    // past the checks.
    struct stat metadata {};
    if (::fstat(fd.get(), &metadata) != 0) return fail(file_error(path, errno));
    if (!S_ISREG(metadata.st_mode)) {
        return fail(
            file_error(path, fmt::format("keine reguläre Datei, sondern {}", kind_of(metadata.st_mode))));
    }
    if (static_cast<std::uint64_t>(metadata.st_size) > max_bytes) {
        return fail(file_error(path, larger_than(max_bytes)));
    }
    TimedText read{.text = {}, .modified = time_of(metadata.st_mtim)};
    std::string& data = read.text;
    // Only a hint to avoid regrowth; the loop reads until the end of the file whatever size was
    // reported.
    data.reserve(static_cast<std::size_t>(metadata.st_size));
    char buffer[65536];
    // Keeps data.size() <= max_bytes, so the subtraction below cannot wrap, and adding instead
    // could overflow for `unlimited`. With a cap of 100000 and a first piece of 65536, 34464 more
    // bytes are allowed; a next piece of 34465 is an error, not a truncated result.
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(file_error(path, errno));
        }
        if (n == 0) return read;
        // The size can change after fstat (a file still being written, or
        // one of /proc that reports none).
        if (static_cast<std::uint64_t>(n) > max_bytes - data.size()) {
            return fail(file_error(path, larger_than(max_bytes)));
        }
        data.append(buffer, static_cast<std::size_t>(n));
    }
}

}  // namespace

Result<std::string> read_bytes(const fs::path& path, std::uint64_t max_bytes) {
    auto read = read_timed(path, max_bytes);
    if (!read) return fail(std::move(read).error());
    return std::move(read->text);
}

Result<TimedText> read_utf8_timed(const fs::path& path, std::uint64_t max_bytes) {
    auto read = read_timed(path, max_bytes);
    // A failed read skips this test and is returned unchanged below.
    if (read && !text::utf8::is_valid(read->text)) return fail(file_error(path, "kein gültiges UTF-8"));
    return read;
}

Result<std::string> read_utf8(const fs::path& path, std::uint64_t max_bytes) {
    auto read = read_utf8_timed(path, max_bytes);
    if (!read) return fail(std::move(read).error());
    return std::move(read->text);
}

void Output::write(std::string_view bytes) {
    if (failure_) return;
    // With 60000 bytes buffered, a piece of 5000 is only appended, while one of 6000 reaches the
    // 65536 limit and sends out the buffer and then the piece, which keeps the bytes in order.
    if (buffer_.size() + bytes.size() < output_chunk) {
        buffer_.append(bytes);
        return;
    }
    // A large piece goes out as it is, without a copy in the buffer.
    for (std::string_view piece : {std::string_view(buffer_), bytes}) {
        if (Status written = write_all(fd_, piece); !written) {
            failure_ = std::move(written).error();
            break;
        }
    }
    buffer_.clear();
}

// Must be called after the last write: it sends what is still buffered and is the only way to
// learn of an earlier failure. The stored error is moved out, so call it once.
Status Output::finish() {
    if (!failure_) {
        if (Status written = write_all(fd_, buffer_); !written) failure_ = std::move(written).error();
        buffer_.clear();
    }
    if (failure_) return fail(std::move(*failure_));
    return {};
}

namespace {

constexpr std::string_view temporary_suffix = ".tmp";
constexpr std::size_t random_digits = 16;
constexpr std::chrono::hours stale_after{1};

std::string random_suffix() {
    // One generator per thread, so no lock is needed; it is seeded on the thread's first use.
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    // Padded to a fixed width, 255 giving "00000000000000ff", because is_temporary_name() expects
    // exactly random_digits digits.
    return fmt::format("{:016x}", rng());
}

std::string temporary_name(const fs::path& path) {
    return fmt::format(".{}.{}{}", path.filename().string(), random_suffix(), temporary_suffix);
}

// The bits of the file that `path` names now, if it is a regular file.
std::optional<mode_t> existing_mode(const fs::path& path) {
    struct stat metadata {};
    if (::stat(path.c_str(), &metadata) != 0 || !S_ISREG(metadata.st_mode)) return std::nullopt;
    // Permission bits plus set-user-ID, set-group-ID and sticky, without the file type.
    return metadata.st_mode & 07777;
}

// Writes and renames; the caller removes the temporary on failure.
Status write_and_rename(Fd& fd, const fs::path& temp, const fs::path& path, const Producer& produce) {
    // Done before any content is written, so the replacement of a 0600 file never holds data under
    // wider permissions. A new file keeps the mode it was created with.
    if (const auto mode = existing_mode(path); mode && ::fchmod(fd.get(), *mode) != 0) {
        return fail(file_error(path, errno));
    }
    Output out(fd.get());
    produce(out);
    if (Status written = out.finish(); !written) return fail(file_error(path, written.error().message()));
    // The data must reach the disk before the rename, or a crash could leave the new name on
    // incomplete content. Closing explicitly catches late write errors while the old file is still
    // in place.
    if (::fsync(fd.get()) != 0 || fd.close() != 0) return fail(file_error(path, errno));
    if (::rename(temp.c_str(), path.c_str()) != 0) return fail(file_error(path, errno));
    return {};
}

}  // namespace

bool is_temporary_name(std::string_view name) {
    // "." + at least one character + "." + 16 hex digits + ".tmp"
    const std::size_t tail = 1 + random_digits + temporary_suffix.size();
    // The tail is 1 + 16 + 4 = 21 characters, so the shortest match has 23, such as
    // ".a.0123456789abcdef.tmp". This length test also keeps the position arithmetic below from
    // wrapping.
    if (name.size() < 2 + tail || name.front() != '.' || !name.ends_with(temporary_suffix)) return false;
    const std::string_view digits =
        name.substr(name.size() - temporary_suffix.size() - random_digits, random_digits);
    return name[name.size() - tail] == '.' &&
           digits.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

void remove_stale_temporaries(const fs::path& dir, std::chrono::system_clock::time_point now) {
    DIR* stream = ::opendir(dir.c_str());
    if (stream == nullptr) return;
    const std::unique_ptr<DIR, int (*)(DIR*)> closer(stream, ::closedir);
    // At 12:00:00 the limit is 11:00:00, and only files with an earlier second go. The margin
    // spares temporaries that another running process is still writing.
    const auto limit = std::chrono::system_clock::to_time_t(now - stale_after);
    while (const dirent* entry = ::readdir(stream)) {
        if (!is_temporary_name(entry->d_name)) continue;
        struct stat metadata {};
        // A link is judged as a link and so is never removed, whatever its name.
        if (::fstatat(::dirfd(stream), entry->d_name, &metadata, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(metadata.st_mode) && metadata.st_mtim.tv_sec < limit) {
            ::unlinkat(::dirfd(stream), entry->d_name, 0);
        }
    }
}

Status replace_atomically(const fs::path& path, const Producer& produce) {
    // A bare name like "state.json" has no parent and means the current directory. The temporary
    // has to share the target's directory because rename cannot cross file systems.
    const fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
    remove_stale_temporaries(dir, std::chrono::system_clock::now());
    for (int attempt = 0;; ++attempt) {
        const fs::path temp = dir / temporary_name(path);
        // 0666 before the umask, as for any newly created file.
        Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
        if (fd.get() < 0) {
            // O_EXCL refuses an existing name instead of overwriting it, and the next round draws
            // a new suffix. Attempts 0 to 15 may retry, so at most 17 names are tried; other
            // errors fail at once.
            if (errno == EEXIST && attempt < 16) continue;
            return fail(file_error(path, errno));
        }
        Status written = write_and_rename(fd, temp, path, produce);
        // After a successful rename the temporary's name is gone, so only a failure leaves
        // something to remove.
        if (!written) ::unlink(temp.c_str());
        return written;
    }
}

Status replace_atomically(const fs::path& path, std::string_view content) {
    // The view is captured, not copied; that is enough because `produce` runs before this call
    // returns.
    return replace_atomically(path, [content](Output& out) { out.write(content); });
}

bool exists(const fs::path& path) {
    struct stat metadata {};
    return ::stat(path.c_str(), &metadata) == 0;
}

std::optional<std::chrono::system_clock::time_point> modified_time(const fs::path& path) {
    struct stat metadata {};
    if (::stat(path.c_str(), &metadata) != 0 || !S_ISREG(metadata.st_mode)) return std::nullopt;
    return time_of(metadata.st_mtim);
}

Status create_directories(const fs::path& path) {
    std::error_code ec;
    // A directory that already exists is no error, so repeated calls succeed.
    fs::create_directories(path, ec);
    if (ec) return fail(file_error(path, ec.value()));
    return {};
}

Result<std::uint64_t> regular_files_size(const fs::path& dir) {
    DIR* stream = ::opendir(dir.c_str());
    if (stream == nullptr) return fail(file_error(dir, errno));
    const std::unique_ptr<DIR, int (*)(DIR*)> closer(stream, ::closedir);
    std::uint64_t total = 0;
    for (;;) {
        // Cleared each round, since a null from readdir means the end only if errno stays 0.
        errno = 0;
        const dirent* entry = ::readdir(stream);
        if (entry == nullptr) {
            if (errno != 0) return fail(file_error(dir, errno));
            return total;
        }
        const std::string_view name = entry->d_name;
        // Skipped by name, so a replacement under way is not counted beside the file it will
        // replace.
        if (name == "." || name == ".." || is_temporary_name(name)) continue;
        struct stat metadata {};
        if (::fstatat(::dirfd(stream), entry->d_name, &metadata, AT_SYMLINK_NOFOLLOW) != 0) {
            // Gone since the listing: it holds nothing now.
            if (errno == ENOENT) continue;
            return fail(file_error(dir / entry->d_name, errno));
        }
        if (S_ISREG(metadata.st_mode)) total += static_cast<std::uint64_t>(metadata.st_size);
    }
}

}  // namespace rezedevi::platform::files
