// IocFetcher: the current IOC list, from a fresh iocs.json or else from the
// gist feed and the community blocklist, which are then written to the cache.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "ioc/cache.hpp"
#include "ioc/feeds.hpp"
#include "ioc/model.hpp"
#include "platform/endpoints.hpp"
#include "platform/http.hpp"

namespace rezedevi::ioc {

// The production values; tests point the feeds at loopback servers.
struct IocFetcherOptions {
    std::string gist_url = std::string(platform::endpoints::gist_feed_url);
    std::string blocklist_url = std::string(platform::endpoints::blocklist_feed_url);
    std::chrono::milliseconds time_limit = std::chrono::seconds(30);  // per request
    // Decides freshness and the local discovered_date of new entries.
    feed::Clock clock = [] {
        return std::chrono::system_clock::now();
    };
    std::optional<std::filesystem::path> ca_bundle{};  // the system's trust store when unset
    std::size_t max_feed_entries = feed::max_entries;  // taken from each feed
    // The run's HTTP session, shared with its other requests; one of the
    // fetcher's own when unset.
    std::shared_ptr<platform::http::Session> session{};
};

inline constexpr std::string_view ioc_user_agent = "RezedEVI/0.1 - AUR Security Scanner";

// The list of iocs.json whatever its age, and how old the file is.
struct CachedIocs {
    std::vector<IocEntry> entries;
    std::chrono::seconds age{0};  // 0 for a file from the future
};

// "3 Tagen", "1 Stunde", "12 Minuten", "5 Sekunden": the largest whole unit,
// to follow "vor".
std::string age_text(std::chrono::seconds age);

class IocFetcher {
public:
    // Creates `cache_dir` with its missing ancestors; the HTTP client is made
    // on the first request.
    static Result<IocFetcher> create(std::filesystem::path cache_dir, IocFetcherOptions options = {});

    // The cached list while iocs.json is fresh; otherwise both feeds, one
    // after the other, written to iocs.json (also when both failed). A failing
    // feed is logged and contributes nothing.
    Result<std::vector<IocEntry>> fetch_all();

    // iocs.json as it is, without a request (an offline scan); nullopt when
    // there is none. A file that cannot be read or parsed is the error of
    // reading it.
    Result<std::optional<CachedIocs>> read_cache() const;

    const std::filesystem::path& cache_dir() const { return cache_dir_; }
    std::filesystem::path cache_file() const { return cache_dir_ / cache::file_name; }

private:
    IocFetcher(std::filesystem::path cache_dir, IocFetcherOptions options, platform::http::Client client);
    Result<std::vector<IocEntry>> fetch_gist();
    Result<std::vector<IocEntry>> fetch_blocklist();

    std::filesystem::path cache_dir_;
    IocFetcherOptions options_;
    platform::http::Client client_;
};

}  // namespace rezedevi::ioc
