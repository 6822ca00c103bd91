// How the engine walks a text: characters as utf8::decode yields them from the
// text start, so every maximal invalid sequence is one U+FFFD, and positions
// between two such characters are the text's character boundaries. Matches
// start and end only there.
#pragma once

#include <cstddef>
#include <string_view>

#include "text/utf8.hpp"
#include "text/unicode.hpp"

namespace rezedevi::regex::walk {

inline bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

inline bool is_word_char(char32_t cp) { return text::unicode::is_word(cp); }

// Whether `pos` is a character boundary. Bytes below 0x80 and lead bytes
// always are; a continuation byte is one unless a lead byte at most three
// bytes before it takes it into its sequence.
inline bool is_boundary(std::string_view t, std::size_t pos) {
    if (pos == 0 || pos >= t.size() || !is_continuation(static_cast<unsigned char>(t[pos])))
        return true;
    std::size_t q = pos;
    while (q > 0 && pos - q < 3 && is_continuation(static_cast<unsigned char>(t[q - 1]))) --q;
    if (q == 0 || is_continuation(static_cast<unsigned char>(t[q - 1]))) return true;
    --q;  // the lead byte
    return q + text::utf8::decode(t, q).length <= pos;
}

// The first character boundary at or after `pos`.
inline std::size_t align(std::string_view t, std::size_t pos) {
    while (!is_boundary(t, pos)) ++pos;
    return pos;
}

// Whether the character that ends at boundary `pos` is a word character.
// Invalid sequences are U+FFFD, which is not one.
inline bool word_before(std::string_view t, std::size_t pos) {
    if (pos == 0) return false;
    const auto last = static_cast<unsigned char>(t[pos - 1]);
    if (last < 0x80) return is_word_char(last);
    std::size_t q = pos - 1;
    while (q > 0 && pos - q < 4 && is_continuation(static_cast<unsigned char>(t[q]))) --q;
    const auto d = text::utf8::decode(t, q);
    return d.valid && q + d.length == pos && is_word_char(d.code_point);
}

}  // namespace rezedevi::regex::walk
