/*
 * Scores a package by four independent analyses (shell patterns, source URL, checksums, maintainer
 * header), each giving a category with its warnings. For the shell part, find_hits collects the
 * spans of all pattern hits in one scan, and analyze_shell_script feeds them to a ShellTally,
 * which writes the messages and deducts points. combine joins the four results and computes the
 * weighted total, and classify_status turns total, risks and IOC hits into a level. Apart from the
 * pattern search, the checks are plain case-sensitive substring tests.
 */
#include "trust_scorer.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>

#include <fmt/format.h>

#include "platform/utf8.hpp"
#include "trust_constants.hpp"

namespace rezedevi {
namespace {

bool contains(std::string_view text, std::string_view part) noexcept {
    return text.find(part) != std::string_view::npos;
}

CategoryScore make_category(const trust::Category& category, std::uint32_t score) {
    return {std::string(category.name), std::string(category.description), score,
            category.weight};
}

// The third "/"-separated piece: the host of "scheme://host/path", port and
// user part included; empty when the text has fewer than three pieces.
std::string_view url_host(std::string_view url) noexcept {
    const std::size_t first = url.find('/');
    if (first == std::string_view::npos) return {};
    const std::size_t second = url.find('/', first + 1);
    if (second == std::string_view::npos) return {};
    std::string_view host = url.substr(second + 1);
    host = host.substr(0, host.find('/'));
    // Lets one entry in the trust list cover a host with and without the prefix. Other subdomains
    // are kept and need entries of their own.
    if (host.starts_with("www.")) host.remove_prefix(4);
    return host;
}

// Searches the whole URL, so a marker in the path or query counts as much as one in the host.
bool names_shortener(std::string_view url) noexcept {
    return std::any_of(trust::shortener_markers.begin(), trust::shortener_markers.end(),
                       [&](std::string_view marker) { return contains(url, marker); });
}

Result<regex::Regex> compile(std::string_view pattern) {
    auto compiled = regex::Regex::compile(pattern);
    if (!compiled) {
        return fail(fmt::format("Konnte Pattern '{}' nicht kompilieren", pattern),
                    std::move(compiled.error()));
    }
    return compiled;
}

}  // namespace

std::string_view RiskCategory::kind_name() const noexcept {
    // Indexed by the position of the alternative in Kind, so both lists must have the same order.
    // The assertion below compares only their lengths and does not notice two swapped entries.
    static constexpr std::string_view names[] = {
        "RemoteCodeExecution", "CredentialExfiltration", "PersistenceMechanism",
        "ObfuscatedScript",    "SuspiciousNetworkCall",  "OrphanTakeover",
    };
    static_assert(std::size(names) == std::variant_size_v<Kind>);
    return names[kind.index()];
}

std::string_view to_string(ScanStatus status) noexcept {
    // With no default label, compilers can warn about an enumerator that has no case. The return
    // after the switch serves values outside the enumeration.
    switch (status) {
        case ScanStatus::Safe: return "Safe";
        case ScanStatus::Warning: return "Warning";
        case ScanStatus::Suspicious: return "Suspicious";
        case ScanStatus::Dangerous: return "Dangerous";
        case ScanStatus::IOCDetected: return "IOCDetected";
        case ScanStatus::Unknown: return "Unknown";
    }
    return "Unknown";
}

std::string_view status_label(ScanStatus status) noexcept {
    switch (status) {
        case ScanStatus::Safe: return "SICHER";
        case ScanStatus::Warning: return "WARNUNG";
        case ScanStatus::Suspicious: return "VERDÄCHTIG";
        case ScanStatus::Dangerous: return "GEFÄHRLICH!";
        case ScanStatus::IOCDetected: return "IOC ERKANNT!";
        case ScanStatus::Unknown: return "UNBEKANNT";
    }
    return "UNBEKANNT";
}

// The tests run from worst to mildest and the first that applies decides: a total of 95 with one
// risk is still Dangerous. Without hits or risks, 29 is Dangerous, 30 to 49 Suspicious, 50 to 79
// Warning, and 80 upward Safe.
ScanStatus classify_status(std::size_t ioc_hits, std::size_t risk_count,
                           std::uint32_t total) noexcept {
    if (ioc_hits > 0) return ScanStatus::IOCDetected;
    if (risk_count > 0 || total < 30) return ScanStatus::Dangerous;
    if (total < 50) return ScanStatus::Suspicious;
    if (total < 80) return ScanStatus::Warning;
    return ScanStatus::Safe;
}

// Warnings are not passed on; they affect the level only through the points already taken off the
// total.
ScanStatus classify_status(std::size_t ioc_hits, const TrustScore& score) noexcept {
    return classify_status(ioc_hits, score.risks.size(), score.total);
}

DomainSet make_trusted_domains() {
    return DomainSet(trust::trusted_domains.begin(), trust::trusted_domains.end());
}

// Deductions add up: plain http to an unlisted host with a shortener marker gives 80 - 15 - 50 =
// 15. That is the lowest result, so the signed score never goes negative before the cast. A
// missing URL gives a flat 50.
CategoryResult check_source_url(std::optional<std::string_view> source_url,
                                const DomainSet& trusted_domains) {
    CategoryResult result;
    int score = 50;
    if (!source_url) {
        result.warnings.emplace_back("Keine Source-URL gefunden");
    } else {
        const std::string_view url = *source_url;
        score = 100;
        if (!url.starts_with("https://")) {
            result.warnings.emplace_back("Source-URL verwendet kein HTTPS");
            score = 80;
        }
        const std::string_view host = url_host(url);
        // DomainSet compares with std::less<>, so the view is looked up without building a string.
        // A URL too short to have a host yields an empty name here.
        if (!trusted_domains.contains(host)) {
            result.warnings.push_back(
                fmt::format("Domain '{}' ist nicht in der Trust-Liste", host));
            score -= 15;
        }
        if (names_shortener(url)) {
            result.warnings.emplace_back("URL-Shortener / Pastebin als Source erkannt!");
            score -= 50;
        }
    }
    result.category = make_category(trust::source_category, static_cast<std::uint32_t>(score));
    return result;
}

// Looks for the words anywhere in the text, comments included, not just in the checksum arrays.
// The results are 100 for strong sums, 70 for MD5 alone and 50 for none; with skipping they are
// 70, 30 and 60.
CategoryResult check_checksums(std::string_view pkgbuild) {
    const bool strong = contains(pkgbuild, "sha256") || contains(pkgbuild, "sha512");
    const bool md5 = contains(pkgbuild, "md5");
    const bool skipping = contains(pkgbuild, "SKIP") || contains(pkgbuild, "skip");

    CategoryResult result;
    int score = 100;
    if (strong) {
        // The 10 points above 100 only show when sums are skipped: 110 - 40 = 70. Otherwise the
        // cap at the end removes them.
        score = 110;
    } else if (md5) {
        score = 70;
        result.warnings.emplace_back("Nur MD5-Checksummen (veraltet und unsicher)");
    }
    if (skipping) {
        result.warnings.emplace_back("Checksummen werden übersprungen (SKIP)");
        score -= 40;
    } else if (!strong && !md5) {
        result.warnings.emplace_back("Keine Checksummen definiert");
        score -= 50;
    }
    result.category =
        make_category(trust::checksum_category, static_cast<std::uint32_t>(std::min(score, 100)));
    return result;
}

CategoryResult check_maintainer(std::string_view pkgbuild) {
    CategoryResult result;
    std::uint32_t score = 80;
    // Only a Contributor line without a Maintainer line lowers the score. A text with neither
    // header keeps 80 and gets no warning.
    if (!contains(pkgbuild, "# Maintainer:") && contains(pkgbuild, "# Contributor:")) {
        score = 70;
        result.warnings.emplace_back("Nur Contributor, kein Maintainer definiert");
    }
    result.category = make_category(trust::maintainer_category, score);
    return result;
}

// Scores 80 and 50 with weights 0.5 and 0.25 give 40 + 12.5 = 52.5, rounded to 53. Float sums
// depend on the order of addition, so reordering the categories can shift a borderline total.
std::uint32_t weighted_total(const std::vector<CategoryScore>& categories) noexcept {
    float sum = 0.0f;
    for (const CategoryScore& c : categories) sum += static_cast<float>(c.score) * c.weight;
    const float rounded = std::round(sum);
    // Written as a negation so that NaN, for which every comparison is false, also ends as 0.
    // Converting NaN or an out-of-range float to an integer would be undefined.
    if (!(rounded > 0.0f)) return 0;
    // 2^32 is exact in float; anything from there up does not fit.
    if (rounded >= 4294967296.0f) return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(rounded);
}

TrustScore combine(ShellAnalysis shell, CategoryResult source, CategoryResult checksums,
                   CategoryResult maintainer) {
    TrustScore score;
    score.categories.push_back(std::move(shell.category));
    score.warnings = std::move(shell.warnings);
    score.risks = std::move(shell.risks);
    // Goes through pointers because the elements of a braced list are const; listing the results
    // themselves would copy them and block the moves. The list order sets the order of categories
    // and warnings.
    for (CategoryResult* part : {&source, &checksums, &maintainer}) {
        score.categories.push_back(std::move(part->category));
        std::move(part->warnings.begin(), part->warnings.end(), std::back_inserter(score.warnings));
    }
    // Has to come after the loop, when all four categories are in place.
    score.total = weighted_total(score.categories);
    return score;
}

namespace trust {

std::string_view excerpt(std::string_view text, Span hit, std::size_t context) noexcept {
    // Clipping first keeps the subtraction from the text size below from wrapping around.
    std::size_t lo = std::min(hit.start, text.size());
    std::size_t hi = std::min(hit.end, text.size());
    // Compares before subtracting, as the offsets are unsigned. In a text of 100 bytes, hit
    // [10,20) with context 30 gives [0,50).
    lo = lo > context ? lo - context : 0;
    hi = text.size() - hi > context ? hi + context : text.size();
    // A UTF-8 character has at most three continuation bytes; stopping there
    // keeps the cut bounded even on text that is not valid UTF-8.
    for (int i = 0; i < 3 && !utf8::is_boundary(text, lo); ++i) --lo;
    for (int i = 0; i < 3 && !utf8::is_boundary(text, hi); ++i) ++hi;
    return text.substr(lo, hi - lo);
}

std::string show_line_feeds(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        if (c == '\n') {
            out += "\\n";
        } else {
            out += c;
        }
    }
    return out;
}

// A penalty of 25 costs 25 if critical, else 12. The choice of list matters beyond the points,
// since a single entry in `risks` makes classify_status answer Dangerous or worse.
void ShellTally::threat_hit(std::string_view description, std::uint32_t penalty, bool critical,
                            Span hit) {
    const std::string context = show_line_feeds(excerpt(text_, hit, threat_context_bytes));
    if (critical) {
        // Critical hits are filed under this one kind whatever the rule; its description in the
        // text tells them apart.
        analysis_.risks.push_back({RiskCategory::RemoteCodeExecution{
            fmt::format("{} (Kontext: ...{}...)", description, context)}});
        deduct(penalty);
    } else {
        analysis_.warnings.push_back(fmt::format("{}: {}", description, context));
        deduct(penalty / 2);
    }
}

// Costs the same for each command pattern, and adds a warning, never a risk.
void ShellTally::command_hit(Span hit) {
    analysis_.warnings.push_back(fmt::format("Potentiell gefährlicher Befehl erkannt: {}",
                                             excerpt(text_, hit, command_context_bytes)));
    deduct(command_penalty);
}

// Callable only on an rvalue, because it moves the collected messages out; the tally is spent
// afterwards.
ShellAnalysis ShellTally::finish() && {
    analysis_.category = make_category(shell_category, std::min<std::uint32_t>(score_, 100));
    return std::move(analysis_);
}

}  // namespace trust

Result<TrustScorer> TrustScorer::create(std::span<const trust::ThreatRule> rules) {
    TrustScorer scorer;
    scorer.trusted_domains_ = make_trusted_domains();
    for (const trust::ThreatRule& rule : rules) {
        auto compiled = compile(rule.pattern);
        if (!compiled) return fail(std::move(compiled.error()));
        scorer.threat_patterns_.push_back(
            {std::string(rule.description), std::move(*compiled), rule.penalty, rule.critical});
    }
    for (const std::string_view pattern : trust::command_patterns) {
        auto compiled = compile(pattern);
        if (!compiled) return fail(std::move(compiled.error()));
        scorer.command_patterns_.push_back(std::move(*compiled));
    }
    // Joins copies of the patterns, threats first, so command pattern i gets the number threats +
    // i, which find_hits uses to read the scan. Changing the order here means changing it there.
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
        // Keeps all matches of a threat pattern, as each one costs points, while a command pattern
        // below counts once however often it occurs.
        for (const regex::Match m : scan.matches(i)) hits.threat[i].push_back({m.start, m.end});
    }
    for (std::size_t i = 0; i < command_patterns_.size(); ++i) {
        const auto m = scan.first(threats + i);
        // A pattern without a match still gets an empty entry, so position and pattern number stay
        // equal.
        hits.command.push_back(m ? std::optional<trust::Span>({m->start, m->end}) : std::nullopt);
    }
    return hits;
}

// Messages follow the order of the rules, then of the command patterns, not that of the text. The
// score does not depend on the order, since deductions only add up and stop at 0: three
// non-critical hits with penalty 20 leave 100 - 30 = 70.
ShellAnalysis TrustScorer::analyze_shell_script(std::string_view pkgbuild) const {
    const PatternHits hits = find_hits(pkgbuild);
    trust::ShellTally tally(pkgbuild);
    for (std::size_t i = 0; i < threat_patterns_.size(); ++i) {
        const ThreatPattern& p = threat_patterns_[i];
        for (const trust::Span hit : hits.threat[i]) {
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

// The text affects only the warning, not the total. Without IOC hits, classify_status makes the
// fixed 70 a Warning, because it is below 80 and there are no risks.
TrustScore TrustScorer::score_package_origin(std::string_view package_info) {
    TrustScore score;
    if (contains(package_info, "AUR") || contains(package_info, "foreign")) {
        score.warnings.emplace_back("Paket stammt aus AUR (nicht offizielles Repository)");
    }
    score.total = 70;
    return score;
}

}  // namespace rezedevi
