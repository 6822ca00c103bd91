#include "ioc/fetcher.hpp"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <utility>

#include <fmt/format.h>

#include "ioc/cache.hpp"
#include "platform/files.hpp"
#include "platform/log.hpp"
#include "text/utf8.hpp"

namespace rezedevi::ioc {
namespace {

namespace http = platform::http;
using TimePoint = std::chrono::system_clock::time_point;

spdlog::logger& logger() { return platform::log::target("ioc_fetcher"); }

// The AUR web service offers no list of suspicious packages. Its step, the
// second of every retrieval, asks nothing and stays so that the log of a
// retrieval reads as it always has.
constexpr std::size_t aur_rpc_step = 1;

// A feed's answer with a success status; no response, or one with another
// status, is the error.
Result<http::Response> answer_of(http::Client& client, const std::string& url) {
    auto response = client.get(url);
    if (!response) return fail("HTTP Request fehlgeschlagen", std::move(response).error());
    if (!response->success()) {
        return fail(fmt::format("HTTP {} von {}", http::status_text(response->status), url));
    }
    return response;
}

// What a failure costs in the log: a warning, or for a feed whose absence is
// common a DEBUG line when it gave no answer at all.
void log_failure(const feed::Feed& feed, const Error& why, bool answered) {
    if (!answered && feed.on_failure == feed::FailurePolicy::QuietWhenUnreachable) {
        logger().debug("{} nicht erreichbar: {}", feed.name, why.message());
    } else {
        logger().warn("Konnte {} nicht laden: {}", feed.name, why.message());
    }
}

// When each feed of the table last answered, as the cache says.
std::vector<std::optional<TimePoint>> retrieval_times(const cache::Contents& cached) {
    const auto feeds = feed::all();
    std::vector<std::optional<TimePoint>> times(feeds.size());
    if (cached.earlier_layout) {
        // That layout was written after every retrieval of all feeds.
        if (cached.written) times.assign(feeds.size(), *cached.written);
        return times;
    }
    for (const cache::Retrieval& retrieval : cached.retrievals) {
        for (std::size_t i = 0; i < feeds.size(); ++i) {
            if (feeds[i].source == retrieval.source) times[i] = retrieval.at;
        }
    }
    return times;
}

std::vector<bool> stale_feeds(const std::vector<std::optional<TimePoint>>& times, TimePoint now) {
    std::vector<bool> stale(times.size());
    for (std::size_t i = 0; i < times.size(); ++i) stale[i] = !times[i] || !cache::is_fresh(*times[i], now);
    return stale;
}

// What the cache holds after a retrieval: each feed's new entries where it
// answered, its cached ones where it did not. Entries of a source that no
// feed has are left out.
cache::Contents merged(cache::Contents cached, const std::vector<std::optional<TimePoint>>& times,
                       IocFetcher::Answers& answers) {
    const auto feeds = feed::all();
    cache::Contents next;
    for (std::size_t i = 0; i < feeds.size(); ++i) {
        if (times[i]) {
            const auto seconds = std::chrono::floor<std::chrono::seconds>(*times[i]);
            next.retrievals.push_back({std::string(feeds[i].source), seconds});
        }
        if (answers[i]) {
            std::move(answers[i]->begin(), answers[i]->end(), std::back_inserter(next.entries));
            continue;
        }
        for (IocEntry& entry : cached.entries) {
            if (entry.source.str() == feeds[i].source) next.entries.push_back(std::move(entry));
        }
    }
    return next;
}

}  // namespace

bool are_all_feeds(const std::vector<std::string>& unreachable) {
    return unreachable.size() == feed::all().size();
}

IocFetcher::IocFetcher(std::filesystem::path cache_dir, IocFetcherOptions options, http::Client client)
    : cache_dir_(std::move(cache_dir)),
      options_(std::move(options)),
      client_(std::move(client)),
      failed_(feed::all().size(), false) {}

Result<IocFetcher> IocFetcher::create(std::filesystem::path cache_dir, IocFetcherOptions options) {
    for (const auto& [source, address] : options.addresses) {
        if (feed::find(source) == nullptr) return fail("Kein IOC-Feed mit der Quelle " + source);
    }
    auto client = http::Client::create({.time_limit = options.time_limit,
                                        .user_agent = std::string(ioc_user_agent),
                                        .ca_bundle = options.ca_bundle},
                                       options.session);
    if (auto created = platform::files::create_directories(cache_dir); !created) {
        return fail(std::move(created).error());
    }
    return IocFetcher(std::move(cache_dir), std::move(options), std::move(client));
}

Result<IocList> IocFetcher::fetch_all() {
    const TimePoint now = options_.clock();
    auto cached = this->cached(now);
    if (!cached) return fail(std::move(cached).error());
    std::vector<std::optional<TimePoint>> times = retrieval_times(*cached);
    const std::vector<bool> stale = stale_feeds(times, now);
    std::vector<bool> to_ask(stale.size());
    for (std::size_t i = 0; i < stale.size(); ++i) to_ask[i] = stale[i] && !failed_[i];
    if (std::none_of(to_ask.begin(), to_ask.end(), std::identity())) {
        logger().info("{} IOCs aus Cache geladen", cached->entries.size());
        return IocList{std::move(cached->entries), unreachable(stale)};
    }

    Answers answers = retrieve(to_ask);
    if (std::none_of(answers.begin(), answers.end(), [](const auto& a) { return a.has_value(); })) {
        return IocList{std::move(cached->entries), unreachable(stale)};
    }
    for (std::size_t i = 0; i < answers.size(); ++i) {
        if (answers[i]) times[i] = now;
    }
    cache::Contents next = merged(std::move(*cached), times, answers);
    if (auto written = cache::write(cache_file(), next); !written) return fail(std::move(written).error());
    return IocList{std::move(next.entries), unreachable(stale)};
}

IocFetcher::Answers IocFetcher::retrieve(const std::vector<bool>& to_ask) {
    const auto feeds = feed::all();
    Answers answers(feeds.size());
    for (std::size_t i = 0; i < feeds.size(); ++i) {
        if (i == aur_rpc_step) logger().info("{} suspicious Pakete von AUR RPC", 0);
        if (!to_ask[i]) continue;
        answers[i] = ask(feeds[i]);
        if (!answers[i]) failed_[i] = true;
    }
    return answers;
}

// A feed that failed before in this run and is not fresh in the cache (a
// concurrent run may have written it since).
std::vector<std::string> IocFetcher::unreachable(const std::vector<bool>& stale) const {
    const auto feeds = feed::all();
    std::vector<std::string> sources;
    for (std::size_t i = 0; i < feeds.size(); ++i) {
        if (stale[i] && failed_[i]) sources.emplace_back(feeds[i].source);
    }
    return sources;
}

// Nothing when iocs.json is absent or no regular file (modified_time() gives
// a time for none: a FIFO's or a device's says nothing of the feeds), or
// damaged and older than the cache's lifetime (the retrieval replaces it
// then); a damaged file that is younger is the retrieval's error, as it
// stays until it ages.
Result<cache::Contents> IocFetcher::cached(TimePoint now) const {
    const std::filesystem::path file = cache_file();
    if (!platform::files::modified_time(file)) return cache::Contents{};
    auto contents = cache::read(file);
    if (!contents && !cache::is_fresh(file, now)) return cache::Contents{};
    return contents;
}

Result<std::optional<CachedIocs>> IocFetcher::read_cache() const {
    const std::filesystem::path file = cache_file();
    if (!platform::files::modified_time(file)) return std::optional<CachedIocs>();
    auto contents = cache::read(file);
    if (!contents) return fail(std::move(contents).error());
    // The list is as old as the oldest of its feeds' last good retrievals.
    std::optional<TimePoint> oldest;
    for (const std::optional<TimePoint>& time : retrieval_times(*contents)) {
        if (time && (!oldest || *time < *oldest)) oldest = time;
    }
    const auto age = oldest ? std::chrono::duration_cast<std::chrono::seconds>(options_.clock() - *oldest)
                            : std::chrono::seconds(0);
    return std::optional<CachedIocs>(
        CachedIocs{std::move(contents->entries), std::max(age, std::chrono::seconds(0))});
}

std::string age_text(std::chrono::seconds age) {
    struct Unit {
        std::int64_t seconds;
        std::string_view one, many;
    };
    static constexpr Unit units[] = {
        {86400, "Tag", "Tagen"}, {3600, "Stunde", "Stunden"}, {60, "Minute", "Minuten"}, {1, "Sekunde", "Sekunden"}};
    for (const Unit& unit : units) {
        const std::int64_t count = age.count() / unit.seconds;
        if (count > 0 || unit.seconds == 1) return fmt::format("{} {}", count, count == 1 ? unit.one : unit.many);
    }
    return {};
}

std::optional<std::vector<IocEntry>> IocFetcher::ask(const feed::Feed& feed) {
    const auto address = options_.addresses.find(feed.source);
    const std::string url = address != options_.addresses.end() ? address->second : std::string(feed.address);
    auto answer = answer_of(client_, url);
    if (!answer) {
        log_failure(feed, answer.error(), false);
        return std::nullopt;
    }
    if (!answer->body) {
        log_failure(feed, answer->body.error(), true);
        return std::nullopt;
    }
    const std::size_t cap = options_.max_feed_entries;
    feed::Entries parsed = feed.parse(text::utf8::decode_lossy(*answer->body), options_.clock, cap);
    if (parsed.capped) {
        logger().warn("{} liefert mehr als {} Einträge; nur die ersten {} werden verwendet", feed.name, cap, cap);
    }
    logger().info(fmt::runtime(feed.loaded), parsed.entries.size());
    return std::move(parsed.entries);
}

}  // namespace rezedevi::ioc
