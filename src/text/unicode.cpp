/*
 * Class tests answer ASCII by direct comparison and search a sorted table for the rest; the fold
 * step searches its table for every code point.
 */
#include <algorithm>

#include "text/unicode.hpp"

namespace rezedevi::text::unicode {
namespace {

// Needs ranges sorted by lo and not overlapping. The search finds the first range that starts
// above cp, so only the one before it can hold cp: with 10-20 and 30-40, 25 stops at the second
// and fails against 20.
bool in_ranges(const tables::Range* ranges, std::size_t size, char32_t cp) noexcept {
    const tables::Range* end = ranges + size;
    const tables::Range* it =
        std::upper_bound(ranges, end, cp, [](char32_t c, const tables::Range& r) { return c < r.lo; });
    return it != ranges && cp <= (it - 1)->hi;
}

}  // namespace

bool is_white_space(char32_t cp) noexcept {
    if (cp < 0x80) return cp == ' ' || (cp >= '\t' && cp <= '\r');
    return in_ranges(tables::white_space, tables::white_space_size, cp);
}

bool is_decimal_number(char32_t cp) noexcept {
    if (cp < 0x80) return cp >= '0' && cp <= '9';
    return in_ranges(tables::decimal_number, tables::decimal_number_size, cp);
}

bool is_word(char32_t cp) noexcept {
    if (cp < 0x80) {
        return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9') ||
               cp == '_';
    }
    return in_ranges(tables::word, tables::word_size, cp);
}

char32_t next_in_fold_orbit(char32_t cp) noexcept {
    const tables::FoldPair* begin = tables::fold_orbit;
    const tables::FoldPair* end = begin + tables::fold_orbit_size;
    const tables::FoldPair* it = std::lower_bound(
        begin, end, cp, [](const tables::FoldPair& p, char32_t c) { return p.from < c; });
    // The search may stop at the entry of a higher code point, hence the equality test.
    return (it != end && it->from == cp) ? it->to : cp;
}

}  // namespace rezedevi::text::unicode
