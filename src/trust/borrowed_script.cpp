/*
 * Reports scripts that a build function runs out of a download whose checksum is skipped and whose
 * publisher url= does not name. BuildFacts::step gathers the material during the walk: the files
 * run, with their offsets, and the assignments to the variables of interest. values() replays
 * those assignments in text order, and url(), names() and sources() each read from such a replay.
 * borrowed_scripts then matches run files to source entries and drops those with an explanation,
 * so the walk has to be finished before it is called.
 */
#include "trust/borrowed_script.hpp"

#include <algorithm>
#include <array>
#include <cctype>

#include <fmt/format.h>

#include "text/ascii.hpp"

namespace rezedevi::trust {
namespace {

// Used in both directions: is_sums_array recognises names by it, and sources() builds the names to
// look up from it. The array size must match the list, since a spare element would be an empty
// kind and let plain "sums" pass.
constexpr std::array<std::string_view, 8> sum_kinds{{"md5", "sha1", "sha224", "sha256", "sha384", "sha512", "b2",
                                                     "ck"}};
constexpr std::array<std::string_view, 5> vcs_prefixes{{"git+", "hg+", "svn+", "bzr+", "fossil+"}};

bool is_source_array(std::string_view name) { return name == "source" || name.starts_with("source_"); }

// What stands before "sums" must be a known kind, and what follows must be nothing or an
// underscore: "sha256sums_x86_64" splits into "sha256" and "_x86_64", while "sha256sumsx" is
// refused.
bool is_sums_array(std::string_view name) {
    const std::size_t at = name.find("sums");
    if (at == std::string_view::npos || (at + 4 != name.size() && name[at + 4] != '_')) return false;
    return std::find(sum_kinds.begin(), sum_kinds.end(), name.substr(0, at)) != sum_kinds.end();
}

bool wanted(std::string_view name) {
    return name == "url" || name == "pkgname" || name == "pkgbase" || is_source_array(name) || is_sums_array(name);
}

std::string lower(std::string_view s) { return text::ascii_lowered(s); }

// The last step of a path.
std::string_view last_step(std::string_view path) {
    while (path.ends_with('/')) path.remove_suffix(1);
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

SourceEntry read_entry(std::string_view entry) {
    SourceEntry e;
    std::string_view name;
    if (const std::size_t sep = entry.find("::"); sep != std::string_view::npos) {
        name = entry.substr(0, sep);
        entry.remove_prefix(sep + 2);
    }
    for (const std::string_view prefix : vcs_prefixes) {
        if (entry.starts_with(prefix)) {
            e.vcs = true;
            entry.remove_prefix(prefix.size());
        }
    }
    // This scheme means a checkout even without a "git+" prefix.
    e.vcs = e.vcs || entry.starts_with("git://");
    e.location = std::string(entry);
    if (!name.empty()) {
        e.file = std::string(name);
        return e;
    }
    std::string_view path = entry;
    // The fragment has to go before the last step is taken, because a branch name may hold a
    // slash: "x.git#branch=a/b" would otherwise give "b". If neither mark is found, both are npos
    // and the whole path stays.
    if (e.vcs) path = path.substr(0, std::min(path.find('#'), path.find('?')));
    std::string_view file = last_step(path);
    if (e.vcs && file.ends_with(".git")) file.remove_suffix(4);
    e.file = std::string(file);
    return e;
}

// Sets *path only when the address has a scheme; otherwise the host is empty and the caller must
// not rely on the path.
std::string_view host_of(std::string_view address, std::string_view* path) {
    const std::size_t scheme = address.find("://");
    if (scheme == std::string_view::npos) return {};
    address.remove_prefix(scheme + 3);
    const std::size_t end = std::min(address.find('/'), address.size());
    std::string_view host = address.substr(0, end);
    *path = address.substr(end);
    if (const std::size_t at = host.rfind('@'); at != std::string_view::npos) host.remove_prefix(at + 1);
    return host.substr(0, host.find(':'));
}

std::string_view first_step(std::string_view path) {
    while (path.starts_with('/')) path.remove_prefix(1);
    return path.substr(0, path.find('/'));
}

}  // namespace

std::vector<SourceEntry> read_sources(const std::vector<std::string>& entries,
                                      const std::vector<const std::vector<std::string>*>& sums, bool unknown_sums) {
    std::vector<SourceEntry> out;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        SourceEntry e = read_entry(entries[i]);
        e.first = i == 0;
        const auto skips = [i](const std::vector<std::string>* s) { return i < s->size() && (*s)[i] == "SKIP"; };
        // all_of holds for an empty list, so the first condition decides there: with no sums array
        // an entry is not unchecked, with only unknown ones it is. Otherwise each known array must
        // say SKIP at this index, and one too short to reach it counts as a check.
        e.unchecked = (!sums.empty() || unknown_sums) && std::all_of(sums.begin(), sums.end(), skips);
        out.push_back(std::move(e));
    }
    return out;
}

std::optional<Publisher> publisher_of(std::string_view address) {
    std::string_view path;
    const std::string host = lower(host_of(address, &path));
    if (host.empty()) return std::nullopt;
    static constexpr std::array<std::string_view, 6> github{{"github.com", "www.github.com",
                                                              "raw.githubusercontent.com", "gist.github.com",
                                                              "gist.githubusercontent.com", "codeload.github.com"}};
    if (std::find(github.begin(), github.end(), host) != github.end()) {
        return Publisher{"github", lower(first_step(path))};
    }
    if (host.ends_with(".github.io")) return Publisher{"github", host.substr(0, host.find('.'))};
    for (const std::string_view forge : {"gitlab.com", "codeberg.org"}) {
        if (host == forge || host == fmt::format("www.{}", forge)) {
            return Publisher{std::string(forge), lower(first_step(path))};
        }
    }
    // Off the forges, the site: files.example.org and www.example.org are one.
    const std::size_t last = host.rfind('.');
    // Keeps the last two labels: in "files.example.org" the second dot from the end is at 5, which
    // leaves "example.org". The test for 0 keeps last - 1 from wrapping around.
    const std::size_t second = last == std::string::npos || last == 0 ? std::string::npos : host.rfind('.', last - 1);
    return Publisher{second == std::string::npos ? host : host.substr(second + 1), {}};
}

// A missing url, or one without a host, names nobody, so it never excuses a source.
bool names_publisher(std::optional<std::string_view> url, std::string_view address) {
    const std::optional<Publisher> of = publisher_of(address);
    if (!url || !of) return false;
    const std::optional<Publisher> named = publisher_of(*url);
    return named && *named == *of;
}

// Keeps offsets_ parallel to files: the base class may add files in its step, and each new one
// gets the offset of the step that ran it.
void BuildFacts::step(const shell::Step& step) {
    const std::size_t before = files.size();
    RunFileFinder::step(step);
    // A walk that starts again begins with an empty list.
    if (offsets_.size() > before) offsets_.resize(before);
    if (files.size() > before) offsets_.resize(files.size(), step.syntax != nullptr ? step.syntax->span.begin : 0);
    // An assignment in a subshell does not reach the shell around it.
    if (step.assignments.empty() || step.where.subshells != 0) return;
    // A helper that the top level calls may set the arrays; what may run counts.
    const bool top = step.where.function.empty();
    for (const shell::ResolvedAssignment& as : step.assignments) {
        if (!wanted(as.name) || as.syntax == nullptr) continue;
        const bool sums = is_sums_array(as.name);
        // Inside a function only the source and sums arrays are recorded; url, pkgname and pkgbase
        // count at the top level alone.
        if (!top && !sums && !is_source_array(as.name)) continue;
        Assigned a{as.syntax->span.begin, std::string(as.name), {}, true, as.syntax->append};
        a.values.reserve(as.values.size());
        for (const shell::Field& value : as.values) {
            // One unknown element makes the whole assignment unknown, since the positions after it
            // could no longer be matched to sums.
            a.known = a.known && value.known;
            // Of a sum only whether it is SKIP matters (and a short text stays unallocated).
            a.values.emplace_back(sums && value.text != "SKIP" ? std::string_view("sum") : value.text);
        }
        // Kept in the order of the text; a walk that starts again sees the
        // same assignments at the same places.
        const auto place = std::lower_bound(assigned_.begin(), assigned_.end(), a.offset,
                                            [](const Assigned& b, std::size_t at) { return b.offset < at; });
        // One record per place in the text: a second "source+=(x)" record from the same place
        // would make values() list x twice.
        if (place != assigned_.end() && place->offset == a.offset) {
            *place = std::move(a);
        } else {
            assigned_.insert(place, std::move(a));
        }
    }
}

// A name that is absent was never assigned; a nullopt value means it was, but its content cannot
// be told.
std::map<std::string, std::optional<std::vector<std::string>>> BuildFacts::values() const {
    std::map<std::string, std::optional<std::vector<std::string>>> out;
    for (const Assigned& a : assigned_) {
        const auto [it, fresh] = out.try_emplace(a.name, std::vector<std::string>{});
        std::optional<std::vector<std::string>>& v = it->second;
        // An unknown assignment, or an append to an unknown value, leaves the variable unknown. A
        // later plain assignment with known values recovers it: source=(a), source+=(unknown),
        // source=(b) ends as {b}.
        if (!a.known || (a.append && !fresh && !v)) {
            v.reset();
            continue;
        }
        if (!a.append || !v) v.emplace();
        v->insert(v->end(), a.values.begin(), a.values.end());
    }
    return out;
}

std::optional<std::string> BuildFacts::url() const {
    const auto all = values();
    const auto it = all.find("url");
    if (it == all.end() || !it->second || it->second->empty()) return std::nullopt;
    return it->second->front();
}

std::vector<std::string> BuildFacts::names() const {
    const auto all = values();
    std::vector<std::string> out;
    for (const char* name : {"pkgbase", "pkgname"}) {
        const auto it = all.find(name);
        if (it != all.end() && it->second) out.insert(out.end(), it->second->begin(), it->second->end());
    }
    return out;
}

// Pairs each source array with the sums arrays of the same suffix, so source_x86_64 is held
// against sha256sums_x86_64 and not sha256sums. Since read_sources runs once per array, the first
// entry of each array is marked first.
std::vector<SourceEntry> BuildFacts::sources() const {
    const auto all = values();
    std::vector<SourceEntry> out;
    for (const auto& [name, entries] : all) {
        if (!is_source_array(name) || !entries) continue;
        const std::string arch = name.substr(std::string_view("source").size());  // "" or "_x86_64"
        std::vector<const std::vector<std::string>*> sums;
        bool unknown_sums = false;
        for (const std::string_view kind : sum_kinds) {
            const auto it = all.find(fmt::format("{}sums{}", kind, arch));
            if (it == all.end()) continue;
            if (it->second) {
                // Points into `all`, which therefore has to outlive the read_sources call.
                sums.push_back(&*it->second);
            } else {
                unknown_sums = true;
            }
        }
        std::vector<SourceEntry> read = read_sources(*entries, sums, unknown_sums);
        std::move(read.begin(), read.end(), std::back_inserter(out));
    }
    return out;
}

namespace {

// The entry of `sources` that $srcdir/`path` lies in, when it is a download.
const SourceEntry* fetched_as(std::string_view path, const std::vector<SourceEntry>& sources) {
    if (!path.starts_with("src/")) return nullptr;
    path.remove_prefix(4);
    for (const SourceEntry& e : sources) {
        // An entry without a scheme is no download, and one without a file name cannot be matched.
        if (e.file.empty() || e.location.find("://") == std::string::npos) continue;
        // Only a checkout is a directory that paths can lie in. For file "foo", "foo/configure"
        // matches but "foo-2/configure" does not, thanks to the slash test; the size test before
        // it keeps the index in range.
        const bool inside =
            e.vcs && path.size() > e.file.size() && path.starts_with(e.file) && path[e.file.size()] == '/';
        if (path == e.file || inside) return &e;
    }
    return nullptr;
}

// Letters and digits in lower case: "JohnTheRipper" and "john-the-ripper" are one.
std::string folded(std::string_view s) {
    std::string out;
    for (const char c : s) {
        // isalnum is undefined for negative values, which a plain char may hold for bytes from
        // 0x80 on, hence the cast.
        if (std::isalnum(static_cast<unsigned char>(c)) != 0) out += text::ascii_lower(c);
    }
    return out;
}

// A -bin, -patch, -fix or -update package builds nothing from a checkout.
bool builds_nothing(const std::vector<std::string>& names) {
    return std::any_of(names.begin(), names.end(), [](std::string_view name) {
        return std::any_of(imitating_suffixes.begin(), imitating_suffixes.end(),
                           [name](std::string_view suffix) { return name.ends_with(suffix); });
    });
}

// A checkout is the package's own upstream when it is named as the package
// is (a -git package of it included), or is the first source of a package
// that builds: its build scripts (configure, autogen.sh) are what the
// package builds.
bool is_upstream(const SourceEntry& e, const std::vector<std::string>& names) {
    if (e.first && !builds_nothing(names)) return true;
    const std::string checkout = folded(e.file);
    for (std::string_view name : names) {
        for (const std::string_view vcs : {"-git", "-hg", "-svn", "-bzr", "-fossil"}) {
            // Shortens only the local view. "john-the-ripper-git" loses "-git" and folds to
            // "johntheripper", as the checkout "JohnTheRipper" does.
            if (name.ends_with(vcs)) name.remove_suffix(vcs.size());
        }
        // A name without letters or digits folds to nothing, and two such names must not count as
        // equal.
        if (!checkout.empty() && folded(name) == checkout) return true;
    }
    return false;
}

// Lines count from 1: in "a\nb" offset 2 has one line feed before it and gives 2. An offset past
// the end gives the last line.
std::size_t line_at(std::string_view text, std::size_t offset) {
    offset = std::min(offset, text.size());
    const std::string_view before = text.substr(0, offset);
    return 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
}

}  // namespace

std::vector<Finding> borrowed_scripts(const shell::Program& pkgbuild, const BuildFacts& facts) {
    std::vector<Finding> out;
    const auto from_srcdir = [](const shell::RunFile& f) { return f.path.starts_with("src/"); };
    // Leaves early because sources(), url() and names() each replay all the assignments.
    if (std::none_of(facts.files.begin(), facts.files.end(), from_srcdir)) return out;
    const std::vector<SourceEntry> sources = facts.sources();
    const std::optional<std::string> url = facts.url();
    const std::vector<std::string> names = facts.names();
    const Rule& rule = shape_rule("borrowed-script");
    for (std::size_t i = 0; i < facts.files.size(); ++i) {
        const shell::RunFile& run = facts.files[i];
        const shell::Function* in = run.function.empty() ? nullptr : pkgbuild.function(run.function);
        if (in == nullptr || (in->run & shell::RunBuild) == 0) continue;  // only a build function has $srcdir filled
        const SourceEntry* from = fetched_as(run.path, sources);
        // Being upstream excuses checkouts only; a single downloaded file needs a checksum or a
        // matching publisher.
        if (from == nullptr || !from->unchecked || (from->vcs && is_upstream(*from, names))) continue;
        if (names_publisher(url ? std::optional<std::string_view>(*url) : std::nullopt, from->location)) continue;
        const std::size_t line = line_at(pkgbuild.text(), facts.offset_of(i));
        // "sh", "source", or the file's own word (./apply.sh): then it runs itself.
        const bool itself = last_step(run.how) == last_step(run.path);
        const std::string how = itself ? std::string("direkt") : fmt::format("in {}", run.how);
        // substr(4) drops "src/"; fetched_as returned an entry, so the path is known to start with
        // it.
        std::string message = fmt::format("{}: {} von {} (ohne Prüfsumme, url= nennt die Quelle nicht) läuft {} "
                                          "(PKGBUILD:{}, {}())",
                                          rule.description, run.path.substr(4), from->location, how, line,
                                          run.function);
        out.push_back({.rule = std::string(rule.id), .risk = rule.risk, .message = std::move(message),
                       .file = "PKGBUILD", .line = line, .excerpt = from->location, .penalty = rule.penalty});
    }
    return out;
}

}  // namespace rezedevi::trust
