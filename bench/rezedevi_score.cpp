// rezedevi-score: scores packages the way a scan does and prints one JSON line
// per package, so the scorer can be measured and compared on real recipes.
//
//   rezedevi-score [--url URL] [--stats] PATH...
//   rezedevi-score --quiet [--runs N] PATH...
//   rezedevi-score --patterns
//
// A directory that holds a PKGBUILD is one package: its build files are read
// as `scan --dir` reads them (the library's one reader: no .git, src or pkg,
// no binary files) and scored together. Any other directory stands for every
// such package directory below it (in path order), and a file is a PKGBUILD
// on its own. The JSON line names the PKGBUILD's path. The source URL is the
// recipe's own first url= assignment unless --url is given. Standard error
// gets one summary line: packages ("files"), the bytes of the build files
// scored, seconds, MB/s; with --stats also the statuses and the number of
// packages each pattern hits (found in a second pass after the timed one).
// --quiet reads every package first and then times the scoring alone (the
// best of --runs), printing only totals, and beside it RE2::Set asking which
// of the same patterns match each of the same files, in the same run (when
// the tool was built with RE2): the engine's cost, not the tool's.
// --patterns prints the threat and command patterns, one per line, for
// comparison runs of other tools.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <CLI/CLI.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "aur/build_files.hpp"
#include "re2_yardstick.hpp"
#include "platform/files.hpp"
#include "text/utf8.hpp"
#include "trust/scorer.hpp"

namespace {

namespace fs = std::filesystem;
using rezedevi::trust::TrustScore;
using rezedevi::trust::TrustScorer;

// The value of the first line that assigns url= (leading blanks allowed), with
// one layer of matching quotes removed. Nothing is expanded.
std::optional<std::string_view> first_url_assignment(std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        line.remove_prefix(std::min(line.find_first_not_of(" \t"), line.size()));
        if (!line.starts_with("url=")) continue;
        std::string_view value = line.substr(4);
        value.remove_suffix(value.size() - (value.find_last_not_of(" \t\r") + 1));
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
            value.back() == value.front()) {
            value = value.substr(1, value.size() - 2);
        }
        return value;
    }
    return std::nullopt;
}

nlohmann::ordered_json risk_json(const rezedevi::trust::RiskCategory& risk) {
    nlohmann::ordered_json out{{"kind", risk.kind_name()}};
    std::visit(
        [&](const auto& payload) {
            if constexpr (requires { payload.text; }) {
                out["text"] = payload.text;
            } else {
                out["original"] = payload.original;
                out["new_maintainer"] = payload.new_maintainer;
            }
        },
        risk.kind);
    return out;
}

std::string json_line(const fs::path& path, const TrustScore& score) {
    nlohmann::ordered_json line;
    line["path"] = path.string();
    line["categories"] = nlohmann::ordered_json::array();
    for (const auto& c : score.categories) {
        line["categories"].push_back({{"name", c.name}, {"score", c.score}});
    }
    line["warnings"] = score.warnings;
    line["risks"] = nlohmann::ordered_json::array();
    for (const auto& risk : score.risks) line["risks"].push_back(risk_json(risk));
    line["total"] = score.total;
    line["status"] = rezedevi::trust::to_string(rezedevi::trust::classify_status(0, score));
    // Paths need not be UTF-8; a replacement character beats an exception.
    return line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// What to score: a PKGBUILD alone, or the package in a directory.
struct Target {
    fs::path pkgbuild;
    std::optional<fs::path> package_dir;
};

bool holds_pkgbuild(const fs::path& dir) {
    std::error_code ec;
    return fs::is_regular_file(fs::symlink_status(dir / "PKGBUILD", ec));
}

// The package directories below `dir`; a package's own subdirectories are
// its files, not further packages.
std::error_code find_packages(const fs::path& dir, std::vector<Target>& out) {
    std::error_code ec;
    std::vector<fs::path> found;
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::end(it); it.increment(ec)) {
        if (!it->is_directory(ec) || it->is_symlink(ec)) continue;
        if (holds_pkgbuild(it->path())) {
            found.push_back(it->path());
            it.disable_recursion_pending();
        }
    }
    std::sort(found.begin(), found.end());
    for (const fs::path& p : found) out.push_back({p / "PKGBUILD", p});
    return ec;
}

// Targets in the order given; a directory without a PKGBUILD adds the
// packages below it, sorted.
bool collect(const std::vector<std::string>& args, std::vector<Target>& targets) {
    bool ok = true;
    for (const fs::path arg : args) {
        std::error_code ec;
        if (holds_pkgbuild(arg)) {  // the common case first: one lookup
            targets.push_back({arg / "PKGBUILD", arg});
        } else if (!fs::is_directory(arg, ec)) {
            targets.push_back({arg, std::nullopt});
        } else if (const std::error_code failed = find_packages(arg, targets)) {
            fmt::print(stderr, "rezedevi-score: {}: {}\n", arg.string(), failed.message());
            ok = false;
        }
    }
    return ok;
}

// Statuses and, per pattern, the files with at least one hit.
class Stats {
public:
    void add(const TrustScore& score, const rezedevi::trust::PatternHits& hits) {
        ++statuses_[static_cast<std::size_t>(rezedevi::trust::classify_status(0, score))];
        if (files_.empty()) files_.resize(hits.count.size());
        for (std::size_t i = 0; i < hits.count.size(); ++i) files_[i] += hits.count[i] > 0;
    }

    void print(const TrustScorer& scorer) const {
        using rezedevi::trust::ScanStatus;
        fmt::print(stderr, "statuses:");
        for (const auto status : {ScanStatus::Safe, ScanStatus::Warning, ScanStatus::Suspicious,
                                  ScanStatus::Dangerous}) {
            fmt::print(stderr, " {}={}", rezedevi::trust::to_string(status),
                       statuses_[static_cast<std::size_t>(status)]);
        }
        fmt::print(stderr, "\n");
        for (std::size_t i = 0; i < files_.size(); ++i) {
            fmt::print(stderr, "files={} rule={} {}\n", files_[i], scorer.patterns()[i].rule.id,
                       scorer.patterns()[i].regex.pattern());
        }
    }

private:
    std::size_t statuses_[6] = {};
    std::vector<std::size_t> files_;
};

void print_patterns(const TrustScorer& scorer) {
    for (const auto& p : scorer.patterns()) fmt::print("{}\n", p.regex.pattern());
}

struct Options {
    std::vector<std::string> paths;
    std::optional<std::string> url;
    bool stats = false;
    bool patterns = false;
    bool quiet = false;
    int runs = 5;
};

std::optional<std::string_view> source_url_of(const Options& options, std::string_view text) {
    if (options.url) return *options.url;
    return first_url_assignment(text);
}

struct Recipe {
    std::string text;  // invalid UTF-8 sequences replaced
    std::vector<rezedevi::aur::BuildFile> others{};
    std::size_t file_bytes = 0;

    std::vector<rezedevi::trust::ScriptFile> other_files() const {
        std::vector<rezedevi::trust::ScriptFile> out;
        for (const auto& f : others) out.push_back({f.name, f.text});
        return out;
    }
};

rezedevi::Result<Recipe> read_pkgbuild(const fs::path& file) {
    auto bytes = rezedevi::platform::files::read_bytes(file);
    if (!bytes) return rezedevi::fail(std::move(bytes.error()));
    const std::size_t size = bytes->size();
    if (rezedevi::text::utf8::is_valid(*bytes)) return Recipe{std::move(*bytes), {}, size};
    return Recipe{rezedevi::text::utf8::decode_lossy(*bytes), {}, size};
}

// The build files of a package directory, read as `scan --dir` reads them.
rezedevi::Result<Recipe> read_package(const fs::path& dir) {
    auto files = rezedevi::aur::read_build_directory(dir);
    if (!files) return rezedevi::fail(std::move(files.error()));
    std::size_t size = files->pkgbuild.size();
    for (const auto& file : files->others) size += file.text.size();
    return Recipe{std::move(files->pkgbuild), std::move(files->others), size};
}

rezedevi::Result<Recipe> read_recipe(const Target& target) {
    return target.package_dir ? read_package(*target.package_dir) : read_pkgbuild(target.pkgbuild);
}

// Scores every file; the summary's time covers compiling the patterns,
// reading, scoring and printing.
bool score_all(const TrustScorer& scorer, const std::vector<Target>& targets,
               const Options& options, std::chrono::steady_clock::time_point start) {
    bool ok = true;
    std::size_t scored = 0, bytes = 0;
    std::string out;
    for (const Target& target : targets) {
        const auto recipe = read_recipe(target);
        if (!recipe) {
            const fs::path& where = target.package_dir ? *target.package_dir : target.pkgbuild;
            fmt::print(stderr, "rezedevi-score: {}: {}\n", where.string(), recipe.error().message());
            ok = false;
            continue;
        }
        const std::string& text = recipe->text;
        out += json_line(target.pkgbuild,
                         scorer.calculate(text, source_url_of(options, text), recipe->other_files()));
        out += '\n';
        ++scored;
        bytes += recipe->file_bytes;
        if (out.size() > (1u << 16)) {
            std::fwrite(out.data(), 1, out.size(), stdout);
            out.clear();
        }
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    fmt::print(stderr, "files={} bytes={} seconds={:.6f} MB/s={:.1f}\n", scored, bytes, seconds,
               seconds > 0 ? static_cast<double>(bytes) / 1e6 / seconds : 0.0);
    return ok;
}

void print_stats(const TrustScorer& scorer, const std::vector<Target>& targets,
                 const Options& options) {
    Stats stats;
    for (const Target& target : targets) {
        const auto recipe = read_recipe(target);
        if (!recipe) continue;
        const std::string& text = recipe->text;
        const auto others = recipe->other_files();
        stats.add(scorer.calculate(text, source_url_of(options, text), others),
                  scorer.count_hits(text, others));
    }
    stats.print(scorer);
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The best of `runs` wall times of `work`.
template <class Work>
double best_of(int runs, Work&& work) {
    double best = 1e300;
    for (int i = 0; i < std::max(runs, 1); ++i) {
        const auto start = std::chrono::steady_clock::now();
        work();
        best = std::min(best, seconds_since(start));
    }
    return best;
}

// A package read into memory with what the scoring is handed.
struct Loaded {
    Recipe recipe;
    std::vector<rezedevi::trust::ScriptFile> others;
    std::optional<std::string_view> url;
};

bool score_quietly(const TrustScorer& scorer, const std::vector<Target>& targets,
                   const Options& options) {
    bool ok = true;
    std::vector<Loaded> loaded;
    loaded.reserve(targets.size());
    std::size_t bytes = 0;
    for (const Target& target : targets) {
        auto recipe = read_recipe(target);
        if (!recipe) {
            fmt::print(stderr, "rezedevi-score: {}: {}\n", target.pkgbuild.string(), recipe.error().message());
            ok = false;
            continue;
        }
        bytes += recipe->file_bytes;
        loaded.push_back({std::move(*recipe), {}, std::nullopt});
    }
    for (Loaded& l : loaded) {  // after the moves: the views point into the vector's elements
        l.others = l.recipe.other_files();
        l.url = source_url_of(options, l.recipe.text);
    }
    std::uint64_t totals = 0;
    const double seconds = best_of(options.runs, [&] {
        totals = 0;
        for (const Loaded& l : loaded) totals += scorer.calculate(l.recipe.text, l.url, l.others).total;
    });
    const double mb = static_cast<double>(bytes) / 1e6;
    fmt::print(stderr, "files={} bytes={} totals={} scoring-seconds={:.6f} MB/s={:.1f}\n", loaded.size(),
               bytes, totals, seconds, mb / seconds);
#if REZEDEVI_BENCH_RE2
    std::vector<std::string> patterns;
    for (const auto& p : scorer.patterns()) patterns.push_back(p.regex.pattern());
    const rezedevi::bench::Re2SetYardstick re2(patterns);
    std::size_t pairs = 0;
    const double re2_seconds = best_of(options.runs, [&] {
        pairs = 0;
        for (const Loaded& l : loaded) {
            pairs += re2.pairs(l.recipe.text);
            for (const auto& other : l.others) pairs += re2.pairs(other.text);
        }
    });
    fmt::print(stderr, "RE2::Set file by file: pairs={} seconds={:.6f} MB/s={:.1f} scoring/RE2::Set={:.2f}\n",
               pairs, re2_seconds, mb / re2_seconds, seconds / re2_seconds);
#endif
    return ok;
}

int run(const Options& options) {
    const auto start = std::chrono::steady_clock::now();
    const auto scorer = TrustScorer::create();
    if (!scorer) {
        fmt::print(stderr, "rezedevi-score: {}\n", scorer.error().message());
        return 1;
    }
    if (options.patterns) {
        print_patterns(*scorer);
        return 0;
    }
    std::vector<Target> targets;
    bool ok = collect(options.paths, targets);
    if (options.quiet) return score_quietly(*scorer, targets, options) && ok ? 0 : 1;
    ok = score_all(*scorer, targets, options, start) && ok;
    if (options.stats) print_stats(*scorer, targets, options);
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Scores packages and prints one JSON line per package", "rezedevi-score"};
    Options options;
    std::string url;
    const auto* url_option =
        app.add_option("--url", url, "Source URL for every file instead of its own url= line");
    app.add_flag("--stats", options.stats, "Also print statuses and files hit per pattern");
    auto* patterns = app.add_flag("--patterns", options.patterns, "Print the patterns and stop");
    app.add_flag("--quiet", options.quiet, "Time the scoring alone and print only totals");
    app.add_option("--runs", options.runs, "Timed runs of --quiet; the best counts")->check(CLI::PositiveNumber);
    app.add_option("paths", options.paths,
                   "PKGBUILD files, package directories, or directories to search for packages");
    CLI11_PARSE(app, argc, argv);
    if (options.paths.empty() && patterns->count() == 0) {
        fmt::print(stderr, "rezedevi-score: no PKGBUILD or directory given\n{}", app.help());
        return 2;
    }
    if (url_option->count() > 0) options.url = url;
    try {
        return run(options);
    } catch (const std::exception& e) {
        fmt::print(stderr, "rezedevi-score: {}\n", e.what());
        return 1;
    }
}
