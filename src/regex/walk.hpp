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

struct Character {
    char32_t code_point;  // U+FFFD for an invalid sequence
    std::size_t length;
};

// The character that ends at boundary `pos` (above 0), as decoding from the
// text start yields it: a lead byte at most three bytes back whose sequence
// ends exactly here, or else the last byte alone (ASCII, or a continuation
// byte that no sequence took, which is U+FFFD by itself).
inline Character char_before(std::string_view t, std::size_t pos) {
    const auto last = static_cast<unsigned char>(t[pos - 1]);
    if (last < 0x80) return {last, 1};
    std::size_t q = pos - 1;
    while (q > 0 && pos - q < 4 && is_continuation(static_cast<unsigned char>(t[q]))) --q;
    const auto d = text::utf8::decode(t, q);
    if (q + d.length == pos) return {d.code_point, d.length};
    return {text::utf8::replacement_character, 1};
}

// Whether the character that ends at boundary `pos` is a word character.
// Invalid sequences are U+FFFD, which is not one.
inline bool word_before(std::string_view t, std::size_t pos) {
    return pos > 0 && is_word_char(char_before(t, pos).code_point);
}

}  // namespace rezedevi::regex::walk
