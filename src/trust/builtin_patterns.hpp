// The scorer's patterns as one regex::PatternSet: their order, and the set
// compiled when the program was built. tools/gen_pattern_image compiles
// set_patterns() at build time and writes builtin_pattern_image() as a
// generated source, so that a changed rule needs nothing by hand and a run
// compiles nothing.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "trust/constants.hpp"

namespace rezedevi::trust {

// The patterns of the rules that have one, in the table's order.
inline std::vector<std::string_view> set_patterns(std::span<const Rule> table = rules) {
    std::vector<std::string_view> patterns;
    for (const Rule& rule : table) {
        if (!rule.pattern.empty()) patterns.push_back(rule.pattern);
    }
    return patterns;
}

// The image (regex::PatternSet::to_image) of set_patterns() compiled.
std::span<const std::uint8_t> builtin_pattern_image() noexcept;

}  // namespace rezedevi::trust
