// A package's build files: which entries of its AUR git snapshot, or of a
// directory that holds its PKGBUILD, are scanned, and as what text. One set
// of rules for every source of entries:
//   * only the package folder counts (the AUR puts every file under
//     "<pkgbase>/"; a directory is the folder itself);
//   * regular files, and links to regular files of the folder: devices,
//     FIFOs and directories are left out, and so is a path that goes up
//     with ".." (tar extracts none);
//   * the metadata copy .SRCINFO, files that are not text (that hold a NUL
//     byte) and links are held: not judged as text unless they run (an
//     install file pacman sources, a script a build function runs), which
//     the trust analysis decides;
//   * a PKGBUILD at the top of the folder is required;
//   * a file name that is not UTF-8, a name given twice (to entries of any
//     kind) or an absolute path makes the set unusable: a file that could
//     not be named could not be shown, a second entry of a name replaces the
//     first when tar unpacks them, and tar unpacks "/p/x" as "p/x". What
//     tar leaves is what was scanned.
// Text that is not valid UTF-8 is read with U+FFFD in place of the bad
// bytes: bash runs a Latin-1 install scriptlet as readily as a UTF-8 one.
#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "platform/entries.hpp"

namespace rezedevi::aur {

struct BuildFile {
    std::string name;  // relative to the package folder, "/"-separated
    std::string text;
    bool held = false;        // judged only if it runs
    std::string link_to{};    // a link's target in the folder; its text is the target's
    bool partial = false;     // the file's beginning only (a large binary file in a directory)

    friend bool operator==(const BuildFile&, const BuildFile&) = default;
};

struct BuildFiles {
    std::string pkgbuild;
    std::vector<BuildFile> others;  // sorted by name

    // "PKGBUILD", then the names of the others that are not held.
    std::vector<std::string> names() const;
};

// The build files among `entries`, whose paths begin with the package
// folder `folder` (empty when the paths are relative to it already).
// Errors: "kein PKGBUILD in <folder>/", "Dateiname ist kein UTF-8: <name>",
// "<name> ist doppelt", "absoluter Pfad: <path>".
Result<BuildFiles> select_build_files(std::vector<platform::Entry> entries, std::string_view folder);

// The build files of a package directory as makepkg finds them, e.g. the
// clone an AUR helper is about to build, read under the limits of a
// snapshot. Its directories .git, src and pkg are left out: git's data and
// makepkg's working directories, which no snapshot holds (the AUR takes no
// subdirectory at all). Nothing in `dir` is run or written. Errors
// "Ungültiges Paketverzeichnis <dir>: <reason>".
Result<BuildFiles> read_build_directory(const std::filesystem::path& dir);

// One file of a package directory that its build runs, wherever it lies
// ("src/helper.sh", ".git/hooks/x", a held file read only in part), read
// whole under a snapshot's file limit. A link is followed only to a regular
// file inside `dir`. Nullopt when there is no such file there.
Result<std::optional<BuildFile>> read_package_file(const std::filesystem::path& dir, std::string_view name);

// Whether `dir`'s subdirectory `sub` (src, pkg) holds a regular file whose
// name in the package directory is not among `read`.
bool holds_files_besides(const std::filesystem::path& dir, std::string_view sub,
                         const std::set<std::string>& read);

}  // namespace rezedevi::aur
