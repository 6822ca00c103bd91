// JSON from outside (AUR replies, feeds, the cache and whitelist files) that
// once crashed the program or flooded its error lines.
#include <gtest/gtest.h>

#include <functional>

#include <fmt/format.h>

#include "aur/client.hpp"
#include "ioc/fetcher.hpp"
#include "platform/strict_json.hpp"
#include "scan/scanner.hpp"
#include "namespaces.hpp"

namespace rezedevi {
namespace {

using namespace std::chrono_literals;

std::string nested(std::size_t depth, std::string_view inner = "") {
    return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
}

// About the depth of the 175 KB reply that overflowed the stack.
constexpr std::size_t deep = 87'600;

const std::string package_fields =
    R"("Version": "1-1", "NumVotes": 1, "Popularity": 0.5, "URLPath": "/x.tar.gz")";

// The message and every cause, one per line.
std::string chain(const Error& e) {
    std::string text = e.message();
    for (const std::string& cause : e.causes()) text += "\n" + cause;
    return text;
}

const feed::Clock clock = [] { return std::chrono::system_clock::time_point(24h * 20000); };

// What each reader makes of the text: an error's chain, or what it accepted.
struct Reader {
    const char* name;
    std::function<std::string(const std::string&)> read;
};

const Reader aur_reply{"AUR reply", [](const std::string& text) {
                           const auto reply = decode_rpc_response(text);
                           return reply ? std::string("accepted") : chain(reply.error());
                       }};
const Reader ioc_cache{"iocs.json", [](const std::string& text) {
                           const auto entries = cache::from_json(text);
                           return entries ? std::string("accepted") : chain(entries.error());
                       }};
const Reader whitelist{"whitelist.json", [](const std::string& text) {
                           return fmt::format("{} names", parse_whitelist(text).size());
                       }};
const Reader gist_line{"gist feed", [](const std::string& text) {
                           return fmt::format("{} entries", feed::parse_gist(text, clock).entries.size());
                       }};

TEST(HostileJson, DeepNestingIsRefusedInsteadOfExhaustingTheStack) {
    const std::string too_deep = "nested deeper than 256 levels";
    const struct {
        const char* name;
        const Reader& reader;
        std::string text;
        std::string outcome;  // found in what the reader gives
    } cases[] = {
        {"resultcount", aur_reply, R"({"resultcount":)" + nested(deep) + R"(,"results":[]})", too_deep},
        {"a package's Name", aur_reply,
         R"({"resultcount":1,"results":[{"Name":)" + nested(deep) + "," + package_fields + "}]}", too_deep},
        {"results", aur_reply, R"({"resultcount":1,"results":)" + nested(deep) + "}", too_deep},
        {"the cache itself", ioc_cache, nested(deep), "Konnte Cache nicht parsen\n" + too_deep},
        {"a threat_type", ioc_cache,
         R"([{"package_name":"a","source":"s","discovered_date":"d","description":"x","confidence":"Low",)"
         R"("threat_type":)" +
             nested(deep) + "}]",
         "Konnte Cache nicht parsen\n" + too_deep},
        {"an ignored key of an entry", ioc_cache, R"([{"extra":)" + nested(deep) + "}]", too_deep},
        {"the whitelist", whitelist, nested(deep, "\"a\""), "0 names"},
        {"a gist line", gist_line, nested(deep, "\"a\"") + "\nplain\n", "1 entries"},
        // The limit itself: the document's own array counts as one level.
        {"256 levels", ioc_cache, "[" + nested(255) + "]", "entry 0: expected a JSON object"},
        {"257 levels", ioc_cache, "[" + nested(256) + "]", too_deep},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.reader.name) + ": " + c.name);
        const std::string outcome = c.reader.read(c.text);
        EXPECT_NE(outcome.find(c.outcome), std::string::npos) << outcome.substr(0, 300);
    }
    EXPECT_TRUE(strict_json::parse(nested(strict_json::max_depth)));
    EXPECT_FALSE(strict_json::parse(nested(strict_json::max_depth + 1)));
}

// A foreign value is described by its kind and at most 64 quoted bytes,
// whatever its size; so is a repeated key, and the parser's own message is cut.
TEST(HostileJson, ErrorLinesStayShortWhateverTheDocumentHolds) {
    const std::string huge(1 << 16, 'x');
    std::string many_numbers = "1";
    for (int i = 0; i < 50000; ++i) many_numbers += ",1";
    const std::string entry_head = R"([{"package_name":"a","source":"s","discovered_date":"d","description":"x",)";
    const struct {
        const char* name;
        const Reader& reader;
        std::string text;
        std::string outcome;
    } cases[] = {
        {"a huge string of the wrong type", aur_reply,
         R"({"resultcount":")" + huge + R"(","results":[]})",
         R"(key "resultcount": expected an unsigned 32-bit integer, found ")" + std::string(64, 'x') + "…\""},
        {"a huge array of the wrong type", aur_reply,
         R"({"resultcount":[)" + many_numbers + R"(],"results":[]})",
         R"(key "resultcount": expected an unsigned 32-bit integer, found an array)"},
        {"an object of the wrong type", aur_reply,
         R"({"resultcount":1,"results":[{"Name":{"a":1},)" + package_fields + "}]}",
         R"(results[0]: key "Name": expected a string, found an object)"},
        {"a repeated huge key", aur_reply, "{\"" + huge + "\":1,\"" + huge + "\":2}",
         "duplicate key \"" + std::string(64, 'x') + "…\""},
        {"a syntax error after a huge string", aur_reply, "[\"" + huge + "\" x]", "parse error"},
        {"an unterminated huge string", ioc_cache, "[\"" + huge, "parse error"},
        {"a huge threat_type object", ioc_cache,
         entry_head + R"("confidence":"Low","threat_type":{"Unknown":")" + huge + R"(","x":1}}])",
         "unknown threat_type an object"},
        {"a huge confidence", ioc_cache, entry_head + R"("threat_type":"Rootkit","confidence":")" + huge + "\"}]",
         "unknown confidence \"" + std::string(64, 'x') + "…\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.reader.name) + ": " + c.name);
        const std::string outcome = c.reader.read(c.text);
        EXPECT_NE(outcome.find(c.outcome), std::string::npos) << outcome.substr(0, 400);
        std::size_t start = 0;
        for (std::size_t end; (end = outcome.find('\n', start)) != std::string::npos || start < outcome.size();
             start = end + 1) {
            if (end == std::string::npos) end = outcome.size();
            EXPECT_LE(end - start, 300u) << outcome.substr(start, 400);
        }
    }
}

}  // namespace
}  // namespace rezedevi
