/*
 * Walks a directory depth first and collects what it finds as entries, then sorts them by path.
 * Walk carries the state shared by the whole recursion: the budget, the running byte total and the
 * collected entries. Walk::directory() lists one level, has Walk::file() read regular files piece
 * by piece, and calls itself for subdirectories. Children are reached through the descriptor of
 * their open parent, so renaming a directory higher up does not redirect the walk. The first error
 * or broken limit ends the walk, and no partial result is returned.
 */
#include "platform/file_tree.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include <fmt/format.h>

#include "platform/files.hpp"

namespace rezedevi::platform::file_tree {
namespace fs = std::filesystem;

namespace {

// Every file is opened relative to its directory's descriptor, without
// following a link and without blocking, so a link swapped in or a FIFO
// cannot lead the read elsewhere or hold it.
constexpr int open_flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;

struct DirClose {
    void operator()(DIR* d) const noexcept { ::closedir(d); }
};

Error unreadable(std::string_view path, Error cause) {
    return Error(fmt::format("Konnte {} nicht lesen", shown_path(path)), std::move(cause));
}

// Expects a mode taken without following links, otherwise Link could never come out.
EntryKind kind_of_mode(mode_t mode) noexcept {
    if (S_ISREG(mode)) return EntryKind::File;
    if (S_ISDIR(mode)) return EntryKind::Directory;
    if (S_ISLNK(mode)) return EntryKind::Link;
    return EntryKind::Special;
}

// The kind readdir names, or the entry's own metadata when it names none.
Result<EntryKind> kind_of(int dir, const struct dirent& d, std::string_view path) {
    switch (d.d_type) {
        case DT_REG: return EntryKind::File;
        case DT_DIR: return EntryKind::Directory;
        case DT_LNK: return EntryKind::Link;
        // Some file systems do not report a type; only then is the extra fstatat below paid for.
        case DT_UNKNOWN: break;
        default: return EntryKind::Special;
    }
    struct stat info {};
    if (::fstatat(dir, d.d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
        return fail(unreadable(path, files::os_error(errno)));
    }
    return kind_of_mode(info.st_mode);
}

// Also the window for the binary test: a NUL byte beyond the first piece does not make a file
// binary, and such a file is read whole under the limits.
constexpr std::size_t piece_bytes = 65536;

class Walk {
public:
    // Keeps a reference to `root` and a view of `left_out`, so both must outlive the walk.
    Walk(const fs::path& root, const EntryLimits& limits, std::span<const std::string_view> left_out)
        : root_(root), budget_(limits), left_out_(left_out) {}

    Status directory(int fd, const std::string& prefix);
    std::vector<Entry> take() && { return std::move(entries_); }

private:
    Status file(int dir, const char* name, Entry& entry);
    Result<bool> read_piece(int fd, Entry& entry);
    // An empty prefix means the root level: with "src" left out, the directory "src" is skipped,
    // while "lib/src", a file named "src" or a link named "src" still becomes an entry.
    bool is_left_out(const std::string& prefix, std::string_view name, EntryKind kind) const {
        return prefix.empty() && kind == EntryKind::Directory &&
               std::find(left_out_.begin(), left_out_.end(), name) != left_out_.end();
    }
    // For messages only: root "/pkg" and "src/a.c" give "/pkg/src/a.c". Entries themselves keep
    // the relative path.
    std::string shown(const std::string& relative) const { return (root_ / relative).native(); }

    const fs::path& root_;
    EntryBudget budget_;
    std::span<const std::string_view> left_out_;
    std::uint64_t total_ = 0;
    std::vector<Entry> entries_;
};

// Reads the directory open at `fd` (which it takes over) and all below it;
// `prefix` is its path relative to the root, with a final "/" unless empty.
Status Walk::directory(int fd, const std::string& prefix) {
    // On success the stream owns `fd` and closes it; on failure ownership stays here, hence the
    // explicit close below, with errno saved before close can change it.
    const std::unique_ptr<DIR, DirClose> dir(::fdopendir(fd));
    if (!dir) {
        const int err = errno;
        ::close(fd);
        return fail(unreadable(shown(prefix), files::os_error(err)));
    }
    for (;;) {
        // readdir returns null both at the end and on an error, and leaves errno alone at the end,
        // so only a cleared errno tells them apart.
        errno = 0;
        const struct dirent* d = ::readdir(dir.get());
        if (d == nullptr) {
            if (errno != 0) return fail(unreadable(shown(prefix), files::os_error(errno)));
            return {};
        }
        const std::string_view name = d->d_name;
        if (name == "." || name == "..") continue;
        Entry entry;
        entry.path = prefix + std::string(name);
        auto kind = kind_of(::dirfd(dir.get()), *d, shown(entry.path));
        if (!kind) return fail(std::move(kind).error());
        entry.kind = *kind;
        // Must come before count_entry(), so that left-out directories use up none of the budget.
        if (is_left_out(prefix, name, entry.kind)) continue;
        if (auto ok = budget_.count_entry(); !ok) return fail(std::move(ok).error());
        if (entry.kind == EntryKind::File) {
            if (auto ok = file(::dirfd(dir.get()), d->d_name, entry); !ok) return ok;
        } else if (entry.kind == EntryKind::Link) {
            char target[4096];
            const ssize_t n = ::readlinkat(::dirfd(dir.get()), d->d_name, target, sizeof target);
            // readlinkat adds no terminating NUL, so the length must come from n. If the target
            // cannot be read it stays empty and the link is still an entry.
            if (n > 0) entry.target.assign(target, static_cast<std::size_t>(n));
        }
        // Both values are taken before the move below empties `entry`. file() may have changed the
        // kind, so a listed file that has since become a directory is descended into as well.
        const std::string below = entry.path + "/";
        const bool descend = entry.kind == EntryKind::Directory;
        entries_.push_back(std::move(entry));
        if (descend) {
            // O_NOFOLLOW makes the open fail if a link has replaced the directory since it was
            // listed. This level's stream stays open during the recursion, so each level of depth
            // holds a descriptor.
            const int sub = ::openat(::dirfd(dir.get()), d->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub < 0) return fail(unreadable(shown(below), files::os_error(errno)));
            if (auto ok = directory(sub, below); !ok) return ok;
        }
    }
}

// A regular file's content, at most one byte more than a file may have, or
// the first piece of a binary one.
Status Walk::file(int dir, const char* name, Entry& entry) {
    files::Fd fd(::openat(dir, name, open_flags));
    if (fd.get() < 0) return fail(unreadable(shown(entry.path), files::os_error(errno)));
    struct stat info {};
    // Asks the open descriptor, not the name, so kind and size belong to the very file that is
    // read.
    if (::fstat(fd.get(), &info) != 0) return fail(unreadable(shown(entry.path), files::os_error(errno)));
    if (!S_ISREG(info.st_mode)) {
        entry.kind = kind_of_mode(info.st_mode);  // replaced since it was listed
        return {};
    }
    auto more = read_piece(fd.get(), entry);
    if (!more) return fail(std::move(more).error());
    // Decided on the first piece alone. A 1 MiB binary file normally keeps 65536 bytes and is
    // partial; one of 500 bytes is held completely and is not.
    const bool binary = holds_nul(entry.bytes);
    const auto size = static_cast<std::uint64_t>(info.st_size);
    entry.partial = binary && entry.bytes.size() < size;
    if (!binary) {
        // A text file already too large is refused here, before more than its first piece is read.
        if (auto ok = budget_.check_file(entry.path, size); !ok) return ok;
    }
    while (*more && !binary) {
        more = read_piece(fd.get(), entry);
        if (!more) return fail(std::move(more).error());
        // It may have grown since fstat.
        if (auto ok = budget_.check_file(entry.path, entry.bytes.size()); !ok) return ok;
    }
    // Adds the bytes kept, not the size on disk, so a large binary file weighs only its first
    // piece.
    total_ += entry.bytes.size();
    return budget_.check_total(total_);
}

// Appends the next piece; false at the end of the file.
Result<bool> Walk::read_piece(int fd, Entry& entry) {
    char piece[piece_bytes];
    for (;;) {
        const ssize_t n = ::read(fd, piece, sizeof piece);
        // A signal arrived before any data was read; the read is simply repeated.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(unreadable(shown(entry.path), files::os_error(errno)));
        entry.bytes.append(piece, static_cast<std::size_t>(n));
        return n > 0;
    }
}

}  // namespace

Result<std::vector<Entry>> read_file_tree(const fs::path& dir, const EntryLimits& limits,
                                          std::span<const std::string_view> left_out) {
    // Without O_NOFOLLOW, unlike the opens below the root: `dir` itself may be a link to a
    // directory.
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return fail(unreadable(dir.native(), files::os_error(errno)));
    Walk walk(dir, limits, left_out);
    if (auto ok = walk.directory(fd, ""); !ok) return fail(std::move(ok).error());
    std::vector<Entry> entries = std::move(walk).take();
    // readdir gives no useful order. The comparison is by bytes, so "src.txt" sorts between "src"
    // and "src/a", because "." comes before "/".
    std::sort(entries.begin(), entries.end(),
              [](const Entry& a, const Entry& b) { return a.path < b.path; });
    return entries;
}

}  // namespace rezedevi::platform::file_tree
