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
// path outside it or one with ".." (which tar does not extract). `path` is
// relative.
std::optional<std::string> name_in_folder(std::string_view path, std::string_view folder) {
    std::vector<std::string_view> steps;
    for (std::size_t start = 0; start <= path.size();) {
        const std::size_t slash = std::min(path.find('/', start), path.size());
        const std::string_view step = path.substr(start, slash - start);
        if (step == "..") return std::nullopt;
        if (!step.empty() && step != ".") steps.push_back(step);
        start = slash + 1;
    }
    if (!folder.empty()) {
        if (steps.empty() || steps.front() != folder) return std::nullopt;
        steps.erase(steps.begin());
    }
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

// An entry of the package folder under the name it has there.
struct Named {
    std::string name;
    Entry* entry;
};

// Every entry that tar would extract into the folder, each name once, sorted.
// Entries of any kind count: a link or a directory extracted after a file of
// its name replaces the file that was scanned. An absolute path is refused
// wherever it points, as tar extracts it below the current directory.
Result<std::vector<Named>> entries_in_folder(std::vector<Entry>& entries, std::string_view folder) {
    std::vector<Named> named;
    for (Entry& entry : entries) {
        if (entry.path.starts_with('/')) {
            return fail(fmt::format("absoluter Pfad: {}", platform::shown_path(entry.path)));
        }
        std::optional<std::string> name = name_in_folder(entry.path, folder);
        if (!name) continue;
        if (entry.kind == EntryKind::File && !text::utf8::is_valid(*name)) {
            return fail(fmt::format("Dateiname ist kein UTF-8: {}", platform::shown_path(*name)));
        }
        named.push_back({std::move(*name), &entry});
    }
    std::sort(named.begin(), named.end(), [](const Named& a, const Named& b) { return a.name < b.name; });
    const auto twice = std::adjacent_find(named.begin(), named.end(),
                                          [](const Named& a, const Named& b) { return a.name == b.name; });
    if (twice != named.end()) return fail(fmt::format("{} ist doppelt", platform::shown_path(twice->name)));
    return named;
}

}  // namespace

std::vector<std::string> BuildFiles::names() const {
    std::vector<std::string> out{"PKGBUILD"};
    for (const BuildFile& file : others) out.push_back(file.name);
    return out;
}

Result<BuildFiles> select_build_files(std::vector<Entry> entries, std::string_view folder) {
    auto named = entries_in_folder(entries, folder);
    if (!named) return fail(std::move(named).error());
    std::optional<std::string> pkgbuild;
    BuildFiles out;
    for (auto& [name, entry] : *named) {
        if (entry->kind != EntryKind::File) continue;
        if (name == "PKGBUILD") {
            pkgbuild = as_text(std::move(entry->bytes));
        } else if (name != ".SRCINFO" && !platform::holds_nul(entry->bytes)) {
            out.others.push_back({std::move(name), as_text(std::move(entry->bytes))});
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
    auto files = select_build_files(std::move(*entries), "");
    if (!files) return fail(invalid_directory(dir, files.error()));
    return files;
}

}  // namespace rezedevi::aur
