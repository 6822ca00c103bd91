// What a missing test dependency means, for the tests and for the benchmarks
// that CTest runs in their short mode.
#pragma once

#include <cstdlib>
#include <string_view>

namespace rezedevi::testing {

// Whether a missing test dependency fails instead of skipping: under CI=true
// (or 1), where scripts/bootstrap has installed every tool and the corpus is
// checked out beside the tree, so a green run never means less coverage.
inline bool dependencies_required() {
    const char* ci = std::getenv("CI");
    return ci != nullptr && (std::string_view(ci) == "true" || std::string_view(ci) == "1");
}

// CTest's status of a skipped test (SKIP_RETURN_CODE), for a program that
// is one.
inline constexpr int skipped_status = 77;

}  // namespace rezedevi::testing
