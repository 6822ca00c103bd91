/*
 * Runs list_installed_aur_packages against small shell scripts that take pacman's place. What a
 * script prints and its exit status decide the outcome: a list of names and versions, an empty
 * list, or an error whose message and causes are compared exactly. The scripts live in a TempDir,
 * which has to stay alive until the call has run them.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "scan/scanner.hpp"
#include "test_support.hpp"
#include "namespaces.hpp"

namespace rezedevi {
namespace {
namespace fs = std::filesystem;
using testing::TempDir;
using Packages = std::vector<InstalledPackage>;

// A fake pacman that insists on being asked exactly "-Qm" and then prints
// `output` (printf escapes) and exits with `status`.
fs::path fake_pacman(const TempDir& dir, const std::string& output, int status,
                     const std::string& name = "pacman") {
    const fs::path program = dir / name;
    // The output becomes the format string of the shell's printf inside single quotes, so it must
    // not contain a single quote or a stray percent sign. A wrong argument list exits with 99. The
    // line on stderr is there in successful runs too and must not end up in the listing.
    testing::write_file(program, "#!/bin/sh\n"
                                 "[ \"$#\" = 1 ] && [ \"$1\" = -Qm ] || exit 99\n"
                                 "printf '" + output + "'\n"
                                 "echo 'pacman: irrelevant' >&2\n"
                                 "exit " + std::to_string(status) + "\n");
    ::chmod(program.c_str(), 0755);
    return program;
}

TEST(ScannerListing, ParsesPacmanOutput) {
    // The doubled backslashes leave the escapes for the shell to expand. In the white space row
    // \302\240 is a no-break space (U+00A0), which has to separate bar from 2.3-2 just as a blank
    // or tab does.
    const struct {
        const char* name;
        std::string output;
        Packages expected;
    } cases[] = {
        {"two entries and a blank line", "foo 1.0-1\\nbar 2.3-2\\n\\n",
         {{"foo", "1.0-1"}, {"bar", "2.3-2"}}},
        {"a single-word line is skipped", "lonely\\nfoo 1.0-1\\n", {{"foo", "1.0-1"}}},
        {"runs of white space, extra fields, CRLF, no final line feed",
         "  foo \\t\\t 1.0-1  extra\\r\\nbar\\302\\2402.3-2", {{"foo", "1.0-1"}, {"bar", "2.3-2"}}},
        {"nothing installed", "", {}},
        {"non-ASCII names stay intact", "paket-\\303\\244 1:2.0-1\\n", {{"paket-ä", "1:2.0-1"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const auto listing = list_installed_aur_packages(fake_pacman(dir, c.output, 0));
        ASSERT_TRUE(listing) << listing.error().message();
        EXPECT_EQ(*listing, c.expected);
    }
}

TEST(ScannerListing, SilentExitOneMeansNoForeignPackage) {
    // What pacman 6 does on a machine without foreign packages.
    TempDir dir;
    const fs::path program = dir / "pacman";
    // Written by hand because fake_pacman prints to stderr. The exit status is 1 here and in the
    // non-zero exit case below; what tells them apart is that this script prints nothing.
    testing::write_file(program, "#!/bin/sh\nexit 1\n");
    ::chmod(program.c_str(), 0755);
    const auto listing = list_installed_aur_packages(program.string());
    ASSERT_TRUE(listing) << listing.error().message();
    EXPECT_TRUE(listing->empty());
}

TEST(ScannerListing, Failures) {
    TempDir dir;
    // The scripts share one directory, so each needs its own name or the later one would overwrite
    // the earlier. The byte \377 (0xFF) occurs nowhere in valid UTF-8.
    const struct {
        const char* name;
        fs::path program;
        std::string message;
        std::vector<std::string> causes;
    } cases[] = {
        {"non-zero exit", fake_pacman(dir, "foo 1.0-1\\n", 1, "failing"),
         "pacman -Qm fehlgeschlagen", {}},
        {"output that is not UTF-8", fake_pacman(dir, "foo\\377 1.0-1\\n", 0, "binary"),
         "Ausgabe von pacman -Qm ist kein gültiges UTF-8", {}},
        {"a program that does not exist", dir / "no-such-pacman", "Konnte pacman nicht ausführen",
         {"No such file or directory (os error 2)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto listing = list_installed_aur_packages(c.program.string());
        ASSERT_FALSE(listing);
        EXPECT_EQ(listing.error().message(), c.message);
        EXPECT_EQ(listing.error().causes(), c.causes);
    }
}

}  // namespace
}  // namespace rezedevi
