/*
 * Checks the JSON form of the IOC cache, its trip through a file and the rule for freshness, and
 * after that the texts for threats and confidences and the search for a package name. Two builders
 * make entries that differ in threat type, source and confidence. Format rules are tried on
 * strings through to_json and from_json, while write, read and is_fresh work on files in a
 * temporary directory local to the test. The tests share no mutable state, so they can run alone
 * or in another order.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "ioc/fetcher.hpp"
#include "test_support.hpp"
#include "namespaces.hpp"

namespace rezedevi {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace std::string_literals;

// Everything but the name is fixed, so two calls with the same name compare equal and a test can
// build its expected list by calling this again.
IocEntry gist_entry(std::string name) {
    return {std::move(name), {ThreatKind::MaliciousBuildScript}, "atomic_arch_gist", "2024-05-01",
            "Atomic Arch Supply Chain Attack", Confidence::Critical};
}

// The counterpart with a text beside the kind: to_json writes such a threat type as an object,
// {"Unknown": "community_reported"}, where other kinds are a bare string.
IocEntry blocklist_entry(std::string name) {
    return {std::move(name), {ThreatKind::Unknown, "community_reported"}, "community_blocklist",
            "2024-05-01", "Community-reported suspicious package", Confidence::Medium};
}

// The count is signed seconds since 1970, so -1 is the last second of 1969.
cache::Retrieval retrieved(std::string source, std::int64_t seconds) {
    return {std::move(source), std::chrono::sys_seconds(std::chrono::seconds(seconds))};
}

TEST(IocCache, LayoutIsPrettyTwoSpaceJsonInKeyOrderWithoutFinalLineBreak) {
    IocEntry odd = blocklist_entry("grüß-\"q\"");
    // Tab has a short JSON escape and the control character 1b has none, so the two take different
    // forms in the output.
    odd.description = "tab\there\x1b";
    // The time of -1 shows that a moment before 1970 is written as a plain negative number.
    const cache::Contents contents{
        {retrieved("atomic_arch_gist", 1766280523), retrieved("community_blocklist", -1)},
        {gist_entry("yay"), odd}};
    EXPECT_EQ(cache::to_json(contents),
              R"({
  "feeds": [
    {
      "source": "atomic_arch_gist",
      "retrieved": 1766280523
    },
    {
      "source": "community_blocklist",
      "retrieved": -1
    }
  ],
  "entries": [
    {
      "package_name": "yay",
      "threat_type": "MaliciousBuildScript",
      "source": "atomic_arch_gist",
      "discovered_date": "2024-05-01",
      "description": "Atomic Arch Supply Chain Attack",
      "confidence": "Critical"
    },
    {
      "package_name": "grüß-\"q\"",
      "threat_type": {
        "Unknown": "community_reported"
      },
      "source": "community_blocklist",
      "discovered_date": "2024-05-01",
      "description": "tab\there\u001b",
      "confidence": "Medium"
    }
  ]
})");
    // Empty lists stay on one line as [], and both keys are written even when there is nothing to
    // store, because the reader refuses an object that lacks either one.
    EXPECT_EQ(cache::to_json({}), "{\n  \"feeds\": [],\n  \"entries\": []\n}");
    // The layout is nlohmann's own pretty one.
    EXPECT_EQ(cache::to_json(contents), nlohmann::ordered_json::parse(cache::to_json(contents)).dump(2));
}

TEST(IocCache, WriteThenReadGivesEqualContentsForEveryVariant) {
    testing::TempDir dir;
    // The second source holds a line break, which has to survive escaping, and its time is above
    // 2147483647, so it would not fit a signed 32-bit count.
    cache::Contents contents{{retrieved("atomic_arch_gist", 0), retrieved("x\ny", 4102444800)}, {}};
    std::vector<IocEntry>& entries = contents.entries;
    // Walks the kinds by their numeric value up to OrphanTakeover. A kind added with a higher
    // value is not reached until this bound is moved.
    for (int kind = 0; kind <= static_cast<int>(ThreatKind::OrphanTakeover); ++kind) {
        IocEntry e = gist_entry("pkg" + std::to_string(kind));
        e.threat_type = {static_cast<ThreatKind>(kind)};
        // The remainder runs 0, 1, 2, 3 and then starts over, so kind 4 gets the same confidence
        // as kind 0.
        e.confidence = static_cast<Confidence>(kind % 4);
        entries.push_back(e);
    }
    entries.push_back(blocklist_entry("Ünïcödé"));
    entries.push_back(blocklist_entry("Ünïcödé"));  // duplicates are kept
    // Empty texts must come back as empty texts. Unknown with an empty text is still an object in
    // the file, since the bare name is refused when read.
    entries.push_back({"", {ThreatKind::Unknown, ""}, "", "", "", Confidence::Low});

    const fs::path file = dir / "iocs.json";
    ASSERT_TRUE(cache::write(file, contents));
    const auto back = cache::read(file);
    // The streamed part is evaluated when the assertion fails and not otherwise, so error() is not
    // asked of a successful result.
    ASSERT_TRUE(back) << back.error().causes().at(0);
    EXPECT_EQ(*back, contents);
    // A default-constructed directory iterator is the end, so the distance counts what the
    // directory holds: iocs.json alone gives 1.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1)
        << "no temporary file is left behind";
}

// The previous version wrote a bare array of entries; a cache it left is
// read as it was meant, in its order.
TEST(IocCache, TheEarlierLayoutIsReadWithoutTimes) {
    // The array lists "b" before "a", so a reader that sorted by name would be caught.
    const auto read = cache::from_json(R"([
  {
    "package_name": "b",
    "threat_type": {
      "Unknown": "community_reported"
    },
    "source": "community_blocklist",
    "discovered_date": "2024-05-01",
    "description": "Community-reported suspicious package",
    "confidence": "Medium"
  },
  {
    "package_name": "a",
    "threat_type": "MaliciousBuildScript",
    "source": "atomic_arch_gist",
    "discovered_date": "2024-05-01",
    "description": "Atomic Arch Supply Chain Attack",
    "confidence": "Critical"
  }
])");
    ASSERT_TRUE(read) << read.error().causes().at(0);
    // The empty first list says that no feed times are known; the closing true is the mark for the
    // earlier layout.
    EXPECT_EQ(*read, (cache::Contents{{}, {blocklist_entry("b"), gist_entry("a")}, true}));
    // White space before the bracket must not keep the text from being recognised as the earlier
    // layout.
    EXPECT_EQ(cache::from_json(" \n[]"), (cache::Contents{{}, {}, true}));
}

// A bare array is as old as the file it was read from: the time comes with
// the content, not from a second look at the path, which may meanwhile name
// a newer file that another run renamed into place.
TEST(IocCache, AnEarlierLayoutFileIsAsOldAsTheFileThatWasRead) {
    testing::TempDir dir;
    const fs::path file = dir / "iocs.json";
    testing::write_file(file, "[]");
    const auto two_hours_ago = fs::file_time_type::clock::now() - 2h;
    // Set back by two hours so that the moment of reading cannot pass for the file's own time in
    // the check below.
    fs::last_write_time(file, two_hours_ago);
    const auto old = cache::read(file);
    ASSERT_TRUE(old) << old.error().message();
    // The file clock may count from another epoch than the system clock, hence the conversion
    // before comparing.
    EXPECT_EQ(old->written, std::chrono::file_clock::to_sys(two_hours_ago));

    // Replaces the old array under the same path. The inner {} is a retrieval time of zero, which
    // is enough here because just the layout and the missing file time are checked.
    ASSERT_TRUE(cache::write(file, {{{"atomic_arch_gist", {}}}, {gist_entry("a")}}));
    const auto current = cache::read(file);
    ASSERT_TRUE(current) << current.error().message();
    EXPECT_FALSE(current->earlier_layout);
    EXPECT_EQ(current->written, std::nullopt);  // its feeds carry their own times
}

// Each case pairs a text with whether from_json accepts it; a few accepted ones are then looked at
// for their values.
TEST(IocCache, ReadingFollowsEveryRule) {
    // Leaves out threat_type and confidence, which a case adds through entry(). A case that adds
    // "source" again therefore produces a repeated key.
    const std::string base = R"("package_name": "a", "source": "s", "discovered_date": "d", "description": "x")";
    const auto entry = [&](const std::string& rest) { return "[{" + base + ", " + rest + "}]"; };
    const std::string valid = entry(R"("threat_type": "Backdoor", "confidence": "High")");
    struct Case {
        std::string text;
        bool ok;
    };
    // Builds the current layout from two pieces of JSON text, so a case can put something wrong
    // into one of them and keep the other valid.
    const auto object = [](const std::string& feeds, const std::string& entries) {
        return R"({"feeds": )" + feeds + R"(, "entries": )" + entries + "}";
    };
    const std::string gist = R"({"source": "atomic_arch_gist", "retrieved": 1})";
    // A top-level array is taken as the earlier layout and an object as the current one; other
    // values are refused. Unknown extra keys are accepted, but a key given twice is not, even an
    // extra one. The truncated case drops the last three characters of `valid`, "}], and so leaves
    // the string High without its closing quote.
    const Case cases[] = {
        {object("[" + gist + "]", valid), true},
        {object("[]", "[]"), true},
        {R"({"entries": [], "feeds": [], "extra": {"x": [1]}})", true},
        {object("[" + gist + ", " + gist + "]", "[]"), false},                                  // a feed twice
        {object(R"([{"source": "s"}])", "[]"), false},                                           // no time
        {object(R"([{"source": "s", "retrieved": 1.5}])", "[]"), false},                         // not whole seconds
        {object(R"([{"source": "s", "retrieved": "1"}])", "[]"), false},
        {object(R"([{"retrieved": 1}])", "[]"), false},                                          // no source
        {object("{}", "[]"), false},
        {object("[]", "{}"), false},
        {object("[]", "[1]"), false},
        {R"({"feeds": []})", false},
        {R"({"entries": []})", false},
        {R"({"feeds": [], "entries": [], "entries": []})", false},
        {"5", false},
        {valid, true},
        {entry(R"("threat_type": {"Unknown": "t"}, "confidence": "Low", "extra": [1, {"x": 2}])"), true},
        {"[]", true},
        {" [ ] \n", true},
        {R"([{"package_name": "a", "source": "s", "description": "x", "threat_type": "Backdoor", "confidence": "High"}])",
         false},  // no discovered_date
        {entry(R"("threat_type": "Backdoor", "confidence": "High", "source": "t")"), false},  // repeated key
        {entry(R"("threat_type": "backdoor", "confidence": "High")"), false},              // case matters
        {entry(R"("threat_type": "Backdoor", "confidence": "high")"), false},
        {entry(R"("threat_type": "Unknown", "confidence": "High")"), false},  // Unknown needs its text
        {entry(R"("threat_type": {"Unknown": "t", "Other": "u"}, "confidence": "High")"), false},
        {entry(R"("threat_type": {"Unknown": 1}, "confidence": "High")"), false},
        {entry(R"("threat_type": {"Backdoor": null}, "confidence": "High")"), false},
        {entry(R"("threat_type": "Backdoor", "confidence": "High", "x": 1, "x": 2)"), false},
        {R"([{"package_name": 5, "source": "s", "discovered_date": "d", "description": "x", "threat_type": "Backdoor", "confidence": "High"}])",
         false},
        {"{}", false},
        {"[1]", false},
        {valid.substr(0, valid.size() - 3), false},  // truncated
        {valid + " []", false},
        {"", false},
        {std::string(100000, '[') + std::string(100000, ']'), false},  // deep, but no stack to overflow
    };
    for (const Case& c : cases) {
        const auto r = cache::from_json(c.text);
        // The deepest case is 200000 characters long, so a failure message shows the first 200.
        const std::string shown = c.text.substr(0, 200);
        EXPECT_EQ(r.has_value(), c.ok) << shown;
        if (!r) {
            // The message is the same for every refusal here; what exactly was wrong stands in the
            // single cause.
            EXPECT_EQ(r.error().message(), "Konnte Cache nicht parsen") << shown;
            EXPECT_EQ(r.error().causes().size(), 1u) << shown;
        }
    }
    // Acceptance alone would not show that the right values were stored, so the two forms of
    // threat_type and the feed time are checked as well.
    EXPECT_EQ(cache::from_json(valid)->entries.at(0).threat_type, ThreatType{ThreatKind::Backdoor});
    EXPECT_EQ(cache::from_json(entry(R"("threat_type": {"Unknown": "t"}, "confidence": "Low")"))->entries.at(0).threat_type,
              (ThreatType{ThreatKind::Unknown, "t"}));
    EXPECT_EQ(cache::from_json(object("[" + gist + "]", valid))->retrievals,
              std::vector<cache::Retrieval>{retrieved("atomic_arch_gist", 1)});
}

// A repeated key is an error that names the key; neither "a" nor "b" silently wins.
TEST(IocCache, ARepeatedKeyIsNamedInTheCause) {
    const auto r = cache::from_json(
        R"([{"package_name": "a", "package_name": "b", "threat_type": "Rootkit", "source": "s", "discovered_date": "d", "description": "x", "confidence": "Low"}])");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().causes(), std::vector<std::string>{"duplicate key \"package_name\""});
}

TEST(IocCache, ReadErrorsOfTheFileItselfNameIt) {
    testing::TempDir dir;
    const auto absent = cache::read(dir / "absent.json");
    EXPECT_EQ(absent.error().message(), "Konnte Cache nicht lesen");
    // The cause starts with the path, followed by the system's text and its error number, 2 for a
    // missing file.
    EXPECT_EQ(absent.error().causes(),
              std::vector<std::string>{(dir / "absent.json").string() +
                                       ": No such file or directory (os error 2)"});
    // In UTF-8 the byte e9 opens a sequence of three bytes, but a quote follows it, so the text is
    // invalid before JSON rules come into play.
    testing::write_file(dir / "latin1.json", "[\"\xe9\"]");
    EXPECT_EQ(cache::read(dir / "latin1.json").error().causes(),
              std::vector<std::string>{(dir / "latin1.json").string() + ": kein gültiges UTF-8"});

    // What does not parse is named, with the hint that deleting it is safe.
    testing::write_file(dir / "iocs.json", "[1]");
    const auto damaged = cache::read(dir / "iocs.json");
    EXPECT_EQ(damaged.error().message(), "Konnte Cache nicht parsen");
    // Two causes, from the outside in: first the file with the advice, then the parser's own
    // finding, which counts entries from zero.
    EXPECT_EQ(damaged.error().causes(),
              (std::vector<std::string>{
                  (dir / "iocs.json").string() +
                      ": beschädigt; die Datei zu löschen ist gefahrlos, der nächste Lauf lädt die "
                      "IOC-Listen neu",
                  "entry 0: expected a JSON object"}));
}

TEST(IocCache, FreshMeansModifiedLessThanAnHourAgoOrInTheFuture) {
    testing::TempDir dir;
    const fs::path file = dir / "iocs.json";
    const auto now = std::chrono::system_clock::now();
    // Without a file there is no time to judge by, and the answer is false, not an error.
    EXPECT_FALSE(cache::is_fresh(file, now)) << "absent";
    testing::write_file(file, "[]");
    // The ages are added to the file's own time and not to the current one, which makes the limit
    // testable to the nanosecond.
    const auto modified = std::chrono::file_clock::to_sys(fs::last_write_time(file));
    // The hour is exclusive: 3600s less 1ns is fresh, 3600s is not. A negative age puts the file's
    // time ahead of the clock, and that counts as fresh.
    const std::pair<std::chrono::system_clock::duration, bool> ages[] = {
        {0s, true}, {59min, true}, {3600s - 1ns, true}, {3600s, false}, {61min, false}, {-5min, true},
    };
    for (const auto& [age, fresh] : ages) {
        EXPECT_EQ(cache::is_fresh(file, modified + age), fresh) << age.count();
    }
}

// Only a regular file's time says when the feeds were fetched: a FIFO or a
// directory made this instant, or a link to one, is never fresh. Their time
// here is at or after `now`, which alone would count as fresh.
TEST(IocCache, OnlyARegularFileIsEverFresh) {
    testing::TempDir dir;
    testing::write_file(dir / "regular", "[]");
    // Taken from the regular file, whose age is then exactly zero; the others are created after
    // it.
    const auto now = std::chrono::file_clock::to_sys(fs::last_write_time(dir / "regular"));
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    fs::create_directory(dir / "directory");
    // Nothing is created under the name "dangling", so it stands for an absent path and its link
    // for one that leads nowhere.
    const std::pair<const char*, bool> cases[] = {
        {"regular", true}, {"fifo", false}, {"directory", false}, {"dangling", false},
    };
    for (const auto& [target, fresh] : cases) {
        SCOPED_TRACE(target);
        EXPECT_EQ(cache::is_fresh(dir / target, now), fresh);
        const fs::path link = dir / (std::string("link to ") + target);
        fs::create_symlink(dir / target, link);
        // A link is judged by its target: the link to the regular file is fresh, the other three
        // are not.
        EXPECT_EQ(cache::is_fresh(link, now), fresh);
    }
}

TEST(IocEntryText, DisplayAndDiagnosticForms) {
    const std::tuple<ThreatType, std::string, std::string> cases[] = {
        {{ThreatKind::Backdoor}, "Backdoor", "Backdoor"},
        {{ThreatKind::MaliciousBuildScript}, "MaliciousBuildScript", "MaliciousBuildScript"},
        {{ThreatKind::Unknown, "community_reported"}, "Unknown(community_reported)",
         R"(Unknown("community_reported"))"},
        {{ThreatKind::Unknown, "a\"b\\c\n\t\r\x1b\x7f\0ü'"s}, "Unknown(a\"b\\c\n\t\r\x1b\x7f\0ü')"s,
         R"(Unknown("a\"b\\c\n\t\r\u{1b}\u{7f}\0ü'"))"},
    };
    for (const auto& [threat, display, diagnostic] : cases) {
        EXPECT_EQ(to_string(threat), display);
        EXPECT_EQ(to_quoted_string(threat), diagnostic);
    }
}

TEST(IocNames, EveryThreatKindAndConfidenceHasItsNameBothWays) {
    const std::pair<ThreatKind, std::string_view> kinds[] = {
        {ThreatKind::MaliciousBuildScript, "MaliciousBuildScript"},
        {ThreatKind::CredentialStealer, "CredentialStealer"},
        {ThreatKind::Rootkit, "Rootkit"},
        {ThreatKind::Cryptominer, "Cryptominer"},
        {ThreatKind::Backdoor, "Backdoor"},
        {ThreatKind::Typosquatting, "Typosquatting"},
        {ThreatKind::OrphanTakeover, "OrphanTakeover"},
        {ThreatKind::Unknown, "Unknown"},
    };
    for (const auto& [kind, name] : kinds) {
        EXPECT_EQ(to_string(kind), name);
        // The name Unknown is found here too, although the cache reader refuses it as a bare
        // threat_type, because there it needs its text.
        EXPECT_EQ(threat_kind_named(name), kind) << name;
    }
    const std::pair<Confidence, std::string_view> confidences[] = {
        {Confidence::Critical, "Critical"},
        {Confidence::High, "High"},
        {Confidence::Medium, "Medium"},
        {Confidence::Low, "Low"},
    };
    for (const auto& [confidence, name] : confidences) {
        EXPECT_EQ(to_string(confidence), name);
        EXPECT_EQ(confidence_named(name), confidence) << name;
    }
    // Lookup is exact: an empty name, another case, a trailing space and the display form with its
    // text all find nothing.
    for (const std::string_view other : {"", "critical", "Backdoor ", "Unknown(x)"}) {
        EXPECT_EQ(confidence_named(other), std::nullopt) << other;
        EXPECT_EQ(threat_kind_named(other), std::nullopt) << other;
    }
}

TEST(FindMatchingIocs, AsciiCaseIsIgnoredAndEveryCopyKeptInOrder) {
    // The entry at index 2 ends in a space and must stay out of the result, which shows that names
    // are not trimmed before comparing.
    const std::vector<IocEntry> list = {gist_entry("foo-bar"), blocklist_entry("FOO-BAR"),
                                        gist_entry("foo-bar "), gist_entry("other"),
                                        blocklist_entry("foo-bar")};
    EXPECT_EQ(find_matching_iocs("Foo-Bar", list),
              (std::vector<IocEntry>{list[0], list[1], list[4]}));
    // A prefix is no match; the whole name has to agree.
    EXPECT_TRUE(find_matching_iocs("foo", list).empty());

    // Only A-Z fold: Ä (C3 84) and ä (C3 A4) differ, as do the Kelvin sign and k.
    const std::vector<IocEntry> accented = {gist_entry("Äpfel"), gist_entry("äpfel"), gist_entry("\u212Aey")};
    // P, F, E and L fold to lower case while Ä is compared byte by byte, so the first entry is
    // found and the second is not.
    EXPECT_EQ(find_matching_iocs("ÄPFEL", accented), std::vector<IocEntry>{accented[0]});
    EXPECT_EQ(find_matching_iocs("äPFEL", accented), std::vector<IocEntry>{accented[1]});
    EXPECT_TRUE(find_matching_iocs("key", accented).empty());
}

}  // namespace
}  // namespace rezedevi
