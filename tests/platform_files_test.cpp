/*
 * Checks the file helpers against a real temporary directory: replacing a file in one step,
 * reading with errors that name the path, adding up sizes, and clearing temporaries of earlier
 * runs. Replacement is also where the clearing takes place, so the two are tested together.
 * Failures come back as error values whose text is compared exactly. The last test covers the
 * chain of causes in Error.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>

#include "platform/files.hpp"
#include "test_support.hpp"
#include "namespaces.hpp"

namespace rezedevi {
namespace {
namespace fs = std::filesystem;
using testing::TempDir;

TEST(Files, ReplaceAtomicallyWritesWholeContentAndLeavesNoTemporaryFile) {
    TempDir dir;
    const fs::path target = dir / "iocs.json";
    ASSERT_TRUE(files::replace_atomically(target, "old"));
    ASSERT_TRUE(files::replace_atomically(target, "new content"));
    EXPECT_EQ(testing::read_file(target), "new content");
    // A single directory entry after two writes: the target itself, with no temporary beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);

    const mode_t old_mask = ::umask(022);
    ASSERT_TRUE(files::replace_atomically(target, "x"));
    ::umask(old_mask);
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                  fs::perms::others_read);
}

TEST(Files, AProducerWritesSmallAndLargePiecesInOrder) {
    TempDir dir;
    std::string expected;
    // The large pieces sit between single bytes, so an output that buffers small writes must flush
    // them before passing a large one on, or the order breaks. The final piece is empty and must
    // add nothing.
    ASSERT_TRUE(files::replace_atomically(dir / "f", [&](files::Output& out) {
        for (const std::string& piece : {std::string("a"), std::string(70000, 'b'), std::string("c"),
                                         std::string(65535, 'd'), std::string("e"), std::string()}) {
            out.write(piece);
            expected += piece;
        }
    }));
    EXPECT_EQ(testing::read_file(dir / "f"), expected);
}

TEST(Files, ErrorsNameTheFileAndCarryTheOperatingSystemText) {
    TempDir dir;
    const auto missing = files::read_bytes(dir / "absent");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(),
              (dir / "absent").string() + ": No such file or directory (os error 2)");

    // A missing parent directory is not created, and the message names the target, not the
    // temporary file.
    const auto no_dir = files::replace_atomically(dir / "absent" / "file", "x");
    ASSERT_FALSE(no_dir);
    EXPECT_EQ(no_dir.error().message(),
              (dir / "absent" / "file").string() + ": No such file or directory (os error 2)");

    // In UTF-8 the byte E9 opens a sequence of three bytes, but the file ends right after it.
    testing::write_file(dir / "latin1", "caf\xE9");
    const auto bad = files::read_utf8(dir / "latin1");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message(), (dir / "latin1").string() + ": kein gültiges UTF-8");

    // A path is shown as text, its control characters escaped.
    const fs::path odd = dir / "a\x1b[2J\nb\xff";
    // The escape byte and the newline turn into visible escapes, while the invalid byte FF becomes
    // the replacement character.
    EXPECT_EQ(files::read_bytes(odd).error().message(),
              dir.path().string() + "/a\\x1b[2J\\nb\uFFFD: No such file or directory (os error 2)");
}

// 1000 bytes of `a` and 2 of the hidden file make 1002. The subdirectory with its content and both
// links add nothing, and the dangling link is no error.
TEST(Files, RegularFilesSizeCountsOnlyRegularFilesDirectlyInTheDirectory) {
    TempDir dir;
    testing::write_file(dir / "a", std::string(1000, 'a'));
    testing::write_file(dir / ".hidden", "xy");
    fs::create_directory(dir / "sub");
    testing::write_file(dir / "sub" / "deeper", std::string(5000, 'd'));
    fs::create_symlink(dir / "a", dir / "link");
    fs::create_symlink(dir / "nowhere", dir / "dangling");
    const auto size = files::regular_files_size(dir.path());
    ASSERT_TRUE(size) << size.error().message();
    EXPECT_EQ(*size, 1002u);

    const auto missing = files::regular_files_size(dir / "absent");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(),
              (dir / "absent").string() + ": No such file or directory (os error 2)");
    const auto not_a_dir = files::regular_files_size(dir / "a");
    ASSERT_FALSE(not_a_dir);
    EXPECT_EQ(not_a_dir.error().message(), (dir / "a").string() + ": Not a directory (os error 20)");
}

// Temporaries a killed run left behind, and the bits of the file a
// replacement takes the place of.
TEST(Files, StaleTemporariesGoAtTheNextWriteAndTheModeOfTheReplacedFileStays) {
    TempDir dir;
    // Writes 1000 bytes and then sets the time back; the other order would lose the age, as
    // writing renews it.
    const auto aged = [&](const std::string& name, std::chrono::minutes age) {
        testing::write_file(dir / name, std::string(1000, 't'));
        fs::last_write_time(dir / name, fs::file_time_type::clock::now() - age);
    };
    // A name is ours if it has a leading dot, a file name, a dot, 16 lowercase hex digits and
    // `.tmp`; the later rows each miss one part. Age decides among the matches: 61 minutes goes,
    // 59 stays.
    const struct {
        std::string name;
        std::chrono::minutes age;
        bool removed;
    } leftovers[] = {
        {".whitelist.json.0123456789abcdef.tmp", std::chrono::minutes(61), true},
        {".iocs.json.fedcba9876543210.tmp", std::chrono::minutes(600), true},
        {".config.toml.00000000000000ff.tmp", std::chrono::minutes(59), false},  // maybe still written
        {".whitelist.json.0123456789ABCDEF.tmp", std::chrono::minutes(600), false},  // not our naming
        {"whitelist.json.0123456789abcdef.tmp", std::chrono::minutes(600), false},
        {".0123456789abcdef.tmp", std::chrono::minutes(600), false},
        {".x.0123456789abcde.tmp", std::chrono::minutes(600), false},
        {"notes.tmp", std::chrono::minutes(600), false},
    };
    // Three of the eight files have our naming, so the size below counts the other five: 5 times
    // 1000 bytes.
    for (const auto& l : leftovers) aged(l.name, l.age);
    fs::create_directory(dir / ".dir.0123456789abcdef.tmp");  // only files go
    fs::last_write_time(dir / ".dir.0123456789abcdef.tmp",
                        fs::file_time_type::clock::now() - std::chrono::hours(5));

    // Temporaries never count as the cache's size, stale or not.
    EXPECT_EQ(*files::regular_files_size(dir.path()), 5000u);

    testing::write_file(dir / "whitelist.json", "[]");
    fs::permissions(dir / "whitelist.json", fs::perms::owner_read | fs::perms::owner_write);
    // This one write also removes the old temporary of `iocs.json`, so clearing covers the whole
    // directory and not just the target's own leftovers.
    ASSERT_TRUE(files::replace_atomically(dir / "whitelist.json", "[\"x\"]"));
    EXPECT_EQ(testing::read_file(dir / "whitelist.json"), "[\"x\"]");
    // The replacement is a new file, yet it takes over the narrow mode 0600, so a private list
    // does not become readable to others.
    EXPECT_EQ(fs::status(dir / "whitelist.json").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    for (const auto& l : leftovers) EXPECT_EQ(fs::exists(dir / l.name), !l.removed) << l.name;
    EXPECT_TRUE(fs::exists(dir / ".dir.0123456789abcdef.tmp"));

    // Other bits are kept as they are, setgid and all.
    testing::write_file(dir / "config.toml", "a");
    fs::permissions(dir / "config.toml", fs::perms::owner_read | fs::perms::owner_write |
                                             fs::perms::group_read | fs::perms::set_gid);
    ASSERT_TRUE(files::replace_atomically(dir / "config.toml", "b"));
    // `perms::all` covers only the nine access bits, so the setgid bit has to be added to the mask
    // to be compared.
    EXPECT_EQ(fs::status(dir / "config.toml").permissions() & (fs::perms::all | fs::perms::set_gid),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::set_gid);
}

TEST(Error, WrapKeepsTheCauseChainNearestFirst) {
    const Error e = Error("deep").wrap("middle").wrap("outer");
    EXPECT_EQ(e.message(), "outer");
    // The causes leave out the error's own message.
    EXPECT_EQ(e.causes(), (std::vector<std::string>{"middle", "deep"}));
}

}  // namespace
}  // namespace rezedevi
