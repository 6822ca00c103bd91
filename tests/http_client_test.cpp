#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "http_test_server.hpp"
#include "platform/http.hpp"
#include "test_support.hpp"
#include "namespaces.hpp"

namespace rezedevi {
namespace {
using namespace std::chrono_literals;

http::Client client(http::Options options = {}) { return http::Client::create(options); }

TEST(HttpClient, ReturnsStatusAndBodyBytesUnchangedOverOneReusedHandle) {
    const std::string bytes("a\0b\xff\xfe\r\n", 7);
    testing::LoopbackServer s;
    s.server().Get("/bytes", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(bytes, "application/octet-stream");
    });
    s.server().Get("/created", [](const httplib::Request&, httplib::Response& res) {
        res.status = 201;
        res.set_content("made", "text/plain");
    });
    s.start();
    auto c = client();
    for (int i = 0; i < 2; ++i) {
        const auto r = c.get(s.url("/bytes"));
        ASSERT_TRUE(r) << r.error().message();
        EXPECT_EQ(r->status, 200);
        ASSERT_TRUE(r->body);
        EXPECT_EQ(*r->body, bytes);
    }
    const auto created = c.get(s.url("/created"));
    ASSERT_TRUE(created);
    EXPECT_TRUE(created->success());
    EXPECT_EQ(created->body.value_or("?"), "made");
}

TEST(HttpClient, SendsAUserAgentOnlyWhenOneIsSet) {
    testing::LoopbackServer s;
    s.server().Get("/ua", [](const httplib::Request& req, httplib::Response& res) {
        res.set_content(req.has_header("User-Agent") ? req.get_header_value("User-Agent") : "<none>",
                        "text/plain");
    });
    s.start();
    EXPECT_EQ(client().get(s.url("/ua"))->body.value_or("?"), "<none>");
    EXPECT_EQ(client({.user_agent = "RezedEVI/0.1 - AUR Security Scanner"}).get(s.url("/ua"))->body.value_or("?"),
              "RezedEVI/0.1 - AUR Security Scanner");
}

TEST(HttpClient, AResponseOutsideTwoHundredsKeepsItsStatusButNoBody) {
    testing::LoopbackServer s;
    s.server().Get("/missing", [](const httplib::Request&, httplib::Response& res) {
        res.status = 404;
        res.set_content(std::string(8 << 20, 'x'), "text/plain");  // never read
    });
    s.server().Get("/broken", [](const httplib::Request&, httplib::Response& res) {
        res.status = 500;
        res.set_content("oops", "text/plain");
    });
    s.start();
    auto c = client({.max_body_bytes = 16});
    for (const auto& [path, status] : {std::pair{"/missing", 404}, std::pair{"/broken", 500}}) {
        const auto r = c.get(s.url(path));
        ASSERT_TRUE(r) << path << ": " << r.error().message();
        EXPECT_EQ(r->status, status);
        EXPECT_FALSE(r->success());
        EXPECT_EQ(r->body.value_or("?"), "");
    }
}

TEST(HttpClient, ReasonPhrasesAreTheIanaNames) {
    const std::pair<int, std::string_view> cases[] = {
        {200, "OK"},          {204, "No Content"},         {301, "Moved Permanently"},
        {404, "Not Found"},   {413, "Content Too Large"},  {429, "Too Many Requests"},
        {500, "Internal Server Error"},                    {511, "Network Authentication Required"},
        {306, "<unknown status code>"},                    {418, "<unknown status code>"},
        {299, "<unknown status code>"},                    {999, "<unknown status code>"},
    };
    for (const auto& [status, phrase] : cases) EXPECT_EQ(http::reason_phrase(status), phrase) << status;
    EXPECT_EQ(http::status_text(404), "404 Not Found");
    EXPECT_EQ(http::status_text(599), "599 <unknown status code>");
}

TEST(HttpClient, PercentEncodingOfQueryValuesAndItsReverse) {
    const std::pair<std::string, std::string> cases[] = {
        {"yay-bin_2.0~x", "yay-bin_2.0~x"},
        {"a&arg[]=b", "a%26arg%5B%5D%3Db"},
        {"x y+z/#?%", "x%20y%2Bz%2F%23%3F%25"},
        {"gr\xc3\xbc\xc3\x9f", "gr%C3%BC%C3%9F"},
        {std::string("nul\0", 4), "nul%00"},
        {"", ""},
    };
    for (const auto& [raw, encoded] : cases) {
        EXPECT_EQ(http::encode_query_value(raw), encoded) << raw;
        EXPECT_EQ(http::decode_percent(encoded), raw) << encoded;
    }
    EXPECT_EQ(http::decode_percent("100%+%4"), "100%+%4");  // no "%XX": unchanged
    EXPECT_EQ(http::decode_percent("%4a%zz%%41"), "J%zz%A");
    // A long text, with an escape a mebibyte in.
    const std::string long_text = std::string((1 << 20) - 1, 'a') + "%41" + std::string(10, 'b');
    EXPECT_EQ(http::decode_percent(long_text), std::string((1 << 20) - 1, 'a') + "A" + std::string(10, 'b'));
}

TEST(HttpClient, HostsAsMessagesNameThem) {
    const std::pair<std::string, std::string> cases[] = {
        {"https://aur.archlinux.org/rpc/v5/info?arg[]=yay", "aur.archlinux.org"},
        {"https://user:secret@feeds.example:8443/list", "feeds.example:8443"},
        {"https://[::1]:443/x", "[::1]:443"},
        {"https://h.example?a=/b", "h.example"},
        {"https://h.example#/b", "h.example"},
        {"https://h\x1b[2J.example/", "h\\x1b[2J.example"},
        {"no address", "no address"},
    };
    for (const auto& [url, host] : cases) EXPECT_EQ(http::host_of(url), host) << url;
}

// A request that gets no response says what failed and with which host, in
// German; libcurl's own words follow as the cause.
TEST(HttpClient, NoResponseIsARequestErrorNamingTheHost) {
    testing::LoopbackServer s;
    s.server().Get("/silent", [&](const httplib::Request&, httplib::Response& res) {
        s.hold();
        res.set_content("late", "text/plain");
    });
    s.server().Get("/moved", [&](const httplib::Request&, httplib::Response& res) {
        res.set_redirect("http://localhost:" + std::to_string(s.port()) + "/silent");
    });
    s.start();
    const std::string refused = "127.0.0.1:" + std::to_string(testing::unused_loopback_port());
    const std::string served = "127.0.0.1:" + std::to_string(s.port());
    struct Case {
        std::string url;
        std::string message;
        std::string in_cause;  // of libcurl's text
        // Short only where the limit is what ends the request; the others
        // must end on their own fault however slow the machine.
        std::chrono::milliseconds time_limit = testing::ample_time_limit;
    };
    const Case cases[] = {
        {"http://" + refused + "/", "Keine Verbindung zu " + refused, "127.0.0.1"},
        {"http://user:secret@" + refused + "/", "Keine Verbindung zu " + refused, "127.0.0.1"},
        // The handler outlasts the limit: a time-out is the limit at work.
        {s.url("/silent"), "Keine Antwort von " + served + " innerhalb von 0,3 s", "timed out", 300ms},
        {s.url("/moved"),
         "Weiterleitung von " + served + " nach http://localhost:" + std::to_string(s.port()) +
             " abgelehnt: nur https ist erlaubt",
         ""},
        {"ftp://" + served + "/", "Anfrage an " + served + " fehlgeschlagen", "ftp"},
    };
    for (const Case& t : cases) {
        const auto r = client({.time_limit = t.time_limit}).get(t.url);
        ASSERT_FALSE(r) << t.url;
        EXPECT_EQ(r.error().message(), t.message) << t.url;
        ASSERT_NE(r.error().cause(), nullptr) << t.url;
        EXPECT_NE(r.error().cause()->message().find(t.in_cause), std::string::npos)
            << t.url << ": " << r.error().cause()->message();
        EXPECT_EQ(r.error().message().find("secret"), std::string::npos);
    }
}

TEST(HttpClient, ABodyThatBreaksOffAfterTheHeadIsABodyError) {
    testing::LoopbackServer s;
    s.server().Get("/truncated", [](const httplib::Request&, httplib::Response& res) {
        testing::send(res, {.body = "only ten b", .truncated = true});
    });
    s.server().Get("/stalled", [&](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("text/plain", [&](std::size_t offset, httplib::DataSink& sink) {
            if (offset > 0) {
                s.hold();
                return false;
            }
            sink.write("first chunk", 11);
            return true;
        });
    });
    s.server().Get("/huge", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(std::string(100000, 'x'), "text/plain");
    });
    s.start();
    const std::string host = "127.0.0.1:" + std::to_string(s.port());
    const struct {
        std::string path, message;
        std::chrono::milliseconds time_limit = testing::ample_time_limit;
    } cases[] = {
        {"/truncated", "Antwort von " + host + " brach ab"},
        {"/stalled", "Antwort von " + host + " nicht innerhalb von 0,5 s gelesen", 500ms},
        {"/huge", "Antwort von " + host + " ist größer als 4096 Bytes"},
    };
    for (const auto& [path, message, time_limit] : cases) {
        const auto r = client({.time_limit = time_limit, .max_body_bytes = 4096}).get(s.url(path));
        ASSERT_TRUE(r) << path << ": " << r.error().message();
        EXPECT_EQ(r->status, 200);
        ASSERT_FALSE(r->body) << path;
        EXPECT_EQ(r->body.error().message(), message);
        // libcurl's text where libcurl failed; the size limit is the program's own.
        EXPECT_EQ(r->body.error().cause() == nullptr, path == "/huge") << path;
    }
}

// One session for a run: requests of every kind share its connections.
TEST(HttpSession, KeepsOneConnectionForTheRequestsOfEveryKind) {
    testing::LoopbackServer s;
    s.server().Get("/ua", [](const httplib::Request& req, httplib::Response& res) {
        res.set_content(req.get_header_value("User-Agent"), "text/plain");
    });
    s.start();
    auto session = std::make_shared<http::Session>();
    auto feeds = http::Client::create({.time_limit = testing::ample_time_limit, .user_agent = "feeds"}, session);
    auto aur = http::Client::create({.time_limit = testing::ample_time_limit}, session);
    EXPECT_EQ(feeds.get(s.url("/ua"))->body.value_or("?"), "feeds");
    EXPECT_EQ(aur.get(s.url("/ua"))->body.value_or("?"), "");
    EXPECT_EQ(feeds.get(s.url("/ua"))->body.value_or("?"), "feeds");
    EXPECT_EQ(session->counts().requests, 3u);
    EXPECT_EQ(session->counts().connections, 1u);

    // Sessions share nothing with each other.
    auto alone = http::Client::create();
    ASSERT_TRUE(alone.get(s.url("/ua")));
    EXPECT_EQ(alone.session().counts().connections, 1u);
    EXPECT_EQ(session->counts().connections, 1u);
}

// Slow answers wait until three requests are at the server at once, so the
// limit is reached however the machine schedules them; a session that kept
// fewer in flight fails on the count after the fallback. The first answer
// goes at once: until it, the session waits to learn whether the server
// multiplexes, and sends nothing else to it.
TEST(HttpSession, GetAllKeepsToItsLimitAndGivesEachOutcomeToItsAddress) {
    std::mutex mutex;
    std::condition_variable arrived;
    int in_flight = 0;
    int most_in_flight = 0;
    bool first = true;
    testing::LoopbackServer s;
    s.server().Get(R"(/slow/(\d+))", [&](const httplib::Request& req, httplib::Response& res) {
        std::unique_lock lock(mutex);
        most_in_flight = std::max(most_in_flight, ++in_flight);
        arrived.notify_all();
        if (!std::exchange(first, false)) {
            arrived.wait_for(lock, testing::handshake_fallback, [&] { return most_in_flight >= 3; });
        }
        --in_flight;
        res.set_content("body " + req.matches[1].str(), "text/plain");
    });
    s.server().Get("/missing", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
    s.start();
    const std::string refused = "http://127.0.0.1:" + std::to_string(testing::unused_loopback_port()) + "/";
    std::vector<std::string> urls;
    for (int i = 0; i < 6; ++i) urls.push_back(s.url("/slow/" + std::to_string(i)));
    urls.insert(urls.begin() + 2, s.url("/missing"));
    urls.insert(urls.begin() + 4, refused);

    http::Session session;
    std::vector<std::optional<Result<http::Response>>> outcomes(urls.size());
    session.get_all(urls, {.time_limit = testing::ample_time_limit}, 3,
                    [&](std::size_t index, Result<http::Response> r) {
        ASSERT_LT(index, outcomes.size());
        EXPECT_FALSE(outcomes[index]) << "twice: " << index;
        outcomes[index] = std::move(r);
    });
    EXPECT_EQ(most_in_flight, 3);
    for (std::size_t i = 0; i < urls.size(); ++i) {
        ASSERT_TRUE(outcomes[i]) << "never: " << urls[i];
        const Result<http::Response>& r = *outcomes[i];
        if (urls[i] == refused) {
            ASSERT_FALSE(r);
            EXPECT_TRUE(r.error().message().starts_with("Keine Verbindung zu ")) << r.error().message();
        } else if (urls[i].ends_with("/missing")) {
            ASSERT_TRUE(r) << r.error().message();
            EXPECT_EQ(r->status, 404);
        } else {
            ASSERT_TRUE(r) << r.error().message();
            EXPECT_EQ(r->body.value_or("?"), "body " + urls[i].substr(urls[i].rfind('/') + 1));
        }
    }
    EXPECT_EQ(session.counts().requests, urls.size());
    EXPECT_LE(session.counts().connections, 4u);  // three at once, and the refused one
}

// Requests sent through a client run together and are taken in any order;
// one dropped is stopped and its answer never read, and a pending request
// taken twice gives an error the second time, not another's answer.
TEST(HttpSession, SentRequestsRunTogetherAndAreTakenOrDropped) {
    std::mutex mutex;
    std::condition_variable arrived;
    int waiting = 0;
    testing::LoopbackServer s;
    // Each of /pair/a and /pair/b answers only once both have come in: taken
    // one after the other, they could not both be answered.
    s.server().Get(R"(/pair/(\w))", [&](const httplib::Request& req, httplib::Response& res) {
        std::unique_lock lock(mutex);
        ++waiting;
        arrived.notify_all();
        const bool both = arrived.wait_for(lock, testing::handshake_fallback, [&] { return waiting >= 2; });
        res.set_content(req.matches[1].str() + (both ? "" : " alone"), "text/plain");
    });
    s.server().Get("/big", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(std::string(8 << 20, 'x'), "text/plain");
    });
    s.start();
    auto client = http::Client::create({.time_limit = testing::ample_time_limit, .wait_to_share = false});
    http::Pending dropped = client.send(s.url("/big"));
    http::Pending a = client.send(s.url("/pair/a"));
    http::Pending b = client.send(s.url("/pair/b"));
    dropped = http::Pending();  // stops it
    const auto second = b.take();
    ASSERT_TRUE(second) << second.error().message();
    EXPECT_EQ(second->body.value_or("?"), "b");
    const auto first = a.take();
    ASSERT_TRUE(first) << first.error().message();
    EXPECT_EQ(first->body.value_or("?"), "a");
    EXPECT_FALSE(a.take());
    EXPECT_FALSE(a.ready());
    EXPECT_EQ(client.session().counts().requests, 3u);
}

// Work given to the session is done piece by piece, each once, while a sent
// request waits for its answer, and not at all once withdrawn. The first
// answer waits until every piece is done (a session that never does them
// fails after the fallback); the last one leaves withdrawn work a moment to
// show, which only a faulty session fills.
TEST(HttpSession, DoesTheWorkForTheWaitPieceByPieceWhileARequestWaits) {
    std::mutex mutex;
    std::condition_variable worked;
    int answered = 0;
    std::vector<std::string> done;  // piece and the answers sent before it
    const auto piece = [&](std::string name) {
        return [&, name] {
            std::lock_guard lock(mutex);
            done.push_back(fmt::format("{} after {}", name, answered));
            worked.notify_all();
        };
    };
    testing::LoopbackServer s;
    s.server().Get("/slow", [&](const httplib::Request&, httplib::Response& res) {
        std::unique_lock lock(mutex);
        if (answered == 0) {
            worked.wait_for(lock, testing::handshake_fallback, [&] { return done.size() == 2; });
        } else if (answered == 2) {
            worked.wait_for(lock, 200ms, [&] { return done.size() > 2; });
        }
        res.set_content("late", "text/plain");
        ++answered;
    });
    s.start();
    http::Session session;
    session.while_waiting({piece("first"), piece("second")});
    for (int round = 0; round < 2; ++round) {
        const auto r = session.get(s.url("/slow"), {.time_limit = testing::ample_time_limit});
        ASSERT_TRUE(r) << r.error().message();
        EXPECT_EQ(r->body.value_or("?"), "late");
    }
    // Both done during the first request, in their order, before its answer.
    EXPECT_EQ(done, (std::vector<std::string>{"first after 0", "second after 0"}));

    session.while_waiting({piece("withdrawn")});
    session.while_waiting({});
    ASSERT_TRUE(session.get(s.url("/slow"), {.time_limit = testing::ample_time_limit}));
    EXPECT_EQ(done.size(), 2u);
}

class HttpsClient : public ::testing::Test {
protected:
    testing::TempDir dir;
    testing::TestCertificates certs = testing::make_test_certificates(dir.path());
};

TEST_F(HttpsClient, FollowsUpToTenHttpsRedirects) {
    testing::LoopbackServer s(certs.certificate, certs.key);
    s.server().Get(R"(/hop/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
        const int left = std::stoi(req.matches[1]);
        res.set_redirect(left == 0 ? "/final" : "/hop/" + std::to_string(left - 1));
        res.set_content("the body of a redirect is no part of the answer", "text/plain");
    });
    s.server().Get("/final", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("arrived", "text/plain");
    });
    s.server().Get("/nowhere", [](const httplib::Request&, httplib::Response& res) {
        res.status = 302;
        res.set_header("Location", "");
        res.set_content("stays", "text/plain");
    });
    s.start();
    auto c = client({.ca_bundle = certs.ca});
    const auto nowhere = c.get(s.url("/nowhere"));
    ASSERT_TRUE(nowhere) << nowhere.error().message();
    EXPECT_EQ(nowhere->status, 302);
    const auto ten = c.get(s.url("/hop/9"));
    ASSERT_TRUE(ten) << ten.error().message() << ": " << ten.error().causes().at(0);
    EXPECT_EQ(ten->body.value_or("?"), "arrived");
    const auto eleven = c.get(s.url("/hop/10"));
    ASSERT_FALSE(eleven);
    EXPECT_EQ(eleven.error().message(), "Zu viele Weiterleitungen von 127.0.0.1:" + std::to_string(s.port()));
    EXPECT_NE(eleven.error().causes().at(0).find("redirect"), std::string::npos) << eleven.error().causes().at(0);
}

// A failure after a redirect names the host the request was sent on to.
TEST_F(HttpsClient, AFailureAfterARedirectNamesTheHostItLedTo) {
    const std::string gone = "localhost:" + std::to_string(testing::unused_loopback_port());
    testing::LoopbackServer s(certs.certificate, certs.key);
    s.server().Get("/away", [&](const httplib::Request&, httplib::Response& res) {
        res.set_redirect("https://" + gone + "/");
    });
    s.start();
    const auto r = client({.ca_bundle = certs.ca}).get(s.url("/away"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "Keine Verbindung zu " + gone);
}

TEST_F(HttpsClient, CertificateAndHostAreAlwaysVerified) {
    testing::TempDir other_dir;
    const auto wrong_host = testing::make_test_certificates(other_dir.path(), "DNS:other.invalid");
    testing::LoopbackServer good(certs.certificate, certs.key);
    testing::LoopbackServer misnamed(wrong_host.certificate, wrong_host.key);
    for (auto* s : {&good, &misnamed}) {
        s->server().Get("/", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("secret", "text/plain");
        });
        s->start();
    }
    // The system's trust store knows nothing of the throwaway CA.
    const auto untrusted = client().get(good.url("/"));
    ASSERT_FALSE(untrusted);
    EXPECT_EQ(untrusted.error().message(),
              "Zertifikat von 127.0.0.1:" + std::to_string(good.port()) + " nicht vertrauenswürdig");
    EXPECT_NE(untrusted.error().causes().at(0).find("certificate"), std::string::npos)
        << untrusted.error().causes().at(0);

    const auto trusted = client({.ca_bundle = certs.ca}).get(good.url("/"));
    ASSERT_TRUE(trusted) << trusted.error().causes().at(0);
    EXPECT_EQ(trusted->body.value_or("?"), "secret");

    // Nor does a session hand a connection, or a TLS session, verified with
    // one trust store to a request that trusts another.
    auto session = std::make_shared<http::Session>();
    for (int round = 0; round < 2; ++round) {
        const auto again = http::Client::create({.ca_bundle = certs.ca}, session).get(good.url("/"));
        ASSERT_TRUE(again) << again.error().causes().at(0);
        const auto stranger = http::Client::create({}, session).get(good.url("/"));
        ASSERT_FALSE(stranger) << round;
        EXPECT_EQ(stranger.error().message(), untrusted.error().message());
    }

    const auto host_mismatch = client({.ca_bundle = wrong_host.ca}).get(misnamed.url("/"));
    ASSERT_FALSE(host_mismatch);
    EXPECT_EQ(host_mismatch.error().message(),
              "Zertifikat von 127.0.0.1:" + std::to_string(misnamed.port()) + " nicht vertrauenswürdig");
    EXPECT_NE(host_mismatch.error().causes().at(0).find("127.0.0.1"), std::string::npos)
        << host_mismatch.error().causes().at(0);
}

}  // namespace
}  // namespace rezedevi
