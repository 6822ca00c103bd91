#include <gtest/gtest.h>
#include <sys/stat.h>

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
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);

    const mode_t old_mask = ::umask(022);
    ASSERT_TRUE(files::replace_atomically(target, "x"));
    ::umask(old_mask);
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                  fs::perms::others_read);
}

TEST(Files, ErrorsCarryTheOperatingSystemText) {
    TempDir dir;
    const auto missing = files::read_bytes(dir / "absent");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "No such file or directory (os error 2)");

    const auto no_dir = files::replace_atomically(dir / "absent" / "file", "x");
    ASSERT_FALSE(no_dir);
    EXPECT_EQ(no_dir.error().message(), "No such file or directory (os error 2)");

    testing::write_file(dir / "latin1", "caf\xE9");
    const auto bad = files::read_utf8(dir / "latin1");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message(), "stream did not contain valid UTF-8");
}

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
    EXPECT_EQ(missing.error().message(), "No such file or directory (os error 2)");
    const auto not_a_dir = files::regular_files_size(dir / "a");
    ASSERT_FALSE(not_a_dir);
    EXPECT_EQ(not_a_dir.error().message(), "Not a directory (os error 20)");
}

TEST(Error, WrapKeepsTheCauseChainNearestFirst) {
    const Error e = Error("deep").wrap("middle").wrap("outer");
    EXPECT_EQ(e.message(), "outer");
    EXPECT_EQ(e.causes(), (std::vector<std::string>{"middle", "deep"}));
}

}  // namespace
}  // namespace rezedevi
