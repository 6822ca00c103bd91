// Pattern text → Hir, the engine's first stage. The Hir is the pattern's
// meaning with the syntax gone: flags are resolved (case-insensitive parts are
// already folded into classes), every character is a class, groups are plain
// nesting. Invariant: a Hir tree is at most max_hir_depth levels deep, so the
// later stages may recurse over it.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "regex/char_class.hpp"

namespace rezedevi::regex {

enum class Look : std::uint8_t {
    TextStart,        // ^
    TextEnd,          // $
    WordBoundary,     // \b
    NotWordBoundary,  // \B
    WordStart,        // \<
    WordEnd,          // \>
};

struct Hir {
    enum class Kind : std::uint8_t { Empty, Class, Look, Repeat, Concat, Alternation };
    static constexpr std::uint32_t unbounded = UINT32_MAX;

    Kind kind = Kind::Empty;
    regex::Look look = regex::Look::TextStart;  // Look
    bool greedy = true;                         // Repeat
    std::uint32_t min = 0, max = 0;             // Repeat; max may be unbounded
    CharClass cls;                              // Class: one character of the set
    std::vector<Hir> subs;                      // Repeat (one), Concat, Alternation

    static Hir empty() { return {}; }
    static Hir of_class(CharClass c);
    static Hir of_look(regex::Look l);
    static Hir repeat(Hir sub, std::uint32_t min, std::uint32_t max, bool greedy);
    static Hir concat(std::vector<Hir> subs);
    static Hir alternation(std::vector<Hir> subs);
};

inline constexpr int max_group_nesting = 64;
inline constexpr int max_hir_depth = 256;
inline constexpr std::uint32_t max_repeat_count = 1000;

// Errors read "invalid pattern at byte N: reason" (N counts from 0).
Result<Hir> parse(std::string_view pattern);

}  // namespace rezedevi::regex
