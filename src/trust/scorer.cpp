#include "trust/scorer.hpp"

#include <utility>

#include "trust/builtin_patterns.hpp"
#include "trust/dequote.hpp"

#include <fmt/format.h>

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
    if (!built_in || !same(*built_in)) return create(threat_rules);
    return with_patterns(threat_rules, std::move(*built_in));
}

Result<TrustScorer> TrustScorer::create(std::span<const ThreatRule> rules) {
    std::vector<regex::Regex> all;
    for (const std::string_view pattern : set_patterns(rules)) {
        auto compiled = compile(pattern);
        if (!compiled) return fail(std::move(compiled).error());
        all.push_back(std::move(*compiled));
    }
    return with_patterns(rules, regex::PatternSet(std::move(all)));
}

TrustScorer TrustScorer::with_patterns(std::span<const ThreatRule> rules,
                                       regex::PatternSet patterns) {
    TrustScorer scorer;
    scorer.trusted_domains_ = make_trusted_domains();
    for (std::size_t i = 0; i < rules.size(); ++i) {
        const ThreatRule& rule = rules[i];
        scorer.threat_patterns_.push_back({std::string(rule.id), std::string(rule.description),
                                           patterns[i], rule.penalty, rule.critical});
    }
    for (std::size_t i = rules.size(); i < patterns.size(); ++i)
        scorer.command_patterns_.push_back(patterns[i]);
    scorer.all_patterns_.emplace(std::move(patterns));
    return scorer;
}

namespace {

// The matches of one pattern in a file's de-quoted copy, placed in the file.
class CopiedMatches {
public:
    CopiedMatches(const regex::SetScan* scan, const DequotedText& copy, std::size_t pattern)
        : places_(copy) {
        if (scan != nullptr) matches_.emplace(scan->matches(pattern));
    }
    std::optional<Span> next() {
        if (!matches_) return std::nullopt;
        const auto m = matches_->next();
        if (!m) return std::nullopt;
        return places_.in_text({m->start, m->end});
    }

private:
    std::optional<regex::Matches> matches_;
    DequotedText::Places places_;
};

std::optional<Span> next_of(regex::Matches& matches) {
    const auto m = matches.next();
    return m ? std::optional<Span>({m->start, m->end}) : std::nullopt;
}

// The hits of the text and those of its copy in text order; a hit of the
// copy that overlaps one of the text is the same place and is dropped.
template <class Emit>
void merge_hits(regex::Matches raw, CopiedMatches copied, Emit emit) {
    std::optional<Span> r = next_of(raw), c = copied.next();
    std::size_t raw_end = 0;  // end of the last hit of the text handed on
    while (r || c) {
        if (c && (!r || c->start < r->start)) {
            if (c->start >= raw_end && !(r && c->end > r->start)) emit(*c);
            c = copied.next();
        } else {
            emit(*r);
            raw_end = r->end;
            r = next_of(raw);
        }
    }
}

// The first of those hits.
std::optional<Span> first_hit(regex::Matches raw, CopiedMatches copied) {
    const std::optional<Span> r = next_of(raw), c = copied.next();
    if (c && (!r || c->end <= r->start)) return c;
    return r;
}

}  // namespace

template <class OnThreat, class OnCommand>
void TrustScorer::visit_hits(std::string_view pkgbuild, std::span<const ScriptFile> other_files,
                             OnThreat on_threat, OnCommand on_command) const {
    const std::size_t threats = threat_patterns_.size();
    std::vector<bool> command_found(command_patterns_.size());
    const auto visit = [&](const ScriptFile& file) {
        const regex::SetScan scan = all_patterns_->scan(file.text);
        const DequotedText copy(file.text);
        std::optional<regex::SetScan> copy_scan;
        if (copy.changed()) copy_scan.emplace(all_patterns_->scan(copy.text()));
        const regex::SetScan* copied = copy_scan ? &*copy_scan : nullptr;
        for (std::size_t i = 0; i < threats; ++i) {
            merge_hits(scan.matches(i), CopiedMatches(copied, copy, i),
                       [&](Span hit) { on_threat(i, file, hit); });
        }
        for (std::size_t i = 0; i < command_patterns_.size(); ++i) {
            if (command_found[i]) continue;
            const std::optional<Span> first = first_hit(
                scan.matches(threats + i), CopiedMatches(copied, copy, threats + i));
            if (first) {
                command_found[i] = true;
                on_command(i, file, *first);
            }
        }
    };
    visit(ScriptFile{{}, pkgbuild});
    for (const ScriptFile& file : other_files) visit(file);
}

PatternHits TrustScorer::count_hits(std::string_view pkgbuild,
                                    std::span<const ScriptFile> other_files) const {
    PatternHits hits;
    hits.threat.resize(threat_patterns_.size());
    hits.command.resize(command_patterns_.size());
    visit_hits(
        pkgbuild, other_files, [&](std::size_t rule, const ScriptFile&, Span) { ++hits.threat[rule]; },
        [&](std::size_t pattern, const ScriptFile&, Span) { hits.command[pattern] = true; });
    return hits;
}

ShellAnalysis TrustScorer::analyze_shell_script(std::string_view pkgbuild,
                                                std::span<const ScriptFile> other_files) const {
    ShellTally tally;
    visit_hits(
        pkgbuild, other_files,
        [&](std::size_t rule, const ScriptFile& file, Span hit) {
            const ThreatPattern& p = threat_patterns_[rule];
            tally.threat_hit(rule, {p.id, p.regex.pattern(), p.description, p.penalty, p.critical}, file,
                             hit);
        },
        [&](std::size_t pattern, const ScriptFile& file, Span hit) { tally.command_hit(pattern, file, hit); });
    return std::move(tally).finish();
}

TrustScore TrustScorer::calculate(std::string_view pkgbuild,
                                  std::optional<std::string_view> source_url,
                                  std::span<const ScriptFile> other_files) const {
    return combine(analyze_shell_script(pkgbuild, other_files),
                   check_source_url(source_url, trusted_domains_), check_checksums(pkgbuild),
                   check_maintainer(pkgbuild));
}

TrustScore TrustScorer::score_package_origin(std::string_view package_info) {
    return score_origin(package_info);
}

}  // namespace rezedevi::trust
