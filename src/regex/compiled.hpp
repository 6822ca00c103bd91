// What a compiled Regex holds; shared by the Regex and PatternSet code.
#pragma once

#include <memory>
#include <string>

#include "regex/prefilter.hpp"
#include "regex/program.hpp"

namespace rezedevi::regex::detail {

struct Compiled {
    std::string pattern;
    Program program;
    Prefilter prefilter;

    // Where this pattern's search may start threads; `scanned` comes from a
    // PatternSet's shared pass over the same text.
    std::unique_ptr<StartPositions> starts(std::string_view text,
                                           const ScannedCandidates* scanned = nullptr) const;
};

}  // namespace rezedevi::regex::detail
