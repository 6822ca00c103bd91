#include "trust/model.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <type_traits>

namespace rezedevi::trust {

// The score is stored as given, so keeping it within range is up to the caller.
CategoryScore make_category(const Category& category, std::uint32_t score) {
    return {std::string(category.name), std::string(category.description), score,
            category.weight};
}

std::string_view kind_name(RiskKind kind) noexcept {
    static constexpr std::string_view names[] = {
        "RemoteCodeExecution", "CredentialExfiltration", "PersistenceMechanism",
        "ObfuscatedScript",    "SuspiciousNetworkCall",  "OrphanTakeover",
    };
    static_assert(std::size(names) == std::variant_size_v<RiskCategory::Kind>);
    return names[static_cast<std::size_t>(kind)];
}

std::string_view to_string(HitContext context) noexcept {
    switch (context) {
        case HitContext::Code: return "code";
        case HitContext::Comment: return "comment";
        case HitContext::Data: return "data";
    }
    return "code";
}

void CategoryResult::warn(std::string_view rule, std::string message, std::uint32_t penalty,
                          std::string_view file) {
    findings.push_back({.rule = std::string(rule), .risk = std::nullopt, .message = message,
                        .file = std::string(file), .penalty = penalty});
    warnings.push_back(std::move(message));
}

std::string RiskCategory::text() const {
    return std::visit(
        [](const auto& finding) -> std::string {
            // The choice must be made at compile time, because OrphanTakeover has no `text`
            // member. A new kind without one needs a branch of its own here.
            if constexpr (std::is_same_v<std::decay_t<decltype(finding)>, OrphanTakeover>) {
                return finding.original + " → " + finding.new_maintainer;
            } else {
                return finding.text;
            }
        },
        kind);
}

RiskCategory make_risk(RiskKind kind, std::string text) {
    using R = RiskCategory;
    switch (kind) {
        case RiskKind::RemoteCodeExecution: return {R::RemoteCodeExecution{std::move(text)}};
        case RiskKind::CredentialExfiltration: return {R::CredentialExfiltration{std::move(text)}};
        case RiskKind::PersistenceMechanism: return {R::PersistenceMechanism{std::move(text)}};
        case RiskKind::ObfuscatedScript: return {R::ObfuscatedScript{std::move(text)}};
        case RiskKind::SuspiciousNetworkCall: return {R::SuspiciousNetworkCall{std::move(text)}};
        case RiskKind::OrphanTakeover: return {R::OrphanTakeover{std::move(text), {}}};
    }
    return {R::RemoteCodeExecution{std::move(text)}};
}

void add_model_finding(ShellAnalysis& analysis, Finding finding) {
    if (finding.risk) {
        analysis.risks.push_back(make_risk(*finding.risk, finding.message));
    } else {
        analysis.warnings.push_back(finding.message);
    }
    analysis.category.score -= std::min(analysis.category.score, finding.penalty);
    analysis.findings.push_back(std::move(finding));
}

std::string_view to_string(ScanStatus status) noexcept {
    // Without a default case compilers can warn when a new level is missing here; the return after
    // the switch serves values outside the enum.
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

bool is_at_least(ScanStatus status, ScanStatus level) noexcept {
    // The declaration order is the order of severity, Unknown last.
    static_assert(ScanStatus::Safe < ScanStatus::Warning && ScanStatus::Warning < ScanStatus::Suspicious &&
                  ScanStatus::Suspicious < ScanStatus::Dangerous &&
                  ScanStatus::Dangerous < ScanStatus::IOCDetected && ScanStatus::IOCDetected < ScanStatus::Unknown);
    return status >= level;
}

// The tests run from the worst level down, and the first that holds decides: one risk gives
// Dangerous even at a total of 100. A total equal to a limit belongs to the better level. The
// limits must rise from dangerous_below to warning_below, or a level in between could not be
// reached.
ScanStatus classify_status(std::size_t ioc_hits, std::size_t risk_count,
                           std::uint32_t total) noexcept {
    if (ioc_hits > 0) return ScanStatus::IOCDetected;
    if (risk_count > 0 || total < dangerous_below) return ScanStatus::Dangerous;
    if (total < suspicious_below) return ScanStatus::Suspicious;
    if (total < warning_below) return ScanStatus::Warning;
    return ScanStatus::Safe;
}

// Warnings do not count here; they act only through the scores behind the total.
ScanStatus classify_status(std::size_t ioc_hits, const TrustScore& score) noexcept {
    return classify_status(ioc_hits, score.risks.size(), score.total);
}

std::uint32_t weighted_total(const std::vector<CategoryScore>& categories) noexcept {
    float sum = 0.0f;
    for (const CategoryScore& c : categories) sum += static_cast<float>(c.score) * c.weight;
    // Scores 80 and 50 with weights 0.5 and 0.25 sum to 40 + 12.5 = 52.5, which rounds to 53.
    const float rounded = std::round(sum);
    // Written as a negation so that NaN, for which each comparison is false, also gives 0.
    // Converting NaN or a negative value to unsigned would be undefined.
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
    score.findings = std::move(shell.findings);
    for (CategoryResult* part : {&source, &checksums, &maintainer}) {
        score.categories.push_back(std::move(part->category));
        std::move(part->warnings.begin(), part->warnings.end(), std::back_inserter(score.warnings));
        std::move(part->findings.begin(), part->findings.end(), std::back_inserter(score.findings));
    }
    score.total = weighted_total(score.categories);
    return score;
}

}  // namespace rezedevi::trust
