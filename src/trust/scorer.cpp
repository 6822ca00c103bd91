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

PatternHits TrustScorer::find_hits(std::string_view pkgbuild) const {
    const regex::SetScan scan = all_patterns_->scan(pkgbuild);
    const std::size_t threats = threat_patterns_.size();
    PatternHits hits;
    hits.threat.resize(threats);
    for (std::size_t i = 0; i < threats; ++i) {
        for (const regex::Match m : scan.matches(i)) hits.threat[i].push_back({m.start, m.end});
    }
    for (std::size_t i = 0; i < command_patterns_.size(); ++i) {
        const auto m = scan.first(threats + i);
        hits.command.push_back(m ? std::optional<Span>({m->start, m->end}) : std::nullopt);
    }
    return hits;
}

ShellAnalysis TrustScorer::analyze_shell_script(std::string_view pkgbuild) const {
    const PatternHits hits = find_hits(pkgbuild);
    ShellTally tally(pkgbuild);
    for (std::size_t i = 0; i < threat_patterns_.size(); ++i) {
        const ThreatPattern& p = threat_patterns_[i];
        for (const Span hit : hits.threat[i]) {
            tally.threat_hit(p.description, p.penalty, p.critical, hit);
        }
    }
    for (const auto& hit : hits.command) {
        if (hit) tally.command_hit(*hit);
    }
    return std::move(tally).finish();
}

TrustScore TrustScorer::calculate(std::string_view pkgbuild,
                                  std::optional<std::string_view> source_url) const {
    return combine(analyze_shell_script(pkgbuild), check_source_url(source_url, trusted_domains_),
                   check_checksums(pkgbuild), check_maintainer(pkgbuild));
}

TrustScore TrustScorer::score_package_origin(std::string_view package_info) {
    return score_origin(package_info);
}

}  // namespace rezedevi::trust
