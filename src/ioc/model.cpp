/*
 * Converts the threat and confidence enumerators to and from their names, renders a threat as text
 * in two forms, and looks up a package in an IOC list. Both directions of the conversion use the
 * same two tables, in which a name's index equals its enumerator's value. A new enumerator
 * therefore needs its name at the matching position.
 */
#include "ioc/model.hpp"

#include <array>

#include "text/ascii.hpp"
#include "text/escape.hpp"

namespace rezedevi::ioc {
namespace {

constexpr std::array<std::string_view, 8> threat_kind_names{
    "MaliciousBuildScript", "CredentialStealer", "Rootkit",        "Cryptominer",
    "Backdoor",             "Typosquatting",     "OrphanTakeover", "Unknown",
};
// Catches a missing or extra name: Unknown, the last enumerator, has the value 7 and the table 8
// names. Two names in swapped places would still compile.
static_assert(threat_kind_names.size() == static_cast<std::size_t>(ThreatKind::Unknown) + 1);

constexpr std::array<std::string_view, 4> confidence_names{"Critical", "High", "Medium", "Low"};
static_assert(confidence_names.size() == static_cast<std::size_t>(Confidence::Low) + 1);

// The index found becomes the enumerator: "Rootkit" sits at index 2, the value of
// ThreatKind::Rootkit.
template <class Enum, std::size_t N>
std::optional<Enum> named(const std::array<std::string_view, N>& names, std::string_view name) {
    for (std::size_t i = 0; i < N; ++i) {
        if (names[i] == name) return static_cast<Enum>(i);
    }
    return std::nullopt;
}

}  // namespace

std::string_view to_string(ThreatKind kind) {
    return threat_kind_names[static_cast<std::size_t>(kind)];
}

std::string_view to_string(Confidence confidence) {
    return confidence_names[static_cast<std::size_t>(confidence)];
}

std::optional<ThreatKind> threat_kind_named(std::string_view name) {
    return named<ThreatKind>(threat_kind_names, name);
}

std::optional<Confidence> confidence_named(std::string_view name) {
    return named<Confidence>(confidence_names, name);
}

std::string to_string(const ThreatType& threat) {
    // Only Unknown shows its payload; the other kinds print as the bare name.
    if (threat.kind == ThreatKind::Unknown) return "Unknown(" + threat.unknown_text.str() + ")";
    return std::string(to_string(threat.kind));
}

std::string to_quoted_string(const ThreatType& threat) {
    if (threat.kind == ThreatKind::Unknown) return "Unknown(" + text::quoted(threat.unknown_text.str()) + ")";
    return std::string(to_string(threat.kind));
}

std::vector<IocEntry> find_matching_iocs(std::string_view package_name,
                                         const std::vector<IocEntry>& iocs) {
    std::vector<IocEntry> matches;
    for (const IocEntry& entry : iocs) {
        if (text::equal_ignoring_ascii_case(entry.package_name, package_name)) {
            matches.push_back(entry);
        }
    }
    return matches;
}

}  // namespace rezedevi::ioc
