// What changed between two records of a package.
#include <gtest/gtest.h>

#include "history/compare.hpp"
#include "namespaces.hpp"

namespace rezedevi {
namespace {

using Kind = FileChange::Kind;

// Builds a record that carries nothing but a name, files and known hands. Passing std::nullopt as
// maintainer means an orphaned package; a test that needs unknown hands must reset the hands field
// itself afterwards.
ScanRecord with_files(std::vector<RecordedFile> files, std::optional<std::string> maintainer = "alice") {
    ScanRecord r;
    r.name = "hello-tool";
    r.hands = Hands{std::move(maintainer)};
    r.files = std::move(files);
    return r;
}

// Fills the finding by position, so the order must match the fields of RecordedFinding. Message,
// score and place are fixed: two findings made here can differ only in rule, file, line and
// excerpt.
RecordedFinding finding(std::string rule, std::string file, std::int64_t line, std::string excerpt) {
    return {std::move(rule), "", "message", std::move(file), line, std::move(excerpt), 10, "code"};
}

TEST(HistoryCompare, AMaintainerChangeNeedsTheHandsOfBothRecords) {
    ScanRecord alice = with_files({}), mallory = with_files({}, "mallory"), orphan = with_files({}, std::nullopt);
    ScanRecord unknown = with_files({});
    // Unknown hands are not the same as an orphan. An orphan compared with mallory is a change
    // from nobody to mallory, while unknown hands on either side give no change at all, since
    // nothing can be said about who held the package.
    unknown.hands = std::nullopt;
    EXPECT_EQ(compare(alice, mallory).maintainer, (MaintainerChange{"alice", "mallory"}));
    EXPECT_EQ(compare(orphan, mallory).maintainer, (MaintainerChange{std::nullopt, "mallory"}));
    EXPECT_EQ(compare(alice, orphan).maintainer, (MaintainerChange{"alice", std::nullopt}));
    EXPECT_EQ(compare(alice, alice).maintainer, std::nullopt);
    EXPECT_EQ(compare(unknown, mallory).maintainer, std::nullopt);
    EXPECT_EQ(compare(alice, unknown).maintainer, std::nullopt);
    // Co-maintainers and the submitter are kept, not compared.
    ScanRecord helped = with_files({});
    helped.hands->co_maintainers = {"bob"};
    EXPECT_EQ(compare(alice, helped).maintainer, std::nullopt);
}

TEST(HistoryCompare, FilesAreComparedByTheirDigests) {
    // The short digests stand alone, without any text. PKGBUILD goes from p1 to p2 and is Changed,
    // a.install keeps a1 and is left out, and the expected vector also fixes the order: by path in
    // byte order, so the capital P comes before g and n.
    const ScanRecord before = with_files({{"PKGBUILD", "p1"}, {"a.install", "a1"}, {"gone.patch", "g1"}});
    const ScanRecord after = with_files({{"PKGBUILD", "p2"}, {"a.install", "a1"}, {"new.sh", "n1"}});
    EXPECT_EQ(compare(before, after).files, (std::vector<FileChange>{
                                                {"PKGBUILD", Kind::Changed},
                                                {"gone.patch", Kind::Removed},
                                                {"new.sh", Kind::Added},
                                            }));
    EXPECT_TRUE(compare(before, before).files.empty());
}

TEST(HistoryCompare, AFindingIsTheSameByRuleFileAndExcerptWhereverItsLineMoved) {
    ScanRecord before = with_files({}), after = with_files({});
    // Each old finding can account for one new finding. The single eval-variable hit in PKGBUILD
    // is used up by index 0, so the equal hit at index 1 counts as new. The result holds indices
    // into after.findings, not findings.
    before.findings = {finding("eval-variable", "PKGBUILD", 10, "eval $x"),
                       finding("relay-tool", "PKGBUILD", 12, "nc -l")};
    after.findings = {
        finding("eval-variable", "PKGBUILD", 30, "eval $x"),       // moved: the same
        finding("eval-variable", "PKGBUILD", 31, "eval $x"),       // a second hit: new
        finding("eval-variable", "a.install", 10, "eval $x"),      // another file: new
        finding("download-to-shell", "PKGBUILD", 12, "nc -l"),     // another rule: new
        finding("relay-tool", "PKGBUILD", 12, "nc -lv"),           // another text: new
    };
    EXPECT_EQ(compare(before, after).new_findings, (std::vector<std::size_t>{1, 2, 3, 4}));
    // The two equal eval-variable hits are on both sides here, so each finds a partner and nothing
    // is new.
    EXPECT_TRUE(compare(after, after).new_findings.empty());
}

// An excerpt reaches into the lines around the hit; they may change.
TEST(HistoryCompare, AFindingIsKnownByItsLineWhatEverStandsAroundIt) {
    ScanRecord before = with_files({{"PKGBUILD", "1", "a\neval $x\nb\n"}});
    before.findings = {finding("eval-variable", "PKGBUILD", 2, "a\neval $x\nb")};
    ScanRecord after = with_files({{"PKGBUILD", "2", "new\nlines\na\neval $x\nchanged\neval $y\n"}});
    after.findings = {finding("eval-variable", "PKGBUILD", 4, "a\neval $x\nchanged"),
                      finding("eval-variable", "PKGBUILD", 6, "changed\neval $y")};
    EXPECT_EQ(compare(before, after).new_findings, std::vector<std::size_t>{1});
}

}  // namespace
}  // namespace rezedevi
