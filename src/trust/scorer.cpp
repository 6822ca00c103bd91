#include "trust/scorer.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "shell/view.hpp"
#include "trust/borrowed_script.hpp"
#include "trust/builtin_patterns.hpp"
#include "trust/flows.hpp"
#include "trust/judges.hpp"
#include "trust/private_data.hpp"

namespace rezedevi::trust {
namespace {

Result<regex::Regex> compile(std::string_view pattern) {
    auto compiled = regex::Regex::compile(pattern);
    if (!compiled) {
        return fail(fmt::format("Konnte Pattern '{}' nicht kompilieren", pattern),
                    std::move(compiled.error()));
    }
    return compiled;
}

}  // namespace

Result<TrustScorer> TrustScorer::create() {
    auto built_in = regex::PatternSet::from_image(builtin_pattern_image());
    // The build writes the image from this very table; should the two ever
    // part, the table is what holds.
    const auto patterns = set_patterns();
    const auto same = [&](const regex::PatternSet& set) {
        if (set.size() != patterns.size()) return false;
        for (std::size_t i = 0; i < set.size(); ++i)
            if (set[i].pattern() != patterns[i]) return false;
        return true;
    };
    if (!built_in || !same(*built_in)) return create(rules);
    return with_patterns(rules, std::move(*built_in));
}

Result<TrustScorer> TrustScorer::create(std::span<const Rule> table) {
    std::vector<regex::Regex> all;
    for (const std::string_view pattern : set_patterns(table)) {
        auto compiled = compile(pattern);
        if (!compiled) return fail(std::move(compiled).error());
        all.push_back(std::move(*compiled));
    }
    return with_patterns(table, regex::PatternSet(std::move(all)));
}

TrustScorer TrustScorer::with_patterns(std::span<const Rule> table, regex::PatternSet patterns) {
    TrustScorer scorer;
    scorer.trusted_domains_ = make_trusted_domains();
    for (std::size_t i = 0; i < table.size(); ++i) {
        if (table[i].pattern.empty()) continue;
        scorer.patterns_.push_back({table[i], i, patterns[scorer.patterns_.size()]});
    }
    scorer.all_patterns_.emplace(std::move(patterns));
    return scorer;
}

namespace {

struct Hit {
    Span span;
    HitContext context = HitContext::Code;
    bool joins = false;  // a view hit from the repeated start of a cut line on
};

// The span in `spans` (in the order of their starts) that holds all of
// `hit`, if any.
bool held_by(std::span<const shell::Span> spans, Span hit) {
    const auto it = std::upper_bound(spans.begin(), spans.end(), hit.start,
                                     [](std::size_t at, const shell::Span& s) { return at < s.begin; });
    if (it == spans.begin()) return false;
    const shell::Span& s = *std::prev(it);
    return s.begin <= hit.start && hit.end <= s.end;
}

// Where a hit of the raw text lies, as bash reads the file.
HitContext context_of(Span hit, const shell::ViewChunk& chunk) {
    if (chunk.unparsed_from && hit.end > *chunk.unparsed_from) return HitContext::Code;
    if (held_by(chunk.comments, hit)) return HitContext::Comment;
    if (held_by(chunk.data, hit)) return HitContext::Data;
    return HitContext::Code;
}

// The sinks that ride on the view's walk, in one layer: the caller's (if
// any), the flow analysis, and the file's own lists, which only need to
// see the statements that assign and do nothing else.
class Riding : public shell::ProgramSink {
public:
    Riding(shell::ProgramSink* also, FlowSink& flows, PrivateData& lists) : also_(also), flows_(flows), lists_(lists) {}
    void step(const shell::Step& s) override {
        if (also_ != nullptr) also_->step(s);
        flows_.step(s);
        if (s.words.empty() && !s.assignments.empty()) lists_.step(s);
    }
    void enter(const shell::Source& s, const shell::Opening& o, const shell::Where& w) override {
        if (also_ != nullptr) also_->enter(s, o, w);
        flows_.enter(s, o, w);
    }
    void leave(const shell::Source& s, shell::Construct k, shell::Span c) override {
        if (also_ != nullptr) also_->leave(s, k, c);
        flows_.leave(s, k, c);
    }
    void clause(const shell::Source& s, shell::Clause c, shell::Span at) override {
        if (also_ != nullptr) also_->clause(s, c, at);
        flows_.clause(s, c, at);
    }
    void separator(const shell::Source& s, shell::Separator k, shell::Span at) override {
        if (also_ != nullptr) also_->separator(s, k, at);
        flows_.separator(s, k, at);
    }
    void heredoc(const shell::Source& s, const shell::HeredocBody& h, const shell::Field* f,
                 const shell::HeredocUse& u) override {
        if (also_ != nullptr) also_->heredoc(s, h, f, u);
        flows_.heredoc(s, h, f, u);
    }
    void comment(const shell::Source& s, shell::Span at) override {
        if (also_ != nullptr) also_->comment(s, at);
        flows_.comment(s, at);
    }
    void unparsed(const shell::Source& s, shell::Span at, shell::Unparsed w) override {
        if (also_ != nullptr) also_->unparsed(s, at, w);
        flows_.unparsed(s, at, w);
    }
    void restart() override {
        if (also_ != nullptr) also_->restart();
        flows_.restart();
        lists_.restart();
    }

private:
    shell::ProgramSink* also_;
    FlowSink& flows_;
    PrivateData& lists_;
};

// Hits held back in the order they came, up to a bound: a file of more is
// hostile, and its hits go on as they are.
class HeldHits {
public:
    static constexpr std::size_t max_held = 4096;

    explicit HeldHits(std::size_t patterns) : holding_(patterns) {}
    bool holds(std::size_t pattern) const { return holding_[pattern]; }
    bool empty() const { return held_.empty(); }
    // False when full: then release() and hand `h` on.
    bool hold(std::size_t pattern, const Hit& h) {
        if (full_ || held_.size() == max_held) {
            full_ = true;
            return false;
        }
        held_.push_back({pattern, h});
        holding_[pattern] = true;
        return true;
    }
    template <class Deliver>
    void release(Deliver deliver) {
        for (const auto& [pattern, hit] : held_) deliver(pattern, hit);
        held_.clear();
        std::fill(holding_.begin(), holding_.end(), false);
    }

private:
    std::vector<std::pair<std::size_t, Hit>> held_;
    std::vector<bool> holding_;
    bool full_ = false;
};

std::optional<Span> next_of(regex::Matches& matches) {
    const auto m = matches.next();
    return m ? std::optional<Span>({m->start, m->end}) : std::nullopt;
}

// The raw text's matches of one pattern, taken chunk by chunk.
struct RawMatches {
    regex::Matches matches;
    std::optional<Span> next;
    Span last{0, 0};  // the last handed on

    explicit RawMatches(regex::Matches m) : matches(std::move(m)), next(next_of(matches)) {}
    // Hands on those that end at or before `before` and start before `end`.
    template <class Emit>
    void take(std::size_t before, std::size_t end, const shell::ViewChunk* chunk, Emit& emit) {
        while (next && next->end <= before && next->start < end) {
            emit(Hit{*next, chunk != nullptr ? context_of(*next, *chunk) : HitContext::Code});
            last = *next;
            next = next_of(matches);
        }
    }
    // Whether `hit` overlaps the next raw hit of the chunk or the last one
    // handed on, which may lie in a chunk before when a line was cut.
    bool overlaps(Span hit, std::size_t end) const {
        const auto meets = [&](Span raw) { return raw.start < hit.end && hit.start < raw.end; };
        return (next && next->start < end && meets(*next)) || meets(last);
    }
};

// The view's hits of one chunk and one pattern, merged into the raw text's
// in order of their starts; a hit of the view where the raw text or the view
// already hit is the same place. They are sorted in batches, so memory does
// not grow with the hits of a chunk; view hits come nearly in the order of
// the file, and the batches of all but hostile files are one.
class ViewMerge {
public:
    static constexpr std::size_t batch_hits = 4096;

    ViewMerge(RawMatches& raw, const shell::ViewChunk& chunk, std::size_t end, std::size_t& view_end)
        : raw_(raw), chunk_(chunk), end_(end), view_end_(view_end) {}

    template <class Emit>
    void add(Hit hit, Emit& emit) {
        batch_.push_back(hit);
        if (batch_.size() == batch_hits) merge(emit);
    }
    template <class Emit>
    void finish(Emit& emit) {
        merge(emit);
        raw_.take(std::numeric_limits<std::size_t>::max(), end_, &chunk_, emit);
    }

private:
    template <class Emit>
    void merge(Emit& emit) {
        std::stable_sort(batch_.begin(), batch_.end(),
                         [](const Hit& a, const Hit& b) { return a.span.start < b.span.start; });
        for (const Hit& v : batch_) {
            raw_.take(v.span.start, end_, &chunk_, emit);
            if (raw_.overlaps(v.span, end_) || (v.span.start < view_end_ && !v.joins)) continue;
            emit(v);
            view_end_ = std::max(view_end_, v.span.end);
        }
        batch_.clear();
    }

    RawMatches& raw_;
    const shell::ViewChunk& chunk_;
    std::size_t end_;
    std::size_t& view_end_;
    std::vector<Hit> batch_;
};

}  // namespace

FilesThatRun files_that_run(const shell::Program& pkgbuild) {
    return files_that_run(pkgbuild, pkgbuild.run_files(), pkgbuild.unnamed_run_file());
}

FilesThatRun files_that_run(const shell::Program& pkgbuild, const std::vector<shell::RunFile>& run,
                            bool unnamed_run) {
    FilesThatRun runs;
    for (const std::string& name : pkgbuild.install_files()) {
        if (!name.starts_with('/')) runs.installed.push_back(shell::package_path(name));
    }
    runs.unknown_install = pkgbuild.unknown_install();
    runs.unknown_run = unnamed_run;
    for (const shell::RunFile& file : run) runs.run.push_back({shell::package_path(file.path), file.how});
    return runs;
}

std::optional<shell::FileKind> FilesThatRun::read_as(std::string_view name) const {
    const std::string path = shell::package_path(name);
    if (std::find(installed.begin(), installed.end(), path) != installed.end()) return shell::FileKind::Install;
    for (const auto& [file, how] : run) {
        // makepkg links the package's own files into $srcdir: src/x is x.
        if (file == path || file == "src/" + path) return shell::FileKind::Script;
    }
    if (unknown_install && path.ends_with(".install")) return shell::FileKind::Install;
    if (unknown_run && (path.ends_with(".sh") || path.ends_with(".bash"))) return shell::FileKind::Script;
    return std::nullopt;
}

namespace {

// Hands the flow analysis' judgements of a file on with their lines.
template <class OnJudged>
void judge_flows(FlowSink& flows, const shell::Program& program, const ScriptFile& file, OnJudged& on_judged) {
    std::size_t line = 1, at = 0;
    // A rule judges a line once: a flow seen from both of its ends (sh -c
    // "$(…)" and the text it runs) is one.
    std::vector<std::size_t> on_line;
    for (const FlowFinding& f : flows.finish(program)) {
        const std::size_t offset = std::min(f.offset, file.text.size());
        const auto lines = std::count(file.text.begin() + static_cast<std::ptrdiff_t>(at),
                                      file.text.begin() + static_cast<std::ptrdiff_t>(offset), '\n');
        if (lines > 0) on_line.clear();
        line += static_cast<std::size_t>(lines);
        at = offset;
        if (std::find(on_line.begin(), on_line.end(), f.rule) != on_line.end()) continue;
        on_line.push_back(f.rule);
        on_judged(f, file, line);
    }
}

}  // namespace

template <class OnHit, class OnJudged>
std::optional<shell::Program> TrustScorer::visit_file(const ScriptFile& file, std::optional<shell::FileKind> kind,
                                                      OnHit& on_hit, OnJudged& on_judged, NamedSources& named,
                                                      std::vector<bool>& first_found,
                                                      shell::ProgramSink* also) const {
    const std::size_t patterns = patterns_.size();
    const regex::SetScan raw = all_patterns_->scan(file.text);
    std::vector<RawMatches> raw_matches;
    raw_matches.reserve(patterns);
    for (std::size_t i = 0; i < patterns; ++i) raw_matches.emplace_back(raw.matches(i));
    const auto deliver = [&](std::size_t p, const Hit& h) {
        if (patterns_[p].rule.hits == Hits::Each) {
            on_hit(p, file, h.span, h.context);
        } else if (!first_found[p]) {
            on_hit(p, file, h.span, h.context);
            if (h.context == HitContext::Code) first_found[p] = true;
        }
    };
    // A hit in a variable of the file's own waits until the walk has told
    // whether that variable is data; the later hits of its pattern wait
    // behind it, so that each pattern's hits keep the order of the file.
    PrivateData private_data;
    HeldHits held(patterns);
    std::size_t pattern = 0;
    const auto emit = [&](const Hit& h) {
        if (held.holds(pattern) ||
            (h.context == HitContext::Code && private_data.may_be_data(h.span.start, h.span.end))) {
            if (held.hold(pattern, h)) return;
            held.release([&](std::size_t p, const Hit& waiting) { deliver(p, waiting); });
        }
        deliver(pattern, h);
    };
    constexpr std::size_t to_the_end = std::numeric_limits<std::size_t>::max();
    if (!kind) {
        for (pattern = 0; pattern < patterns; ++pattern) raw_matches[pattern].take(to_the_end, to_the_end, nullptr, emit);
        return std::nullopt;
    }
    // Per pattern, the furthest end of a view hit, for a chunk that goes on
    // with the line of the one before.
    std::vector<std::size_t> view_ends(patterns);
    FlowSink flows(*kind, named, file.text);
    Riding riding(also, flows, private_data);
    shell::Program program = shell::read_view(file.text, *kind, [&](const shell::ViewChunk& chunk) {
        const std::size_t end = chunk.covers.end >= file.text.size() ? to_the_end : chunk.covers.end;
        std::optional<regex::SetScan> view;
        if (!chunk.text.empty()) view.emplace(all_patterns_->scan(chunk.text));
        for (pattern = 0; pattern < patterns; ++pattern) {
            if (chunk.repeated == 0) view_ends[pattern] = 0;
            ViewMerge merged(raw_matches[pattern], chunk, end, view_ends[pattern]);
            if (view) {
                for (const regex::Match m : view->matches(pattern)) {
                    if (m.end <= chunk.head || (m.start >= chunk.head && m.end <= chunk.repeated)) continue;
                    const shell::Span at =
                        chunk.in_file({static_cast<shell::Offset>(m.start), static_cast<shell::Offset>(m.end)});
                    merged.add(Hit{{at.begin, at.end}, HitContext::Code, m.start < chunk.head}, emit);
                }
            }
            merged.finish(emit);
        }
        // Only a held hit needs them. (A hit held in a later chunk than
        // the data it is read into finds it missing, and stays code.)
        if (!held.empty()) private_data.add_makepkg_data(chunk.data);
    }, {}, &riding);
    if (!held.empty()) private_data.settle(file.text);
    held.release([&](std::size_t p, const Hit& h) {
        const bool data = h.context == HitContext::Code && private_data.is_data(h.span.start, h.span.end);
        deliver(p, data ? Hit{h.span, HitContext::Data, h.joins} : h);
    });
    judge_flows(flows, program, file, on_judged);
    return program;
}

template <class OnHit, class OnJudged>
std::optional<bool> TrustScorer::visit_hits(std::string_view pkgbuild, std::span<const ScriptFile> other_files,
                                            OnHit on_hit, OnJudged on_judged, std::vector<Finding>* borrowed,
                                            Judges* judges) const {
    std::vector<bool> first_found(patterns_.size());
    NamedSources named;
    // The walk of the PKGBUILD also finds what its build runs (among it
    // other files of the package, or downloads of its source array), and
    // carries the judges.
    BuildFacts finder;
    const ScriptFile pkgbuild_file{{}, pkgbuild};
    std::optional<shell::TeeSink> both;
    if (judges != nullptr) both.emplace(finder, judges->begin(pkgbuild_file, shell::FileKind::Pkgbuild));
    const std::optional<shell::Program> program =
        visit_file(pkgbuild_file, shell::FileKind::Pkgbuild, on_hit, on_judged, named, first_found,
                   both ? static_cast<shell::ProgramSink*>(&*both) : &finder);
    if (judges != nullptr) judges->end(*program);
    if (borrowed != nullptr) *borrowed = borrowed_scripts(*program, finder);
    if (!other_files.empty()) {
        const FilesThatRun runs = files_that_run(*program, program->that_run(finder.files), finder.unnamed);
        for (const ScriptFile& file : other_files) {
            const std::optional<shell::FileKind> kind = runs.read_as(file.name);
            if (file.held && !kind) continue;
            if (judges == nullptr) {
                visit_file(file, kind, on_hit, on_judged, named, first_found);
            } else if (!kind) {
                visit_file(file, kind, on_hit, on_judged, named, first_found);
                judges->text_file(file);
            } else {
                judges->end(*visit_file(file, kind, on_hit, on_judged, named, first_found, &judges->begin(file, *kind)));
            }
        }
    }
    return program->has_sources();
}

PatternHits TrustScorer::count_hits(std::string_view pkgbuild, std::span<const ScriptFile> other_files) const {
    PatternHits hits;
    hits.count.resize(patterns_.size());
    visit_hits(
        pkgbuild, other_files,
        [&](std::size_t pattern, const ScriptFile&, Span, HitContext context) {
            if (context == HitContext::Code) ++hits.count[pattern];
        },
        [](const FlowFinding&, const ScriptFile&, std::size_t) {});
    return hits;
}

ShellAnalysis TrustScorer::analyze(std::string_view pkgbuild, std::span<const ScriptFile> other_files,
                                   std::optional<bool>* has_sources) const {
    ShellTally tally;
    std::vector<Finding> borrowed;
    Judges judges;
    const std::optional<bool> sources = visit_hits(
        pkgbuild, other_files,
        [&](std::size_t pattern, const ScriptFile& file, Span hit, HitContext context) {
            const RulePattern& p = patterns_[pattern];
            tally.hit(p.index, p.rule, file, hit, context);
        },
        [&](const FlowFinding& f, const ScriptFile& file, std::size_t line) {
            const std::string_view name = file.name.empty() ? std::string_view("PKGBUILD") : file.name;
            tally.judged(f.rule, rules[f.rule], file, line, flow_message(f, name, line));
            tally.judged_more(f.rule, rules[f.rule], f.more);
        },
        &borrowed, &judges);
    if (has_sources != nullptr) *has_sources = sources;
    ShellAnalysis analysis = std::move(tally).finish();
    for (Finding& f : borrowed) add_model_finding(analysis, std::move(f));
    for (Judgement& j : judges.finish()) add_model_finding(analysis, std::move(j).finding());
    return analysis;
}

ShellAnalysis TrustScorer::analyze_shell_script(std::string_view pkgbuild,
                                                std::span<const ScriptFile> other_files) const {
    return analyze(pkgbuild, other_files, nullptr);
}

TrustScore TrustScorer::calculate(std::string_view pkgbuild, std::optional<std::string_view> source_url,
                                  std::span<const ScriptFile> other_files) const {
    std::optional<bool> has_sources;
    ShellAnalysis shell = analyze(pkgbuild, other_files, &has_sources);
    return combine(std::move(shell), check_source_url(source_url, trusted_domains_),
                   check_checksums(pkgbuild, has_sources), check_maintainer(pkgbuild));
}

TrustScore TrustScorer::score_package_origin(std::string_view package_info) {
    return score_origin(package_info);
}

}  // namespace rezedevi::trust
