// The trust judgement of one package: the score model (categories, warnings,
// risks, weighted total), the status levels, the analyser TrustScorer with its
// compiled threat and command patterns, and the heuristics over the upstream
// URL, the checksums and the maintainer header. All values the score is made
// of live in trust_constants.hpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "error.hpp"
#include "regex/regex.hpp"
#include "trust_constants.hpp"

namespace rezedevi {

struct CategoryScore {
    std::string name;
    std::string description;
    std::uint32_t score = 0;  // 0 to 100
    float weight = 0.0f;      // share of the total

    friend bool operator==(const CategoryScore&, const CategoryScore&) = default;
};

// A finding that makes a package dangerous, whatever its score.
struct RiskCategory {
    struct RemoteCodeExecution {
        std::string text;
        friend bool operator==(const RemoteCodeExecution&, const RemoteCodeExecution&) = default;
    };
    struct CredentialExfiltration {
        std::string text;
        friend bool operator==(const CredentialExfiltration&,
                               const CredentialExfiltration&) = default;
    };
    struct PersistenceMechanism {
        std::string text;
        friend bool operator==(const PersistenceMechanism&, const PersistenceMechanism&) = default;
    };
    struct ObfuscatedScript {
        std::string text;
        friend bool operator==(const ObfuscatedScript&, const ObfuscatedScript&) = default;
    };
    struct SuspiciousNetworkCall {
        std::string text;
        friend bool operator==(const SuspiciousNetworkCall&,
                               const SuspiciousNetworkCall&) = default;
    };
    struct OrphanTakeover {
        std::string original;
        std::string new_maintainer;
        friend bool operator==(const OrphanTakeover&, const OrphanTakeover&) = default;
    };
    using Kind = std::variant<RemoteCodeExecution, CredentialExfiltration, PersistenceMechanism,
                              ObfuscatedScript, SuspiciousNetworkCall, OrphanTakeover>;

    Kind kind;

    // The kind's name, e.g. "RemoteCodeExecution".
    std::string_view kind_name() const noexcept;

    friend bool operator==(const RiskCategory&, const RiskCategory&) = default;
};

struct TrustScore {
    std::vector<CategoryScore> categories;  // empty for an origin-only score
    std::vector<std::string> warnings;
    std::vector<RiskCategory> risks;
    std::uint32_t total = 0;  // 0 to 100
};

enum class ScanStatus : std::uint8_t { Safe, Warning, Suspicious, Dangerous, IOCDetected, Unknown };

// The level's name ("Safe", "IOCDetected"), as the JSON status line and the
// hook's check script use it.
std::string_view to_string(ScanStatus status) noexcept;
// The German label of the report ("SICHER", "IOC ERKANNT!").
std::string_view status_label(ScanStatus status) noexcept;

// Never gives Unknown, which only a failed scan within a sweep has.
ScanStatus classify_status(std::size_t ioc_hits, std::size_t risk_count,
                           std::uint32_t total) noexcept;
ScanStatus classify_status(std::size_t ioc_hits, const TrustScore& score) noexcept;

// One analysis' outcome: its category and the warnings it found, in order.
struct CategoryResult {
    CategoryScore category;
    std::vector<std::string> warnings;
};

// The shell analysis also finds risks.
struct ShellAnalysis {
    CategoryScore category;
    std::vector<std::string> warnings;
    std::vector<RiskCategory> risks;
};

using DomainSet = std::set<std::string, std::less<>>;

DomainSet make_trusted_domains();

CategoryResult check_source_url(std::optional<std::string_view> source_url,
                                const DomainSet& trusted_domains);
CategoryResult check_checksums(std::string_view pkgbuild);
CategoryResult check_maintainer(std::string_view pkgbuild);

// The categories in their order, then their warnings and the risks, with the
// weighted total.
TrustScore combine(ShellAnalysis shell, CategoryResult source, CategoryResult checksums,
                   CategoryResult maintainer);

// Sum of score × weight in single precision, in list order, rounded half away
// from zero and clamped to the unsigned 32-bit range.
std::uint32_t weighted_total(const std::vector<CategoryScore>& categories) noexcept;

namespace trust {

// A match as byte offsets [start, end) into the text.
struct Span {
    std::size_t start = 0;
    std::size_t end = 0;
};

// Turns pattern hits into the "Shell-Script Sicherheit" category: each hit
// adds its message and deducts its points, the score stopping at 0.
class ShellTally {
public:
    explicit ShellTally(std::string_view text) : text_(text) {}

    // A critical hit is a risk costing the full penalty; any other hit is a
    // warning costing half of it, rounded down.
    void threat_hit(std::string_view description, std::uint32_t penalty, bool critical, Span hit);
    void command_hit(Span hit);

    ShellAnalysis finish() &&;

private:
    void deduct(std::uint32_t points) noexcept { score_ = score_ > points ? score_ - points : 0; }

    std::string_view text_;
    std::uint32_t score_ = 100;
    ShellAnalysis analysis_;
};

// `context` bytes on each side of [start, end), clipped to the text, each bound
// moved outward to the nearest character boundary so no character is split.
std::string_view excerpt(std::string_view text, Span hit, std::size_t context) noexcept;

// Line feeds as the two characters backslash and n, so a message stays on one
// line.
std::string show_line_feeds(std::string_view text);

}  // namespace trust

// Every hit of each threat pattern in text order, and the first hit of each
// command pattern: what the shell analysis is made of.
struct PatternHits {
    std::vector<std::vector<trust::Span>> threat;     // one list per threat pattern
    std::vector<std::optional<trust::Span>> command;  // one entry per command pattern
};

struct ThreatPattern {
    std::string description;
    regex::Regex regex;
    std::uint32_t penalty = 0;
    bool critical = false;
};

// The analyser: built once per run, immutable afterwards, so any number of
// threads may score with it at once.
class TrustScorer {
public:
    // Compiles every pattern once. A pattern that does not compile gives
    // "Konnte Pattern '<pattern>' nicht kompilieren" with the engine's error as
    // cause. The rules are a parameter only so that tests can break one.
    static Result<TrustScorer> create(
        std::span<const trust::ThreatRule> rules = trust::threat_rules);

    // The four categories of a PKGBUILD (UTF-8) and its upstream URL, with
    // their warnings, risks and weighted total.
    TrustScore calculate(std::string_view pkgbuild,
                         std::optional<std::string_view> source_url) const;

    ShellAnalysis analyze_shell_script(std::string_view pkgbuild) const;
    PatternHits find_hits(std::string_view pkgbuild) const;

    // The score of a package known only from the package manager's description:
    // no categories, a fixed total of 70.
    static TrustScore score_package_origin(std::string_view package_info);

    const std::vector<ThreatPattern>& threat_patterns() const noexcept { return threat_patterns_; }
    const std::vector<regex::Regex>& command_patterns() const noexcept { return command_patterns_; }
    const DomainSet& trusted_domains() const noexcept { return trusted_domains_; }

private:
    TrustScorer() = default;

    std::vector<ThreatPattern> threat_patterns_;
    std::vector<regex::Regex> command_patterns_;
    DomainSet trusted_domains_;
    // The threat patterns, then the command patterns, searched in one shared
    // pass over the text.
    std::optional<regex::PatternSet> all_patterns_;
};

}  // namespace rezedevi
