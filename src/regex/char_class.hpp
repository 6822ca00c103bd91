// Sets of Unicode scalar values as sorted ranges: the character classes of the
// regex engine, with union, negation and simple case folding. Invariant: the
// ranges are sorted, non-empty, and neither overlap nor touch.
#pragma once

#include <cstddef>
#include <vector>

namespace rezedevi::regex {

inline constexpr char32_t max_code_point = 0x10FFFF;

struct CodePointRange {
    char32_t lo, hi;
    bool operator==(const CodePointRange&) const = default;
    template <class Self, class Visit>
    static void fields(Self& self, Visit& visit) {
        visit(self.lo, self.hi);
    }
};

class CharClass {
public:
    CharClass() = default;
    static CharClass of(char32_t cp) { return range(cp, cp); }
    static CharClass range(char32_t lo, char32_t hi);
    static CharClass white_space();     // \s: White_Space
    static CharClass word();            // \w
    static CharClass decimal_number();  // \d: Decimal_Number
    static CharClass any_but_line_feed();

    void add(char32_t lo, char32_t hi);
    void add(const CharClass& other);
    void negate();
    // Adds every simple-case-folding variant of every member.
    void case_fold();

    bool contains(char32_t cp) const noexcept;
    bool empty() const noexcept { return ranges_.empty(); }
    // Number of code points, saturating at `limit` (classes can be huge).
    std::size_t count(std::size_t limit) const noexcept;
    const std::vector<CodePointRange>& ranges() const noexcept { return ranges_; }

    bool operator==(const CharClass&) const = default;

private:
    void normalize();
    std::vector<CodePointRange> ranges_;
};

}  // namespace rezedevi::regex
