// TrustScorer, the analyser: the compiled threat and command patterns and the
// trusted hosts, built once per run, and the four analyses of a PKGBUILD
// combined into a TrustScore.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <utility>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "regex/regex.hpp"
#include "shell/model.hpp"
#include "trust/constants.hpp"
#include "trust/flows.hpp"
#include "trust/heuristics.hpp"
#include "trust/model.hpp"
#include "trust/patterns.hpp"

namespace rezedevi::trust {

class Judges;

// The files of a package that run, as its PKGBUILD names them: those that
// install= names (pacman sources them as root) and those that a build
// function runs or sources. Names are paths in the package directory.
struct FilesThatRun {
    std::vector<std::string> installed;
    std::vector<std::pair<std::string, std::string>> run;  // path, and the command that runs it
    // Where install= or a command that runs a file names it by a value the
    // model cannot tell, any install file, or any shell script, of the
    // package may be the one.
    bool unknown_install = false;
    bool unknown_run = false;

    // How a file of that name is read: as an install file, as a script, or
    // (nullopt) as text that does not run.
    std::optional<shell::FileKind> read_as(std::string_view name) const;
};
FilesThatRun files_that_run(const shell::Program& pkgbuild);
FilesThatRun files_that_run(const shell::Program& pkgbuild, const std::vector<shell::RunFile>& run, bool unnamed_run);

// The analyser: built once per run, immutable afterwards, so any number of
// threads may score with it at once.
class TrustScorer {
public:
    // The program's own rules, with their patterns as compiled when the
    // program was built (trust/builtin_patterns.hpp).
    static Result<TrustScorer> create();
    // Compiles every pattern of `table` now. A
    // pattern that does not compile gives "Konnte Pattern '<pattern>' nicht
    // kompilieren" with the engine's error as cause. For tests that break a
    // rule, and tools that measure the compiler.
    static Result<TrustScorer> create(std::span<const Rule> table);

    // The four categories of a PKGBUILD (UTF-8) and its upstream URL, with
    // their warnings, risks and weighted total. The shell analysis also runs
    // over the package's other build files (install scriptlets, local
    // scripts, patches), with their hits counted together with the
    // PKGBUILD's; the URL, checksum and maintainer judgements look at the
    // PKGBUILD alone. The PKGBUILD, its install files and the scripts its
    // build runs are read as bash reads them: each rule runs over the text
    // and over the words bash runs, and a hit in a comment or in data counts
    // for nothing. Other files are text, every hit counting.
    TrustScore calculate(std::string_view pkgbuild, std::optional<std::string_view> source_url,
                         std::span<const ScriptFile> other_files = {}) const;

    ShellAnalysis analyze_shell_script(std::string_view pkgbuild,
                                       std::span<const ScriptFile> other_files = {}) const;
    PatternHits count_hits(std::string_view pkgbuild,
                           std::span<const ScriptFile> other_files = {}) const;

    // The score of a package known only from the package manager's description:
    // no categories, a fixed total of 70.
    static TrustScore score_package_origin(std::string_view package_info);

    // The rules with a pattern, in the table's order.
    const std::vector<RulePattern>& patterns() const noexcept { return patterns_; }
    const DomainSet& trusted_domains() const noexcept { return trusted_domains_; }

private:
    TrustScorer() = default;
    // `patterns` holds those of set_patterns(table), compiled.
    static TrustScorer with_patterns(std::span<const Rule> table, regex::PatternSet patterns);

    // The shell analysis, and whether the PKGBUILD declares sources.
    ShellAnalysis analyze(std::string_view pkgbuild, std::span<const ScriptFile> other_files,
                          std::optional<bool>* has_sources) const;

    // Hands the hits of every pattern to `on_hit(pattern, file, span,
    // context)`, those of a rule that counts its first hit only up to its
    // first in code over all files: the PKGBUILD first, then the other files
    // in their order, each file's hits in text order.
    // Gives whether the PKGBUILD declares sources.
    // The flow analysis' judgements go to `on_judged(finding, file, line)`,
    // each file's after its hits. With `borrowed`, also the findings of the
    // scripts its build borrows; `judges`, if given, ride on the walks of the
    // files that run and read the others as text.
    template <class OnHit, class OnJudged>
    std::optional<bool> visit_hits(std::string_view pkgbuild, std::span<const ScriptFile> other_files,
                                   OnHit on_hit, OnJudged on_judged, std::vector<Finding>* borrowed = nullptr,
                                   Judges* judges = nullptr) const;
    // A file read as bash reads a file of `kind`, with the flow analysis
    // and `also` riding on the walk, or as text without one; gives its
    // program. `named` holds the PKGBUILD's sources.
    template <class OnHit, class OnJudged>
    std::optional<shell::Program> visit_file(const ScriptFile& file, std::optional<shell::FileKind> kind,
                                             OnHit& on_hit, OnJudged& on_judged, NamedSources& named,
                                             std::vector<bool>& first_found,
                                             shell::ProgramSink* also = nullptr) const;

    std::vector<RulePattern> patterns_;
    DomainSet trusted_domains_;
    // The patterns, searched in one shared pass over the text.
    std::optional<regex::PatternSet> all_patterns_;
};

}  // namespace rezedevi::trust
