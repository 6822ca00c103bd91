// ASCII case folding: only A-Z and a-z are taken as equal, whatever the locale
// and whatever the bytes around them (UTF-8 sequences never contain ASCII
// bytes, so folding byte by byte cannot break a character).
#pragma once

#include <algorithm>
#include <string>
#include <string_view>

namespace rezedevi::text {

constexpr char ascii_lower(char c) noexcept {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

inline std::string ascii_lowered(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), ascii_lower);
    return out;
}

// How often a byte is seen in a build script, roughly: 2 for white space,
// the common letters and the shell's everyday punctuation, 1 for the other
// lower-case letters and some punctuation, 0 for the rest (digits, upper
// case, operators such as | < ; +). Searches look for a string's least
// common byte: it stops them least often.
constexpr int byte_commonness(char c) noexcept {
    if (std::string_view(" \t\netaoinshrdlcu.-/$_=\"{}()").find(c) != std::string_view::npos)
        return 2;
    if (c >= 'a' && c <= 'z') return 1;
    return std::string_view("',:#").find(c) != std::string_view::npos ? 1 : 0;
}

// Where a string's least common byte stands (the first of them); 0 for an
// empty string.
constexpr std::size_t rarest_byte_at(std::string_view s) noexcept {
    std::size_t at = 0;
    for (std::size_t i = 1; i < s.size(); ++i)
        if (byte_commonness(s[i]) < byte_commonness(s[at])) at = i;
    return at;
}

constexpr bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) noexcept {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(),
                      [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

constexpr bool starts_with_ignoring_ascii_case(std::string_view s, std::string_view prefix) noexcept {
    return s.size() >= prefix.size() && equal_ignoring_ascii_case(s.substr(0, prefix.size()), prefix);
}

}  // namespace rezedevi::text
