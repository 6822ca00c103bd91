/*
 * Checks how the scanner loads its whitelist when it is created and how each later change reaches
 * whitelist.json. Each test puts a file in a ScanWorld's cache directory or leaves it out, creates
 * scanners over it, and compares the file's exact text, the set in memory and the log lines.
 * Together they show that a change is merged with what the file holds at that moment, written as a
 * whole, and logged once it is saved.
 */
#include <gtest/gtest.h>

#include <functional>

#include "scan/scanner.hpp"
#include "scanner_world.hpp"
#include "test_support.hpp"
#include "namespaces.hpp"

namespace rezedevi {
namespace {
namespace fs = std::filesystem;
using testing::read_file;
using testing::ScanWorld;
using testing::write_file;
using Lines = std::vector<std::string>;

// Lies in the directory that ScanWorld::options() hands to the scanner, so tests and scanner work
// on the same file.
fs::path whitelist_file(const ScanWorld& world) { return world.ioc_cache_dir() / "whitelist.json"; }

TEST(ScannerWhitelist, LoadedAtConstruction) {
    const struct {
        const char* name;
        std::optional<std::string> content;  // none: no file
        Whitelist expected;
    } cases[] = {
        {"no file", std::nullopt, {}},
        {"an empty array", "[]", {}},
        {"names in any layout", "[ \"yay\",\n\"paru\", \"yay\" ]", {"paru", "yay"}},
        {"invalid JSON", "{kaputt", {}},
        {"an array of other things", "[1, 2]", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScanWorld world;
        // The world does not create the cache directory itself, and write_file needs it.
        fs::create_directories(world.ioc_cache_dir());
        if (c.content) write_file(whitelist_file(world), *c.content);
        EXPECT_EQ(world.scanner().whitelist(), c.expected);
        // Loading never writes.
        EXPECT_EQ(fs::exists(whitelist_file(world)), c.content.has_value());
        // Even unusable content or an odd layout must still be there byte for byte after loading.
        if (c.content) {
            EXPECT_EQ(read_file(whitelist_file(world)), *c.content);
        }
    }
}

TEST(ScannerWhitelist, AFileThatCannotBeReadFailsTheConstruction) {
    ScanWorld world;
    fs::create_directories(world.ioc_cache_dir());
    // The byte E9 opens a three-byte UTF-8 sequence, but a quote follows, so the text is not valid
    // UTF-8.
    write_file(whitelist_file(world), "[\"caf\xe9\"]");
    // Calls create directly, because world.scanner() would turn the error into an exception.
    const auto scanner = Scanner::create(world.options());
    ASSERT_FALSE(scanner);
    EXPECT_EQ(scanner.error().message(), "Konnte Whitelist nicht lesen");
    EXPECT_EQ(scanner.error().causes(), Lines{whitelist_file(world).string() + ": kein gültiges UTF-8"});
}

TEST(ScannerWhitelist, AddAndRemoveWriteTheWholeSetAndLog) {
    ScanWorld world;
    fs::create_directories(world.ioc_cache_dir());
    write_file(whitelist_file(world), "not json");  // replaced by the first change
    auto scanner = world.scanner();
    testing::LogCapture log;

    ASSERT_TRUE(scanner.add_to_whitelist("yay"));
    // Adding a name twice succeeds and is logged twice, but the file holds it once.
    ASSERT_TRUE(scanner.add_to_whitelist("yay"));
    EXPECT_EQ(read_file(whitelist_file(world)), "[\n  \"yay\"\n]");
    ASSERT_TRUE(scanner.add_to_whitelist("paru"));
    // Names are written in sorted order, not in the order they were added.
    EXPECT_EQ(read_file(whitelist_file(world)), "[\n  \"paru\",\n  \"yay\"\n]");

    // Removing an absent name still writes the file and says so.
    write_file(whitelist_file(world), R"(["yay","paru"])");
    // Names are compared with their case: "Yay" removes nothing, yet the save rewrites the
    // one-line file in the scanner's own layout.
    ASSERT_TRUE(scanner.remove_from_whitelist("Yay"));
    EXPECT_EQ(read_file(whitelist_file(world)), "[\n  \"paru\",\n  \"yay\"\n]");
    ASSERT_TRUE(scanner.remove_from_whitelist("yay"));
    ASSERT_TRUE(scanner.remove_from_whitelist("paru"));
    EXPECT_EQ(read_file(whitelist_file(world)), "[]");
    EXPECT_TRUE(scanner.whitelist().empty());

    EXPECT_EQ(log.lines(), (Lines{
                               "INFO rezedevi::scanner: yay zur Whitelist hinzugefügt",
                               "INFO rezedevi::scanner: yay zur Whitelist hinzugefügt",
                               "INFO rezedevi::scanner: paru zur Whitelist hinzugefügt",
                               "INFO rezedevi::scanner: Yay von Whitelist entfernt",
                               "INFO rezedevi::scanner: yay von Whitelist entfernt",
                               "INFO rezedevi::scanner: paru von Whitelist entfernt",
                           }));
    // A new scanner reads the "[]" back as an empty set, so the last save can be loaded again.
    EXPECT_EQ(Scanner::create(world.options())->whitelist(), Whitelist{});
}

TEST(ScannerWhitelist, AFailedSaveIsTheErrorAndLogsNothing) {
    ScanWorld world;
    // Created before the lock directory is made: create_directory adds just the last level of the
    // path, so the cache directory has to exist by then.
    auto scanner = world.scanner();
    // A directory in the lock file's place stops the write, for root too.
    const fs::path lock = world.ioc_cache_dir() / ".whitelist.json.lock";
    fs::create_directory(lock);
    testing::LogCapture log;
    Status added = scanner.add_to_whitelist("yay");
    ASSERT_FALSE(added);
    EXPECT_EQ(added.error().message(), "Konnte Whitelist nicht schreiben");
    EXPECT_EQ(added.error().causes(), Lines{lock.string() + ": Is a directory (os error 21)"});
    // Removing a name that was not in the set still tries to save, so it meets the same obstacle.
    Status removed = scanner.remove_from_whitelist("other");
    ASSERT_FALSE(removed);
    // The success line is written after the save, so neither failed change leaves one.
    EXPECT_TRUE(log.lines().empty());
    // The set keeps the change for the rest of the run.
    EXPECT_EQ(scanner.whitelist(), Whitelist{"yay"});
}

// Two runs that change the whitelist one after the other, each having loaded
// it before the other's change: every confirmed change stays in the file.
TEST(ScannerWhitelist, RunsThatOverlapKeepEachOthersChanges) {
    // In "two allow" the file goes from {kept} to {a, kept} and then to {a, b, kept}. Had the
    // second run written just its own loaded set plus b, a would be lost.
    const struct {
        const char* name;
        std::function<Status(Scanner&)> first, second;
        Whitelist expected;
    } cases[] = {
        {"two allow", [](Scanner& s) { return s.add_to_whitelist("a"); },
         [](Scanner& s) { return s.add_to_whitelist("b"); }, {"a", "b", "kept"}},
        {"allow then deny", [](Scanner& s) { return s.add_to_whitelist("a"); },
         [](Scanner& s) { return s.remove_from_whitelist("kept"); }, {"a"}},
        {"deny then allow", [](Scanner& s) { return s.remove_from_whitelist("kept"); },
         [](Scanner& s) { return s.add_to_whitelist("b"); }, {"b"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScanWorld world;
        fs::create_directories(world.ioc_cache_dir());
        write_file(whitelist_file(world), R"(["kept"])");
        // Both scanners load {kept} before either changes anything, which makes the second one's
        // set out of date when it saves.
        auto one = world.scanner();
        auto other = world.scanner();
        // Has a name so that it lives until the end of the case; a temporary would be gone before
        // the changes log anything.
        const testing::LogCapture quiet;
        ASSERT_TRUE(c.first(one));
        ASSERT_TRUE(c.second(other));
        EXPECT_EQ(parse_whitelist(read_file(whitelist_file(world))), c.expected);
        // The second run also takes the first one's change into its own set, so memory and file
        // agree after its save.
        EXPECT_EQ(other.whitelist(), c.expected);
    }
}

TEST(ScannerWhitelist, NamesWithControlCharactersAreStoredAsGivenAndLoggedEscaped) {
    ScanWorld world;
    auto scanner = world.scanner();
    testing::LogCapture log;
    // The hex escape ends at the bracket, so the name holds the single byte 1B followed by "[2Jb".
    // The file stores it as a JSON escape, while the log shows it as visible text that a terminal
    // will not act on.
    ASSERT_TRUE(scanner.add_to_whitelist("a\x1b[2Jb"));
    EXPECT_EQ(log.lines(), Lines{"INFO rezedevi::scanner: a\\x1b[2Jb zur Whitelist hinzugefügt"});
    EXPECT_EQ(read_file(whitelist_file(world)), "[\n  \"a\\u001b[2Jb\"\n]");
}

}  // namespace
}  // namespace rezedevi
