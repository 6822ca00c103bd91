// The committed Unicode tables are exactly what the generator makes from the
// Unicode Character Database on this machine (Debian's unicode-data).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/process.hpp"
#include "text/unicode.hpp"
#include "test_support.hpp"
#include "namespaces.hpp"

namespace rezedevi::regex {
namespace {

namespace fs = std::filesystem;

TEST(RegexUnicodeTables, RegeneratingReproducesTheCommittedFile) {
    const fs::path ucd = "/usr/share/unicode";
    REZEDEVI_NEEDS(fs::exists(ucd / "PropList.txt"), "no Unicode Character Database in " + ucd.string());
    const std::string prop_list = testing::read_file(ucd / "PropList.txt");
    const std::string version = unicode::tables::version;
    // Another version is no missing tool: the tables are of one version.
    if (prop_list.rfind("# PropList-" + version + ".txt", 0) != 0)
        GTEST_SKIP() << "the installed Unicode Character Database is not version " << version;

    const fs::path source = REZEDEVI_SOURCE_DIR;
    const auto run =
        process::run("python3", {(source / "tools/gen_unicode_tables.py").string(), ucd.string()});
    ASSERT_TRUE(run) << run.error().message();
    ASSERT_EQ(run->exit_code, 0) << run->err;
    const std::string committed = testing::read_file(source / "src/text/unicode_tables.cpp");
    EXPECT_TRUE(run->out == committed)
        << "src/text/unicode_tables.cpp differs from the generator's output; "
           "regenerate it with tools/gen_unicode_tables.py";
}

}  // namespace
}  // namespace rezedevi::regex
