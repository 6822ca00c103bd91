// Helpers shared by the tests: temporary directories, environment overrides
// and the location of the offline corpus.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "needs.hpp"

namespace rezedevi::testing {

// The time limit for waits that must end on their own outcome (a request to
// a loopback fake, a lock another writer holds): the production limit of
// requests, far beyond what two loaded cores with sanitizers need, so only a
// stall runs into it. A test that shows a limit at work injects a short one
// and lets the fake outlast it.
inline constexpr std::chrono::seconds ample_time_limit{30};
// How long one side of a handshake between a fake server and a test waits
// for the other before it goes on, and the test fails on what it checks:
// reached only when the code under test is wrong. Below ample_time_limit, so
// the request that waits is not cut off first.
inline constexpr std::chrono::seconds handshake_fallback{20};

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes away.
class TempDir {
public:
    TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir();
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// Sets (or, with nullopt, unsets) an environment variable for the lifetime of
// the object and restores the previous state afterwards.
class ScopedEnv {
public:
    ScopedEnv(std::string name, std::optional<std::string> value);
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    ~ScopedEnv();

private:
    std::string name_;
    std::optional<std::string> old_;
};

void write_file(const std::filesystem::path& path, const std::string& content);
std::string read_file(const std::filesystem::path& path);

// The offline corpus, or nullopt when this checkout has none next to it.
std::optional<std::filesystem::path> corpus_dir();
// What a test that needs the corpus says when it is not there.
std::string corpus_missing();

}  // namespace rezedevi::testing

// In a test body: without `available` the test is skipped, the reason
// `missing` in its output; where dependencies_required(), it fails instead.
#define REZEDEVI_NEEDS(available, missing)                                         \
    do {                                                                           \
        if (!(available)) {                                                        \
            if (::rezedevi::testing::dependencies_required()) {                    \
                FAIL() << (missing) << " (a failure under CI=true, not a skip)";   \
            }                                                                      \
            GTEST_SKIP() << (missing);                                             \
        }                                                                          \
    } while (false)

namespace rezedevi::trust {
class TrustScorer;
}

namespace rezedevi::testing {

// The scorer of the program's own rules, built once; a rule that does not
// compile ends the test binary.
const trust::TrustScorer& trust_scorer();

}  // namespace rezedevi::testing

#include <memory>
#include <mutex>
#include <vector>

namespace rezedevi::testing {

// Collects log lines as "LEVEL target: message" (no time stamp) while alive.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    std::vector<std::string> lines() const;

    struct State {
        mutable std::mutex mutex;
        std::vector<std::string> lines;
    };

private:
    std::shared_ptr<State> state_;
};

}  // namespace rezedevi::testing
