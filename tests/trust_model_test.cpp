/*
 * Pins down how category scores, risks and IOC hits become a total and a status. Weighted category
 * scores make the total; counts of IOC hits and risks are then weighed before that total when the
 * status is chosen. The same statuses are checked for their two text forms and for their order of
 * severity as a gate level. The cases are tables walked by one loop, so a new rule is usually a
 * new row.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "trust/scorer.hpp"
#include "namespaces.hpp"

namespace rezedevi {
namespace {

// Each threshold is tested on both sides: 80 is Safe and 79 Warning, 50 Warning and 49 Suspicious,
// 30 Suspicious and 29 Dangerous. The last three rows show the precedence: one risk turns 96 into
// Dangerous, and an IOC hit wins even over two risks and a total of 0.
TEST(TrustModel, StatusFollowsIocHitsThenRisksThenThresholds) {
    struct Case {
        std::size_t iocs, risks;
        std::uint32_t total;
        ScanStatus expected;
    } cases[] = {
        {0, 0, 100, ScanStatus::Safe},       {0, 0, 80, ScanStatus::Safe},
        {0, 0, 79, ScanStatus::Warning},     {0, 0, 50, ScanStatus::Warning},
        {0, 0, 49, ScanStatus::Suspicious},  {0, 0, 30, ScanStatus::Suspicious},
        {0, 0, 29, ScanStatus::Dangerous},   {0, 0, 0, ScanStatus::Dangerous},
        {0, 1, 96, ScanStatus::Dangerous},   {1, 0, 96, ScanStatus::IOCDetected},
        {3, 2, 0, ScanStatus::IOCDetected},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(classify_status(c.iocs, c.risks, c.total), c.expected)
            << c.iocs << " IOC, " << c.risks << " risks, total " << c.total;
    }
    // The overload that takes a TrustScore must count its risks itself: 96 alone would be Safe, so
    // the expected Dangerous can only come from the one entry in risks.
    TrustScore score;
    score.total = 96;
    score.risks.push_back({RiskCategory::RemoteCodeExecution{"x"}});
    EXPECT_EQ(classify_status(0, score), ScanStatus::Dangerous);
}

TEST(TrustModel, StatusAndRiskTextForms) {
    struct Case {
        ScanStatus status;
        std::string_view name, label;
    } cases[] = {
        {ScanStatus::Safe, "Safe", "SICHER"},
        {ScanStatus::Warning, "Warning", "WARNUNG"},
        {ScanStatus::Suspicious, "Suspicious", "VERDÄCHTIG"},
        {ScanStatus::Dangerous, "Dangerous", "GEFÄHRLICH!"},
        {ScanStatus::IOCDetected, "IOCDetected", "IOC ERKANNT!"},
        {ScanStatus::Unknown, "Unknown", "UNBEKANNT"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(to_string(c.status), c.name);
        EXPECT_EQ(status_label(c.status), c.label);
    }
    EXPECT_EQ(RiskCategory{RiskCategory::RemoteCodeExecution{"t"}}.kind_name(),
              "RemoteCodeExecution");
    // The extra parentheses are needed because the preprocessor would split the macro arguments at
    // the comma inside the braces.
    EXPECT_EQ((RiskCategory{RiskCategory::OrphanTakeover{"alice", "mallory"}}.kind_name()),
              "OrphanTakeover");
}

TEST(TrustModel, WeightedTotalRoundsHalfAwayFromZeroInSinglePrecisionAndClamps) {
    const auto category = [](std::uint32_t score, float weight) {
        return CategoryScore{"c", "d", score, weight};
    };
    struct Case {
        std::vector<CategoryScore> categories;
        // Rows two and three work out as 40 + 20 + 20 + 16 = 96 and 23.2 + 20 + 20 + 16 = 79.2, so
        // 79. The halves go up, 0.5 to 1 and 1.5 to 2. A negative sum ends at 0 and one beyond the
        // 32-bit range at its maximum.
        std::uint32_t expected;
    } cases[] = {
        {{}, 0},
        {{category(100, 0.4f), category(100, 0.2f), category(100, 0.2f), category(80, 0.2f)}, 96},
        {{category(58, 0.4f), category(100, 0.2f), category(100, 0.2f), category(80, 0.2f)}, 79},
        {{category(0, 0.4f), category(15, 0.2f), category(30, 0.2f), category(70, 0.2f)}, 23},
        {{category(1, 0.5f)}, 1},
        {{category(3, 0.5f)}, 2},
        // 5 × 0.7f is exactly 3.5 in float, 3.49999994 in double.
        {{category(5, 0.7f)}, 4},
        {{category(10, -1.0f)}, 0},
        {{category(std::numeric_limits<std::uint32_t>::max(), 2.0f)},
         std::numeric_limits<std::uint32_t>::max()},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(weighted_total(c.categories), c.expected)
            << (c.categories.empty() ? 0 : c.categories[0].score);
    }
}

// The order of a --fail-on gate; a scan that failed (Unknown) passes none.
TEST(TrustModel, EachLevelIsReachedByItselfAndEveryWorseStatus) {
    using S = ScanStatus;
    // The loop collects statuses in this order and the vectors are compared element by element, so
    // the rows below must list theirs in the same order.
    const S statuses[] = {S::Safe, S::Warning, S::Suspicious, S::Dangerous, S::IOCDetected, S::Unknown};
    const struct {
        S level;
        std::vector<S> reaching;
    } cases[] = {
        {S::Warning, {S::Warning, S::Suspicious, S::Dangerous, S::IOCDetected, S::Unknown}},
        {S::Suspicious, {S::Suspicious, S::Dangerous, S::IOCDetected, S::Unknown}},
        {S::Dangerous, {S::Dangerous, S::IOCDetected, S::Unknown}},
    };
    for (const auto& c : cases) {
        std::vector<S> reaching;
        for (S status : statuses) {
            if (is_at_least(status, c.level)) reaching.push_back(status);
        }
        EXPECT_EQ(reaching, c.reaching) << to_string(c.level);
    }
}

}  // namespace
}  // namespace rezedevi
