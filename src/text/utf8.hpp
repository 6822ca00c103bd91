// UTF-8 decoding, validation and lossy conversion, plus white-space trimming
// and splitting by the Unicode White_Space property.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace rezedevi::text::utf8 {

inline constexpr char32_t replacement_character = U'\uFFFD';

struct Decoded {
    char32_t code_point;  // replacement_character for an invalid sequence
    std::size_t length;   // bytes consumed, at least 1 (0 only at the end of the text)
    bool valid;
};

// Decodes the character starting at byte `pos`. An invalid sequence consumes
// its maximal invalid prefix, so lossy decoding yields one U+FFFD per prefix.
Decoded decode(std::string_view text, std::size_t pos) noexcept;

bool is_valid(std::string_view bytes) noexcept;

// Bytes as text, each maximal invalid sequence replaced by U+FFFD.
std::string decode_lossy(std::string_view bytes);

void append(std::string& out, char32_t code_point);

// Whether `pos` does not fall inside a multi-byte character.
inline bool is_boundary(std::string_view text, std::size_t pos) noexcept {
    return pos == 0 || pos >= text.size() || (static_cast<unsigned char>(text[pos]) & 0xC0) != 0x80;
}

std::string_view trim_white_space(std::string_view text) noexcept;
std::vector<std::string_view> split_white_space(std::string_view text);

}  // namespace rezedevi::text::utf8
