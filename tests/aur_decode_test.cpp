/*
 * Checks decode_rpc_response on its own, with no server involved. Recorded replies show what the
 * service really sends, a table of small texts draws the line between accepted and refused, and a
 * last test looks at values at the ends of their ranges and at the wording of an error. fixture()
 * supplies the recorded replies, and reply() wraps a few members into a one-package reply so that
 * each table row shows just what it is about.
 */
#include <gtest/gtest.h>

#include "aur/client.hpp"
#include "test_support.hpp"
#include "namespaces.hpp"

namespace rezedevi {
namespace {

// The path starts at the source directory, so the tests do not depend on the working directory.
std::string fixture(const std::string& name) {
    return testing::read_file(std::filesystem::path(REZEDEVI_SOURCE_DIR) / "tests/fixtures/aur-rpc" / name);
}

TEST(AurDecode, RealRepliesOfBothServerGenerations) {
    const auto old = decode_rpc_response(fixture("info-auracle-git.2018.json"));
    ASSERT_TRUE(old) << old.error().message();
    ASSERT_EQ(old->resultcount, 1u);
    // The whole record is compared, so the fields left out here, such as submitter, out_of_date
    // and co_maintainers, must have kept their defaults.
    const AurPackageInfo expected{
                                .name = "auracle-git",
                                .version = "r74.82e863f-1",
                                .description = "A flexible client for the AUR",
                                .url = "https://github.com/falconindy/auracle.git",  // "\/" unescaped
                                .url_path = "/cgit/aur.git/snapshot/auracle-git.tar.gz",
                                .maintainer = "falconindy",
                                .num_votes = 16,
                                .popularity = 1.02916f,
                                .package_base = "auracle-git",
                                .first_submitted = 1499013608,
                            };
    EXPECT_EQ(old->results, std::vector<AurPackageInfo>{expected});

    const auto orphan = decode_rpc_response(fixture("info-pacman-fancy-progress-git.2024.json"));
    ASSERT_TRUE(orphan) << orphan.error().message();
    const AurPackageInfo& p = orphan->results.at(0);
    EXPECT_EQ(p.name, "pacman-fancy-progress-git");
    // A package without a maintainer gives an empty optional, not an empty string, and its
    // submitter is still known.
    EXPECT_EQ(p.maintainer, std::nullopt);
    EXPECT_EQ(p.submitter, "EvyGarden");
    EXPECT_EQ(p.out_of_date, 1711053837);
    EXPECT_EQ(p.num_votes, 1u);
    EXPECT_FLOAT_EQ(p.popularity, 0.005887f);

    const auto integer_popularity = decode_rpc_response(fixture("info-curl-git.2024.json"));
    ASSERT_TRUE(integer_popularity) << integer_popularity.error().message();
    EXPECT_EQ(integer_popularity->results.at(0).popularity, 0.0f);
    EXPECT_EQ(integer_popularity->results.at(0).num_votes, 7u);

    const auto no_submitter = decode_rpc_response(fixture("info-pacman-git.2024.json"));
    ASSERT_TRUE(no_submitter) << no_submitter.error().message();
    EXPECT_FLOAT_EQ(no_submitter->results.at(0).popularity, 0.000002f);

    // An error reply of the service is well-formed and decodes to no results; it is not a decoding
    // failure.
    const auto error_reply = decode_rpc_response(fixture("error-too-many-package-results.2018.json"));
    ASSERT_TRUE(error_reply) << error_reply.error().message();
    EXPECT_EQ(error_reply->resultcount, 0u);
    EXPECT_TRUE(error_reply->results.empty());
}

// A reply with one package made of `members` after Name and Version.
std::string reply(const std::string& members) {
    // The members follow the version directly, so they must begin with a comma:
    // reply(R"(,"NumVotes":3)") gives {"Name":"a","Version":"1","NumVotes":3}.
    return R"({"resultcount":1,"results":[{"Name":"a","Version":"1")" + members + "}]}";
}

TEST(AurDecode, EveryRuleOfTheReply) {
    // The two required numbers in valid form; rows that use them test something else.
    const std::string numbers = R"(,"NumVotes":3,"Popularity":0.5)";
    struct Case {
        std::string text;
        bool ok;
    };
    // NumVotes and resultcount are read by their spelling, not just their value: 1.0, 1e1 and -0
    // are refused, and so is 4294967296, one past 32 bits. Popularity may be any number, OutOfDate
    // any signed 64-bit integer. Optional keys may be absent or null, but not of another type.
    // Unknown keys are ignored, yet a repeated key is refused even inside one. Keys are
    // case-sensitive, so "name" does not stand for "Name", and one incomplete record makes the
    // whole reply fail.
    const Case cases[] = {
        {reply(numbers), true},  // every optional key absent
        {reply(numbers + R"(,"Description":null,"URL":null,"URLPath":null,"Maintainer":null,"OutOfDate":null)"), true},
        {reply(numbers + R"(,"OutOfDate":-5,"Keywords":[],"Extra":{"x":[1,2]})"), true},
        {reply(numbers) + " \n\t", true},
        {reply(R"(,"NumVotes":4294967295,"Popularity":1e2)"), true},
        {reply(R"(,"NumVotes":0,"Popularity":-3)"), true},
        {reply(R"(,"Popularity":0.5)"), false},  // NumVotes missing
        {reply(R"(,"NumVotes":3)"), false},      // Popularity missing
        {reply(R"(,"NumVotes":1.5,"Popularity":0.5)"), false},
        {reply(R"(,"NumVotes":1.0,"Popularity":0.5)"), false},
        {reply(R"(,"NumVotes":1e1,"Popularity":0.5)"), false},
        {reply(R"(,"NumVotes":4294967296,"Popularity":0.5)"), false},
        {reply(R"(,"NumVotes":-1,"Popularity":0.5)"), false},
        {reply(R"(,"NumVotes":-0,"Popularity":0.5)"), false},  // a sign, though zero
        {reply(R"(,"NumVotes":"3","Popularity":0.5)"), false},
        {reply(R"(,"NumVotes":3,"Popularity":"0.5")"), false},
        {reply(R"(,"NumVotes":3,"Popularity":null)"), false},
        {reply(numbers + R"(,"OutOfDate":1.5)"), false},
        {reply(numbers + R"(,"OutOfDate":9223372036854775808)"), false},
        {reply(numbers + R"(,"OutOfDate":"1711053837")"), false},
        {reply(numbers + R"(,"Description":5)"), false},
        {reply(numbers + R"(,"CoMaintainers":[],"Submitter":null,"PackageBase":null)"), true},
        {reply(numbers + R"(,"CoMaintainers":null)"), true},
        {reply(numbers + R"(,"CoMaintainers":"b")"), false},
        {reply(numbers + R"(,"CoMaintainers":["b",1])"), false},
        {reply(numbers + R"(,"Submitter":5)"), false},
        {reply(numbers + R"(,"PackageBase":["a"])"), false},
        {reply(numbers + R"(,"Name":"b")"), false},  // repeated key
        {reply(numbers + R"(,"Extra":{"k":1,"k":2})"), false},
        {reply(numbers) + " []", false},  // text after the value
        {R"({"resultcount":1,"results":[{"name":"a","Version":"1","NumVotes":3,"Popularity":0.5}]})", false},
        {R"({"results":[]})", false},
        {R"({"resultcount":0})", false},
        {R"({"resultcount":-1,"results":[]})", false},
        {R"({"resultcount":-0,"results":[]})", false},
        {R"({"resultcount":0,"results":{}})", false},
        {R"({"resultcount":0,"results":[],"resultcount":0})", false},
        {R"({"resultcount":2,"results":[{"Name":"a","Version":"1","NumVotes":3,"Popularity":0.5},{"Name":"b"}]})", false},
        {R"([])", false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(decode_rpc_response(c.text).has_value(), c.ok) << c.text;
}

TEST(AurDecode, ValuesAtTheEdgesOfTheirRanges) {
    const auto r = decode_rpc_response(
        reply(R"(,"NumVotes":4294967295,"Popularity":6.41905,"OutOfDate":-9223372036854775808,"URL":"https://x/\u00fc")"));
    ASSERT_TRUE(r) << r.error().message();
    const AurPackageInfo& p = r->results.at(0);
    EXPECT_EQ(p.num_votes, 4294967295u);
    EXPECT_FLOAT_EQ(p.popularity, 6.41905f);
    // The smallest value has no positive counterpart in 64 bits: reading the digits first and
    // negating afterwards would overflow.
    EXPECT_EQ(p.out_of_date, std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(p.url, "https://x/ü");
    // Absent keys differ by type: a missing text is nullopt, a missing list is empty.
    EXPECT_EQ(p.description, std::nullopt);
    EXPECT_EQ(p.co_maintainers, std::vector<std::string>{});

    const auto hands = decode_rpc_response(reply(
        R"(,"NumVotes":1,"Popularity":0,"Maintainer":"m","CoMaintainers":["c1","c2"],"Submitter":"s","PackageBase":"base")"));
    ASSERT_TRUE(hands) << hands.error().message();
    EXPECT_EQ(hands->results.at(0).co_maintainers, (std::vector<std::string>{"c1", "c2"}));
    EXPECT_EQ(hands->results.at(0).submitter, "s");
    EXPECT_EQ(hands->results.at(0).package_base, "base");

    // The message leads to the spot: the index of the record, the key, what was expected and the
    // text found.
    const auto failure = decode_rpc_response(reply(R"(,"NumVotes":-1,"Popularity":0.5)"));
    ASSERT_FALSE(failure);
    EXPECT_EQ(failure.error().message(),
              "results[0]: key \"NumVotes\": expected an unsigned 32-bit integer, found -1");
}

}  // namespace
}  // namespace rezedevi
