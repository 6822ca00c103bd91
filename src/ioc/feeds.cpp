#include "ioc/feeds.hpp"

#include <ctime>
#include <optional>
#include <string>

#include "platform/strict_json.hpp"
#include "text/utf8.hpp"

namespace rezedevi::ioc::feed {
namespace {

constexpr std::string_view gist_source = "atomic_arch_gist";
constexpr std::string_view gist_name_description = "Atomic Arch Supply Chain Attack";
constexpr std::string_view gist_array_description =
    "Atomic Arch Supply Chain Attack - kompromittiertes AUR-Paket";
constexpr std::string_view blocklist_source = "community_blocklist";
constexpr std::string_view blocklist_description = "Community-reported suspicious package";

// The local date of "now", formatted once per second of the clock: a feed of
// many lines would otherwise convert the same instant again for each entry.
class LocalDate {
public:
    explicit LocalDate(const Clock& clock) : clock_(clock) {}

    const std::string& now() {
        const std::time_t t = std::chrono::system_clock::to_time_t(clock_());
        if (t != last_ || text_.empty()) {
            std::tm local{};
            ::localtime_r(&t, &local);
            char buffer[32];
            text_.assign(buffer, std::strftime(buffer, sizeof buffer, "%Y-%m-%d", &local));
            last_ = t;
        }
        return text_;
    }

private:
    const Clock& clock_;
    std::time_t last_ = 0;
    std::string text_;
};

// Calls `kept` with each line of `text` that is, trimmed of white space at
// both ends, neither empty nor a "#" comment.
template <class F>
void for_each_kept_line(std::string_view text, F&& kept) {
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = text::utf8::trim_white_space(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (!line.empty() && line.front() != '#') kept(line);
    }
}

}  // namespace

std::vector<IocEntry> parse_gist(std::string_view text, const Clock& clock) {
    LocalDate date(clock);
    std::vector<IocEntry> entries;
    const auto add = [&](std::string name, std::string_view description) {
        entries.push_back({std::move(name), ThreatType{ThreatKind::MaliciousBuildScript},
                           std::string(gist_source), date.now(), std::string(description),
                           Confidence::Critical});
    };
    for_each_kept_line(text, [&](std::string_view line) {
        if (line.front() == '[' || line.front() == '{') {
            if (auto names = platform::strict_json::string_array(line)) {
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
    for_each_kept_line(text, [&](std::string_view line) {
        entries.push_back({std::string(line), ThreatType{ThreatKind::Unknown, "community_reported"},
                           std::string(blocklist_source), date.now(), std::string(blocklist_description),
                           Confidence::Medium});
    });
    return entries;
}

}  // namespace rezedevi::ioc::feed
