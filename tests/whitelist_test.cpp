/*
 * Checks how the whitelist is parsed from JSON, formatted, and kept as whitelist.json in a cache
 * directory. Text that is not an array of strings counts as an empty list, and so does a missing
 * file, whereas content that can't be read or isn't UTF-8 is an error. The file tests work in
 * temporary directories and compare exact bytes and messages, so a change of wording or layout
 * shows up here.
 */
#include <gtest/gtest.h>

#include "scan/scanner.hpp"
#include "test_support.hpp"
#include "namespaces.hpp"

namespace rezedevi {
namespace {
namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

TEST(Whitelist, ParsesAnyArrayOfStringsAndNothingElse) {
    // One wrong element voids the whole array: ["a", 1] gives an empty list, not {"a"}. Duplicates
    // collapse and an empty string is a valid entry. The case with 100000 nested brackets has to
    // return normally, which unbounded recursion might not manage.
    const struct {
        std::string text;
        Whitelist expected;
    } cases[] = {
        {"[]", {}},
        {"[\"a\",\"b\",\"a\"]", {"a", "b"}},
        {" \n[ \"yay\" ,\n\t\"paru\"\n]\n ", {"paru", "yay"}},
        {"[\"\\u00e4\\\"\\\\\", \"\"]", {"ä\"\\", ""}},
        {"[\"a\", 1]", {}},
        {"[[\"a\"]]", {}},
        {"[\"a\", null]", {}},
        {"{\"a\": \"b\"}", {}},
        {"\"a\"", {}},
        {"null", {}},
        {"", {}},
        {"[\"a\",", {}},
        {"[\"a\"] [\"b\"]", {}},
        {"not json", {}},
        {std::string(100000, '[') + std::string(100000, ']'), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 40));
        EXPECT_EQ(parse_whitelist(c.text), c.expected);
    }
}

TEST(Whitelist, FormatsTheExactLayout) {
    EXPECT_EQ(format_whitelist({}), "[]");
    EXPECT_EQ(format_whitelist({"yay"}), "[\n  \"yay\"\n]");
    const Whitelist names{"paru", "yay", "quo\"te", "back\\slash", "tab\there", "\x01", "größe"};
    EXPECT_EQ(format_whitelist(names),
              "[\n"
              "  \"\\u0001\",\n"
              "  \"back\\\\slash\",\n"
              "  \"größe\",\n"
              "  \"paru\",\n"
              "  \"quo\\\"te\",\n"
              "  \"tab\\there\",\n"
              "  \"yay\"\n"
              "]");
}

TEST(Whitelist, WrittenFileReadsBackAndReplacesInvalidContent) {
    TempDir dir;
    write_file(dir / "whitelist.json", "{kaputt");
    // Reading invalid JSON succeeds with an empty list and leaves the file as it was; only a write
    // replaces it.
    ASSERT_EQ(read_whitelist_file(dir.path()), Whitelist{});
    EXPECT_EQ(read_file(dir / "whitelist.json"), "{kaputt");

    const Whitelist names{"yay", "größe", "a\"b"};
    ASSERT_TRUE(write_whitelist_file(dir.path(), names));
    EXPECT_EQ(read_file(dir / "whitelist.json"), format_whitelist(names));
    EXPECT_EQ(read_whitelist_file(dir.path()), names);

    // An empty list is written out as "[]" and does not remove the file.
    ASSERT_TRUE(write_whitelist_file(dir.path(), {}));
    EXPECT_EQ(read_file(dir / "whitelist.json"), "[]");
    // Nothing but the file itself is left behind by the replacement.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(Whitelist, MissingFileIsEmptyAndCreatesNothing) {
    TempDir dir;
    for (const fs::path& cache_dir : {dir.path(), dir / "not-created-yet"}) {
        const auto names = read_whitelist_file(cache_dir);
        ASSERT_TRUE(names) << names.error().message();
        EXPECT_TRUE(names->empty());
    }
    // Reading must not create the cache directory either, so the second path still doesn't exist.
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(Whitelist, UnreadableContentIsAnError) {
    TempDir dir;
    // Byte E9 starts a three-byte UTF-8 sequence, but a quote follows it, so the text is invalid.
    write_file(dir / "whitelist.json", "[\"caf\xe9\"]");
    auto names = read_whitelist_file(dir.path());
    ASSERT_FALSE(names);
    EXPECT_EQ(names.error().message(), "Konnte Whitelist nicht lesen");
    EXPECT_EQ(names.error().causes(),
              std::vector<std::string>{(dir / "whitelist.json").string() + ": kein gültiges UTF-8"});

    // Metadata readable, content not: a directory in the file's place.
    TempDir other;
    fs::create_directory(other / "whitelist.json");
    names = read_whitelist_file(other.path());
    ASSERT_FALSE(names);
    EXPECT_EQ(names.error().causes(),
              std::vector<std::string>{(other / "whitelist.json").string() +
                                       ": keine reguläre Datei, sondern ein Verzeichnis"});
}

TEST(Whitelist, UnwritableDirectoryIsTheWriteError) {
    TempDir dir;
    write_file(dir / "file", "");
    // A regular file as parent fails for root too, unlike permission bits.
    const Status s = write_whitelist_file(dir / "file", {"yay"});
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message(), "Konnte Whitelist nicht schreiben");
    // Error 20 is ENOTDIR on Linux, raised because "file" is used as a directory in the path.
    EXPECT_EQ(s.error().causes(),
              std::vector<std::string>{(dir / "file" / "whitelist.json").string() +
                                       ": Not a directory (os error 20)"});
}

}  // namespace
}  // namespace rezedevi
