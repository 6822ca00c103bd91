#include <gtest/gtest.h>

#include "platform/process.hpp"
#include "test_support.hpp"
#include "namespaces.hpp"

namespace rezedevi {
namespace {

TEST(Process, CapturesBothStreamsCompletelyAndTheExitStatus) {
    // 1 MiB on each stream at once: a reader that drains one pipe at a time deadlocks here.
    const auto r = process::run(
        "sh", {"-c", "head -c 1048576 /dev/zero; head -c 1048576 /dev/zero >&2; exit 3"});
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->out.size(), 1048576u);
    EXPECT_EQ(r->err.size(), 1048576u);
    EXPECT_EQ(r->exit_code, 3);
    EXPECT_FALSE(r->success());
}

TEST(Process, ArgumentsAreNeverShellWords) {
    const auto r = process::run("printf", {"%s|", "a b", "$(id)", ";", "-Qi"});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->out, "a b|$(id)|;|-Qi|");
}

TEST(Process, FeedsInputAndUsesTheGivenEnvironment) {
    const auto r = process::run("sh", {"-c", "cat; printf %s \"$ONLY\""},
                                {.input = std::string(200000, 'x'), .environment = {{"ONLY=yes"}}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->out, std::string(200000, 'x') + "yes");
}

TEST(Process, AProgramThatCannotStartIsAnError) {
    // A PATH entry we may not search would turn the answer into EACCES.
    testing::ScopedEnv path("PATH", "/usr/bin:/bin");
    const auto r = process::run("rezedevi-no-such-program", {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "No such file or directory (os error 2)");
}

TEST(Process, ASignalIsReportedAsSuch) {
    const auto r = process::run("sh", {"-c", "kill -9 $$"});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->exit_code, -1);
    EXPECT_EQ(r->term_signal, 9);
}

}  // namespace
}  // namespace rezedevi
