// libarchive, loaded when the first archive is read rather than when the
// program starts: with libxml2 and ICU, which it pulls in, it costs three
// times as much to load as everything else a run that reads no snapshot does.
#pragma once

#include <archive.h>
#include <archive_entry.h>

#include "error.hpp"

namespace rezedevi::platform::archive {

// The functions this program calls, resolved from the loaded library.
struct ArchiveLibrary {
    decltype(&::archive_read_new) read_new;
    decltype(&::archive_read_free) read_free;
    decltype(&::archive_read_support_filter_gzip) read_support_filter_gzip;
    decltype(&::archive_read_support_format_tar) read_support_format_tar;
    decltype(&::archive_read_open_memory) read_open_memory;
    decltype(&::archive_read_next_header) read_next_header;
    decltype(&::archive_read_data) read_data;
    decltype(&::archive_error_string) error_string;
    decltype(&::archive_filter_bytes) filter_bytes;
    decltype(&::archive_filter_code) filter_code;
    decltype(&::archive_entry_pathname) entry_pathname;
    decltype(&::archive_entry_hardlink) entry_hardlink;
    decltype(&::archive_entry_symlink) entry_symlink;
    decltype(&::archive_entry_filetype) entry_filetype;
    decltype(&::archive_entry_size) entry_size;
    decltype(&::archive_entry_size_is_set) entry_size_is_set;
};

// Loaded once per process, never unloaded.
Result<const ArchiveLibrary*> archive_library();

}  // namespace rezedevi::platform::archive
