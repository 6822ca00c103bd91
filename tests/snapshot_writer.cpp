/*
 * Builds tar archives in memory for tests. An entry list goes through make_tar, which sets up one
 * libarchive writer and passes entries in list order to write_entry for header and content; append
 * collects the bytes libarchive emits in a string that becomes the result. make_snapshot only
 * prepares such a list, with the paths put under the package folder, and hands it on. The writer
 * demands an order: format and filter first, then open, then a header before its data, then close.
 */
#include "snapshot_writer.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <memory>
#include <stdexcept>

namespace rezedevi::testing {
namespace {

struct WriterFree {
    void operator()(struct archive* a) const noexcept { archive_write_free(a); }
};
struct EntryFree {
    void operator()(struct archive_entry* e) const noexcept { archive_entry_free(e); }
};

la_ssize_t append(struct archive*, void* out, const void* data, std::size_t size) {
    static_cast<std::string*>(out)->append(static_cast<const char*>(data), size);
    // libarchive reads the return value as the number of bytes taken, so the full size says that
    // nothing is left to write.
    return static_cast<la_ssize_t>(size);
}

void check(struct archive* a, int status) {
    // Status codes fall as severity grows, so a warning passes and a failed or fatal call throws.
    if (status < ARCHIVE_WARN) throw std::runtime_error(archive_error_string(a));
}

mode_t type_of(TarEntry::Kind kind) {
    switch (kind) {
        case TarEntry::Kind::Directory: return AE_IFDIR;
        case TarEntry::Kind::Symlink: return AE_IFLNK;
        case TarEntry::Kind::Fifo: return AE_IFIFO;
        case TarEntry::Kind::CharDevice: return AE_IFCHR;
        default: return AE_IFREG;
    }
}

void write_entry(struct archive* a, const TarEntry& e, std::size_t size, const std::string* bytes) {
    const std::unique_ptr<struct archive_entry, EntryFree> header(archive_entry_new());
    archive_entry_set_pathname(header.get(), e.path.c_str());
    archive_entry_set_filetype(header.get(), type_of(e.kind));
    archive_entry_set_perm(header.get(), e.kind == TarEntry::Kind::Directory ? 0755 : 0644);
    archive_entry_set_size(header.get(), static_cast<la_int64_t>(size));
    if (e.kind == TarEntry::Kind::Symlink) archive_entry_set_symlink(header.get(), e.target.c_str());
    // A hard link keeps the regular file type from type_of; this field is what makes it a link.
    if (e.kind == TarEntry::Kind::Hardlink) archive_entry_set_hardlink(header.get(), e.target.c_str());
    check(a, archive_write_header(a, header.get()));
    if (bytes != nullptr && !bytes->empty()) {
        if (archive_write_data(a, bytes->data(), bytes->size()) < 0) {
            throw std::runtime_error(archive_error_string(a));
        }
    }
}

}  // namespace

std::string make_tar(const std::vector<TarEntry>& entries, const TarOptions& options) {
    // Declared before the writer so that it outlives it: freeing a writer that an exception left
    // open can still call append.
    std::string out;
    const std::unique_ptr<struct archive, WriterFree> writer(archive_write_new());
    struct archive* a = writer.get();
    check(a, archive_write_set_format_pax_restricted(a));
    if (options.gzip) {
        check(a, archive_write_add_filter_gzip(a));
        check(a, archive_write_set_filter_option(a, "gzip", "compression-level", "1"));
    }
    check(a, archive_write_set_bytes_in_last_block(a, 1));
    check(a, archive_write_open(a, &out, nullptr, append, nullptr));
    for (const TarEntry& e : entries) {
        const bool has_data = e.kind == TarEntry::Kind::File;
        write_entry(a, e, has_data ? e.bytes.size() : 0, has_data ? &e.bytes : nullptr);
    }
    if (options.zeros > 0) {
        const std::string chunk(1 << 20, '\0');
        // The tar header precedes the content, so the full size is announced here and the loop
        // supplies the bytes. For 2.5 MiB it writes 1 MiB, 1 MiB and 512 KiB.
        write_entry(a, {options.zeros_path}, options.zeros, nullptr);
        for (std::size_t left = options.zeros; left > 0;) {
            const std::size_t n = std::min(left, chunk.size());
            if (archive_write_data(a, chunk.data(), n) < 0) throw std::runtime_error(archive_error_string(a));
            left -= n;
        }
    }
    // Closing flushes the end of the archive and the gzip trailer into out, so it must come before
    // the return.
    check(a, archive_write_close(a));
    return out;
}

std::string make_snapshot(const std::string& pkgbase, const std::string& pkgbuild,
                          const std::vector<TarEntry>& other_files) {
    std::vector<TarEntry> entries = {{pkgbase + "/", {}, TarEntry::Kind::Directory},
                                     {pkgbase + "/PKGBUILD", pkgbuild}};
    for (TarEntry e : other_files) {
        // Only the path gets the folder prefix; a link's target is passed on as given.
        e.path = pkgbase + "/" + e.path;
        entries.push_back(std::move(e));
    }
    return make_tar(entries);
}

}  // namespace rezedevi::testing
