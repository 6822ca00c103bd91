// tar.gz snapshots read in memory, and a directory read as the same entries:
// what comes back for each kind of entry, which limits stop a hostile
// archive, and that nothing is ever written.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "platform/archive.hpp"
#include "platform/file_tree.hpp"
#include "snapshot_writer.hpp"
#include "test_support.hpp"
#include "namespaces.hpp"

namespace rezedevi {
namespace {

namespace fs = std::filesystem;
using testing::TarEntry;
using Kind = TarEntry::Kind;

// Reduces entries to path and kind, in their order, so that one comparison covers the whole list
// and a failure prints it readably.
std::vector<std::pair<std::string, EntryKind>> shapes(const std::vector<Entry>& entries) {
    std::vector<std::pair<std::string, EntryKind>> out;
    for (const Entry& e : entries) out.emplace_back(e.path, e.kind);
    return out;
}

// The reader passes names on as stored and does not judge them: absolute paths, `..` parts, a byte
// that is not UTF-8 and a directory's trailing slash all come back unchanged. Symbolic and hard
// links share one kind, as do pipes and devices. Callers must therefore not take a path from here
// as lying below `pkg/`.
TEST(PlatformArchive, EveryEntryAsStoredWithTheContentOfRegularFiles) {
    const std::string tar = testing::make_tar({
        {"pkg/", {}, Kind::Directory},
        {"pkg/PKGBUILD", "pkgname=pkg\n"},
        {"pkg/sub/x.patch", "--- a\n+++ b\n"},
        {"pkg/link", {}, Kind::Symlink, "/etc/passwd"},
        {"pkg/hard", {}, Kind::Hardlink, "pkg/PKGBUILD"},
        {"pkg/fifo", {}, Kind::Fifo},
        {"pkg/tty", {}, Kind::CharDevice},
        {"/etc/evil", "x"},
        {"pkg/../../evil", "x"},
        {"pkg/caf\xe9", "latin-1 name"},
        {"pkg/empty", ""},
    });
    const auto entries = archive::read_tar_gz(tar);
    ASSERT_TRUE(entries) << entries.error().message();
    const std::vector<std::pair<std::string, EntryKind>> expected = {
        {"pkg/", EntryKind::Directory},      {"pkg/PKGBUILD", EntryKind::File},
        {"pkg/sub/x.patch", EntryKind::File}, {"pkg/link", EntryKind::Link},
        {"pkg/hard", EntryKind::Link},        {"pkg/fifo", EntryKind::Special},
        {"pkg/tty", EntryKind::Special},      {"/etc/evil", EntryKind::File},
        {"pkg/../../evil", EntryKind::File},  {"pkg/caf\xe9", EntryKind::File},
        {"pkg/empty", EntryKind::File},
    };
    EXPECT_EQ(shapes(*entries), expected);
    EXPECT_EQ((*entries)[1].bytes, "pkgname=pkg\n");
    EXPECT_EQ((*entries)[2].bytes, "--- a\n+++ b\n");
    // Entry 3 is the symbolic link: its target is not handed out as content.
    EXPECT_EQ((*entries)[3].bytes, "");
}

TEST(PlatformArchive, WhatIsNoTarGzOrBreaksALimitIsAClearError) {
    std::vector<TarEntry> many_empty;
    for (int i = 0; i < 10000; ++i) many_empty.push_back({"pkg/e" + std::to_string(i)});
    // One path repeated a thousand times still makes a thousand entries, since duplicates are not
    // merged. The PKGBUILD added in the table below is number 1,001.
    std::vector<TarEntry> just_too_many(1000, TarEntry{"pkg/x"});
    std::vector<TarEntry> big_files;
    // Nine files of exactly 8 MiB each pass the limit for one file. Eight of them make exactly 64
    // MiB, so it is the ninth that breaks the limit for the total.
    for (int i = 0; i < 9; ++i) big_files.push_back({"pkg/f" + std::to_string(i), std::string(8 << 20, 'a')});
    const std::string good = testing::make_snapshot("pkg", "pkgname=pkg\n");

    // Each case breaks one rule and expects the exact message. The gzip of something else keeps
    // only the ten bytes of a gzip header before plain text, so it fails after a valid start. The
    // 9 MiB of zeros shrink to very little when packed, which shows that the limit counts unpacked
    // bytes.
    const struct Case {
        const char* name;
        std::string bytes;
        std::string message;
    } cases[] = {
        {"empty", "", "kein gültiges tar.gz"},
        {"not an archive", "<html>Not Found</html>", "kein gültiges tar.gz"},
        {"a tar without gzip", testing::make_tar({{"pkg/PKGBUILD", "x"}}, {.gzip = false}),
         "kein gültiges tar.gz"},
        {"gzip of something else", testing::make_tar({}, {.zeros = 0}).substr(0, 10) + "garbage",
         "kein gültiges tar.gz"},
        {"cut short", good.substr(0, good.size() / 2), "kein gültiges tar.gz"},
        {"10,000 empty entries", testing::make_tar(many_empty), "mehr als 1000 Einträge"},
        {"1,001 entries", testing::make_tar([&] {
             auto v = just_too_many;
             v.push_back({"pkg/PKGBUILD", "x"});
             return v;
         }()),
         "mehr als 1000 Einträge"},
        {"a gzip bomb in one file", testing::make_tar({{"pkg/PKGBUILD", "x"}}, {.zeros = 9u << 20}),
         "pkg/zeros ist größer als 8 MiB"},
        {"one byte over the file limit", testing::make_tar({{"pkg/PKGBUILD", std::string((8 << 20) + 1, 'x')}}),
         "pkg/PKGBUILD ist größer als 8 MiB"},
        {"more than 64 MiB in all", testing::make_tar(big_files), "mehr als 64 MiB Inhalt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto entries = archive::read_tar_gz(c.bytes);
        ASSERT_FALSE(entries);
        EXPECT_EQ(entries.error().message(), c.message);
    }
    // Exactly at the limits is fine.
    std::vector<TarEntry> full(999, TarEntry{"pkg/x"});
    // 999 entries and this one make 1000, and its content is exactly 8 MiB: both limits are
    // inclusive.
    full.push_back({"pkg/PKGBUILD", std::string(8 << 20, 'x')});
    EXPECT_TRUE(archive::read_tar_gz(testing::make_tar(full)));
}

TEST(PlatformArchive, NothingIsWrittenWhateverTheNames) {
    const testing::TempDir dir;
    const fs::path before = fs::current_path();
    fs::create_directories(dir / "work");
    // Moves into an empty directory, so that a relative name written by mistake would land where
    // the checks below can find it.
    fs::current_path(dir / "work");
    const std::string target = (dir / "outside").string();
    const auto entries = archive::read_tar_gz(testing::make_tar({
        {target, "absolute"},
        {"../escaped", "relative"},
        {"pkg/link", {}, Kind::Symlink, target},
        {"pkg/link/through", "x"},
    }));
    // Goes back before the first assertion, because a failing ASSERT leaves the test at once and
    // later tests would run in the temporary directory.
    fs::current_path(before);
    ASSERT_TRUE(entries) << entries.error().message();
    // Names that point outside are still returned as entries; reading them just has no effect on
    // the disk.
    EXPECT_EQ(entries->size(), 4u);
    EXPECT_TRUE(fs::is_empty(dir / "work"));
    EXPECT_FALSE(fs::exists(dir / "outside"));
    EXPECT_FALSE(fs::exists(dir / "escaped"));
}

// Paths are relative to the directory read, sorted, and without the trailing slash a tar gives its
// directories. Links are listed but not followed: `link` would bring in a file from outside, and
// `up` leads back to the parent and so round in a circle.
TEST(PlatformFileTree, ADirectoryReadsAsTheEntriesOfItsArchive) {
    const testing::TempDir dir;
    fs::create_directories(dir / "pkg" / "sub");
    testing::write_file(dir / "pkg" / "PKGBUILD", "pkgname=pkg\n");
    testing::write_file(dir / "pkg" / "sub" / "x.patch", "patch\n");
    testing::write_file(dir / "secret", "not below pkg\n");
    fs::create_symlink(dir / "secret", dir / "pkg" / "link");
    fs::create_directory_symlink(dir.path(), dir / "pkg" / "up");
    // Opening a pipe that has no writer blocks, so the reader has to tell its kind without opening
    // it for reading.
    ASSERT_EQ(::mkfifo((dir / "pkg" / "fifo").c_str(), 0644), 0);

    const auto entries = file_tree::read_file_tree(dir / "pkg");
    ASSERT_TRUE(entries) << entries.error().message();
    const std::vector<std::pair<std::string, EntryKind>> expected = {
        {"PKGBUILD", EntryKind::File}, {"fifo", EntryKind::Special},     {"link", EntryKind::Link},
        {"sub", EntryKind::Directory}, {"sub/x.patch", EntryKind::File}, {"up", EntryKind::Link},
    };
    EXPECT_EQ(shapes(*entries), expected);
    EXPECT_EQ((*entries)[0].bytes, "pkgname=pkg\n");
    EXPECT_EQ((*entries)[2].bytes, "");

    // The tree has six entries, one more than the first limit. PKGBUILD holds 12 bytes, more than
    // 8, and together with the 6 bytes of the patch makes 18, more than 15.
    const struct Case {
        EntryLimits limits;
        std::string message;
    } cases[] = {
        {{.max_entries = 5}, "mehr als 5 Einträge"},
        {{.max_file_bytes = 8}, "PKGBUILD ist größer als 8 Bytes"},
        {{.max_total_bytes = 15}, "mehr als 15 Bytes Inhalt"},
    };
    for (const Case& c : cases) {
        const auto limited = file_tree::read_file_tree(dir / "pkg", c.limits);
        ASSERT_FALSE(limited);
        EXPECT_EQ(limited.error().message(), c.message);
    }
    const auto missing = file_tree::read_file_tree(dir / "missing");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "Konnte " + (dir / "missing").string() + " nicht lesen");
}

// Downloaded sources and built packages lie beside a PKGBUILD that has been
// built before; they are binary from their first bytes and may be of any size.
TEST(PlatformFileTree, ABinaryFileIsKeptAsItsFirstPieceAndBreaksNoLimit) {
    const testing::TempDir dir;
    // 9 MiB with a zero byte at index 3: over the limit for one file, but recognised as binary
    // within the first piece.
    std::string archive(9 << 20, 'a');
    archive[3] = '\0';
    testing::write_file(dir / "src.tar.gz", archive);
    std::string late(100 << 10, 'b');
    late[80 << 10] = '\0';  // binary only past the first piece: read whole
    testing::write_file(dir / "late.bin", late);
    testing::write_file(dir / "text", std::string(9 << 20, 'c'));

    const EntryLimits limits{.max_file_bytes = 8 << 20};
    const auto tree = file_tree::read_file_tree(dir.path(), limits);
    ASSERT_FALSE(tree);
    // Only the text file is refused, though the archive beside it is just as large.
    EXPECT_EQ(tree.error().message(), "text ist größer als 8 MiB");

    fs::remove(dir / "text");
    const auto entries = file_tree::read_file_tree(dir.path(), limits);
    ASSERT_TRUE(entries) << entries.error().message();
    ASSERT_EQ(entries->size(), 2u);
    EXPECT_EQ((*entries)[0].bytes, late);
    // 65536 bytes are kept of the binary file. `late.bin` has its zero byte at 81920, beyond that
    // piece, and came back in full above.
    EXPECT_EQ((*entries)[1].bytes, archive.substr(0, 65536));

    // The pieces kept do count towards the total: `late.bin` alone fills the 102400 bytes exactly,
    // and the 65536 of the archive then go over.
    const auto small = file_tree::read_file_tree(dir.path(), {.max_total_bytes = 100 << 10});
    ASSERT_FALSE(small);
    EXPECT_EQ(small.error().message(), "mehr als 102400 Bytes Inhalt");
}

// A name is left out only if it is a directory directly below the root: `keep/src` lies deeper and
// the top-level `pkg` is a file, so both stay.
TEST(PlatformFileTree, DirectoriesLeftOutAtTheTopAreNeitherListedNorCounted) {
    const testing::TempDir dir;
    testing::write_file(dir / "PKGBUILD", "pkgname=pkg\n");
    fs::create_directories(dir / "src" / "deep");
    for (int i = 0; i < 20; ++i) testing::write_file(dir / "src" / "deep" / std::to_string(i), "x\n");
    fs::create_directories(dir / "keep" / "src");
    testing::write_file(dir / "keep" / "src" / "a", "y\n");
    testing::write_file(dir / "pkg", "a file of that name is no directory\n");

    // The limit of 5 equals the number of entries expected, so counting even one entry of `src`
    // would make the read fail.
    constexpr std::string_view left_out[] = {"src", "pkg"};
    const auto entries = file_tree::read_file_tree(dir.path(), {.max_entries = 5}, left_out);
    ASSERT_TRUE(entries) << entries.error().message();
    const std::vector<std::pair<std::string, EntryKind>> expected = {
        {"PKGBUILD", EntryKind::File}, {"keep", EntryKind::Directory}, {"keep/src", EntryKind::Directory},
        {"keep/src/a", EntryKind::File}, {"pkg", EntryKind::File},
    };
    EXPECT_EQ(shapes(*entries), expected);
    // Without the list the same tree has 27 entries, the 22 more being `src`, `deep` and its 20
    // files.
    EXPECT_FALSE(file_tree::read_file_tree(dir.path(), {.max_entries = 5}));
}

}  // namespace
}  // namespace rezedevi
