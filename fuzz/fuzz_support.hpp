// What every fuzz target shares: the input as text, and invariant checks that
// stop the run with a message so libFuzzer keeps the input as a finding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "text/utf8.hpp"
#include "namespaces.hpp"

namespace rezedevi::fuzz {

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

[[noreturn]] inline void violated(const char* what) {
    std::fprintf(stderr, "invariant violated: %s\n", what);
    std::abort();
}

inline void require(bool holds, const char* what) {
    if (!holds) violated(what);
}

// No error line quotes a whole document: each of an error's messages stays
// within a few hundred bytes whatever the input.
inline void check_bounded(const Error& error) {
    require(error.message().size() <= 400, "an error message longer than 400 bytes");
    for (const std::string& cause : error.causes()) {
        require(cause.size() <= 400, "a cause longer than 400 bytes");
    }
}

// Which byte offsets start a character when the text is decoded as the engine
// and the scorer decode it (each maximal invalid sequence one character); the
// end of the text counts as a boundary.
inline std::vector<bool> character_boundaries(std::string_view text) {
    std::vector<bool> boundary(text.size() + 1, false);
    std::size_t pos = 0;
    while (pos < text.size()) {
        boundary[pos] = true;
        pos += utf8::decode(text, pos).length;
    }
    boundary[text.size()] = true;
    return boundary;
}

}  // namespace rezedevi::fuzz
