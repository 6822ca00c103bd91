// Line differences of two texts in the unified form that diff -u and git
// print: hunks of changed lines with up to three lines of context around.
// The edit script is Myers' shortest one; past a bound on its length (1024
// changed lines, or the square root of the texts' lines when that is more)
// the region is given as removed and added whole, so that no input takes
// quadratic time.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace rezedevi::text {

struct DiffLine {
    enum class Kind { Context, Removed, Added };
    Kind kind = Kind::Context;
    std::string_view text;        // without its line feed
    bool ends_with_newline = true;  // false for a last line without one

    friend bool operator==(const DiffLine&, const DiffLine&) = default;
};

struct Hunk {
    // 1-based first lines and line counts, as the "@@" header gives them (a
    // count of 0 starts at the line before).
    std::size_t old_start = 0, old_count = 0;
    std::size_t new_start = 0, new_count = 0;
    std::vector<DiffLine> lines;

    friend bool operator==(const Hunk&, const Hunk&) = default;
};

inline constexpr std::size_t diff_context_lines = 3;

// "@@ -<old range> +<new range> @@", a range of one line as its line alone.
std::string hunk_header(const Hunk& hunk);

// No hunks when the texts are equal. The lines point into the two texts.
std::vector<Hunk> unified_diff(std::string_view old_text, std::string_view new_text,
                               std::size_t context = diff_context_lines);

}  // namespace rezedevi::text
