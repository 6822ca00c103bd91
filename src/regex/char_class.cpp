/*
 * Builds and edits sets of code points held as sorted range lists. The factories feed tables or
 * single ranges through add(), which appends while the input comes in order and otherwise has
 * normalize() sort and merge. Negation, lookup and folding rely on that order, so every edit
 * restores it before returning.
 */
#include "regex/char_class.hpp"

#include <algorithm>

#include "text/unicode.hpp"

namespace rezedevi::regex {
namespace {

CharClass from_table(const text::unicode::tables::Range* table, std::size_t size) {
    CharClass out;
    for (std::size_t i = 0; i < size; ++i) out.add(table[i].lo, table[i].hi);
    return out;
}

}  // namespace

CharClass CharClass::range(char32_t lo, char32_t hi) {
    CharClass out;
    out.add(lo, hi);
    return out;
}

CharClass CharClass::white_space() {
    return from_table(text::unicode::tables::white_space, text::unicode::tables::white_space_size);
}

CharClass CharClass::word() {
    return from_table(text::unicode::tables::word, text::unicode::tables::word_size);
}

CharClass CharClass::decimal_number() {
    return from_table(text::unicode::tables::decimal_number, text::unicode::tables::decimal_number_size);
}

CharClass CharClass::any_but_line_feed() {
    CharClass out = of(U'\n');
    out.negate();
    return out;
}

void CharClass::add(char32_t lo, char32_t hi) {
    if (lo > hi) std::swap(lo, hi);
    hi = std::min(hi, max_code_point);
    // Only hi was clamped, so a range wholly past max_code_point now has lo above hi and adds
    // nothing.
    if (lo > hi) return;
    // Appending in order is the common case (tables, literal runs); keep it cheap.
    if (ranges_.empty() || lo > ranges_.back().hi + 1) {
        ranges_.push_back({lo, hi});
        return;
    }
    ranges_.push_back({lo, hi});
    normalize();
}

void CharClass::add(const CharClass& other) {
    ranges_.insert(ranges_.end(), other.ranges_.begin(), other.ranges_.end());
    normalize();
}

void CharClass::normalize() {
    std::sort(ranges_.begin(), ranges_.end(),
              [](const CodePointRange& a, const CodePointRange& b) { return a.lo < b.lo; });
    std::vector<CodePointRange> merged;
    merged.reserve(ranges_.size());
    for (const CodePointRange& r : ranges_) {
        // The + 1 also joins ranges that merely touch: a-c and d-f become a-f. The max below keeps
        // the longer end when r lies inside the last range.
        if (!merged.empty() && r.lo <= merged.back().hi + 1) {
            merged.back().hi = std::max(merged.back().hi, r.hi);
        } else {
            merged.push_back(r);
        }
    }
    ranges_ = std::move(merged);
}

void CharClass::negate() {
    std::vector<CodePointRange> out;
    // The first code point not yet dealt with. For the set b-d the loop emits 0 to a and leaves e
    // here, where the tail starts.
    char32_t next = 0;
    for (const CodePointRange& r : ranges_) {
        if (r.lo > next) out.push_back({next, r.lo - 1});
        next = r.hi + 1;
    }
    // A set reaching max_code_point leaves next one past it and gets no tail; an empty set becomes
    // the full range.
    if (next <= max_code_point) out.push_back({next, max_code_point});
    ranges_ = std::move(out);
}

void CharClass::case_fold() {
    using text::unicode::tables::fold_orbit;
    const auto* begin = fold_orbit;
    const auto* end = fold_orbit + text::unicode::tables::fold_orbit_size;
    // Collected apart, because growing ranges_ inside the loop would invalidate its iterators.
    std::vector<CodePointRange> added;
    for (const CodePointRange& r : ranges_) {
        const auto* it = std::lower_bound(begin, end, r.lo,
                                          [](const auto& p, char32_t c) { return p.from < c; });
        for (; it != end && it->from <= r.hi; ++it) {
            // Follows the orbit until it returns to its start, adding the other members on the
            // way.
            for (char32_t c = it->to; c != it->from; c = text::unicode::next_in_fold_orbit(c)) {
                added.push_back({c, c});
            }
        }
    }
    if (added.empty()) return;
    ranges_.insert(ranges_.end(), added.begin(), added.end());
    normalize();
}

bool CharClass::contains(char32_t cp) const noexcept {
    auto it = std::upper_bound(ranges_.begin(), ranges_.end(), cp,
                               [](char32_t c, const CodePointRange& r) { return c < r.lo; });
    // Only the last range starting at or below cp can hold it.
    return it != ranges_.begin() && cp <= (it - 1)->hi;
}

std::size_t CharClass::count(std::size_t limit) const noexcept {
    std::size_t n = 0;
    for (const CodePointRange& r : ranges_) {
        n += static_cast<std::size_t>(r.hi - r.lo) + 1;
        if (n >= limit) return limit;
    }
    return n;
}

}  // namespace rezedevi::regex
