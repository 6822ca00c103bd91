// The IOC record: one package reported by a feed, with the kind of threat,
// how sure the feed is, and the text forms the reports use; and the lookup of
// one package in an IOC list.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

namespace rezedevi::ioc {

// An immutable text whose copies share one allocation. A feed gives every
// entry the same source, description, date and threat payload, so a list of
// 100,000 entries holds each of these texts once, not 100,000 times.
class SharedText {
public:
    SharedText() = default;
    SharedText(std::string text) : text_(std::make_shared<const std::string>(std::move(text))) {}
    SharedText(std::string_view text) : SharedText(std::string(text)) {}
    SharedText(const char* text) : SharedText(std::string(text)) {}

    const std::string& str() const noexcept { return text_ ? *text_ : empty(); }
    operator const std::string&() const noexcept { return str(); }
    // Whether both are the one shared text (equal texts may be separate).
    bool shares(const SharedText& other) const noexcept { return text_ == other.text_; }

    friend bool operator==(const SharedText& a, const SharedText& b) {
        return a.shares(b) || a.str() == b.str();
    }

private:
    static const std::string& empty() noexcept {
        static const std::string none;
        return none;
    }
    std::shared_ptr<const std::string> text_;
};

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
    SharedText unknown_text{};  // the payload of Unknown; empty for every other kind

    friend bool operator==(const ThreatType&, const ThreatType&) = default;
};

enum class Confidence { Critical, High, Medium, Low };  // gravest first

struct IocEntry {
    std::string package_name;
    ThreatType threat_type;
    SharedText source;
    SharedText discovered_date;  // local date "%Y-%m-%d"; shown, never parsed
    SharedText description;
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

template <>
struct fmt::formatter<rezedevi::ioc::SharedText> : fmt::formatter<std::string_view> {
    template <class FormatContext>
    auto format(const rezedevi::ioc::SharedText& text, FormatContext& context) const {
        return fmt::formatter<std::string_view>::format(text.str(), context);
    }
};
