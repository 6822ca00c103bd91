#include "platform/file_tree.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "platform/files.hpp"

namespace rezedevi::platform::file_tree {
namespace fs = std::filesystem;

namespace {

EntryKind kind_of(fs::file_type type) noexcept {
    switch (type) {
        case fs::file_type::regular: return EntryKind::File;
        case fs::file_type::directory: return EntryKind::Directory;
        case fs::file_type::symlink: return EntryKind::Link;
        default: return EntryKind::Special;
    }
}

Error unreadable(const fs::path& path, Error cause) {
    return Error(fmt::format("Konnte {} nicht lesen", shown_path(path.native())), std::move(cause));
}

Error unreadable(const fs::path& path, const std::error_code& ec) {
    return unreadable(path, Error(fmt::format("{} (os error {})", ec.message(), ec.value())));
}

// A regular file's content, at most one byte more than a file may have.
Result<std::string> read_regular(const fs::path& path, const Entry& entry, const EntryBudget& budget) {
    files::Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) return fail(unreadable(path, files::os_error(errno)));
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return fail(unreadable(path, files::os_error(errno)));
    if (!S_ISREG(info.st_mode)) return fail(unreadable(path, Error("keine reguläre Datei mehr")));
    if (auto ok = budget.check_file(entry.path, static_cast<std::uint64_t>(info.st_size)); !ok) {
        return fail(std::move(ok).error());
    }
    std::string content;
    char piece[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), piece, sizeof piece);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(unreadable(path, files::os_error(errno)));
        }
        if (n == 0) return content;
        content.append(piece, static_cast<std::size_t>(n));
        // It may have grown since fstat.
        if (auto ok = budget.check_file(entry.path, content.size()); !ok) return fail(std::move(ok).error());
    }
}

}  // namespace

Result<std::vector<Entry>> read_file_tree(const fs::path& dir, const EntryLimits& limits) {
    std::vector<Entry> entries;
    EntryBudget budget(limits);
    std::uint64_t total = 0;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::end(it); it.increment(ec)) {
        Entry entry;
        entry.path = it->path().lexically_relative(dir).generic_string();
        entry.kind = kind_of(it->symlink_status(ec).type());
        if (ec) return fail(unreadable(it->path(), ec));
        if (auto ok = budget.count_entry(); !ok) return fail(std::move(ok).error());
        if (entry.kind == EntryKind::File) {
            auto content = read_regular(it->path(), entry, budget);
            if (!content) return fail(std::move(content).error());
            entry.bytes = std::move(*content);
            total += entry.bytes.size();
            if (auto ok = budget.check_total(total); !ok) return fail(std::move(ok).error());
        }
        entries.push_back(std::move(entry));
    }
    if (ec) return fail(unreadable(dir, ec));
    std::sort(entries.begin(), entries.end(),
              [](const Entry& a, const Entry& b) { return a.path < b.path; });
    return entries;
}

}  // namespace rezedevi::platform::file_tree
