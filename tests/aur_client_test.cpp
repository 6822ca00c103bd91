/*
 * Checks the AUR client over real loopback HTTP: info queries for one or several names, snapshot
 * downloads, and the address and limit arithmetic behind them. A test first sets canned replies on
 * FakeAur, then calls the client with service(), and then looks at the outcome and at the request
 * targets the server logged. The server's handler and the test share that state under one mutex.
 * Info outcomes are nested: an error, a success without metadata, or a success with a record, so
 * tests check the outer layer before they reach for the inner one.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "aur/client.hpp"
#include "http_test_server.hpp"
#include "platform/http.hpp"
#include "snapshot_writer.hpp"
#include "test_support.hpp"
#include "namespaces.hpp"

namespace rezedevi {
namespace {
using namespace std::chrono_literals;

using Reply = testing::CannedReply;

// A loopback AUR that answers every request with the current reply (or the
// one set for its target) and records the request targets and whether a
// User-Agent came along.
class FakeAur {
public:
    FakeAur() {
        // The reply is copied while the lock is held and sent after it is released, so a reply
        // that is slow to go out does not block answer(), targets() or another request.
        server_.server().Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
            Reply reply;
            {
                std::lock_guard lock(mutex_);
                targets_.push_back(req.target);
                if (req.has_header("User-Agent")) user_agent_seen_ = true;
                // The key is the request target as it arrived, query and percent-encoding
                // included. An exact match wins; any other target gets the general reply.
                const auto at = replies_at_.find(req.target);
                reply = at != replies_at_.end() ? at->second : reply_;
            }
            testing::send(res, reply);
        });
        // The route is registered before the server starts, so the first request already finds its
        // handler.
        server_.start();
    }
    void answer(Reply reply) {
        std::lock_guard lock(mutex_);
        reply_ = std::move(reply);
    }
    // The target must be spelled as the client sends it, for example "/rpc/v5/info?arg[]=good". An
    // entry stays in force for the life of the object, also after a later answer(), and a second
    // call for the same target replaces the first.
    void answer_at(const std::string& target, Reply reply) {
        std::lock_guard lock(mutex_);
        replies_at_[target] = std::move(reply);
    }
    // Returns a copy in order of arrival, so the caller can go through it without holding the
    // lock.
    std::vector<std::string> targets() const {
        std::lock_guard lock(mutex_);
        return targets_;
    }
    // The flag is set by the first request that has the header and never cleared, so one check at
    // the end of a test covers all its requests.
    bool user_agent_seen() const {
        std::lock_guard lock(mutex_);
        return user_agent_seen_;
    }
    AurService service() const { return {.base_url = server_.url(""), .time_limit = testing::ample_time_limit}; }

private:
    testing::LoopbackServer server_;
    // Mutable so that the const readers can lock it too.
    mutable std::mutex mutex_;
    Reply reply_;
    std::map<std::string, Reply> replies_at_;
    std::vector<std::string> targets_;
    bool user_agent_seen_ = false;
};

// A complete, decodable reply with one record. Tests append text to it or cut it short to get a
// reply that fails.
const std::string one_package =
    R"({"resultcount":1,"results":[{"Name":"yay","Version":"12.3.5-1","NumVotes":2000,"Popularity":30.5,)"
    R"("URLPath":"/cgit/aur.git/snapshot/yay.tar.gz"}],"type":"multiinfo","version":5})";

TEST(AurInfo, AsksForTheNamePercentEncodedWithoutAUserAgent) {
    FakeAur aur;
    aur.answer({.body = one_package});
    const auto info = fetch_aur_info("yay", aur.service());
    // The outer check tells failure from success, the inner one whether the service knew the
    // package; (*info)-> may be used only after both.
    ASSERT_TRUE(info) << info.error().message();
    ASSERT_TRUE(info->has_value());
    EXPECT_EQ((*info)->name, "yay");
    EXPECT_EQ((*info)->url_path, "/cgit/aur.git/snapshot/yay.tar.gz");

    // Each of these characters would change the address if sent as it is: "&" would begin another
    // parameter and "#" would end the query. In the value they become %26, %5B, %5D, %3D, %20, %2F
    // and %23, while the brackets of the key arg[] stay literal. The reply still describes yay,
    // since only the request matters here.
    ASSERT_TRUE(fetch_aur_info("a&arg[]=b c/#", aur.service()));
    EXPECT_EQ(aur.targets(), (std::vector<std::string>{"/rpc/v5/info?arg[]=yay",
                                                       "/rpc/v5/info?arg[]=a%26arg%5B%5D%3Db%20c%2F%23"}));
    EXPECT_FALSE(aur.user_agent_seen());
}

TEST(AurInfo, RepliesThatGiveNoMetadata) {
    FakeAur aur;
    // Metadata needs a success status, a resultcount above 0 and a non-empty results list; these
    // replies lack at least one of them. The 500 carries a valid package and the 429 breaks off in
    // its body, yet both count as "no metadata" and not as errors: once the status is bad, the
    // body no longer decides.
    const Reply replies[] = {
        {.status = 404, .body = "not here"},
        {.status = 500, .body = one_package},
        {.status = 429, .body = R"({"error":"Rate limit reached"})", .truncated = true},
        {.body = R"({"resultcount":0,"results":[],"type":"error","error":"Incorrect request type specified."})"},
        {.body = R"({"resultcount":3,"results":[]})"},
        {.body = R"({"resultcount":0,"results":[{"Name":"x","Version":"1","NumVotes":1,"Popularity":1}]})"},
    };
    for (const Reply& reply : replies) {
        aur.answer(reply);
        const auto info = fetch_aur_info("x", aur.service());
        ASSERT_TRUE(info) << reply.body << ": " << info.error().message();
        EXPECT_FALSE(info->has_value()) << reply.body;
    }
}

// The name asked for, "whatever", matches neither record: a query for one name takes the first
// result without comparing names, unlike fetch_aur_infos, which assigns records by name.
TEST(AurInfo, TheFirstOfSeveralResults) {
    FakeAur aur;
    aur.answer({.body = R"({"resultcount":2,"results":[)"
                        R"({"Name":"first","Version":"1","NumVotes":1,"Popularity":1},)"
                        R"({"Name":"second","Version":"2","NumVotes":2,"Popularity":2}]})"});
    const auto info = fetch_aur_info("whatever", aur.service());
    ASSERT_TRUE(info && info->has_value());
    EXPECT_EQ((*info)->name, "first");
}

TEST(AurInfo, FailuresAreErrors) {
    FakeAur aur;
    // A complete JSON value followed by more text is refused as a whole, so the valid record in
    // front does not count.
    aur.answer({.body = one_package + " trailing"});
    auto info = fetch_aur_info("yay", aur.service());
    ASSERT_FALSE(info);
    EXPECT_EQ(info.error().message(),
              "error decoding response body for url (" + aur.service().base_url + "/rpc/v5/info?arg[]=yay)");
    // The message gives only the address; what was wrong with the body is in the single cause.
    ASSERT_EQ(info.error().causes().size(), 1u);

    // NumVotes and Popularity are both absent. The cause names NumVotes, together with the index
    // of the record.
    aur.answer({.body = R"({"resultcount":1,"results":[{"Name":"yay","Version":"1","Description":"d"}]})"});
    info = fetch_aur_info("yay", aur.service());
    ASSERT_FALSE(info);
    EXPECT_EQ(info.error().causes().at(0), "results[0]: missing key \"NumVotes\"");

    // Forty bytes of JSON would not decode either, but a body that breaks off is reported as a
    // broken-off reply, not as a decoding error.
    aur.answer({.body = one_package.substr(0, 40), .truncated = true});
    info = fetch_aur_info("yay", aur.service());
    ASSERT_FALSE(info);
    EXPECT_EQ(info.error().message(), "Antwort von " + http::host_of(aur.service().base_url) + " brach ab");

    // Nothing listens on this port, so the connection is refused and no reply is ever read.
    const std::string nowhere = "http://127.0.0.1:" + std::to_string(testing::unused_loopback_port());
    info = fetch_aur_info("yay", {.base_url = nowhere});
    ASSERT_FALSE(info);
    EXPECT_EQ(info.error().message(), "Keine Verbindung zu " + http::host_of(nowhere));
}

// The silent service holds each request far longer than the limit: a
// time-out is the injected limit at work, an answer would be its absence.
TEST(AurInfo, AServiceThatNeverAnswersIsBoundedByTheTimeLimit) {
    testing::LoopbackServer silent;
    silent.server().Get(".*", [&](const httplib::Request&, httplib::Response&) { silent.hold(); });
    silent.start();
    // The message shows the limit in seconds with a German decimal comma: 300 ms becomes "0,3 s".
    const AurService service{.base_url = silent.url(""), .time_limit = 300ms};
    const std::string timed_out = "Keine Antwort von " + http::host_of(service.base_url) + " innerhalb von 0,3 s";
    const auto info = fetch_aur_info("yay", service);
    ASSERT_FALSE(info);
    EXPECT_EQ(info.error().message(), timed_out);
    // The limit holds for downloads as well, and here the time-out is the message itself, whereas
    // a body that breaks off becomes the cause beneath "Konnte PKGBUILD nicht lesen".
    const auto snapshot = fetch_snapshot("/cgit/aur.git/snapshot/yay.tar.gz", service);
    ASSERT_FALSE(snapshot);
    EXPECT_EQ(snapshot.error().message(), timed_out);
}

// The smallest record the decoder accepts: its four required keys and nothing else. The name goes
// in unescaped, so a quote or backslash in it would break the JSON.
std::string record(const std::string& name) {
    return R"({"Name":")" + name + R"(","Version":"1","NumVotes":1,"Popularity":1})";
}

// resultcount is taken from the list, so the two agree. Records are inserted as they stand, which
// lets a test pass a broken one such as {"Name":"bad"} inside a well-formed envelope.
std::string envelope(const std::vector<std::string>& records) {
    std::string joined;
    for (const std::string& r : records) joined += (joined.empty() ? "" : ",") + r;
    return R"({"resultcount":)" + std::to_string(records.size()) + R"(,"results":[)" + joined + "]}";
}

// names_in_one_info_query says how many names from the front go into one request: at most a
// hundred, with an address under 4000 bytes, but at least one if there is a name at all.
TEST(AurInfoQuery, AsManyNamesAsFitUnderTheLimits) {
    const std::string base = "https://aur.archlinux.org";  // "<base>/rpc/v5/info?": 38 bytes
    const auto names = [](std::size_t count, const std::string& name) {
        return std::vector<std::string>(count, name);
    };
    std::string umlauts;
    // Twenty letters are 40 bytes of UTF-8 and 120 bytes once encoded, so a count based on the raw
    // length would come out too high.
    for (int i = 0; i < 20; ++i) umlauts += "\u00fc";
    struct Case {
        const char* what;
        std::vector<std::string> names;
        std::size_t fit;
    };
    // With "yay" a hundred names take 37 + 10 * 100 = 1037 bytes, so the count is the limit that
    // bites. For fifty letters 69 names give 3970 bytes and 70 would give 4027; for the umlauts 31
    // give 3974 and 32 would give 4101. The 5000-letter name is over the limit on its own and
    // still yields 1, because 0 would leave a loop over batches with no way forward.
    const Case cases[] = {
        {"no name", {}, 0},
        {"short names: a hundred", names(150, "yay"), 100},
        {"exactly a hundred", names(100, "yay"), 100},
        // 38 + 56 for the first, 57 for each further one: 37 + 57 n < 4000.
        {"fifty letters each", names(200, std::string(50, 'a')), 69},
        // "ü" is written "%C3%BC": 120 bytes a name, 37 + 127 n < 4000.
        {"percent-encoded", names(100, umlauts), 31},
        {"one name past the limit is still asked for", names(3, std::string(5000, 'a')), 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(names_in_one_info_query(base, c.names), c.fit) << c.what;
    }
}

TEST(AurInfoQuery, OneQueryGivesEachNameItsOwnRecord) {
    FakeAur aur;
    // The service's order is its own, and it may write a name in other case.
    aur.answer({.body = envelope({record("C-Pkg"), record("b"), record("a"), record("stranger")})});
    const std::vector<std::string> names = {"a", "b", "c-pkg", "d"};
    // Outcomes stand in the order of the names asked for, whatever the order of the reply: "c-pkg"
    // finds the record "C-Pkg" and keeps its spelling, and "stranger", which nobody asked for, is
    // dropped.
    const auto outcomes = fetch_aur_infos(names, aur.service());
    ASSERT_EQ(outcomes.size(), 4u);
    for (const auto& outcome : outcomes) ASSERT_TRUE(outcome) << outcome.error().message();
    EXPECT_EQ(outcomes[0]->value().name, "a");
    EXPECT_EQ(outcomes[1]->value().name, "b");
    EXPECT_EQ(outcomes[2]->value().name, "C-Pkg");
    EXPECT_FALSE(outcomes[3]->has_value());  // not in the reply: no metadata
    EXPECT_EQ(aur.targets(), std::vector<std::string>{"/rpc/v5/info?arg[]=a&arg[]=b&arg[]=c-pkg&arg[]=d"});
    EXPECT_FALSE(aur.user_agent_seen());
}

TEST(AurInfoQuery, AQueryWithoutAnswerIsTheOutcomeOfEveryName) {
    const std::vector<std::string> names = {"a", "b"};
    FakeAur aur;
    // The 500 does hold a record for "a", and "a" still gets no metadata: the status decides for
    // the whole query.
    for (const Reply& none : {Reply{.status = 500, .body = envelope({record("a")})},
                              Reply{.body = R"({"resultcount":0,"results":[]})"}}) {
        aur.answer(none);
        for (const auto& outcome : fetch_aur_infos(names, aur.service())) {
            ASSERT_TRUE(outcome) << outcome.error().message();
            EXPECT_FALSE(outcome->has_value());
        }
    }
    // A broken-off reply, like the refused connection below, is an error instead of an empty
    // success, and both names carry the same message.
    aur.answer({.body = envelope({record("a")}), .truncated = true});
    for (const auto& outcome : fetch_aur_infos(names, aur.service())) {
        ASSERT_FALSE(outcome);
        EXPECT_EQ(outcome.error().message(), "Antwort von " + http::host_of(aur.service().base_url) + " brach ab");
    }
    const std::string nowhere = "http://127.0.0.1:" + std::to_string(testing::unused_loopback_port());
    for (const auto& outcome : fetch_aur_infos(names, {.base_url = nowhere})) {
        ASSERT_FALSE(outcome);
        EXPECT_EQ(outcome.error().message(), "Keine Verbindung zu " + http::host_of(nowhere));
    }
}

// One bad record makes the whole reply undecodable; asked for alone, only
// its own package fails, with the message a scan of it alone gives.
TEST(AurInfoQuery, AnUndecodableReplyAsksForEachNameAlone) {
    FakeAur aur;
    // Three targets, three replies: the joint query contains the bad record and cannot be decoded,
    // while each single query gets the record of its own name.
    aur.answer_at("/rpc/v5/info?arg[]=good&arg[]=bad", {.body = envelope({record("good"), R"({"Name":"bad"})"})});
    aur.answer_at("/rpc/v5/info?arg[]=good", {.body = envelope({record("good")})});
    aur.answer_at("/rpc/v5/info?arg[]=bad", {.body = envelope({R"({"Name":"bad"})"})});
    const auto outcomes = fetch_aur_infos(std::vector<std::string>{"good", "bad"}, aur.service());
    ASSERT_EQ(outcomes.size(), 2u);
    ASSERT_TRUE(outcomes[0] && outcomes[0]->has_value());
    EXPECT_EQ(outcomes[0]->value().name, "good");
    ASSERT_FALSE(outcomes[1]);
    // The address in the message is that of the single query, so the error does not mention the
    // other package.
    EXPECT_EQ(outcomes[1].error().message(),
              "error decoding response body for url (" + aur.service().base_url + "/rpc/v5/info?arg[]=bad)");
    // The exact order matters: the joint query comes first, then one request for each name in the
    // order given.
    EXPECT_EQ(aur.targets(), (std::vector<std::string>{"/rpc/v5/info?arg[]=good&arg[]=bad",
                                                       "/rpc/v5/info?arg[]=good", "/rpc/v5/info?arg[]=bad"}));
}

TEST(AurSnapshot, SeveralAtOnceEachWithItsOwnOutcome) {
    FakeAur aur;
    // The general reply is 404, so the path for "gone" fails without an entry of its own.
    aur.answer({.status = 404});
    for (const std::string name : {"yay", "paru"}) {
        aur.answer_at("/cgit/aur.git/snapshot/" + name + ".tar.gz",
                      {.body = testing::make_snapshot(name, "pkgname=" + name + "\n")});
    }
    const std::vector<std::string> paths = {"/cgit/aur.git/snapshot/yay.tar.gz", "/nowhere",
                                            "/cgit/aur.git/snapshot/gone.tar.gz",
                                            "/cgit/aur.git/snapshot/paru.tar.gz"};
    // Outcomes line up with the paths by index, so a failure in the middle neither moves nor
    // spoils its neighbours.
    const auto outcomes = fetch_all_build_files(paths, aur.service(), 2);
    ASSERT_EQ(outcomes.size(), 4u);
    ASSERT_TRUE(outcomes[0]) << outcomes[0].error().message();
    EXPECT_EQ(outcomes[0]->pkgbuild, "pkgname=yay\n");
    ASSERT_FALSE(outcomes[1]);
    EXPECT_EQ(outcomes[1].error().message(), "URLPath nennt keinen Snapshot: /nowhere");
    ASSERT_FALSE(outcomes[2]);
    EXPECT_EQ(outcomes[2].error().message(), "Konnte PKGBUILD nicht laden: HTTP 404 Not Found");
    ASSERT_TRUE(outcomes[3]) << outcomes[3].error().message();
    EXPECT_EQ(outcomes[3]->pkgbuild, "pkgname=paru\n");
    // No request for the URLPath that names no snapshot.
    auto targets = aur.targets();
    // The order in which the requests arrive is not part of what is checked, so the targets are
    // sorted before the comparison.
    std::sort(targets.begin(), targets.end());
    EXPECT_EQ(targets, (std::vector<std::string>{"/cgit/aur.git/snapshot/gone.tar.gz",
                                                 "/cgit/aur.git/snapshot/paru.tar.gz",
                                                 "/cgit/aur.git/snapshot/yay.tar.gz"}));
}

TEST(AurSnapshot, AddressAndPackageBaseOfAUrlPath) {
    const std::string base = "https://aur.archlinux.org";
    // An empty pkgbase marks a path that must be refused. The address keeps the path's encoding
    // while the package base is decoded: "gtk%2B-2.0.tar.gz" stays as it is in the address and
    // gives "gtk+-2.0". Without the added slash, "@evil.example" would turn the base into the user
    // part of an address on another host. The refused names come down to nothing, to "." and to
    // "a/b", none of which can be a single folder.
    const struct Case {
        std::string url_path, url, pkgbase;
    } cases[] = {
        {"/cgit/aur.git/snapshot/yay.tar.gz", base + "/cgit/aur.git/snapshot/yay.tar.gz", "yay"},
        {"/cgit/aur.git/snapshot/gtk%2B-2.0.tar.gz", base + "/cgit/aur.git/snapshot/gtk%2B-2.0.tar.gz",
         "gtk+-2.0"},
        {"/cgit/aur.git/snapshot/gtk+-2.0.tar.gz", base + "/cgit/aur.git/snapshot/gtk+-2.0.tar.gz", "gtk+-2.0"},
        // Whatever follows the base is path on the same host.
        {"@evil.example/x.tar.gz", base + "/@evil.example/x.tar.gz", "x"},
        {"//evil.example/x.tar.gz", base + "//evil.example/x.tar.gz", "x"},
        // Shapes that name no package folder.
        {"/packages/yay", base + "/packages/yay", ""},
        {"/cgit/aur.git/snapshot/.tar.gz", base + "/cgit/aur.git/snapshot/.tar.gz", ""},
        {"/cgit/aur.git/snapshot/..tar.gz", base + "/cgit/aur.git/snapshot/..tar.gz", ""},
        {"/cgit/aur.git/snapshot/a%2Fb.tar.gz", base + "/cgit/aur.git/snapshot/a%2Fb.tar.gz", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url_path);
        EXPECT_EQ(snapshot_url(base, c.url_path), c.url);
        const auto pkgbase = snapshot_pkgbase(c.url_path);
        if (c.pkgbase.empty()) {
            ASSERT_FALSE(pkgbase);
            EXPECT_EQ(pkgbase.error().message(), "URLPath nennt keinen Snapshot: " + c.url_path);
        } else {
            ASSERT_TRUE(pkgbase) << pkgbase.error().message();
            EXPECT_EQ(*pkgbase, c.pkgbase);
        }
    }
}

TEST(AurSnapshot, OneRequestGivesTheBuildFiles) {
    FakeAur aur;
    // The archive holds the PKGBUILD and one more file in the folder "yay", the name the client
    // derives from the path.
    aur.answer({.body = testing::make_snapshot("yay", "pkgname=yay\n", {{"yay.install", "post_install() { :; }\n"}})});
    const auto files = fetch_build_files("/cgit/aur.git/snapshot/yay.tar.gz", aur.service());
    ASSERT_TRUE(files) << files.error().message();
    EXPECT_EQ(files->pkgbuild, "pkgname=yay\n");
    // The PKGBUILD is kept apart from the other files, while names() lists it with them, in first
    // place.
    EXPECT_EQ(files->others, (std::vector<BuildFile>{{"yay.install", "post_install() { :; }\n"}}));
    EXPECT_EQ(files->names(), (std::vector<std::string>{"PKGBUILD", "yay.install"}));
    EXPECT_EQ(aur.targets(), std::vector<std::string>{"/cgit/aur.git/snapshot/yay.tar.gz"});
    EXPECT_FALSE(aur.user_agent_seen());
}

TEST(AurSnapshot, ARealLatin1PkgbuildComesBackWithReplacementCharacters) {
    const auto corpus = testing::corpus_dir();
    // This check has to come before *corpus is read, since the corpus may be absent.
    REZEDEVI_NEEDS(corpus, testing::corpus_missing());
    const std::string bytes = testing::read_file(*corpus / "edge-cases/non-utf8/pacman-static/PKGBUILD");
    const auto files = read_snapshot(testing::make_snapshot("pacman-static", bytes), "pacman-static");
    ASSERT_TRUE(files) << files.error().message();
    const std::string& text = files->pkgbuild;
    // Each lone Latin-1 byte became one three-byte U+FFFD; nothing else changed.
    std::size_t replaced = 0;
    // U+FFFD is three bytes in UTF-8, so the search goes on three bytes after each hit.
    for (std::size_t at = text.find("\uFFFD"); at != std::string::npos; at = text.find("\uFFFD", at + 3)) ++replaced;
    // Without at least one replacement the checks below would say nothing about the conversion.
    EXPECT_GT(replaced, 0u);
    // One byte becoming three adds two: a file of 100 bytes with 4 such bytes would come back with
    // 108.
    EXPECT_EQ(text.size(), bytes.size() + 2 * replaced);
    EXPECT_EQ(text.substr(0, text.find("\uFFFD")), bytes.substr(0, text.find("\uFFFD")));
}

TEST(AurSnapshot, FailuresCarryTheirMessages) {
    FakeAur aur;
    const std::string path = "/cgit/aur.git/snapshot/yay.tar.gz";
    // The cases follow the download through its stages: the status, the transfer, the archive
    // format, and the folder inside the archive. The last one is a valid archive whose folder is
    // "other" although the path says "yay". A status without a known reason phrase, 499, still
    // gets a complete message.
    const std::pair<Reply, std::string> cases[] = {
        {{.status = 404, .body = "gone"}, "Konnte PKGBUILD nicht laden: HTTP 404 Not Found"},
        {{.status = 503}, "Konnte PKGBUILD nicht laden: HTTP 503 Service Unavailable"},
        {{.status = 499}, "Konnte PKGBUILD nicht laden: HTTP 499 <unknown status code>"},
        {{.body = "pkgname=", .truncated = true}, "Konnte PKGBUILD nicht lesen"},
        {{.body = "pkgname=yay\n"}, "Ungültiger Snapshot von yay: kein gültiges tar.gz"},
        {{.body = testing::make_snapshot("other", "pkgname=other\n")}, "Ungültiger Snapshot von yay: kein PKGBUILD in yay/"},
    };
    for (const auto& [reply, message] : cases) {
        aur.answer(reply);
        const auto files = fetch_build_files(path, aur.service());
        ASSERT_FALSE(files) << message;
        EXPECT_EQ(files.error().message(), message);
    }
    // The general message hides the transport's reason, which has to remain available as the first
    // cause.
    aur.answer({.body = "pkgname=", .truncated = true});
    EXPECT_EQ(fetch_snapshot(path, aur.service()).error().causes().at(0),
              "Antwort von " + http::host_of(aur.service().base_url) + " brach ab");
    // libarchive's reason stays as the cause.
    aur.answer({.body = "pkgname=yay\n"});
    EXPECT_EQ(fetch_build_files(path, aur.service()).error().causes().size(), 1u);
}

TEST(AurSnapshot, AUrlPathCannotSmuggleHeadersOrLeaveTheHost) {
    FakeAur aur;
    aur.answer({.body = "x"});
    // Sent as it is, the line break would end the request line and make the rest a header. The
    // call must fail, and the loop holds whether or not a request went out.
    const auto injected = fetch_snapshot("/x\r\nX-Injected: 1\r\n", aur.service());
    EXPECT_FALSE(injected);
    for (const std::string& target : aur.targets()) EXPECT_EQ(target.find("X-Injected"), std::string::npos);

    ASSERT_TRUE(fetch_snapshot("@127.0.0.2:1/evil", aur.service()));
    EXPECT_EQ(aur.targets().back(), "/@127.0.0.2:1/evil");
}

}  // namespace
}  // namespace rezedevi
