// The IOC record: one package reported by a feed, with the kind of threat,
// how sure the feed is, and the text forms the reports use; and the lookup of
// one package in an IOC list.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rezedevi::ioc {

enum class ThreatKind {
    MaliciousBuildScript,
    CredentialStealer,
    Rootkit,
    Cryptominer,
    Backdoor,
    Typosquatting,
    OrphanTakeover,
    Unknown,
};

struct ThreatType {
    ThreatKind kind = ThreatKind::Unknown;
    std::string unknown_text{};  // the payload of Unknown; empty for every other kind

    friend bool operator==(const ThreatType&, const ThreatType&) = default;
};

enum class Confidence { Critical, High, Medium, Low };  // gravest first

struct IocEntry {
    std::string package_name;
    ThreatType threat_type;
    std::string source;
    std::string discovered_date;  // local date "%Y-%m-%d"; shown, never parsed
    std::string description;
    Confidence confidence = Confidence::Low;

    friend bool operator==(const IocEntry&, const IocEntry&) = default;
};

// The enumerator's name, as the cache file and the reports write it.
std::string_view to_string(ThreatKind kind);
std::string_view to_string(Confidence confidence);

// The enumerator with that name (matched with case), if any.
std::optional<ThreatKind> threat_kind_named(std::string_view name);
std::optional<Confidence> confidence_named(std::string_view name);

// Scan findings: "Backdoor", "Unknown(community_reported)".
std::string to_string(const ThreatType& threat);
// IOC check findings: "Backdoor", "Unknown(\"community_reported\")", the text
// quoted with '"', '\' and control characters backslash-escaped.
std::string to_quoted_string(const ThreatType& threat);

// Copies of every entry whose package name equals `package_name` with only
// A-Z and a-z taken as equal, in list order, duplicates included.
std::vector<IocEntry> find_matching_iocs(std::string_view package_name,
                                         const std::vector<IocEntry>& iocs);

}  // namespace rezedevi::ioc
