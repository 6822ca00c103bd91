/*
 * Runs IocFetcher against two feeds on a loopback server and compares what it returns, logs,
 * requests and leaves in the cache file. The fixture gives a fetcher its cache directory, feed
 * addresses and a clock that stands still; a test prepares replies and a cache file, fetches, and
 * then looks at the results. Ages come from shifting stored times against that clock, so no test
 * waits for an hour to pass. Replies and the record of requests are shared with the server's
 * thread and guarded by a mutex. A few tests call the feed parsers and age_text directly.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>

#include <nlohmann/json.hpp>

#include "http_test_server.hpp"
#include "ioc/fetcher.hpp"
#include "platform/http.hpp"
#include "platform/log.hpp"
#include "test_support.hpp"
#include "namespaces.hpp"

namespace rezedevi {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

// The description expected for names out of a JSON array line; a name on a plain line gets the
// shorter text without the ending.
constexpr std::string_view long_description = "Atomic Arch Supply Chain Attack - kompromittiertes AUR-Paket";

using Feed = testing::CannedReply;

// The two feeds on one loopback server; counts requests and keeps the user agents.
class FakeFeeds {
public:
    // The handlers are registered before start(), as the server requires. Until a test sets a
    // reply, both feeds answer 200 with an empty body.
    FakeFeeds() {
        serve("/gist", gist_);
        serve("/blocklist", blocklist_);
        server_.start();
    }
    // Takes effect with the next request, also after the server has started, because the handler
    // looks the reply up at each call.
    void set_gist(Feed feed) {
        std::lock_guard lock(mutex_);
        gist_ = std::move(feed);
    }
    void set_blocklist(Feed feed) {
        std::lock_guard lock(mutex_);
        blocklist_ = std::move(feed);
    }
    // One user agent is recorded per request, an empty one if the header is missing, so the length
    // of the list is the number of requests.
    int requests() const {
        std::lock_guard lock(mutex_);
        return static_cast<int>(user_agents_.size());
    }
    Lines user_agents() const {
        std::lock_guard lock(mutex_);
        return user_agents_;
    }
    std::string url(const std::string& path) const { return server_.url(path); }

private:
    // `feed` must be one of the members, not a temporary: the handler keeps a reference to it, and
    // through that reference a later set_gist() or set_blocklist() reaches it.
    void serve(const std::string& path, const Feed& feed) {
        server_.server().Get(path, [this, &feed](const httplib::Request& req, httplib::Response& res) {
            Feed now;
            {
                // Held just for recording and copying. The reply is sent from the copy, so a slow
                // connection does not block the setters or the other feed.
                std::lock_guard lock(mutex_);
                user_agents_.push_back(req.get_header_value("User-Agent"));
                now = feed;
            }
            testing::send(res, now);
        });
    }

    testing::LoopbackServer server_;
    mutable std::mutex mutex_;
    Feed gist_, blocklist_;
    Lines user_agents_;
};

// These two names are the keys for options.addresses and also the source names in retrievals and
// in `unreachable`, so the spelling has to agree with the fetcher's.
constexpr std::string_view gist = "atomic_arch_gist";
constexpr std::string_view blocklist = "community_blocklist";

std::string unreachable_url() {
    return "http://127.0.0.1:" + std::to_string(testing::unused_loopback_port()) + "/feed";
}

class IocFetcherTest : public ::testing::Test {
protected:
    // Completes the options with the fixture's addresses, time limit and clock, and creates the
    // fetcher over cache_dir.
    IocFetcher fetcher(IocFetcherOptions options) {
        // try_emplace leaves an address alone that the test has already set, so one feed can be
        // sent elsewhere while the other stays on the fake server.
        options.addresses.try_emplace(std::string(gist), feeds.url("/gist"));
        options.addresses.try_emplace(std::string(blocklist), feeds.url("/blocklist"));
        // The smaller limit wins: a test can shorten the time, as with 300ms, but not extend it
        // beyond the ample limit.
        options.time_limit = std::min(options.time_limit, std::chrono::milliseconds(testing::ample_time_limit));
        // Reads the member at each call, so a change to `now` reaches fetchers that already exist.
        // The fetcher must not outlive the fixture.
        options.clock = [this] { return now; };
        auto f = IocFetcher::create(cache_dir, std::move(options));
        // Throws because GoogleTest's ASSERT macros work only in functions that return void; the
        // exception fails the test just the same.
        if (!f) throw std::runtime_error(f.error().message());
        return std::move(*f);
    }
    IocFetcher fetcher() { return fetcher(IocFetcherOptions{}); }

    IocList list(IocFetcher& f) {
        auto r = f.fetch_all();
        if (!r) throw std::runtime_error(r.error().message());
        return *r;
    }
    std::vector<IocEntry> fetch_all(IocFetcher& f) { return list(f).entries; }

    // Dates the file relative to the fixture's clock; a negative age lies in the future. This
    // decides the age of the earlier layout, while the current layout goes by the times written
    // inside it.
    void age_cache(std::chrono::system_clock::duration age) {
        fs::last_write_time(cache_dir / "iocs.json",
                            std::chrono::file_clock::from_sys(now - age));
    }

    // Declared before cache_dir, whose initialiser uses it; members are initialised in the order
    // of declaration.
    testing::TempDir dir;
    // Three levels, none of which exists at first, so creating a fetcher has to make the ancestors
    // too.
    fs::path cache_dir = dir / "cache" / "rezedevi" / "rezedevi";
    // Taken once per test and then left standing, so expected times can be compared for equality
    // without a tolerance.
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now();
    FakeFeeds feeds;
    testing::LogCapture log;
};

IocEntry named(std::string name, std::string_view description, std::string date) {
    return {std::move(name), {ThreatKind::MaliciousBuildScript}, "atomic_arch_gist", std::move(date),
            std::string(description), Confidence::Critical};
}

IocEntry blocked(std::string name, std::string date) {
    return {std::move(name), {ThreatKind::Unknown, "community_reported"}, "community_blocklist", std::move(date),
            "Community-reported suspicious package", Confidence::Medium};
}

// The cache keeps whole seconds while `now` has a fraction, so the expected time is rounded down
// before it is compared.
cache::Retrieval retrieved(std::string_view source, std::chrono::system_clock::time_point at) {
    return {std::string(source), std::chrono::floor<std::chrono::seconds>(at)};
}

// For checks where the order and the names matter but the descriptions and dates do not.
Lines names(const std::vector<IocEntry>& entries) {
    Lines out;
    for (const IocEntry& e : entries) out.push_back(e.package_name);
    return out;
}

// Fresh by the feeds' own times, or, for the earlier layout, by the file's.
TEST_F(IocFetcherTest, AFreshCacheAnswersWithoutAnyRequest) {
    auto f = fetcher();  // creates the directory with its ancestors
    ASSERT_TRUE(fs::is_directory(cache_dir));
    const std::vector<IocEntry> cached = {named("a", "x", "2024-01-01"), blocked("b", "2024-01-02")};
    // The entries alone, as the previous version wrote them.
    const std::string earlier = nlohmann::ordered_json::parse(cache::to_json({{}, cached}))["entries"].dump(2);
    // The first file is dated 120 minutes back although its feeds answered within the hour, so it
    // is fresh just because the feeds' times count. The second has no such times and depends on
    // its file's 59 minutes.
    const struct {
        const char* name;
        std::string text;
        std::chrono::minutes file_age;
    } cases[] = {
        {"the feeds answered 59 minutes ago",
         cache::to_json({{retrieved(gist, now - 59min), retrieved(blocklist, now - 1min)}, cached}), 120min},
        {"the earlier layout, written 59 minutes ago", earlier, 59min},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::LogCapture capture;
        testing::write_file(cache_dir / "iocs.json", c.text);
        // Has to follow the write, which would otherwise set the file's time to the present.
        age_cache(c.file_age);
        const IocList fetched = list(f);
        EXPECT_EQ(fetched.entries, cached);
        EXPECT_EQ(fetched.unreachable, Lines{});
        // The counter runs on over both cases, so zero here covers the earlier one as well.
        EXPECT_EQ(feeds.requests(), 0);
        EXPECT_EQ(capture.lines(), Lines{"INFO rezedevi::ioc_fetcher: 2 IOCs aus Cache geladen"});
    }
}

// For a scan without network: the file as it is, whatever its age, and its
// age by the fetcher's clock; no request either way.
TEST_F(IocFetcherTest, TheCacheIsReadWhateverItsAgeWithoutARequest) {
    auto f = fetcher();
    auto missing = f.read_cache();
    // Two levels: the outer result says that reading did not fail, the inner optional that there
    // was no cache. A missing file is thus no error.
    ASSERT_TRUE(missing) << missing.error().message();
    EXPECT_FALSE(*missing);
    const std::vector<IocEntry> cached = {named("a", "x", "2024-01-01")};
    // The earlier layout, whose age is its file's.
    testing::write_file(cache_dir / "iocs.json",
                        nlohmann::ordered_json::parse(cache::to_json({{}, cached}))["entries"].dump(2));
    age_cache(72h + 5min);
    auto old = f.read_cache();
    ASSERT_TRUE(old && *old);
    EXPECT_EQ((*old)->entries, cached);
    // The cast cuts down to whole minutes, so a fraction lost when the file system stored the time
    // could not make the age too small, only larger within the minute.
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::minutes>((*old)->age), 72h + 5min);
    age_cache(-1h);  // from the future
    // A file dated ahead of the clock has age zero, not a negative one.
    EXPECT_EQ((*f.read_cache())->age, 0s);
    testing::write_file(cache_dir / "iocs.json", "[{]");
    // Unlike the missing file, a damaged one is a failure of the outer result.
    EXPECT_FALSE(f.read_cache());
    EXPECT_EQ(feeds.requests(), 0);
}

// The age is rounded down to the unit shown: 3599s is 59 Minuten and 47h is 1 Tag. One takes the
// singular, and the plural of days is the dative form Tagen, so the text fits into a phrase that
// needs that case.
TEST(IocAge, TheLargestWholeUnitInGerman) {
    const struct {
        std::chrono::seconds age;
        const char* text;
    } cases[] = {{0s, "0 Sekunden"}, {1s, "1 Sekunde"}, {59s, "59 Sekunden"}, {60s, "1 Minute"},
                 {3599s, "59 Minuten"}, {1h, "1 Stunde"}, {23h, "23 Stunden"}, {47h, "1 Tag"}, {24h, "1 Tag"}, {72h + 5min, "3 Tagen"}};
    for (const auto& c : cases) EXPECT_EQ(age_text(c.age), c.text) << c.age.count();
}

TEST_F(IocFetcherTest, AnHourOldCacheIsReplacedFromBothFeeds) {
    feeds.set_gist({.body = "evil\n"});
    feeds.set_blocklist({.body = "shady\n"});
    auto f = fetcher();
    testing::write_file(cache_dir / "iocs.json", "[]");
    // Exactly an hour is already too old, since the limit is exclusive.
    age_cache(60min);
    const auto entries = fetch_all(f);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(feeds.requests(), 2);
    // Count and value: a list of two equal strings, one for each feed's request.
    EXPECT_EQ(feeds.user_agents(), Lines(2, "RezedEVI/0.1 - AUR Security Scanner"));
    // Compares the whole text of the file: the bare array has given way to the current layout,
    // with both feeds stamped with the fixture's time.
    EXPECT_EQ(testing::read_file(cache_dir / "iocs.json"),
              cache::to_json({{retrieved(gist, now), retrieved(blocklist, now)}, entries}));
    // The order is fixed: gist, then the AUR line, then the blocklist. Its zero is logged although
    // the server saw just two requests.
    EXPECT_EQ(log.lines(), (Lines{"INFO rezedevi::ioc_fetcher: 1 IOCs von Atomic Arch Gist geladen",
                                  "INFO rezedevi::ioc_fetcher: 0 suspicious Pakete von AUR RPC",
                                  "INFO rezedevi::ioc_fetcher: 1 Einträge von Community Blocklist"}));
}

// Both feeds failing once cached the empty list as fresh for an hour. A feed
// that fails now keeps the entries and the time of its last good retrieval:
// this run names it unreachable and does not ask it again, the next run does.
TEST_F(IocFetcherTest, AFailedFeedIsNeverCachedAsFresh) {
    const std::string gist_failed = "WARN rezedevi::ioc_fetcher: Konnte Atomic Arch Gist nicht laden: ";
    const std::string rpc = "INFO rezedevi::ioc_fetcher: 0 suspicious Pakete von AUR RPC";
    // A case gives each feed's answer, the sources expected as unreachable, with the gist first,
    // and the complete log. The blocklist at 404 has no line of its own, because that failure is
    // logged below INFO.
    const struct Case {
        const char* name;
        std::optional<Feed> gist, blocklist;  // none: unreachable
        Lines unreachable;
        Lines lines;
    } cases[] = {
        {"the gist unreachable", std::nullopt, Feed{.body = "new-shady\n"}, {"atomic_arch_gist"},
         {gist_failed + "HTTP Request fehlgeschlagen", rpc,
          "INFO rezedevi::ioc_fetcher: 1 Einträge von Community Blocklist"}},
        {"the gist at 500", Feed{.status = 500}, Feed{.body = "new-shady\n"}, {"atomic_arch_gist"},
         {gist_failed + "HTTP 500 Internal Server Error von " + feeds.url("/gist"), rpc,
          "INFO rezedevi::ioc_fetcher: 1 Einträge von Community Blocklist"}},
        {"the blocklist at 404", Feed{.body = "new-evil\n"}, Feed{.status = 404}, {"community_blocklist"},
         {"INFO rezedevi::ioc_fetcher: 1 IOCs von Atomic Arch Gist geladen", rpc}},
        {"the blocklist breaks off", Feed{.body = "new-evil\n"}, Feed{.body = "x", .truncated = true},
         {"community_blocklist"},
         {"INFO rezedevi::ioc_fetcher: 1 IOCs von Atomic Arch Gist geladen", rpc,
          "WARN rezedevi::ioc_fetcher: Konnte Community Blocklist nicht laden: Antwort von " +
              http::host_of(feeds.url("/blocklist")) + " brach ab"}},
        {"both at 500", Feed{.status = 500}, Feed{.status = 500}, {"atomic_arch_gist", "community_blocklist"},
         {gist_failed + "HTTP 500 Internal Server Error von " + feeds.url("/gist"), rpc}},
    };
    // One old entry per feed, so the names in the result tell which feed was kept and which was
    // replaced.
    const std::vector<IocEntry> old = {named("old-evil", "x", "2024-01-01"), blocked("old-shady", "2024-01-01")};
    // Both times lie beyond the hour, so the fetcher has to ask both feeds.
    const cache::Contents hours_ago{{retrieved(gist, now - 2h), retrieved(blocklist, now - 2h)}, old};
    // The cache file is written before the first fetcher exists, so the directory cannot be left
    // to create().
    fs::create_directories(cache_dir);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Put back for each case, since the run before has stored newer entries and times.
        testing::write_file(cache_dir / "iocs.json", cache::to_json(hours_ago));
        IocFetcherOptions options;
        if (c.gist) {
            feeds.set_gist(*c.gist);
        } else {
            // Set before fetcher() runs, whose try_emplace then keeps this address.
            options.addresses.emplace(gist, unreachable_url());
        }
        if (c.blocklist) {
            feeds.set_blocklist(*c.blocklist);
        } else {
            options.addresses.emplace(blocklist, unreachable_url());
        }
        const auto failed = [&](std::string_view source) {
            return std::find(c.unreachable.begin(), c.unreachable.end(), source) != c.unreachable.end();
        };
        // A new fetcher per case, because one that has seen a feed fail does not ask it again.
        auto f = fetcher(options);
        testing::LogCapture capture;
        const IocList failing = list(f);
        EXPECT_EQ(failing.unreachable, c.unreachable);
        // True just when both feeds failed; one answer is enough to count as consulted.
        EXPECT_EQ(failing.none_consulted(), c.unreachable.size() == 2);
        // With the gist at 500 and a working blocklist this expects old-evil and new-shady: kept
        // entries and new ones side by side, gist first.
        EXPECT_EQ(names(failing.entries), (Lines{failed(gist) ? "old-evil" : "new-evil",
                                                 failed(blocklist) ? "old-shady" : "new-shady"}));
        EXPECT_EQ(capture.lines(), c.lines);
        // What failed keeps its old time (the whole file stays when nothing answered).
        const auto written = cache::read(cache_dir / "iocs.json");
        ASSERT_TRUE(written);
        // In the same example the gist stays at two hours ago and the blocklist moves to now. The
        // old time is what makes the next run ask the gist again.
        EXPECT_EQ(written->retrievals,
                  (std::vector<cache::Retrieval>{retrieved(gist, failed(gist) ? now - 2h : now),
                                                 retrieved(blocklist, failed(blocklist) ? now - 2h : now)}));
        // The kept entries are in the file as well as in the result, so the following run can fall
        // back on them too.
        EXPECT_EQ(written->entries, failing.entries);

        // Within the run the failure stands: nothing is asked again.
        const int asked = feeds.requests();
        // The second call on the same fetcher must still name the failed feeds, although it sends
        // nothing that could fail.
        EXPECT_EQ(list(f).unreachable, c.unreachable);
        EXPECT_EQ(feeds.requests(), asked);

        // The next run asks again what failed, and only that.
        feeds.set_gist({.body = "back-evil\n"});
        // Both replies change, including that of a feed which answered before. If its old name
        // still turns up below, it came from the cache and not from a new request.
        feeds.set_blocklist({.body = "back-shady\n"});
        // Built with default options, so a feed that was unreachable now has its address on the
        // fake server.
        auto next_run = fetcher();
        const IocList next = list(next_run);
        EXPECT_EQ(next.unreachable, Lines{});
        // One more request when one feed had failed, two when both had.
        EXPECT_EQ(feeds.requests() - asked, static_cast<int>(c.unreachable.size()));
        EXPECT_EQ(names(next.entries), (Lines{failed(gist) ? "back-evil" : "new-evil",
                                              failed(blocklist) ? "back-shady" : "new-shady"}));
    }
}

TEST_F(IocFetcherTest, FeedsThatNeverAnsweredLeaveNoCache) {
    // Both addresses are replaced, so the fixture's server is not asked at all.
    auto f = fetcher({.addresses = {{std::string(gist), unreachable_url()}, {std::string(blocklist), unreachable_url()}}});
    const IocList fetched = list(f);
    EXPECT_EQ(fetched.entries, std::vector<IocEntry>{});
    EXPECT_TRUE(fetched.none_consulted());
    // No file is written, not even an empty list, which a later run could take for an answer.
    EXPECT_FALSE(fs::exists(cache_dir / "iocs.json"));
    // The blocklist's failure does not appear, as it is logged below INFO.
    EXPECT_EQ(log.lines(),
              (Lines{"WARN rezedevi::ioc_fetcher: Konnte Atomic Arch Gist nicht laden: HTTP Request fehlgeschlagen",
                     "INFO rezedevi::ioc_fetcher: 0 suspicious Pakete von AUR RPC"}));
}

TEST_F(IocFetcherTest, FeedLinesBecomeEntriesWithTheLocalDate) {
    // 2024-03-01 12:00 UTC is already 2024-03-02 at UTC+14.
    testing::ScopedEnv tz("TZ", "XST-14");
    ::tzset();
    // In TZ the sign counts westward, so -14 lies ahead of UTC: noon plus 14 hours is 02:00 on the
    // second of March. The entries must carry that local day.
    now = std::chrono::sys_days(std::chrono::year(2024) / 3 / 1) + 12h;
    // Three kinds of line give entries here: the array of strings gives two, gamma loses its
    // spaces and carriage return, and kappa keeps its remark as part of the name. The comments,
    // the blank line, the object, the array with a number, the array with text behind it and the
    // empty array give none.
    feeds.set_gist({.body = "# Atomic Arch list\n\n[\"alpha\", \" beta\"]\n{\"name\": \"delta\"}\n"
                            "[\"epsilon\", 1]\n[\"zeta\"] trailing\r\n  gamma  \r\n#not-a-name\n"
                            "kappa # remark\n[]"});
    // Lines end in CR LF, and the last one has no line end but still counts. A comment is skipped
    // even when indented, while a # after a name belongs to the name.
    feeds.set_blocklist({.body = "shady-pkg # reported twice\r\n\r\n   # comment\r\n\ttabbed\r\nlast"});
    auto f = fetcher();
    const auto entries = fetch_all(f);
    const std::string day = "2024-03-02";
    // Hides the function of the same name and fixes the date, so the expected list below needs
    // just the names.
    const auto blocked = [&](std::string name) {
        return IocEntry{std::move(name), {ThreatKind::Unknown, "community_reported"}, "community_blocklist",
                        day, "Community-reported suspicious package", Confidence::Medium};
    };
    // The order is that of the lines, with the gist's entries ahead of the blocklist's.
    EXPECT_EQ(entries, (std::vector<IocEntry>{
                           named("alpha", long_description, day),
                           named(" beta", long_description, day),  // array strings stay untrimmed
                           named("gamma", "Atomic Arch Supply Chain Attack", day),
                           named("kappa # remark", "Atomic Arch Supply Chain Attack", day),
                           blocked("shady-pkg # reported twice"),
                           blocked("tabbed"),
                           blocked("last"),
                       }));
}

TEST_F(IocFetcherTest, AFailingGistIsLoggedWithItsReasonAndTheBlocklistStillCounts) {
    struct Case {
        Feed gist;
        std::string warning;
    };
    // 599 has no standard reason phrase, so the HTTP library's placeholder appears in its place.
    // The last case has status 200 and fails solely because the body ends too early.
    const Case cases[] = {
        {{.status = 404, .body = "gone"}, "HTTP 404 Not Found von " + feeds.url("/gist")},
        {{.status = 599}, "HTTP 599 <unknown status code> von " + feeds.url("/gist")},
        {{.body = "cut off", .truncated = true}, "Antwort von " + http::host_of(feeds.url("/gist")) + " brach ab"},
    };
    feeds.set_blocklist({.body = "shady\n"});
    for (const Case& c : cases) {
        testing::LogCapture capture;
        feeds.set_gist(c.gist);
        // The blocklist answered in the case before and would be fresh, so without this it would
        // not be asked and its log line would be missing.
        fs::remove(cache_dir / "iocs.json");
        auto f = fetcher();
        const auto entries = fetch_all(f);
        // Stops here if the list is empty, before entries[0] is read.
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].package_name, "shady");
        EXPECT_EQ(capture.lines(),
                  (Lines{"WARN rezedevi::ioc_fetcher: Konnte Atomic Arch Gist nicht laden: " + c.warning,
                         "INFO rezedevi::ioc_fetcher: 0 suspicious Pakete von AUR RPC",
                         "INFO rezedevi::ioc_fetcher: 1 Einträge von Community Blocklist"}));
    }
}

// The blocklist is an extra whose absence is common: without an answer it is
// logged at DEBUG only. It has failed all the same.
TEST_F(IocFetcherTest, ABlocklistWithoutAnAnswerIsQuietUnlessItsBodyBreaksOff) {
    // Back to the program's level afterwards, for the tests that run later
    // in the same process.
    spdlog::logger& logger = log::target("ioc_fetcher");
    // Used as a guard for the end of the scope, not as an owner: its deleter sets the level back
    // and does not delete the logger. It also runs when an assertion leaves the test early.
    const std::unique_ptr<spdlog::logger, void (*)(spdlog::logger*)> restore(
        &logger, [](spdlog::logger* l) { l->set_level(spdlog::level::info); });
    // At the usual INFO level the two DEBUG lines expected below would be dropped.
    logger.set_level(spdlog::level::debug);
    feeds.set_gist({.body = "evil\n"});
    const std::string gist_line = "INFO rezedevi::ioc_fetcher: 1 IOCs von Atomic Arch Gist geladen";
    const std::string rpc_line = "INFO rezedevi::ioc_fetcher: 0 suspicious Pakete von AUR RPC";
    struct Case {
        std::optional<Feed> blocklist;  // none: unreachable
        Lines lines;
    };
    const Case cases[] = {
        {Feed{.status = 404},
         {gist_line, rpc_line,
          "DEBUG rezedevi::ioc_fetcher: Community Blocklist nicht erreichbar: HTTP 404 Not Found von " +
              feeds.url("/blocklist")}},
        {std::nullopt,
         {gist_line, rpc_line,
          "DEBUG rezedevi::ioc_fetcher: Community Blocklist nicht erreichbar: HTTP Request fehlgeschlagen"}},
        {Feed{.body = "x", .truncated = true},
         {gist_line, rpc_line,
          "WARN rezedevi::ioc_fetcher: Konnte Community Blocklist nicht laden: Antwort von " +
              http::host_of(feeds.url("/blocklist")) + " brach ab"}},
    };
    for (const Case& c : cases) {
        testing::LogCapture capture;
        // Clears the gist's fresh answer from the case before, so that it is asked again and logs
        // its line.
        fs::remove(cache_dir / "iocs.json");
        IocFetcherOptions options;
        if (c.blocklist) {
            feeds.set_blocklist(*c.blocklist);
        } else {
            options.addresses.emplace(blocklist, unreachable_url());
        }
        auto f = fetcher(std::move(options));
        const IocList fetched = list(f);
        EXPECT_EQ(fetched.entries.size(), 1u);
        // The quieter log level changes nothing in the result: the blocklist is named unreachable
        // in all three cases.
        EXPECT_EQ(fetched.unreachable, Lines{"community_blocklist"});
        EXPECT_EQ(capture.lines(), c.lines);
    }
}

TEST_F(IocFetcherTest, APackageInBothFeedsComesTwiceGistFirst) {
    feeds.set_gist({.body = "twice\n"});
    feeds.set_blocklist({.body = "twice\n"});
    auto f = fetcher();
    // Nothing is merged between the feeds, and the search keeps the list's order, so the critical
    // finding from the gist stands before the medium one.
    const auto matches = find_matching_iocs("Twice", fetch_all(f));
    ASSERT_EQ(matches.size(), 2u);
    EXPECT_EQ(matches[0].confidence, Confidence::Critical);
    EXPECT_EQ(matches[1].confidence, Confidence::Medium);
}

TEST_F(IocFetcherTest, AnUntrustedCertificateFailsTheGistRequest) {
    // The certificate is signed by a CA made for this test, which a client does not know unless it
    // is given the file.
    const auto certs = testing::make_test_certificates(dir.path());
    testing::LoopbackServer tls(certs.certificate, certs.key);
    tls.server().Get("/gist", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("evil\n", "text/plain");
    });
    tls.start();
    // With the blocklist unreachable, an entry could come from the TLS server alone, so an empty
    // list shows that its answer was not used.
    auto f = fetcher({.addresses = {{std::string(gist), tls.url("/gist")}, {std::string(blocklist), unreachable_url()}}});
    EXPECT_TRUE(fetch_all(f).empty());
    EXPECT_EQ(log.lines().at(0),
              "WARN rezedevi::ioc_fetcher: Konnte Atomic Arch Gist nicht laden: HTTP Request fehlgeschlagen");

    // The same server through a client that trusts the throwaway CA.
    testing::LogCapture again;
    fs::remove(cache_dir / "iocs.json");
    // Same server and same addresses; the CA file is the one difference, so the earlier failure
    // was a matter of trust and not of the connection.
    auto trusting = fetcher({.addresses = {{std::string(gist), tls.url("/gist")}, {std::string(blocklist), unreachable_url()}},
                             .ca_bundle = certs.ca});
    EXPECT_EQ(fetch_all(trusting).size(), 1u);
}

TEST_F(IocFetcherTest, AFreshCorruptCacheFailsWithoutFetchingAndStaysInPlace) {
    auto f = fetcher();
    // The texts break off, are no JSON, or repeat a key. Each file has just been written, so its
    // time is well within the hour and the fetcher reads it and does not ask the feeds.
    for (const std::string text : {"[{\"package_name\": \"x\"", "not json", "[{\"a\": 1, \"a\": 2}]"}) {
        testing::write_file(cache_dir / "iocs.json", text);
        const auto r = f.fetch_all();
        ASSERT_FALSE(r) << text;
        EXPECT_EQ(r.error().message(), "Konnte Cache nicht parsen");
        // The damaged file is left byte for byte as it was; deleting it is up to the user.
        EXPECT_EQ(testing::read_file(cache_dir / "iocs.json"), text);
    }
    EXPECT_EQ(feeds.requests(), 0);
    // The failure is handed to the caller in the result and is not logged as well.
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(IocFetcherTest, ACacheThatCannotBeWrittenFailsTheRetrieval) {
    // Created while the directory can still be made, so that the failure comes from writing and
    // not from construction.
    auto f = fetcher();
    fs::remove_all(cache_dir);
    // With a plain file in the place of the directory, a path below it gives error 20, "Not a
    // directory".
    testing::write_file(cache_dir, "a file where the directory was");
    const auto r = f.fetch_all();
    ASSERT_FALSE(r);
    // Both feeds answer, with empty bodies, yet the whole retrieval fails: a cache that cannot be
    // stored is not passed over.
    EXPECT_EQ(r.error().message(), "Konnte Cache nicht schreiben");
    EXPECT_EQ(r.error().causes(),
              Lines{(cache_dir / "iocs.json").string() + ": Not a directory (os error 20)"});
}

TEST_F(IocFetcherTest, ADirectoryThatCannotBeCreatedFailsConstruction) {
    // Blocks the first of the three levels, so the directories below it cannot be made.
    testing::write_file(dir / "cache", "in the way");
    // Calls create() itself, because the fixture's helper would turn the expected error into an
    // exception.
    const auto f = IocFetcher::create(cache_dir);
    ASSERT_FALSE(f);
    EXPECT_EQ(f.error().message(), cache_dir.string() + ": Not a directory (os error 20)");
}

// A feed of megabytes of one-letter lines once cost 660 bytes of memory per
// byte and a cache file a hundred times its size. Each feed now gives at most
// max_feed_entries entries (feed::max_entries in production), says so, and
// its entries share their texts, in memory and read back from the cache.
TEST_F(IocFetcherTest, AFeedOfTooManyEntriesIsCappedWithAWarning) {
    constexpr std::size_t cap = 1000;
    std::string many;
    // Each line takes two bytes, so the first 2 * n bytes of `many` are exactly n lines; the cases
    // below cut it that way.
    for (std::size_t i = 0; i < 3 * cap; ++i) many += "a\n";
    const std::string gist_warning =
        "WARN rezedevi::ioc_fetcher: Atomic Arch Gist liefert mehr als 1000 Einträge; nur die ersten 1000 "
        "werden verwendet";
    // 999 lines and an array of three come to 1002 names: "x" takes the last place, "y" and "z"
    // are dropped, and the warning is due. Exactly 1000 lines give no warning, because nothing was
    // left out.
    const struct {
        const char* name;
        std::string gist, blocklist;
        std::size_t gist_entries, blocklist_entries;
        Lines warnings;
    } cases[] = {
        {"a gist of lines", many, "b\nc\n", cap, 2, {gist_warning}},
        {"a blocklist of lines", "a\nb\n", many, 2, cap,
         {"WARN rezedevi::ioc_fetcher: Community Blocklist liefert mehr als 1000 Einträge; nur die ersten "
          "1000 werden verwendet"}},
        {"an array that crosses the cap", many.substr(0, 2 * (cap - 1)) + R"(["x","y","z"])", "", cap, 0,
         {gist_warning}},
        {"exactly the cap", many.substr(0, 2 * cap), "", cap, 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::LogCapture capture;
        feeds.set_gist({.body = c.gist});
        feeds.set_blocklist({.body = c.blocklist});
        fs::remove(cache_dir / "iocs.json");
        auto f = fetcher({.max_feed_entries = cap});
        const auto entries = fetch_all(f);
        ASSERT_EQ(entries.size(), c.gist_entries + c.blocklist_entries);
        // INFO lines with the counts are also logged, so the warnings are picked out before
        // comparing.
        Lines warnings;
        for (const std::string& line : capture.lines()) {
            if (line.starts_with("WARN")) warnings.push_back(line);
        }
        EXPECT_EQ(warnings, c.warnings);
        // The first and the second-last of each feed (the last may come from an array).
        const auto expect_shared = [](const IocEntry& a, const IocEntry& b) {
            // Equal texts would not be enough here, as separate copies are equal too; shares() is
            // asked about each of the four text fields.
            EXPECT_TRUE(a.description.shares(b.description));
            EXPECT_TRUE(a.source.shares(b.source));
            EXPECT_TRUE(a.discovered_date.shares(b.discovered_date));
            EXPECT_TRUE(a.threat_type.unknown_text.shares(b.threat_type.unknown_text));
        };
        // Needs at least two gist entries, which each case has; with fewer the unsigned index
        // would wrap around.
        expect_shared(entries[0], entries[c.gist_entries - 2]);
        if (c.blocklist_entries > 0) expect_shared(entries[c.gist_entries], entries.back());
        // At most 300 bytes of cache file per entry (a blocklist entry takes
        // 280, its Unknown object on three lines): linear, with a small constant.
        EXPECT_LT(fs::file_size(cache_dir / "iocs.json"), 300 * entries.size());
        const auto cached = cache::read(cache_dir / "iocs.json");
        ASSERT_TRUE(cached);
        // The file holds the capped list, so a later run that reads it gets the same entries as
        // this one.
        EXPECT_EQ(cached->entries, entries);
        // In the file every entry spells out its texts, so the sharing has to be set up anew while
        // reading.
        expect_shared(cached->entries.at(0), cached->entries.at(c.gist_entries - 2));
    }
}

TEST(IocFeeds, AnArrayLineThatCrossesTheCapIsCheckedWhole) {
    // A fixed clock at the epoch, since the dates of these entries are not looked at.
    const feed::Clock epoch = [] { return std::chrono::system_clock::time_point(); };
    // With a cap of 2, "one" takes the first place and "a" the second. "b" and "c" find no room,
    // which sets the flag, and "later" is not added.
    const auto capped = feed::parse_gist("one\n[\"a\", \"b\", \"c\"]\nlater\n", epoch, 2);
    EXPECT_TRUE(capped.capped);
    ASSERT_EQ(capped.entries.size(), 2u);
    EXPECT_EQ(capped.entries[1].package_name, "a");
    // Not an array of strings after the cut: the whole line counts for nothing.
    const auto skipped = feed::parse_gist("one\n[\"a\", \"b\", 3]\nlater\n", epoch, 2);
    // The 3 spoils the whole line, even though "a" would have fitted. Its place is still free for
    // "later", and as nothing valid was cut off the flag stays false.
    EXPECT_FALSE(skipped.capped);
    ASSERT_EQ(skipped.entries.size(), 2u);
    EXPECT_EQ(skipped.entries[1].package_name, "later");
    // Reaching the cap is not crossing it: two lines at a cap of 2 leave the flag unset.
    const auto fits = feed::parse_blocklist("x\ny\n", epoch, 2);
    EXPECT_FALSE(fits.capped);
    EXPECT_EQ(fits.entries.size(), 2u);
}

TEST_F(IocFetcherTest, HostileFeedsCostNoMoreThanTheTimeLimit) {
    // Not UTF-8, NUL bytes, a megabyte line, arrays nested far deeper than any stack would survive.
    feeds.set_gist({.body = std::string("caf\xe9\nnul\0byte\n", 14) + std::string(1 << 20, 'n') + "\n" +
                            std::string(200000, '[') + std::string(200000, ']') + "\n"});
    // A hundred thousand blank lines give no entries; the x at the end shows that reading went on
    // to the last line.
    feeds.set_blocklist({.body = std::string(100000, '\n') + "x"});
    auto f = fetcher();
    const auto entries = fetch_all(f);
    // Three from the gist and one from the blocklist. The line of nested brackets is no array of
    // strings and gives nothing.
    ASSERT_EQ(entries.size(), 4u);
    // The byte e9 does not form valid UTF-8 with what follows and is replaced by U+FFFD; the line
    // itself is kept.
    EXPECT_EQ(entries[0].package_name, "caf\uFFFD");
    // The length is given because a plain literal would end at the NUL, and the name must keep all
    // 8 bytes.
    EXPECT_EQ(entries[1].package_name, std::string("nul\0byte", 8));
    EXPECT_EQ(entries[2].package_name.size(), 1u << 20);
    EXPECT_EQ(entries[3].package_name, "x");
    // Whatever was taken from the feeds must also be readable from the file, the NUL and the
    // replacement character included.
    ASSERT_TRUE(cache::read(cache_dir / "iocs.json"));

    // A gist that never answers holds the retrieval only as long as the
    // limit: it holds far longer, so its failure is the limit at work.
    testing::LoopbackServer silent;
    // hold() waits up to 20 seconds by default. The server's destructor releases it, so the test
    // does not have to sit through the rest.
    silent.server().Get("/gist", [&](const httplib::Request&, httplib::Response&) { silent.hold(); });
    silent.start();
    // The feeds have just answered and would be fresh, so the gist would not be asked at all.
    fs::remove(cache_dir / "iocs.json");
    // The fixture's helper keeps the 300ms, as the smaller limit, and adds the blocklist's usual
    // address, from which the single entry comes.
    auto slow = fetcher({.addresses = {{std::string(gist), silent.url("/gist")}}, .time_limit = 300ms});
    EXPECT_EQ(fetch_all(slow).size(), 1u);
    // Looks for one line and not the whole list, since the log also holds the lines of the first
    // retrieval.
    EXPECT_THAT(log.lines(), ::testing::Contains("WARN rezedevi::ioc_fetcher: Konnte Atomic Arch Gist nicht "
                                                 "laden: HTTP Request fehlgeschlagen"));
}

}  // namespace
}  // namespace rezedevi
