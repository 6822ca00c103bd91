// The trust judgement of one package as data: category scores, warnings,
// risks and the weighted total; the status levels and the rule that turns
// IOC hits, risks and the total into one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "trust/constants.hpp"

namespace rezedevi::trust {

struct CategoryScore {
    std::string name;
    std::string description;
    std::uint32_t score = 0;  // 0 to 100
    float weight = 0.0f;      // share of the total

    friend bool operator==(const CategoryScore&, const CategoryScore&) = default;
};

// The kind's name, e.g. "RemoteCodeExecution".
std::string_view kind_name(RiskKind kind) noexcept;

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

    RiskKind kind_id() const noexcept { return static_cast<RiskKind>(kind.index()); }
    // The kind's name, e.g. "RemoteCodeExecution".
    std::string_view kind_name() const noexcept { return trust::kind_name(kind_id()); }
    // The finding as one text; an orphan takeover as "<original> → <new>".
    std::string text() const;

    friend bool operator==(const RiskCategory&, const RiskCategory&) = default;
};

// A risk of a kind that is one text (any but OrphanTakeover, whose text
// becomes its original maintainer).
RiskCategory make_risk(RiskKind kind, std::string text);

// Where a hit lies, as bash reads the file. Only code counts: a comment, or
// data that bash never runs, costs nothing and is kept as a note.
enum class HitContext : std::uint8_t { Code, Comment, Data };

// "code", "comment", "data".
std::string_view to_string(HitContext context) noexcept;

// One finding of the analyses as data, for the printers that show more than
// the report's lines (JSON, SARIF) and for comparing one scan with the next.
// Each warning and each risk of a TrustScore has its finding; a finding that
// did not count has no line in the report.
struct Finding {
    std::string rule{};                // the rule's id, e.g. "download-to-shell"
    std::optional<RiskKind> risk{};    // set when the finding is a risk
    std::string message{};             // the report's line for it (raw, unescaped)
    std::string file{};                // "PKGBUILD" or a build file's name; empty when not about a file
    std::size_t line = 0;              // 1-based; 0 when not about one line
    std::string excerpt{};             // the text around the hit, raw
    std::uint32_t penalty = 0;         // points its rule takes off its category; 0 when it did not count
    HitContext context = HitContext::Code;

    bool counted() const noexcept { return context == HitContext::Code; }

    friend bool operator==(const Finding&, const Finding&) = default;
};

struct TrustScore {
    std::vector<CategoryScore> categories;  // empty for an origin-only score
    std::vector<std::string> warnings;
    std::vector<RiskCategory> risks;
    std::uint32_t total = 0;  // 0 to 100
    std::vector<Finding> findings{};  // in the order the analyses made them
};

enum class ScanStatus : std::uint8_t { Safe, Warning, Suspicious, Dangerous, IOCDetected, Unknown };

// The level's name ("Safe", "IOCDetected"), as the JSON status line and the
// hook's check script use it.
std::string_view to_string(ScanStatus status) noexcept;
// The German label of the report ("SICHER", "IOC ERKANNT!").
std::string_view status_label(ScanStatus status) noexcept;

// Whether `status` is `level` or worse, in the order Warning, Suspicious,
// Dangerous, IOCDetected; Unknown, a scan that failed, is worse than all, so
// a package that could not be checked never passes.
bool is_at_least(ScanStatus status, ScanStatus level) noexcept;

// Never gives Unknown, which only a failed scan within a sweep has.
ScanStatus classify_status(std::size_t ioc_hits, std::size_t risk_count,
                           std::uint32_t total) noexcept;
ScanStatus classify_status(std::size_t ioc_hits, const TrustScore& score) noexcept;

// One analysis' outcome: its category and the warnings it found, in order.
struct CategoryResult {
    CategoryScore category;
    std::vector<std::string> warnings;
    std::vector<Finding> findings{};

    // A warning of rule `rule` that costs `penalty`, with its finding.
    void warn(std::string_view rule, std::string message, std::uint32_t penalty,
              std::string_view file = {});
};

// The shell analysis also finds risks.
struct ShellAnalysis {
    CategoryScore category;
    std::vector<std::string> warnings;
    std::vector<RiskCategory> risks;
    std::vector<Finding> findings{};
};

// A finding of an analysis of the shell model, as the tally of the patterns
// would count it: a risk or a warning with its line, its penalty off the
// shell category.
void add_model_finding(ShellAnalysis& analysis, Finding finding);

// A category of the table in constants.hpp with the score it got.
CategoryScore make_category(const Category& category, std::uint32_t score);

// The categories in their order, then their warnings and the risks, with the
// weighted total.
TrustScore combine(ShellAnalysis shell, CategoryResult source, CategoryResult checksums,
                   CategoryResult maintainer);

// Sum of score × weight in single precision, in list order, rounded half away
// from zero and clamped to the unsigned 32-bit range.
std::uint32_t weighted_total(const std::vector<CategoryScore>& categories) noexcept;

}  // namespace rezedevi::trust
