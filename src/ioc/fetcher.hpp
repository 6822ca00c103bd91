// IocFetcher: the current IOC list, from iocs.json for the feeds it holds
// fresh, and from each other feed of the table (ioc/feeds) by asking it; what
// the feeds gave is written back to the cache.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "ioc/cache.hpp"
#include "ioc/feeds.hpp"
#include "ioc/model.hpp"
#include "platform/http.hpp"

namespace rezedevi::ioc {

// The production values; tests point the feeds at loopback servers.
struct IocFetcherOptions {
    // A feed's address by its source ("atomic_arch_gist"); a feed not named
    // here is asked at the address of its row.
    std::map<std::string, std::string, std::less<>> addresses{};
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

// Whether the feeds named by these sources, each failed, are all the feeds
// there are: not one could be consulted.
bool are_all_feeds(const std::vector<std::string>& unreachable);

// What the IOC check had to go on.
struct IocList {
    // The feeds' entries in table order (a fresh cache of the earlier layout
    // gives its own order).
    std::vector<IocEntry> entries;
    // The sources of the feeds that failed in this run, in table order; their
    // entries are those of their last good retrieval, if there was one.
    std::vector<std::string> unreachable{};

    // Not one feed answered in this run or within the cache's lifetime.
    bool none_consulted() const { return are_all_feeds(unreachable); }
};

class IocFetcher {
public:
    // Creates `cache_dir` with its missing ancestors; the HTTP client is made
    // on the first request. An address for a source that no feed has is an
    // error.
    static Result<IocFetcher> create(std::filesystem::path cache_dir, IocFetcherOptions options = {});

    // The cached list while iocs.json holds every feed fresh (answered less
    // than an hour ago). Otherwise each stale feed is asked, in table order:
    // one that answers replaces its entries and its time in iocs.json; one
    // that fails keeps the entries of its last good retrieval and its old
    // time, so that the next run asks it again (this one does not: it stays
    // unreachable for the run). A damaged iocs.json fails the retrieval
    // while it is younger than the cache's lifetime, and is replaced after.
    Result<IocList> fetch_all();

    // iocs.json as it is, without a request (an offline scan); nullopt when
    // there is none. A file that cannot be read or parsed is the error of
    // reading it.
    Result<std::optional<CachedIocs>> read_cache() const;

    const std::filesystem::path& cache_dir() const { return cache_dir_; }
    std::filesystem::path cache_file() const { return cache_dir_ / cache::file_name; }

    // Per feed of the table: its entries when it was asked and answered.
    using Answers = std::vector<std::optional<std::vector<IocEntry>>>;

private:
    IocFetcher(std::filesystem::path cache_dir, IocFetcherOptions options, platform::http::Client client);

    Result<cache::Contents> cached(std::chrono::system_clock::time_point now) const;
    // Asks the feeds marked, in table order; a feed that fails is marked in
    // failed_.
    Answers retrieve(const std::vector<bool>& to_ask);
    // Asks `feed`; its entries, or nothing when it failed (logged as its
    // policy says).
    std::optional<std::vector<IocEntry>> ask(const feed::Feed& feed);
    std::vector<std::string> unreachable(const std::vector<bool>& stale) const;

    std::filesystem::path cache_dir_;
    IocFetcherOptions options_;
    platform::http::Client client_;
    std::vector<bool> failed_;  // per feed of the table: failed in this run
};

}  // namespace rezedevi::ioc
