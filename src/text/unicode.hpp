// Unicode character properties the program needs: White_Space, Decimal_Number,
// the word characters of regular expressions, and simple case folding. The data
// is generated from the Unicode Character Database (see tables::version).
#pragma once

#include <cstddef>
#include <iterator>

namespace rezedevi::text::unicode {

namespace tables {
struct Range {
    char32_t lo, hi;
};
struct FoldPair {
    char32_t from, to;
};
extern const char version[];
extern const Range white_space[];
extern const std::size_t white_space_size;
extern const Range decimal_number[];
extern const std::size_t decimal_number_size;
extern const Range word[];
extern const std::size_t word_size;
extern const FoldPair fold_orbit[];
extern const std::size_t fold_orbit_size;
}  // namespace tables

bool is_white_space(char32_t cp) noexcept;
bool is_decimal_number(char32_t cp) noexcept;
// Alphabetic, Mark, Decimal_Number, Connector_Punctuation or Join_Control.
bool is_word(char32_t cp) noexcept;

// The next member of cp's simple-case-folding class (cp itself when it has no
// other). Following it from cp visits every case variant and returns to cp.
char32_t next_in_fold_orbit(char32_t cp) noexcept;

}  // namespace rezedevi::text::unicode
