#include "ioc/feeds.hpp"

#include <ctime>
#include <optional>
#include <string>

#include "platform/endpoints.hpp"
#include "platform/strict_json.hpp"
#include "text/utf8.hpp"

namespace rezedevi::ioc::feed {
namespace {

constexpr std::string_view gist_source = "atomic_arch_gist";
constexpr std::string_view gist_name_description = "Atomic Arch Supply Chain Attack";
constexpr std::string_view gist_array_description =
    "Atomic Arch Supply Chain Attack - kompromittiertes AUR-Paket";
constexpr std::string_view blocklist_source = "community_blocklist";
constexpr std::string_view blocklist_threat = "community_reported";
constexpr std::string_view blocklist_description = "Community-reported suspicious package";

// The local date of "now", formatted once per second of the clock: a feed of
// many lines would otherwise convert the same instant again for each entry,
// and keep a copy of the same ten bytes in each.
class LocalDate {
public:
    explicit LocalDate(const Clock& clock) : clock_(clock) {}

    const SharedText& now() {
        const std::time_t t = std::chrono::system_clock::to_time_t(clock_());
        if (t != last_ || !formatted_) {
            std::tm local{};
            ::localtime_r(&t, &local);
            char buffer[32];
            const std::string_view date(buffer, std::strftime(buffer, sizeof buffer, "%Y-%m-%d", &local));
            if (!formatted_ || text_.str() != date) text_ = SharedText(date);
            last_ = t;
            formatted_ = true;
        }
        return text_;
    }

private:
    const Clock& clock_;
    std::time_t last_ = 0;
    bool formatted_ = false;
    SharedText text_;
};

// Calls `kept` with each line of `text` that is, trimmed of white space at
// both ends, neither empty nor a "#" comment, until `kept` returns false.
template <class F>
void for_each_kept_line(std::string_view text, F&& kept) {
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = text::utf8::trim_white_space(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (!line.empty() && line.front() != '#' && !kept(line)) return;
    }
}

// Adds the entries of one feed until the cap, each with the feed's shared
// texts.
class Collector {
public:
    Collector(const Clock& clock, std::size_t cap, IocEntry pattern)
        : date_(clock), cap_(cap), pattern_(std::move(pattern)) {}

    std::size_t room() const { return cap_ - result_.entries.size(); }
    void capped() { result_.capped = true; }

    // False once the cap is reached and another entry was offered.
    bool add(std::string name, const SharedText& description) {
        if (room() == 0) {
            capped();
            return false;
        }
        IocEntry& entry = result_.entries.emplace_back(pattern_);
        entry.package_name = std::move(name);
        entry.discovered_date = date_.now();
        entry.description = description;
        return true;
    }

    Entries take() && { return std::move(result_); }

private:
    LocalDate date_;
    std::size_t cap_;
    IocEntry pattern_;
    Entries result_;
};

struct ArrayNames {
    std::vector<std::string> kept;
    bool more = false;  // names beyond the first `room`
};

// The names of a gist line that is a JSON array of strings, at most `room`
// of them kept; nullopt when the line is anything else (the whole line is
// checked even when only some of its names fit).
std::optional<ArrayNames> array_names(std::string_view line, std::size_t room) {
    ArrayNames names;
    const Status read =
        platform::strict_json::for_each_element(line, [&](nlohmann::json&& value, std::size_t) -> Status {
            if (!value.is_string()) return fail("not a string");
            if (names.kept.size() < room) {
                names.kept.push_back(std::move(value.get_ref<std::string&>()));
            } else {
                names.more = true;
            }
            return {};
        });
    if (!read) return std::nullopt;
    return names;
}

}  // namespace

Entries parse_gist(std::string_view text, const Clock& clock, std::size_t cap) {
    const SharedText name_description(gist_name_description);
    const SharedText array_description(gist_array_description);
    Collector collector(clock, cap,
                        {{}, ThreatType{ThreatKind::MaliciousBuildScript}, SharedText(gist_source), {}, {},
                         Confidence::Critical});
    for_each_kept_line(text, [&](std::string_view line) {
        if (line.front() != '[' && line.front() != '{') {
            return collector.add(std::string(line), name_description);
        }
        auto names = array_names(line, collector.room());
        if (!names) return true;
        for (auto& name : names->kept) collector.add(std::move(name), array_description);
        if (names->more) collector.capped();
        return !names->more;
    });
    return std::move(collector).take();
}

Entries parse_blocklist(std::string_view text, const Clock& clock, std::size_t cap) {
    const SharedText description(blocklist_description);
    Collector collector(clock, cap,
                        {{}, ThreatType{ThreatKind::Unknown, SharedText(blocklist_threat)},
                         SharedText(blocklist_source), {}, {}, Confidence::Medium});
    for_each_kept_line(text,
                       [&](std::string_view line) { return collector.add(std::string(line), description); });
    return std::move(collector).take();
}

std::span<const Feed> all() {
    // Built on the first call: the addresses are constants of another file.
    static const Feed feeds[] = {
        {gist_source, "Atomic Arch Gist", platform::endpoints::gist_feed_url, parse_gist, FailurePolicy::Warn,
         "{} IOCs von Atomic Arch Gist geladen"},
        {blocklist_source, "Community Blocklist", platform::endpoints::blocklist_feed_url, parse_blocklist,
         FailurePolicy::QuietWhenUnreachable, "{} Einträge von Community Blocklist"},
    };
    return feeds;
}

const Feed* find(std::string_view source) {
    for (const Feed& feed : all()) {
        if (feed.source == source) return &feed;
    }
    return nullptr;
}

}  // namespace rezedevi::ioc::feed
