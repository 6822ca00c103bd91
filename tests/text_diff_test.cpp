// Unified diffs of two texts: hunks as diff -u lays them out, the shortest
// edit script (as diff --minimal counts it) over real PKGBUILDs, and one that
// stays valid when the texts have nothing in common.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "platform/process.hpp"
#include "text/diff.hpp"
#include "test_support.hpp"
#include "namespaces.hpp"

namespace rezedevi {
namespace {
namespace fs = std::filesystem;
using Kind = DiffLine::Kind;

// The hunks written as diff -u writes them, without the file headers.
std::string unified(const std::vector<Hunk>& hunks) {
    std::string out;
    for (const Hunk& h : hunks) {
        out += hunk_header(h) + "\n";
        for (const DiffLine& l : h.lines) {
            out += l.kind == Kind::Context ? ' ' : l.kind == Kind::Removed ? '-' : '+';
            out += std::string(l.text) + "\n";
            // Each entry gets a line feed even when its text has none, so the marker line records
            // the difference, as for the "b" of "a\nb" against "a\nb\n".
            if (!l.ends_with_newline) out += "\\ No newline at end of file\n";
        }
    }
    return out;
}

// The new text, made from the old one and the hunks.
std::string applied(std::string_view old_text, const std::vector<Hunk>& hunks) {
    // Joins the old lines outside the hunks with the hunk lines that are kept or added, so a wrong
    // position or count shows up as a different text even where the layout looks right.
    std::vector<std::string> old_lines;
    for (std::size_t at = 0; at < old_text.size();) {
        // Each piece keeps its line feed. A last line without one makes find() return npos, which
        // min() cuts to the last byte: "a\nb" gives [0,2) and [2,3). The loop condition keeps an
        // empty text from reaching size() - 1.
        const std::size_t end = std::min(old_text.find('\n', at), old_text.size() - 1) + 1;
        old_lines.emplace_back(old_text.substr(at, end - at));
        at = end;
    }
    std::string out;
    std::size_t next = 0;  // old line index
    for (const Hunk& h : hunks) {
        // Hunk starts count from 1, but a hunk that takes no old lines names the line it follows.
        // "-2,7" gives index 1, so one line is copied first; "-0,0" gives 0, where subtracting
        // would wrap around.
        const std::size_t first = h.old_count == 0 ? h.old_start : h.old_start - 1;
        while (next < first) out += old_lines[next++];
        for (const DiffLine& l : h.lines) {
            if (l.kind != Kind::Added) ++next;
            if (l.kind != Kind::Removed) out += std::string(l.text) + (l.ends_with_newline ? "\n" : "");
        }
    }
    while (next < old_lines.size()) out += old_lines[next++];
    return out;
}

// A replaced line counts twice, once removed and once added, which is how the lines of diff's
// output are counted below.
std::size_t changed_lines(const std::vector<Hunk>& hunks) {
    std::size_t n = 0;
    for (const Hunk& h : hunks) {
        n += std::count_if(h.lines.begin(), h.lines.end(), [](const DiffLine& l) { return l.kind != Kind::Context; });
    }
    return n;
}

TEST(TextDiff, HunksAreLaidOutAsDiffDoes) {
    struct Case {
        std::string what, before, after, expected;
    };
    const std::string ten = "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n";
    const std::vector<Case> cases = {
        {"equal", ten, ten, ""},
        {"both empty", "", "", ""},
        {"one line changed", ten, "1\n2\n3\n4\nfive\n6\n7\n8\n9\n10\n",
         "@@ -2,7 +2,7 @@\n 2\n 3\n 4\n-5\n+five\n 6\n 7\n 8\n"},
        {"a line added at the start", "a\nb\n", "new\na\nb\n", "@@ -1,2 +1,3 @@\n+new\n a\n b\n"},
        {"a line added at the end", "a\nb\n", "a\nb\nnew\n", "@@ -1,2 +1,3 @@\n a\n b\n+new\n"},
        {"all removed", "a\nb\n", "", "@@ -1,2 +0,0 @@\n-a\n-b\n"},
        {"all new", "", "a\n", "@@ -0,0 +1 @@\n+a\n"},
        {"a last line without a line feed", "a\nb", "a\nb\n",
         "@@ -1,2 +1,2 @@\n a\n-b\n\\ No newline at end of file\n+b\n"},
        {"two changes far apart", ten + ten, "x\n" + ten.substr(2) + ten.substr(0, ten.size() - 3) + "y\n",
         "@@ -1,4 +1,4 @@\n-1\n+x\n 2\n 3\n 4\n@@ -17,4 +17,4 @@\n 7\n 8\n 9\n-10\n+y\n"},
        {"contexts that touch", "1\n2\n3\n4\n5\n6\n7\n8\n9\n", "x\n2\n3\n4\n5\n6\n7\ny\n9\n",
         "@@ -1,9 +1,9 @@\n-1\n+x\n 2\n 3\n 4\n 5\n 6\n 7\n-8\n+y\n 9\n"},
        {"contexts a line apart", "1\n2\n3\n4\n5\n6\n7\n8\n9\n", "x\n2\n3\n4\n5\n6\n7\n8\ny\n",
         "@@ -1,4 +1,4 @@\n-1\n+x\n 2\n 3\n 4\n@@ -6,4 +6,4 @@\n 6\n 7\n 8\n-9\n+y\n"},
        {"two changes near", ten, "1\n2\nthree\n4\n5\n6\n7\nseven\n9\n10\n",
         "@@ -1,10 +1,10 @@\n 1\n 2\n-3\n+three\n 4\n 5\n 6\n 7\n-8\n+seven\n 9\n 10\n"},
    };
    for (const Case& c : cases) {
        const auto hunks = unified_diff(c.before, c.after);
        EXPECT_EQ(unified(hunks), c.expected) << c.what;
        EXPECT_EQ(applied(c.before, hunks), c.after) << c.what;
    }
}

// Pairs of corpus PKGBUILDs, the second also as a version of the first with
// lines dropped, changed and added: the hunks make the new text, and they
// change as many lines as diff --minimal's shortest script does.
TEST(TextDiff, TheEditScriptIsTheShortestOverRealPkgbuilds) {
    const auto corpus = testing::corpus_dir();
    if (!corpus) GTEST_SKIP() << "no corpus next to this checkout";
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(*corpus / "pkgbuilds")) {
        if (entry.is_regular_file() && entry.path().filename() == "PKGBUILD") files.push_back(entry.path());
    }
    // The directory iterator's order is unspecified; once sorted, the fixed seed picks the same
    // pairs in each run over the same corpus.
    std::sort(files.begin(), files.end());
    ASSERT_GE(files.size(), 40u);
    std::mt19937 random(11);
    testing::TempDir dir;
    for (int i = 0; i < 20; ++i) {
        const std::string before = testing::read_file(files[random() % files.size()]);
        std::string after;
        if (i % 2 == 0) {
            after = testing::read_file(files[random() % files.size()]);
        } else {
            for (std::size_t at = 0; at < before.size();) {
                const std::size_t end = std::min(before.find('\n', at), before.size() - 1) + 1;
                // 0 puts a new line before the old one, 1 drops the old one, and 2 to 9 keep it as
                // it is; a drop followed by an insertion reads as a changed line.
                const unsigned roll = random() % 10;
                if (roll == 0) after += "changed line\n";
                if (roll != 1) after += before.substr(at, end - at);
                at = end;
            }
        }
        const auto hunks = unified_diff(before, after);
        ASSERT_EQ(applied(before, hunks), after) << i;
        testing::write_file(dir / "a", before);
        testing::write_file(dir / "b", after);
        auto gnu = process::run("diff", {"--minimal", "-U0", (dir / "a").string(), (dir / "b").string()});
        ASSERT_TRUE(gnu) << gnu.error().message();
        std::size_t gnu_changes = 0;
        for (std::size_t at = 0; at < gnu->out.size();) {
            const std::size_t end = std::min(gnu->out.find('\n', at), gnu->out.size());
            const std::string_view line(gnu->out.data() + at, end - at);
            // With -U0 there is no context, so what starts with - or + is a change once the file
            // headers are excluded; hunk headers start with @. Only the totals are compared, since
            // one pair may have several shortest scripts.
            gnu_changes += (line.starts_with('-') && !line.starts_with("---")) ||
                           (line.starts_with('+') && !line.starts_with("+++"));
            at = end + 1;
        }
        EXPECT_EQ(changed_lines(hunks), gnu_changes) << i;
    }
}

TEST(TextDiff, TextsWithNothingInCommonGiveOneValidHunk) {
    std::string before, after;
    for (int i = 0; i < 2000; ++i) {
        before += "old " + std::to_string(i) + "\n";
        after += "new " + std::to_string(i) + "\n";
    }
    const auto hunks = unified_diff(before, after);
    ASSERT_EQ(hunks.size(), 1u);
    // No line occurs in both texts, so the 2000 old lines are removed and the 2000 new ones added,
    // with no context between them that could split the hunk.
    EXPECT_EQ(changed_lines(hunks), 4000u);
    EXPECT_EQ(applied(before, hunks), after);
}

}  // namespace
}  // namespace rezedevi
