// The patterns of the rule table the scanner scores PKGBUILDs with,
// in table order, taken from the scorer's own table so that the regex tests
// and the benchmark exercise exactly what a scan runs.
#pragma once

#include <string>
#include <vector>

#include "trust/constants.hpp"
#include "namespaces.hpp"

namespace rezedevi::regex::testdata {

inline const std::vector<std::string> threat_patterns = [] {
    std::vector<std::string> patterns;
    for (const auto& rule : trust::rules) {
        if (!rule.pattern.empty()) patterns.emplace_back(rule.pattern);
    }
    return patterns;
}();

}  // namespace rezedevi::regex::testdata
