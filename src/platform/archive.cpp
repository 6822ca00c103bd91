#include "platform/archive.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <memory>

namespace rezedevi::platform::archive {
namespace {

struct ArchiveFree {
    void operator()(struct archive* a) const noexcept { archive_read_free(a); }
};
using Reader = std::unique_ptr<struct archive, ArchiveFree>;

Error not_a_tar_gz(struct archive* a) {
    const char* reason = archive_error_string(a);
    return Error("kein gültiges tar.gz", Error(reason != nullptr ? reason : "unbekannter Fehler"));
}

EntryKind kind_of(struct archive_entry* entry) noexcept {
    if (archive_entry_hardlink(entry) != nullptr) return EntryKind::Link;
    switch (archive_entry_filetype(entry)) {
        case AE_IFREG: return EntryKind::File;
        case AE_IFDIR: return EntryKind::Directory;
        case AE_IFLNK: return EntryKind::Link;
        default: return EntryKind::Special;
    }
}

// The decompressed bytes libarchive has produced so far, headers included.
std::uint64_t taken_in(struct archive* a) {
    const la_int64_t bytes = archive_filter_bytes(a, 0);
    return bytes > 0 ? static_cast<std::uint64_t>(bytes) : 0;
}

// A regular file's content, read in pieces so that no limit is passed by
// more than one piece.
Result<std::string> read_content(struct archive* a, const Entry& entry, const EntryBudget& budget) {
    std::string content;
    char piece[65536];
    for (;;) {
        const la_ssize_t n = archive_read_data(a, piece, sizeof piece);
        if (n < 0) return fail(not_a_tar_gz(a));
        if (n == 0) return content;
        content.append(piece, static_cast<std::size_t>(n));
        if (auto ok = budget.check_file(entry.path, content.size()); !ok) return fail(std::move(ok).error());
        if (auto ok = budget.check_total(taken_in(a)); !ok) return fail(std::move(ok).error());
    }
}

Result<Entry> next_entry(struct archive* a, struct archive_entry* header, EntryBudget& budget) {
    Entry entry;
    const char* path = archive_entry_pathname(header);
    entry.path = path != nullptr ? path : "";
    entry.kind = kind_of(header);
    if (auto ok = budget.count_entry(); !ok) return fail(std::move(ok).error());
    if (auto ok = budget.check_total(taken_in(a)); !ok) return fail(std::move(ok).error());
    // A size claimed by any header, checked before libarchive reads or skips
    // that many bytes.
    if (archive_entry_size_is_set(header) != 0 && archive_entry_size(header) > 0) {
        const auto claimed = static_cast<std::uint64_t>(archive_entry_size(header));
        if (auto ok = budget.check_file(entry.path, claimed); !ok) return fail(std::move(ok).error());
    }
    if (entry.kind == EntryKind::File) {
        auto content = read_content(a, entry, budget);
        if (!content) return fail(std::move(content).error());
        entry.bytes = std::move(*content);
    }
    return entry;
}

}  // namespace

Result<std::vector<Entry>> read_tar_gz(std::string_view bytes, const EntryLimits& limits) {
    const Reader reader(archive_read_new());
    struct archive* a = reader.get();
    if (a == nullptr) return fail("kein gültiges tar.gz", Error("libarchive: kein Speicher"));
    archive_read_support_filter_gzip(a);
    archive_read_support_format_tar(a);
    if (archive_read_open_memory(a, bytes.data(), bytes.size()) != ARCHIVE_OK) return fail(not_a_tar_gz(a));

    std::vector<Entry> entries;
    EntryBudget budget(limits);
    for (;;) {
        struct archive_entry* header = nullptr;
        const int status = archive_read_next_header(a, &header);
        if (status == ARCHIVE_EOF) break;
        // A warning (a name libarchive cannot convert to the locale) still
        // gives the entry as stored.
        if (status != ARCHIVE_OK && status != ARCHIVE_WARN) return fail(not_a_tar_gz(a));
        // libarchive also reads an uncompressed tar; a snapshot is gzip.
        if (archive_filter_code(a, 0) != ARCHIVE_FILTER_GZIP) {
            return fail("kein gültiges tar.gz", Error("nicht gzip-komprimiert"));
        }
        auto entry = next_entry(a, header, budget);
        if (!entry) return fail(std::move(entry).error());
        entries.push_back(std::move(*entry));
    }
    if (entries.empty() && archive_filter_code(a, 0) != ARCHIVE_FILTER_GZIP) {
        return fail("kein gültiges tar.gz", Error("nicht gzip-komprimiert"));
    }
    return entries;
}

}  // namespace rezedevi::platform::archive
