/*
 * Opens libarchive at run time by its soname and gathers the functions the program needs into one
 * table of pointers. load() fills a local table and checks it as a whole, and archive_library()
 * passes load() to load_once and hands out a pointer to the result. Callers therefore get either a
 * checked table or an error.
 */
#include "platform/archive_library.hpp"

#include "platform/shared_library.hpp"

#ifndef REZEDEVI_LIBARCHIVE_SONAME
// libarchive 3 has kept this name since 2011.
#define REZEDEVI_LIBARCHIVE_SONAME "libarchive.so.13"
#endif

namespace rezedevi::platform::archive {
namespace {

Result<ArchiveLibrary> load() {
    SharedLibrary library("libarchive", REZEDEVI_LIBARCHIVE_SONAME);
    // Value-initialised, so each pointer is null until resolve() sets it.
    ArchiveLibrary a{};
    library.resolve("archive_read_new", a.read_new);
    library.resolve("archive_read_free", a.read_free);
    library.resolve("archive_read_support_filter_gzip", a.read_support_filter_gzip);
    library.resolve("archive_read_support_format_tar", a.read_support_format_tar);
    library.resolve("archive_read_open_memory", a.read_open_memory);
    library.resolve("archive_read_next_header", a.read_next_header);
    library.resolve("archive_read_data", a.read_data);
    library.resolve("archive_error_string", a.error_string);
    library.resolve("archive_filter_bytes", a.filter_bytes);
    library.resolve("archive_filter_code", a.filter_code);
    library.resolve("archive_entry_pathname", a.entry_pathname);
    library.resolve("archive_entry_hardlink", a.entry_hardlink);
    library.resolve("archive_entry_symlink", a.entry_symlink);
    library.resolve("archive_entry_filetype", a.entry_filetype);
    library.resolve("archive_entry_size", a.entry_size);
    library.resolve("archive_entry_size_is_set", a.entry_size_is_set);
    // No single resolve() is checked above, so this is the one place a failure can surface; the
    // table must not be returned before it.
    if (auto loaded = library.finish(); !loaded) return fail(std::move(loaded).error());
    return a;
}

}  // namespace

Result<const ArchiveLibrary*> archive_library() { return load_once<ArchiveLibrary>(load); }

}  // namespace rezedevi::platform::archive
