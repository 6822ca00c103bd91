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
        if ((entry.kind == EntryKind::File || entry.kind == EntryKind::Link) && !text::utf8::is_valid(*name)) {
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
    for (const BuildFile& file : others) {
        if (!file.held) out.push_back(file.name);
    }
    return out;
}

namespace {

// Where a link of the folder leads, as a name in the folder: a symbolic
// link's target is relative to its own directory, a hard link's is a path
// as the archive stores it. Nullopt for a target outside the folder.
std::optional<std::string> link_target(const Entry& link, std::string_view name, std::string_view folder) {
    if (link.target.empty() || link.target.starts_with('/')) return std::nullopt;
    if (link.hard) return name_in_folder(link.target, folder);
    const std::size_t slash = name.rfind('/');
    const std::string dir = slash == std::string_view::npos ? std::string() : std::string(name.substr(0, slash + 1));
    return name_in_folder(dir + link.target, "");
}

}  // namespace

Result<BuildFiles> select_build_files(std::vector<Entry> entries, std::string_view folder) {
    auto named = entries_in_folder(entries, folder);
    if (!named) return fail(std::move(named).error());
    std::optional<std::string> pkgbuild;
    std::vector<BuildFile> files;  // sorted, as `named` is
    std::vector<std::pair<std::string, const Entry*>> links;
    for (auto& [name, entry] : *named) {
        if (entry->kind == EntryKind::Link) {
            links.emplace_back(std::move(name), entry);
        } else if (entry->kind == EntryKind::File) {
            files.push_back({std::move(name), std::move(entry->bytes), false, {}, entry->partial});
        }
    }

    // A link to a file of the folder stands for that file: pacman sources an
    // install file that is a link (to .SRCINFO, say) as readily as any other.
    std::vector<BuildFile> linked;
    for (const auto& [name, link] : links) {
        const std::optional<std::string> target = link_target(*link, name, folder);
        if (!target) continue;
        const auto it = std::lower_bound(files.begin(), files.end(), *target,
                                         [](const BuildFile& f, const std::string& n) { return f.name < n; });
        if (it == files.end() || it->name != *target) continue;
        linked.push_back({name, as_text(std::string(it->text)), true, *target, it->partial});
    }

    BuildFiles out;
    for (BuildFile& file : files) {
        if (file.name == "PKGBUILD") {
            pkgbuild = as_text(std::move(file.text));
            continue;
        }
        file.held = file.name == ".SRCINFO" || platform::holds_nul(file.text);
        file.text = as_text(std::move(file.text));
        out.others.push_back(std::move(file));
    }
    for (BuildFile& file : linked) {
        if (file.name != "PKGBUILD") out.others.push_back(std::move(file));
    }
    std::sort(out.others.begin(), out.others.end(),
              [](const BuildFile& a, const BuildFile& b) { return a.name < b.name; });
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

Result<std::optional<BuildFile>> read_package_file(const std::filesystem::path& dir, std::string_view name) {
    const std::optional<std::string> inside = name_in_folder(name, "");
    if (!inside) return std::optional<BuildFile>();
    std::error_code ec;
    const std::filesystem::path root = std::filesystem::weakly_canonical(dir, ec);
    if (ec) return std::optional<BuildFile>();
    const std::filesystem::path file = std::filesystem::weakly_canonical(dir / *inside, ec);
    if (ec) return std::optional<BuildFile>();
    // Followed links must stay in the package directory.
    const auto [end, rest] = std::mismatch(root.begin(), root.end(), file.begin(), file.end());
    if (end != root.end()) return std::optional<BuildFile>();
    if (!std::filesystem::is_regular_file(file, ec)) return std::optional<BuildFile>();
    auto bytes = platform::files::read_bytes(file, platform::EntryLimits{}.max_file_bytes);
    if (!bytes) return fail(bytes.error().reworded(fmt::format("Konnte {} nicht lesen: {}", platform::shown_path(*inside),
                                                               bytes.error().message())));
    BuildFile out{*inside, as_text(std::move(*bytes))};
    return std::optional(std::move(out));
}

bool holds_files_besides(const std::filesystem::path& dir, std::string_view sub, const std::set<std::string>& read) {
    std::error_code ec;
    const std::filesystem::path below = dir / std::string(sub);
    if (!std::filesystem::is_directory(std::filesystem::symlink_status(below, ec))) return false;
    std::size_t seen = 0;
    for (auto it = std::filesystem::recursive_directory_iterator(below, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (++seen > 10000) return true;  // a tree that big holds more than was read
        if (!it->is_regular_file(ec) && !it->is_symlink(ec)) continue;
        const std::string name = std::filesystem::relative(it->path(), dir, ec).generic_string();
        if (!read.contains(name)) return true;
    }
    return false;
}

}  // namespace rezedevi::aur
