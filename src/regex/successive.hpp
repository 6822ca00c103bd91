// How successive matches follow each other (Regex::find_all): each search
// starts where the previous match ended; after an empty match it starts one
// character later, and an empty match right where the previous match ended
// is skipped (as in Rust's regex crate).
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "regex/match.hpp"
#include "text/utf8.hpp"

namespace rezedevi::regex {

struct AfterMatch {
    std::size_t next_from;  // where the next search starts
    bool skipped;           // the match is not one of the successive matches
};

inline AfterMatch after_match(std::string_view text, const Match& m,
                              std::optional<std::size_t> last_end) {
    if (m.start != m.end) return {m.end, false};
    const std::size_t length = m.end < text.size() ? text::utf8::decode(text, m.end).length : 1;
    return {m.end + length, last_end == m.end};
}

// All successive matches of find(from), one search stage or another, in a
// list: for comparing the stages with each other.
template <class Find>
std::vector<Match> successive_matches(std::string_view text, Find&& find) {
    std::vector<Match> out;
    std::optional<std::size_t> last_end;
    for (std::size_t from = 0; from <= text.size();) {
        const std::optional<Match> m = find(from);
        if (!m) break;
        const AfterMatch after = after_match(text, *m, last_end);
        from = after.next_from;
        if (after.skipped) continue;
        last_end = m->end;
        out.push_back(*m);
    }
    return out;
}

}  // namespace rezedevi::regex
