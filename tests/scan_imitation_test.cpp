// Names that imitate and what the AUR record adds: each a warning naming what
// is imitated, the repository list read once and only for a name that needs
// it, the clock injected.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

#include "scan/imitation.hpp"
#include "scan/scanner.hpp"
#include "scanner_world.hpp"
#include "test_support.hpp"
#include "namespaces.hpp"

namespace rezedevi {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;
using Names = std::unordered_set<std::string>;
using trust::ScanStatus;

// A fixed present for the whole file. Ages are counted back from it, so the results do not depend
// on the day the tests run.
const Clock::time_point now = Clock::time_point(std::chrono::seconds(1'800'000'000));

// Gives a moment before `now` as whole Unix seconds, the form used below for both first_submitted
// and the FirstSubmitted field of the JSON reply. Three days ago is 1,800,000,000 - 259,200 =
// 1,799,740,800.
std::int64_t seconds_before(std::chrono::hours ago) {
    return std::chrono::duration_cast<std::chrono::seconds>((now - ago).time_since_epoch()).count();
}

// Keeps the order of the findings, so comparing the result with a list checks their sequence as
// well as their presence.
std::vector<std::string> rules_of(const std::vector<trust::Finding>& findings) {
    std::vector<std::string> out;
    for (const trust::Finding& f : findings) out.push_back(f.rule);
    return out;
}

TEST(Imitation, OneEditIsAnInsertionADeletionAChangeOrASwap) {
    struct Case {
        const char* a;
        const char* b;
        bool one;
    };
    // Swapping two neighbouring letters counts as one edit: fierfox is firefox with r and e
    // exchanged. Two swaps, as in fierfxo or dicsrod, are too many, and equal names are zero edits
    // apart, which is not one. The empty string is a valid input, one insertion away from a single
    // letter.
    const std::vector<Case> cases = {
        {"firefox", "firefoxx", true}, {"firefox", "frefox", true},  {"firefox", "firefix", true},
        {"firefox", "fierfox", true},  {"firefox", "firefox", false}, {"firefox", "fierfxo", false},
        {"discord", "dicsrod", false}, {"", "a", true},               {"chromium", "chromium-bin", false},
    };
    for (const Case& c : cases) {
        // Both orders are checked because the answer must not depend on which name comes first: an
        // insertion read one way is a deletion read the other way.
        EXPECT_EQ(scan::one_edit_apart(c.a, c.b), c.one) << c.a << " " << c.b;
        EXPECT_EQ(scan::one_edit_apart(c.b, c.a), c.one) << c.b << " " << c.a;
    }
}

TEST(Imitation, TheSyncListGivesTheNames) {
    // The name is the second field of a line. What follows the version, such as the installed
    // mark, does not matter, and an empty line or one with a single word is passed over without
    // spoiling the rest.
    EXPECT_EQ(scan::read_sync_list("core pacman 7.0.0-1 [installed]\nextra firefox 140.0-1\n\nbroken\n"),
              (Names{"pacman", "firefox"}));
}

TEST(Imitation, EachSignalNamesWhatItImitates) {
    const Names repository = {"firefox", "librewolf", "signal-desktop"};
    // Three records to tell age and votes apart: `fresh` is three days old without votes,
    // `settled` is 400 days old without votes, and `liked` copies the age of `fresh` but has 250
    // votes.
    aur::AurPackageInfo fresh{.name = "x", .version = "1"};
    fresh.first_submitted = seconds_before(24h * 3);
    fresh.num_votes = 0;
    aur::AurPackageInfo settled = fresh;
    settled.first_submitted = seconds_before(24h * 400);
    settled.num_votes = 0;
    aur::AurPackageInfo liked = fresh;
    liked.num_votes = 250;
    struct Case {
        const char* name;
        const aur::AurPackageInfo* info;
        std::vector<std::string> rules;
        const char* first_message;
    };
    // A null record leaves only the name to judge, so no age or vote rule can appear. With a
    // record, few votes are reported only beside another signal: some-tool gets few-votes when it
    // is fresh, and nothing when it is settled. Signal-Desktop-Fix shows that letter case does not
    // hide an imitation, and firefox that a repository name does not imitate itself.
    const std::vector<Case> cases = {
        {"firefox-patch-bin", nullptr, {"imitates-repo-package"},
         "Name ahmt ein Paket der offiziellen Repositories nach: firefox-patch-bin ist firefox aus den offiziellen "
         "Repositories mit -patch-bin"},
        {"librewolf-fix-bin", nullptr, {"imitates-repo-package"}, nullptr},
        {"librewolf-fix-bin", &liked, {"imitates-repo-package", "newly-submitted"}, nullptr},
        {"vivaldi-fix", nullptr, {"imitates-popular-package"},
         "Name ähnelt einem bekannten Paket: vivaldi-fix ähnelt vivaldi"},
        {"zen-browser-patched-bin", nullptr, {}, nullptr},
        {"firefox-patch", nullptr, {"imitates-repo-package"},
         "Name ahmt ein Paket der offiziellen Repositories nach: firefox-patch ist firefox aus den offiziellen "
         "Repositories mit -patch"},
        {"Signal-Desktop-Fix", &settled, {"imitates-repo-package", "few-votes"}, nullptr},
        {"librewolf-update", &liked, {"imitates-repo-package", "newly-submitted"}, nullptr},
        {"frefox", nullptr, {"imitates-popular-package"},
         "Name ähnelt einem bekannten Paket: frefox ist einen Buchstaben von firefox entfernt"},
        {"some-tool", &fresh, {"newly-submitted", "few-votes"},
         "Paket wurde erst vor kurzem eingereicht: some-tool wurde vor 3 Tagen zum ersten Mal eingereicht"},
        // Hardly a vote alone is every niche package.
        {"some-tool", &settled, {}, nullptr},
        {"firefox", &settled, {}, nullptr},
        {"yay-bin", &settled, {}, nullptr},
    };
    for (const Case& c : cases) {
        // The return type is spelled out because a lambda without it would return a copy of the
        // set instead of a reference to it.
        const auto found =
            scan::imitation_findings({c.name, c.info, now}, [&]() -> const Names& { return repository; });
        EXPECT_EQ(rules_of(found), c.rules) << c.name;
        for (const trust::Finding& f : found) {
            // A name signal costs points but is not marked as a risk.
            EXPECT_FALSE(f.risk) << c.name;
            EXPECT_GT(f.penalty, 0u) << c.name;
        }
        // A failed EXPECT_EQ does not stop the test, so the check for an empty list keeps found[0]
        // in range when the rules above did not match. Cases with a null message compare the rules
        // alone.
        if (c.first_message != nullptr && !found.empty()) {
            EXPECT_EQ(found[0].message, c.first_message);
        }
    }
}

TEST(Imitation, TheRepositoryListIsAskedOnlyForANameWithASuffix) {
    int asked = 0;
    // The loader counts its own runs, which shows both when the list is fetched and whether it is
    // kept afterwards.
    scan::RepositoryNames names([&]() -> Result<Names> {
        ++asked;
        return Names{"firefox"};
    });
    const auto repository = [&]() -> const Names& { return names.get(); };
    // This name has no suffix to take off, so the list is not needed and the loader stays unused.
    scan::imitation_findings({"hello-tool", nullptr, now}, repository);
    EXPECT_EQ(asked, 0);
    scan::imitation_findings({"firefox-fix", nullptr, now}, repository);
    scan::imitation_findings({"thunderbird-bin", nullptr, now}, repository);
    // Two names with a suffix were judged, yet the loader ran once: later requests are answered
    // from the list already held.
    EXPECT_EQ(asked, 1);
}

// Builds a score as it stands before name signals are added. Its total is (200 + 100 + 100 + 80) /
// 5 = 96. The maintainer category must stay fourth, since a test below reads it by index, and the
// finding download-to-shell stands for one that is no name signal and has to survive.
trust::TrustScore scored(std::vector<trust::RiskCategory> risks) {
    trust::TrustScore score;
    score.categories = {trust::make_category(trust::shell_category, 100),
                        trust::make_category(trust::source_category, 100),
                        trust::make_category(trust::checksum_category, 100),
                        trust::make_category(trust::maintainer_category, 80)};
    score.total = trust::weighted_total(score.categories);
    score.warnings = {"a warning of the score"};
    score.risks = std::move(risks);
    score.findings = {{.rule = "download-to-shell"}};
    return score;
}

// Together the two penalties take 35 points, less than the maintainer's 80, so the subtraction can
// be seen in full.
const std::vector<trust::Finding> signals = {{.rule = "imitates-repo-package", .message = "imitates", .penalty = 30},
                                             {.rule = "few-votes", .message = "votes", .penalty = 5}};

TEST(Imitation, BesideARiskTheSignalsHeadTheWarnings) {
    // Without a risk the signals go behind the warnings already there. Their penalties come off
    // the maintainer category alone, 80 - 30 - 5 = 45, and the total is worked out again from the
    // categories.
    trust::TrustScore quiet = scored({});
    scan::add_name_signals(quiet, signals);
    EXPECT_EQ(quiet.warnings, (std::vector<std::string>{"a warning of the score", "imitates", "votes"}));
    EXPECT_EQ(quiet.categories[3].score, 45u);
    EXPECT_EQ(quiet.total, 89u);  // (200 + 100 + 100 + 45) / 5
    ASSERT_EQ(quiet.findings.size(), 3u);
    EXPECT_EQ(quiet.findings[0].rule, "download-to-shell");  // the score's findings keep their places

    // The same signals on a score that differs only in having one risk: now they go in front of
    // the existing warning, still in their own order.
    trust::TrustScore risky = scored({{trust::RiskCategory::RemoteCodeExecution{"runs a download"}}});
    scan::add_name_signals(risky, signals);
    EXPECT_EQ(risky.warnings, (std::vector<std::string>{"imitates", "votes", "a warning of the score"}));
}

TEST(Imitation, ARecordedScoreTradesTheSignalsOfItsDayForTodays) {
    trust::TrustScore recorded = scored({});
    scan::add_name_signals(recorded, signals);
    // Renewing with an empty list takes the old signals off and adds none. The penalties are given
    // back as well, 45 to 80 and 89 to 96, so the score equals one that never had them. The result
    // is true because something changed.
    EXPECT_TRUE(scan::renew_name_signals(recorded, {}));
    const trust::TrustScore clean = scored({});
    EXPECT_EQ(recorded.warnings, clean.warnings);
    EXPECT_EQ(recorded.categories, clean.categories);
    EXPECT_EQ(recorded.total, clean.total);
    EXPECT_EQ(recorded.findings, clean.findings);

    trust::TrustScore untouched = scored({});
    // The categories would give 96, so 11 shows whether the total is recomputed. With no signals
    // to remove or add, the call returns false and leaves the recorded number alone.
    untouched.total = 11;  // as recorded, whatever made it
    EXPECT_FALSE(scan::renew_name_signals(untouched, {}));
    EXPECT_EQ(untouched.total, 11u);
}

TEST(Imitation, TwoSignalsTogetherMakeAWarningNeverARisk) {
    const trust::Finding imitates{.rule = "imitates-repo-package", .message = "imitates", .penalty = 30};
    const trust::Finding fresh{.rule = "newly-submitted", .message = "new", .penalty = 10};
    struct Case {
        std::vector<trust::Finding> findings;
        ScanStatus before, after;
    };
    // One signal leaves the status as it is, and two raise Safe to Warning. Dangerous is not
    // lowered to Warning, and a finding of another rule, such as download-to-shell, does not count
    // towards the two.
    const std::vector<Case> cases = {
        {{imitates}, ScanStatus::Safe, ScanStatus::Safe},
        {{imitates, fresh}, ScanStatus::Safe, ScanStatus::Warning},
        {{imitates, fresh}, ScanStatus::Dangerous, ScanStatus::Dangerous},
        {{{.rule = "download-to-shell"}, fresh}, ScanStatus::Safe, ScanStatus::Safe},
    };
    for (const Case& c : cases) {
        scan::ScanResult r;
        r.status = c.before;
        r.findings = c.findings;
        scan::mind_name_signals(r);
        EXPECT_EQ(r.status, c.after);
        EXPECT_TRUE(r.risks.empty());
    }
}

// The scanner: the name is judged with the AUR's record and the faked
// pacman -Sl, which runs at most once in a run.
TEST(Imitation, TheScannerReadsTheRepositoryListOncePerRunAndOnlyWhenANameNeedsIt) {
    testing::ScanWorld world;
    world.set_pacman_sync("extra firefox 140.0-1\nextra thunderbird 140.0-1\n");
    for (const std::string name : {"hello-tool", "firefox-patch", "thunderbird-fix"}) {
        world.add_aur_package(name, testing::clean_pkgbuild(), "https://github.com/example/hello-tool");
        // The helper's reply is parsed so that only the age and the votes are replaced: two days
        // and one vote, enough for both signals. The record has to be set before the package is
        // scanned.
        nlohmann::json reply = nlohmann::json::parse(
            testing::info_reply(name, testing::snapshot_path(name), "https://github.com/example/hello-tool"));
        reply["results"][0]["FirstSubmitted"] = seconds_before(24h * 2);
        reply["results"][0]["NumVotes"] = 1;
        world.set_info(name, {.body = reply.dump()});
    }
    scan::ScannerOptions options = world.options();
    options.clock = [] { return now; };
    // One scanner serves all three scans, so the count of pacman calls at the end covers the whole
    // run.
    auto scanner = scan::Scanner::create(options);
    ASSERT_TRUE(scanner) << scanner.error().message();
    auto plain = scanner->scan_package("hello-tool");
    ASSERT_TRUE(plain) << plain.error().message();
    // hello-tool has no suffix that calls for the repository list, so pacman has not been started
    // yet.
    EXPECT_TRUE(world.pacman_calls().empty());
    EXPECT_EQ(rules_of(plain->findings).back(), "few-votes");  // new, with one vote
    // The build files are the clean ones, so it is newly-submitted and few-votes together that
    // raise the status.
    EXPECT_EQ(plain->status, trust::ScanStatus::Warning);

    for (const std::string name : {"firefox-patch", "thunderbird-fix"}) {
        auto result = scanner->scan_package(name);
        ASSERT_TRUE(result) << result.error().message();
        const std::vector<std::string> rules = rules_of(result->findings);
        // The rule is searched for rather than the whole list compared, because these packages are
        // also new and have few votes.
        EXPECT_NE(std::find(rules.begin(), rules.end(), "imitates-repo-package"), rules.end()) << name;
    }
    // Two names needed the list and one call supplied it. Comparing the whole vector also pins the
    // argument pacman was given.
    EXPECT_EQ(world.pacman_calls(), (std::vector<std::string>{"[-Sl]"}));
}

// A score recorded for unchanged build files is used again, but the name is
// judged by the day of the scan: a month on, the package is no longer new.
TEST(Imitation, TheSignalsOfTheRecordedDayGiveWayToToday) {
    testing::ScanWorld world;
    world.add_aur_package("hello-tool", testing::clean_pkgbuild(), "https://github.com/example/hello-tool");
    nlohmann::json reply = nlohmann::json::parse(testing::info_reply(
        "hello-tool", testing::snapshot_path("hello-tool"), "https://github.com/example/hello-tool"));
    reply["results"][0]["FirstSubmitted"] = seconds_before(24h * 2);
    reply["results"][0]["NumVotes"] = 0;
    world.set_info("hello-tool", {.body = reply.dump()});
    // Each call makes a new scanner over the same world, so what the first scan recorded is there
    // for the second. Only the clock differs; the day is captured by value, so the clock does not
    // depend on the parameter's lifetime.
    const auto scan_on = [&](Clock::time_point day) {
        scan::ScannerOptions options = world.options();
        options.clock = [day] { return day; };
        auto scanner = scan::Scanner::create(options);
        EXPECT_TRUE(scanner);
        auto result = scanner->scan_package("hello-tool");
        EXPECT_TRUE(result) << result.error().message();
        return *result;
    };
    const scan::ScanResult fresh = scan_on(now);
    EXPECT_EQ(rules_of(fresh.findings), (std::vector<std::string>{"newly-submitted", "few-votes"}));
    EXPECT_EQ(fresh.status, trust::ScanStatus::Warning);
    // That leaves 65 for the maintainer, and (200 + 100 + 100 + 65) / 5 = 93.
    EXPECT_EQ(fresh.score, 93u);  // 15 points off the maintainer's 80

    // The package is now 42 days old and no longer new. It still has no votes, but few votes alone
    // are not reported, so both signals go. The maintainer is back at 80 and the score at 480 / 5
    // = 96.
    const scan::ScanResult later = scan_on(now + 24h * 40);
    EXPECT_TRUE(later.findings.empty());
    EXPECT_TRUE(later.warnings.empty());
    EXPECT_EQ(later.status, trust::ScanStatus::Safe);
    EXPECT_EQ(later.score, 96u);
    ASSERT_TRUE(later.changes);  // compared with the record of the first
}

}  // namespace
}  // namespace rezedevi
