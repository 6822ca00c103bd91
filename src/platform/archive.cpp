/*
 * Unpacks a gzip-compressed tar held in memory into a vector of entries, calling libarchive
 * through a table of functions obtained at run time. read_tar_gz opens the bytes, then walks the
 * headers in order, and next_entry turns each into an Entry, with read_content fetching the data
 * of regular files. A single EntryBudget runs through the whole walk, so counts and sizes add up
 * over the archive. The first failure ends the walk and drops the entries gathered so far, so a
 * caller gets the full list or an error.
 */
#include "platform/archive.hpp"

#include <memory>

#include "platform/archive_library.hpp"

namespace rezedevi::platform::archive {
namespace {

// One archive being read, with the library that reads it.
struct Reader {
    const ArchiveLibrary& lib;
    // Null when read_new() fails; read_tar_gz checks this before any other call uses the handle.
    struct archive* a;

    explicit Reader(const ArchiveLibrary& library) : lib(library), a(library.read_new()) {}
    // Owns the handle: a copy would free it a second time.
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;
    ~Reader() {
        if (a != nullptr) lib.read_free(a);
    }
};

Error not_a_tar_gz(const Reader& r) {
    const char* reason = r.lib.error_string(r.a);
    return Error("kein gültiges tar.gz", Error(reason != nullptr ? reason : "unbekannter Fehler"));
}

EntryKind kind_of(const ArchiveLibrary& lib, struct archive_entry* entry) noexcept {
    // Asked before the file type, since a tar hard link can report the type of a regular file and
    // would then be taken for a File without its target.
    if (lib.entry_hardlink(entry) != nullptr) return EntryKind::Link;
    switch (lib.entry_filetype(entry)) {
        case AE_IFREG: return EntryKind::File;
        case AE_IFDIR: return EntryKind::Directory;
        case AE_IFLNK: return EntryKind::Link;
        default: return EntryKind::Special;
    }
}

// The decompressed bytes libarchive has produced so far, headers included.
std::uint64_t taken_in(const Reader& r) {
    const la_int64_t bytes = r.lib.filter_bytes(r.a, 0);
    // A negative count would wrap to a huge unsigned number, so it becomes 0.
    return bytes > 0 ? static_cast<std::uint64_t>(bytes) : 0;
}

// A regular file's content, read in pieces so that no limit is passed by
// more than one piece.
Result<std::string> read_content(const Reader& r, const Entry& entry, const EntryBudget& budget) {
    std::string content;
    char piece[65536];
    for (;;) {
        const la_ssize_t n = r.lib.read_data(r.a, piece, sizeof piece);
        if (n < 0) return fail(not_a_tar_gz(r));
        if (n == 0) return content;
        content.append(piece, static_cast<std::size_t>(n));
        if (auto ok = budget.check_file(entry.path, content.size()); !ok) return fail(std::move(ok).error());
        // Counts the archive's whole output, not just this file, so many files that each pass
        // check_file still add up here.
        if (auto ok = budget.check_total(taken_in(r)); !ok) return fail(std::move(ok).error());
    }
}

Result<Entry> next_entry(const Reader& r, struct archive_entry* header, EntryBudget& budget) {
    Entry entry;
    const char* path = r.lib.entry_pathname(header);
    entry.path = path != nullptr ? path : "";
    entry.kind = kind_of(r.lib, header);
    if (entry.kind == EntryKind::Link) {
        const char* hard = r.lib.entry_hardlink(header);
        const char* soft = r.lib.entry_symlink(header);
        entry.target = hard != nullptr ? hard : soft != nullptr ? soft : "";
        entry.hard = hard != nullptr;
    }
    if (auto ok = budget.count_entry(); !ok) return fail(std::move(ok).error());
    if (auto ok = budget.check_total(taken_in(r)); !ok) return fail(std::move(ok).error());
    // A size claimed by any header, checked before libarchive reads or skips
    // that many bytes.
    if (r.lib.entry_size_is_set(header) != 0 && r.lib.entry_size(header) > 0) {
        const auto claimed = static_cast<std::uint64_t>(r.lib.entry_size(header));
        if (auto ok = budget.check_file(entry.path, claimed); !ok) return fail(std::move(ok).error());
    }
    // Other kinds keep empty bytes; libarchive skips any data they carry when the next header is
    // read.
    if (entry.kind == EntryKind::File) {
        auto content = read_content(r, entry, budget);
        if (!content) return fail(std::move(content).error());
        entry.bytes = std::move(*content);
    }
    return entry;
}

}  // namespace

Result<std::vector<Entry>> read_tar_gz(std::string_view bytes, const EntryLimits& limits) {
    auto library = archive_library();
    if (!library) return fail(std::move(library).error());
    const Reader r(**library);
    if (r.a == nullptr) return fail("kein gültiges tar.gz", Error("libarchive: kein Speicher"));
    r.lib.read_support_filter_gzip(r.a);
    r.lib.read_support_format_tar(r.a);
    // libarchive reads from the caller's buffer without copying it, so `bytes` must stay valid
    // until the walk ends.
    if (r.lib.read_open_memory(r.a, bytes.data(), bytes.size()) != ARCHIVE_OK) return fail(not_a_tar_gz(r));

    std::vector<Entry> entries;
    EntryBudget budget(limits);
    for (;;) {
        struct archive_entry* header = nullptr;
        const int status = r.lib.read_next_header(r.a, &header);
        if (status == ARCHIVE_EOF) break;
        // A warning (a name libarchive cannot convert to the locale) still
        // gives the entry as stored.
        if (status != ARCHIVE_OK && status != ARCHIVE_WARN) return fail(not_a_tar_gz(r));
        // libarchive also reads an uncompressed tar; a snapshot is gzip.
        if (r.lib.filter_code(r.a, 0) != ARCHIVE_FILTER_GZIP) {
            return fail("kein gültiges tar.gz", Error("nicht gzip-komprimiert"));
        }
        auto entry = next_entry(r, header, budget);
        if (!entry) return fail(std::move(entry).error());
        entries.push_back(std::move(*entry));
    }
    // With no entries the check inside the loop never ran, so an empty uncompressed tar is refused
    // here.
    if (entries.empty() && r.lib.filter_code(r.a, 0) != ARCHIVE_FILTER_GZIP) {
        return fail("kein gültiges tar.gz", Error("nicht gzip-komprimiert"));
    }
    return entries;
}

Status load_reader() {
    auto library = archive_library();
    if (!library) return fail(std::move(library).error());
    return {};
}

}  // namespace rezedevi::platform::archive
