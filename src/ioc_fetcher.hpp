// Threat intelligence: the IOC record with its text forms, the lookup of one
// package in an IOC list, the cache file iocs.json (layout, reading,
// freshness, atomic writing) and IocFetcher, which answers from a fresh cache
// or fetches the gist feed and the community blocklist.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "endpoints.hpp"
#include "error.hpp"
#include "platform/http.hpp"

namespace rezedevi {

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

std::string_view variant_name(ThreatKind kind);
std::string_view variant_name(Confidence confidence);

// Scan findings: "Backdoor", "Unknown(community_reported)".
std::string display_text(const ThreatType& threat);
// IOC check findings: "Backdoor", "Unknown(\"community_reported\")", the text
// quoted with '"', '\' and control characters backslash-escaped.
std::string diagnostic_text(const ThreatType& threat);

// Copies of every entry whose package name equals `package_name` with only
// A-Z and a-z taken as equal, in list order, duplicates included.
std::vector<IocEntry> find_matching_iocs(std::string_view package_name,
                                         const std::vector<IocEntry>& iocs);

namespace ioc_cache {

inline constexpr std::chrono::seconds lifetime{3600};

// Whether `file` was modified less than `lifetime` before `now` (a time in
// the future counts as fresh). A file whose metadata cannot be read is absent,
// hence not fresh.
bool is_fresh(const std::filesystem::path& file, std::chrono::system_clock::time_point now);

// The pretty two-space layout of the cache file; "[]" for no entries.
std::string to_json(const std::vector<IocEntry>& entries);
// Fails with "Konnte Cache nicht parsen", the JSON problem as its cause.
Result<std::vector<IocEntry>> from_json(std::string_view text);

Result<std::vector<IocEntry>> read(const std::filesystem::path& file);
// Replaces the file atomically; the directory must exist.
Status write(const std::filesystem::path& file, const std::vector<IocEntry>& entries);

}  // namespace ioc_cache

namespace ioc_feed {

using Clock = std::function<std::chrono::system_clock::time_point()>;

// The feeds' text, decoded: lines trimmed of white space, empty lines and "#"
// comments skipped. A gist line is a package name, or a JSON array of names
// when it starts with '[' or '{' (any other JSON there contributes nothing);
// a blocklist line is a name. Each entry's discovered_date is the local date
// of `clock`.
std::vector<IocEntry> parse_gist(std::string_view text, const Clock& clock);
std::vector<IocEntry> parse_blocklist(std::string_view text, const Clock& clock);

}  // namespace ioc_feed

// The production values; tests point the feeds at loopback servers.
struct IocFetcherOptions {
    std::string gist_url = std::string(endpoints::gist_feed_url);
    std::string blocklist_url = std::string(endpoints::blocklist_feed_url);
    std::chrono::milliseconds time_limit = std::chrono::seconds(30);  // per request
    // Decides freshness and the local discovered_date of new entries.
    ioc_feed::Clock clock = [] {
        return std::chrono::system_clock::now();
    };
    std::optional<std::filesystem::path> ca_bundle{};  // the system's trust store when unset
};

inline constexpr std::string_view ioc_user_agent = "RezedEVI/0.1 - AUR Security Scanner";

class IocFetcher {
public:
    // Builds the HTTP client ("Konnte HTTP Client nicht erstellen") and
    // creates `cache_dir` with its missing ancestors.
    static Result<IocFetcher> create(std::filesystem::path cache_dir, IocFetcherOptions options = {});

    // The cached list while iocs.json is fresh; otherwise both feeds, one
    // after the other, written to iocs.json (also when both failed). A failing
    // feed is logged and contributes nothing.
    Result<std::vector<IocEntry>> fetch_all();

    const std::filesystem::path& cache_dir() const { return cache_dir_; }
    std::filesystem::path cache_file() const { return cache_dir_ / "iocs.json"; }

private:
    IocFetcher(std::filesystem::path cache_dir, IocFetcherOptions options, http::Client client);
    Result<std::vector<IocEntry>> fetch_gist();
    Result<std::vector<IocEntry>> fetch_blocklist();

    std::filesystem::path cache_dir_;
    IocFetcherOptions options_;
    http::Client client_;
};

}  // namespace rezedevi
