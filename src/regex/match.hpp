// A match of a pattern: byte offsets into the text, on character boundaries.
#pragma once

#include <cstddef>

namespace rezedevi::regex {

struct Match {
    std::size_t start = 0, end = 0;
    bool operator==(const Match&) const = default;
};

inline constexpr std::size_t no_position = static_cast<std::size_t>(-1);

}  // namespace rezedevi::regex
