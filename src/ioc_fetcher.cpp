/*
 * Builds the list of packages reported by two feeds, keeps it in a JSON cache file, and matches
 * package names against it. fetch_all returns the cached list while the file is fresh; otherwise
 * it downloads each feed, decodes it, splits it into lines, turns these into entries and writes
 * the merged list back. Reading the cache is all or nothing: one bad entry rejects the file. The
 * name tables tie the enumerators to their spelling in both the cache and the display texts.
 */
#include "ioc_fetcher.hpp"

#include <sys/stat.h>

#include <array>
#include <ctime>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "log.hpp"
#include "platform/files.hpp"
#include "platform/strict_json.hpp"
#include "platform/utf8.hpp"

namespace rezedevi {
namespace {

// Indexed by the enumerator's value, so the order must match ThreatKind. Unknown has to stay last,
// because threat_from leaves out the last name when it looks for kinds stored as plain strings.
constexpr std::array<std::string_view, 8> threat_kind_names{
    "MaliciousBuildScript", "CredentialStealer", "Rootkit",        "Cryptominer",
    "Backdoor",             "Typosquatting",     "OrphanTakeover", "Unknown",
};
constexpr std::array<std::string_view, 4> confidence_names{"Critical", "High", "Medium", "Low"};

// Shifts A-Z onto a-z, as 'Q' to 'q', without asking the locale; the bytes of multi-byte UTF-8
// characters pass through unchanged.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    }
    return true;
}

// Covers the C0 controls, DEL and the C1 controls up to U+009F.
bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// A double-quoted literal in the manner of a Rust debug string.
std::string debug_quoted(std::string_view text) {
    std::string out = "\"";
    for (std::size_t pos = 0; pos < text.size();) {
        // Works by code point, not by byte, so that a C1 control is recognised although UTF-8
        // spells it in two bytes.
        const utf8::Decoded d = utf8::decode(text, pos);
        const char32_t c = d.code_point;
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\0': out += "\\0"; break;
            default:
                if (is_control(c)) {
                    out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
                } else {
                    utf8::append(out, c);
                }
        }
        pos += d.length;
    }
    return out + "\"";
}

}  // namespace

std::string_view variant_name(ThreatKind kind) { return threat_kind_names[static_cast<std::size_t>(kind)]; }

std::string_view variant_name(Confidence confidence) {
    return confidence_names[static_cast<std::size_t>(confidence)];
}

std::string display_text(const ThreatType& threat) {
    if (threat.kind == ThreatKind::Unknown) return "Unknown(" + threat.unknown_text + ")";
    return std::string(variant_name(threat.kind));
}

// A payload with a line break stays on one line here, whereas display_text passes it through as it
// is.
std::string diagnostic_text(const ThreatType& threat) {
    if (threat.kind == ThreatKind::Unknown) return "Unknown(" + debug_quoted(threat.unknown_text) + ")";
    return std::string(variant_name(threat.kind));
}

std::vector<IocEntry> find_matching_iocs(std::string_view package_name, const std::vector<IocEntry>& iocs) {
    std::vector<IocEntry> matches;
    for (const IocEntry& entry : iocs) {
        if (equal_ignoring_ascii_case(entry.package_name, package_name)) matches.push_back(entry);
    }
    return matches;
}

// ---------------------------------------------------------------------------
// The cache file

namespace ioc_cache {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// A kind without payload becomes a plain string such as "Backdoor"; Unknown becomes an object with
// one key, {"Unknown": "community_reported"}, so that its text survives the round trip.
ordered_json threat_to_json(const ThreatType& threat) {
    if (threat.kind == ThreatKind::Unknown) return ordered_json::object({{"Unknown", threat.unknown_text}});
    return std::string(variant_name(threat.kind));
}

Result<ThreatType> threat_from(const json& v) {
    if (v.is_string()) {
        const auto& name = v.get_ref<const std::string&>();
        // Stops one short of the table, after index 6, so the plain string "Unknown" is refused:
        // that kind needs its payload and is read by the object branch.
        for (std::size_t i = 0; i + 1 < threat_kind_names.size(); ++i) {
            if (name == threat_kind_names[i]) return ThreatType{static_cast<ThreatKind>(i)};
        }
    } else if (v.is_object() && v.size() == 1 && v.contains("Unknown") && v["Unknown"].is_string()) {
        // The condition tests contains() before subscripting, as operator[] on a const json must
        // not be given a missing key.
        return ThreatType{ThreatKind::Unknown, v["Unknown"].get<std::string>()};
    }
    return fail("unknown threat_type " + v.dump(-1, ' ', false, json::error_handler_t::replace));
}

Result<Confidence> confidence_from(const std::string& name) {
    for (std::size_t i = 0; i < confidence_names.size(); ++i) {
        if (name == confidence_names[i]) return static_cast<Confidence>(i);
    }
    return fail("unknown confidence " + strict_json::quote_text(name));
}

Result<IocEntry> entry_from(const json& object) {
    const strict_json::Fields fields(object);
    IocEntry entry;
    // Pairs each key with the member it fills; the braced list needs one type throughout, so only
    // std::string members fit here. The first field that fails ends the entry with its error.
    for (auto [key, field] : {std::pair{"package_name", &entry.package_name}, std::pair{"source", &entry.source},
                              std::pair{"discovered_date", &entry.discovered_date},
                              std::pair{"description", &entry.description}}) {
        auto text = fields.text(key);
        if (!text) return fail(std::move(text).error());
        *field = std::move(*text);
    }
    auto threat_json = fields.value("threat_type");
    if (!threat_json) return fail(std::move(threat_json).error());
    auto threat = threat_from(**threat_json);
    if (!threat) return fail(std::move(threat).error());
    entry.threat_type = std::move(*threat);
    auto confidence_name = fields.text("confidence");
    if (!confidence_name) return fail(std::move(confidence_name).error());
    auto confidence = confidence_from(*confidence_name);
    if (!confidence) return fail(std::move(confidence).error());
    entry.confidence = *confidence;
    return entry;
}

Result<std::vector<IocEntry>> entries_from(std::string_view text) {
    auto document = strict_json::parse(text);
    if (!document) return fail(std::move(document).error());
    if (!document->is_array()) return fail("the cache is not a JSON array");
    std::vector<IocEntry> entries;
    entries.reserve(document->size());
    for (std::size_t i = 0; i < document->size(); ++i) {
        auto entry = entry_from((*document)[i]);
        // The index counts from zero, so "entry 2" is the third. A single bad entry discards those
        // already read; no partial list is returned.
        if (!entry) return fail(fmt::format("entry {}: {}", i, entry.error().message()));
        entries.push_back(std::move(*entry));
    }
    return entries;
}

}  // namespace

bool is_fresh(const std::filesystem::path& file, std::chrono::system_clock::time_point now) {
    struct stat st{};
    if (::stat(file.c_str(), &st) != 0) return false;
    const auto modified = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    // A file exactly `lifetime` old is stale. A modification time ahead of `now` gives a negative
    // age, which passes the test.
    return now - modified < lifetime;
}

std::string to_json(const std::vector<IocEntry>& entries) {
    // ordered_json keeps keys in the order they are assigned, whereas plain json would sort them;
    // the assignments below therefore fix the layout of the file.
    ordered_json array = ordered_json::array();
    for (const IocEntry& e : entries) {
        ordered_json object = ordered_json::object();
        object["package_name"] = e.package_name;
        object["threat_type"] = threat_to_json(e.threat_type);
        object["source"] = e.source;
        object["discovered_date"] = e.discovered_date;
        object["description"] = e.description;
        object["confidence"] = std::string(variant_name(e.confidence));
        array.push_back(std::move(object));
    }
    // Non-ASCII stays UTF-8; text that is not UTF-8 cannot come from a feed
    // (decoded with replacement) and is replaced here rather than thrown on.
    return array.dump(2, ' ', false, ordered_json::error_handler_t::replace);
}

Result<std::vector<IocEntry>> from_json(std::string_view text) {
    auto entries = entries_from(text);
    if (!entries) return fail("Konnte Cache nicht parsen", std::move(entries).error());
    return entries;
}

Result<std::vector<IocEntry>> read(const std::filesystem::path& file) {
    auto text = files::read_utf8(file);
    if (!text) return fail(std::move(text).error());
    return from_json(*text);
}

Status write(const std::filesystem::path& file, const std::vector<IocEntry>& entries) {
    return files::replace_atomically(file, to_json(entries));
}

}  // namespace ioc_cache

// ---------------------------------------------------------------------------
// Feed retrieval

namespace {

constexpr std::string_view gist_source = "atomic_arch_gist";
constexpr std::string_view gist_name_description = "Atomic Arch Supply Chain Attack";
constexpr std::string_view gist_array_description =
    "Atomic Arch Supply Chain Attack - kompromittiertes AUR-Paket";
constexpr std::string_view blocklist_source = "community_blocklist";
constexpr std::string_view blocklist_description = "Community-reported suspicious package";

spdlog::logger& logger() { return log::target("ioc_fetcher"); }

// The local date of "now", formatted once per second of the clock: a feed of
// many lines would otherwise convert the same instant again for each entry.
class LocalDate {
public:
    // Keeps a reference, so the clock must outlive this object; the parse functions meet that by
    // holding it as a local beside their `clock` parameter.
    explicit LocalDate(const ioc_feed::Clock& clock)
        : clock_(clock) {}

    const std::string& now() {
        const std::time_t t = std::chrono::system_clock::to_time_t(clock_());
        // The empty text marks the first call: `last_` starts at 0, which a clock standing at the
        // epoch would match before anything was formatted.
        if (t != last_ || text_.empty()) {
            std::tm local{};
            ::localtime_r(&t, &local);
            char buffer[32];
            // strftime returns the count without the terminating null, 10 for a four-digit year,
            // and exactly that many characters are kept.
            text_.assign(buffer, std::strftime(buffer, sizeof buffer, "%Y-%m-%d", &local));
            last_ = t;
        }
        return text_;
    }

private:
    const ioc_feed::Clock& clock_;
    std::time_t last_ = 0;
    std::string text_;
};

// Calls `kept` with each line of `text` that is, trimmed of white space at
// both ends, neither empty nor a "#" comment.
template <class F>
void for_each_kept_line(std::string_view text, F&& kept) {
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = utf8::trim_white_space(text.substr(0, end));
        // Without the npos case, end + 1 would wrap to 0 and a last line lacking its newline would
        // be read again forever.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (!line.empty() && line.front() != '#') kept(line);
    }
}

// A JSON array of strings, or nothing when the line is anything else.
std::optional<std::vector<std::string>> string_array(std::string_view line) {
    // With exceptions off, bad JSON gives a discarded value, which is no array and so falls out at
    // the next check.
    const auto value = nlohmann::json::parse(line.begin(), line.end(), nullptr, false);
    if (!value.is_array()) return std::nullopt;
    std::vector<std::string> strings;
    for (const auto& element : value) {
        // One element of another type rejects the whole line: ["a", 1] gives nothing, not "a". An
        // empty array is valid and gives an empty list.
        if (!element.is_string()) return std::nullopt;
        strings.push_back(element.get<std::string>());
    }
    return strings;
}

}  // namespace

namespace ioc_feed {

std::vector<IocEntry> parse_gist(std::string_view text, const Clock& clock) {
    LocalDate date(clock);
    std::vector<IocEntry> entries;
    // The date is asked for per entry, so a feed parsed across midnight can carry two dates.
    const auto add = [&](std::string name, std::string_view description) {
        entries.push_back({std::move(name), ThreatType{ThreatKind::MaliciousBuildScript},
                           std::string(gist_source), date.now(), std::string(description),
                           Confidence::Critical});
    };
    for_each_kept_line(text, [&](std::string_view line) {
        // The first character decides; it exists because the splitter passes on no empty line.
        // `foo` is one name and `["a","b"]` two, while a line that opens with a bracket or brace
        // but is no array of strings is dropped, not taken as a name.
        if (line.front() == '[' || line.front() == '{') {
            if (auto names = string_array(line)) {
                for (auto& name : *names) add(std::move(name), gist_array_description);
            }
        } else {
            add(std::string(line), gist_name_description);
        }
    });
    return entries;
}

std::vector<IocEntry> parse_blocklist(std::string_view text, const Clock& clock) {
    LocalDate date(clock);
    std::vector<IocEntry> entries;
    // No JSON here: a line starting with '[' is taken whole as a name.
    for_each_kept_line(text, [&](std::string_view line) {
        entries.push_back({std::string(line), ThreatType{ThreatKind::Unknown, "community_reported"},
                           std::string(blocklist_source), date.now(), std::string(blocklist_description),
                           Confidence::Medium});
    });
    return entries;
}

}  // namespace ioc_feed

IocFetcher::IocFetcher(std::filesystem::path cache_dir, IocFetcherOptions options, http::Client client)
    : cache_dir_(std::move(cache_dir)), options_(std::move(options)), client_(std::move(client)) {}

Result<IocFetcher> IocFetcher::create(std::filesystem::path cache_dir, IocFetcherOptions options) {
    // The client comes before the directory, so a failure to make it leaves nothing created on
    // disk.
    auto client = http::Client::create({.time_limit = options.time_limit,
                                        .user_agent = std::string(ioc_user_agent),
                                        .ca_bundle = options.ca_bundle});
    if (!client) return fail("Konnte HTTP Client nicht erstellen", std::move(client).error());
    if (auto created = files::create_directories(cache_dir); !created) return fail(std::move(created).error());
    return IocFetcher(std::move(cache_dir), std::move(options), std::move(*client));
}

Result<std::vector<IocEntry>> IocFetcher::fetch_all() {
    const std::filesystem::path file = cache_file();
    // While the file is fresh its outcome is final: a read error is returned and no feed is asked.
    if (ioc_cache::is_fresh(file, options_.clock())) {
        auto cached = ioc_cache::read(file);
        if (cached) logger().info("{} IOCs aus Cache geladen", cached->size());
        return cached;
    }

    std::vector<IocEntry> result;
    const auto append = [&](std::vector<IocEntry>& entries) {
        result.insert(result.end(), std::make_move_iterator(entries.begin()),
                      std::make_move_iterator(entries.end()));
    };
    if (auto gist = fetch_gist()) {
        logger().info("{} IOCs von Atomic Arch Gist geladen", gist->size());
        append(*gist);
    } else {
        logger().warn("Konnte Atomic Arch Gist nicht laden: {}", gist.error().message());
    }
    // The AUR web service offers no list of suspicious packages; the step
    // stays so the log reads the same as every retrieval before.
    logger().info("{} suspicious Pakete von AUR RPC", 0);
    // An unreachable blocklist arrives here as an empty list and is logged as 0 entries.
    if (auto blocklist = fetch_blocklist()) {
        logger().info("{} Einträge von Community Blocklist", blocklist->size());
        append(*blocklist);
    } else {
        logger().warn("Konnte Community Blocklist nicht laden: {}", blocklist.error().message());
    }

    // Also reached with an empty list when both feeds gave nothing; the file written then is
    // served until it ages out.
    if (auto written = ioc_cache::write(file, result); !written) return fail(std::move(written).error());
    return result;
}

Result<std::vector<IocEntry>> IocFetcher::fetch_gist() {
    auto response = client_.get(options_.gist_url);
    if (!response) return fail("HTTP Request fehlgeschlagen", std::move(response).error());
    // The status is checked before the body, so an error page is not parsed as package names.
    if (!response->success()) {
        return fail(fmt::format("HTTP {} von {}", http::status_text(response->status), options_.gist_url));
    }
    if (!response->body) return fail(std::move(response->body).error());
    return ioc_feed::parse_gist(utf8::decode_lossy(*response->body), options_.clock);
}

// An unreachable blocklist or one answering with an error status is an empty
// list: the feed is a community extra, its absence no warning.
Result<std::vector<IocEntry>> IocFetcher::fetch_blocklist() {
    auto response = client_.get(options_.blocklist_url);
    if (!response) {
        logger().debug("Community Blocklist nicht erreichbar");
        return std::vector<IocEntry>();
    }
    if (!response->success()) return std::vector<IocEntry>();
    // A body that fails after a success status is an error, unlike the two cases above, and
    // fetch_all logs it as a warning.
    if (!response->body) return fail(std::move(response->body).error());
    return ioc_feed::parse_blocklist(utf8::decode_lossy(*response->body), options_.clock);
}

}  // namespace rezedevi
