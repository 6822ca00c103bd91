// tar.gz archives for tests, written in memory with libarchive: AUR git
// snapshots of given build files, and hostile ones (links, devices, paths
// that leave the folder, names that are not UTF-8, bombs).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace rezedevi::testing {

struct TarEntry {
    enum class Kind { File, Directory, Symlink, Hardlink, Fifo, CharDevice };
    std::string path;
    std::string bytes{};   // a file's content
    Kind kind = Kind::File;
    std::string target{};  // a link's target
};

struct TarOptions {
    bool gzip = true;
    // A file of this many zero bytes follows the entries when set (cheap to
    // compress, costly to unpack).
    std::size_t zeros = 0;
    std::string zeros_path = "pkg/zeros";
};

// Throws std::runtime_error when libarchive fails.
std::string make_tar(const std::vector<TarEntry>& entries, const TarOptions& options = {});

// The AUR's snapshot of `pkgbase`: its folder and every file in it, the
// PKGBUILD first.
std::string make_snapshot(const std::string& pkgbase, const std::string& pkgbuild,
                          const std::vector<TarEntry>& other_files = {});

}  // namespace rezedevi::testing
