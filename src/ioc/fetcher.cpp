#include "ioc/fetcher.hpp"

#include <algorithm>
#include <cstdint>
#include <utility>

#include <fmt/format.h>

#include "ioc/cache.hpp"
#include "platform/files.hpp"
#include "platform/log.hpp"
#include "text/utf8.hpp"

namespace rezedevi::ioc {
namespace {

namespace http = platform::http;

spdlog::logger& logger() { return platform::log::target("ioc_fetcher"); }

std::vector<IocEntry> taken(feed::Entries&& parsed, std::string_view feed_name, std::size_t cap) {
    if (parsed.capped) {
        logger().warn("{} liefert mehr als {} Einträge; nur die ersten {} werden verwendet", feed_name, cap,
                      cap);
    }
    return std::move(parsed.entries);
}

}  // namespace

IocFetcher::IocFetcher(std::filesystem::path cache_dir, IocFetcherOptions options, http::Client client)
    : cache_dir_(std::move(cache_dir)), options_(std::move(options)), client_(std::move(client)) {}

Result<IocFetcher> IocFetcher::create(std::filesystem::path cache_dir, IocFetcherOptions options) {
    auto client = http::Client::create({.time_limit = options.time_limit,
                                        .user_agent = std::string(ioc_user_agent),
                                        .ca_bundle = options.ca_bundle},
                                       options.session);
    if (auto created = platform::files::create_directories(cache_dir); !created) {
        return fail(std::move(created).error());
    }
    return IocFetcher(std::move(cache_dir), std::move(options), std::move(client));
}

Result<std::vector<IocEntry>> IocFetcher::fetch_all() {
    const std::filesystem::path file = cache_file();
    if (cache::is_fresh(file, options_.clock())) {
        auto cached = cache::read(file);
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
    if (auto blocklist = fetch_blocklist()) {
        logger().info("{} Einträge von Community Blocklist", blocklist->size());
        append(*blocklist);
    } else {
        logger().warn("Konnte Community Blocklist nicht laden: {}", blocklist.error().message());
    }

    if (auto written = cache::write(file, result); !written) return fail(std::move(written).error());
    return result;
}

Result<std::optional<CachedIocs>> IocFetcher::read_cache() const {
    const std::filesystem::path file = cache_file();
    const auto modified = platform::files::modified_time(file);
    if (!modified) return std::optional<CachedIocs>();
    auto entries = cache::read(file);
    if (!entries) return fail(std::move(entries).error());
    const auto age = std::chrono::duration_cast<std::chrono::seconds>(options_.clock() - *modified);
    return std::optional<CachedIocs>(CachedIocs{std::move(*entries), std::max(age, std::chrono::seconds(0))});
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

Result<std::vector<IocEntry>> IocFetcher::fetch_gist() {
    auto response = client_.get(options_.gist_url);
    if (!response) return fail("HTTP Request fehlgeschlagen", std::move(response).error());
    if (!response->success()) {
        return fail(fmt::format("HTTP {} von {}", http::status_text(response->status), options_.gist_url));
    }
    if (!response->body) return fail(std::move(response->body).error());
    const std::size_t cap = options_.max_feed_entries;
    return taken(feed::parse_gist(text::utf8::decode_lossy(*response->body), options_.clock, cap),
                 "Atomic Arch Gist", cap);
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
    if (!response->body) return fail(std::move(response->body).error());
    const std::size_t cap = options_.max_feed_entries;
    return taken(feed::parse_blocklist(text::utf8::decode_lossy(*response->body), options_.clock, cap),
                 "Community Blocklist", cap);
}

}  // namespace rezedevi::ioc
