/*
 * Turns a flat list of file entries into one PKGBUILD and the sorted companions that go with it.
 * Whether the entries come from a caller or from a directory tree, they pass through
 * select_build_files, which filters by kind and path, normalises the names, sorts them, refuses
 * duplicates and only then splits off the PKGBUILD and converts the text. A broken rule fails the
 * whole set, and read_build_directory puts the directory in front of that reason.
 */
#include "aur/build_files.hpp"

#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include "platform/file_tree.hpp"
#include "platform/files.hpp"
#include "text/utf8.hpp"

namespace rezedevi::aur {
namespace {

using platform::Entry;
using platform::EntryKind;

// The path inside the folder, without empty and "." steps; nullopt for a
// path outside it, an absolute one, or one with "..".
std::optional<std::string> name_in_folder(std::string_view path, std::string_view folder) {
    if (path.starts_with('/')) return std::nullopt;
    std::vector<std::string_view> steps;
    // A missing slash is clamped to the path's end, so the last step sets start to size + 1 and
    // the loop stops. "pkg//./a/b" gives the steps pkg, a and b, and with the folder "pkg" the
    // name "a/b".
    for (std::size_t start = 0; start <= path.size();) {
        const std::size_t slash = std::min(path.find('/', start), path.size());
        const std::string_view step = path.substr(start, slash - start);
        // Such a path is refused, not resolved, even where it would stay inside, as
        // "pkg/x/../PKGBUILD" does.
        if (step == "..") return std::nullopt;
        if (!step.empty() && step != ".") steps.push_back(step);
        start = slash + 1;
    }
    if (!folder.empty()) {
        // The folder is compared as one whole step: for the folder "yay", "yay-bin/PKGBUILD" lies
        // outside.
        if (steps.empty() || steps.front() != folder) return std::nullopt;
        steps.erase(steps.begin());
    }
    // Nothing is left when the path was empty or named the folder itself.
    if (steps.empty()) return std::nullopt;
    std::string name(steps.front());
    for (std::size_t i = 1; i < steps.size(); ++i) (name += '/') += steps[i];
    return name;
}

std::string as_text(std::string bytes) {
    if (text::utf8::is_valid(bytes)) return bytes;
    return text::utf8::decode_lossy(bytes);
}

constexpr std::string_view not_build_files[] = {".git", "src", "pkg"};

// The reason in one line with the directory; the operating system's words
// stay the cause.
Error invalid_directory(const std::filesystem::path& dir, const Error& why) {
    return why.reworded(fmt::format("Ungültiges Paketverzeichnis {}: {}", platform::files::display(dir),
                                    why.message()));
}

}  // namespace

std::vector<std::string> BuildFiles::names() const {
    std::vector<std::string> out{"PKGBUILD"};
    for (const BuildFile& file : others) out.push_back(file.name);
    return out;
}

Result<BuildFiles> select_build_files(std::vector<Entry> entries, std::string_view folder) {
    std::optional<std::string> pkgbuild;
    std::vector<BuildFile> files;
    for (Entry& entry : entries) {
        if (entry.kind != EntryKind::File) continue;
        std::optional<std::string> name = name_in_folder(entry.path, folder);
        if (!name) continue;
        if (!text::utf8::is_valid(*name)) {
            return fail(fmt::format("Dateiname ist kein UTF-8: {}", platform::shown_path(*name)));
        }
        // The text field holds raw bytes until the loop below converts the files that are kept.
        files.push_back({std::move(*name), std::move(entry.bytes)});
    }
    std::sort(files.begin(), files.end(),
              [](const BuildFile& a, const BuildFile& b) { return a.name < b.name; });
    // Sorting has made equal names neighbours, so one pass finds them. The names are already
    // normalised, so "pkg/a" and "pkg/./a" collide. As this runs before .SRCINFO and files with
    // NUL bytes are dropped, a repeat of one of those fails the set too.
    const auto twice = std::adjacent_find(files.begin(), files.end(),
                                          [](const BuildFile& a, const BuildFile& b) { return a.name == b.name; });
    if (twice != files.end()) return fail(fmt::format("{} ist doppelt", platform::shown_path(twice->name)));

    BuildFiles out;
    for (BuildFile& file : files) {
        // Only the name at the top of the folder matches; "sub/PKGBUILD" is kept among the others.
        // Walking the sorted list also leaves the others sorted.
        if (file.name == "PKGBUILD") {
            pkgbuild = as_text(std::move(file.text));
        } else if (file.name != ".SRCINFO" && !platform::holds_nul(file.text)) {
            out.others.push_back({std::move(file.name), as_text(std::move(file.text))});
        }
    }
    if (!pkgbuild) {
        return fail(folder.empty() ? std::string("kein PKGBUILD")
                                   : fmt::format("kein PKGBUILD in {}/", platform::shown_path(folder)));
    }
    out.pkgbuild = std::move(*pkgbuild);
    return out;
}

Result<BuildFiles> read_build_directory(const std::filesystem::path& dir) {
    auto entries = platform::file_tree::read_file_tree(dir, {}, not_build_files);
    if (!entries) return fail(invalid_directory(dir, entries.error()));
    // The empty folder name tells name_in_folder to cut no leading step, as the paths are taken as
    // relative to dir already.
    auto files = select_build_files(std::move(*entries), "");
    if (!files) return fail(invalid_directory(dir, files.error()));
    return files;
}

}  // namespace rezedevi::aur
