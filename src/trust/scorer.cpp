#include "trust/scorer.hpp"

#include <utility>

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

Result<TrustScorer> TrustScorer::create(std::span<const ThreatRule> rules) {
    TrustScorer scorer;
    scorer.trusted_domains_ = make_trusted_domains();
    for (const ThreatRule& rule : rules) {
        auto compiled = compile(rule.pattern);
        if (!compiled) return fail(std::move(compiled).error());
        scorer.threat_patterns_.push_back(
            {std::string(rule.description), std::move(*compiled), rule.penalty, rule.critical});
    }
    for (const std::string_view pattern : trust::command_patterns) {
        auto compiled = compile(pattern);
        if (!compiled) return fail(std::move(compiled).error());
        scorer.command_patterns_.push_back(std::move(*compiled));
    }
    std::vector<regex::Regex> all;
    for (const ThreatPattern& p : scorer.threat_patterns_) all.push_back(p.regex);
    all.insert(all.end(), scorer.command_patterns_.begin(), scorer.command_patterns_.end());
    scorer.all_patterns_.emplace(std::move(all));
    return scorer;
}

template <class OnThreat, class OnCommand>
void TrustScorer::visit_hits(std::string_view pkgbuild, std::span<const ScriptFile> other_files,
                             OnThreat on_threat, OnCommand on_command) const {
    const std::size_t threats = threat_patterns_.size();
    std::vector<bool> command_found(command_patterns_.size());
    const auto visit = [&](const ScriptFile& file) {
        const regex::SetScan scan = all_patterns_->scan(file.text);
        for (std::size_t i = 0; i < threats; ++i) {
            for (const regex::Match m : scan.matches(i)) on_threat(i, file, Span{m.start, m.end});
        }
        for (std::size_t i = 0; i < command_patterns_.size(); ++i) {
            if (command_found[i]) continue;
            if (const auto m = scan.first(threats + i)) {
                command_found[i] = true;
                on_command(i, file, Span{m->start, m->end});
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
            tally.threat_hit(rule, {p.regex.pattern(), p.description, p.penalty, p.critical}, file, hit);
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
