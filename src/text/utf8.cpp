/*
 * Everything here rests on decode(), which judges one character and says how many bytes to move
 * on, so each loop advances even over invalid input. Validation and lossy conversion use it
 * directly, while trimming and splitting reach it through white_space_at(). Trimmed and split
 * results are views into the caller's text, which must outlive them.
 */
#include "text/utf8.hpp"

#include <cstdint>
#include <cstring>

#include "text/unicode.hpp"

namespace rezedevi::text::utf8 {
namespace {

bool is_continuation(unsigned char b) noexcept { return (b & 0xC0) == 0x80; }

// The end of the run of ASCII bytes from `pos`. Texts are mostly ASCII;
// testing eight bytes at once costs what testing one did.
std::size_t ascii_run_end(std::string_view bytes, std::size_t pos) noexcept {
    constexpr std::uint64_t high_bits = 0x8080808080808080u;
    // The subtraction needs pos to be no greater than the size, or it would wrap around.
    while (bytes.size() - pos >= 8) {
        std::uint64_t word;
        // memcpy because the position need not be aligned for a 64-bit read.
        std::memcpy(&word, bytes.data() + pos, 8);
        // Some byte of these eight is not ASCII; the loop below finds which one.
        if (word & high_bits) break;
        pos += 8;
    }
    while (pos < bytes.size() && static_cast<unsigned char>(bytes[pos]) < 0x80) ++pos;
    return pos;
}

}  // namespace

// The lead byte sets the length and the first bits, then each further byte adds six: for E2 82 AC,
// cp goes from 2 to 0x82 to 0x20AC.
Decoded decode(std::string_view text, std::size_t pos) noexcept {
    if (pos >= text.size()) return {replacement_character, 0, false};
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[pos + i]); };
    const unsigned char b0 = byte(0);
    if (b0 < 0x80) return {b0, 1, true};

    std::size_t need;
    char32_t cp;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    // C0 and C1 are left out because they could only encode values below 0x80, which have a
    // one-byte form.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1, cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2, cp = b0 & 0x0F;
        if (b0 == 0xE0) lo = 0xA0;  // overlong
        if (b0 == 0xED) hi = 0x9F;  // surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3, cp = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;  // overlong
        if (b0 == 0xF4) hi = 0x8F;  // above U+10FFFF
    } else {
        // A stray continuation byte, C0, C1 or anything above F4 cannot begin a character.
        return {replacement_character, 1, false};
    }
    for (std::size_t i = 1; i <= need; ++i) {
        if (pos + i >= text.size()) return {replacement_character, i, false};
        const unsigned char b = byte(i);
        const bool ok = i == 1 ? (b >= lo && b <= hi) : is_continuation(b);
        // The offending byte is not consumed, since it may begin the next character: E2 82 41
        // gives an invalid sequence of length 2, then "A".
        if (!ok) return {replacement_character, i, false};
        cp = (cp << 6) | (b & 0x3F);
    }
    return {cp, need + 1, true};
}

bool is_valid(std::string_view bytes) noexcept {
    // Runs of ASCII are skipped, so decode() is called only where a byte of 0x80 or above stands.
    for (std::size_t pos = ascii_run_end(bytes, 0); pos < bytes.size();
         pos = ascii_run_end(bytes, pos)) {
        const Decoded d = decode(bytes, pos);
        if (!d.valid) return false;
        pos += d.length;
    }
    return true;
}

std::string decode_lossy(std::string_view bytes) {
    if (is_valid(bytes)) return std::string(bytes);
    std::string out;
    // A lone bad byte grows to the three bytes of U+FFFD, so the result can be longer than the
    // input.
    out.reserve(bytes.size() + 16);
    for (std::size_t pos = 0; pos < bytes.size();) {
        const Decoded d = decode(bytes, pos);
        if (d.valid) {
            out.append(bytes.substr(pos, d.length));
        } else {
            append(out, replacement_character);
        }
        pos += d.length;
    }
    return out;
}

// The value is not checked, so surrogates and anything above U+10FFFF are for the caller to keep
// out. U+00E9 takes the second branch: C0|3 and 80|29 give C3 A9.
void append(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

namespace {

// Byte length of the white-space character at `pos`, or 0.
std::size_t white_space_at(std::string_view text, std::size_t pos) noexcept {
    const Decoded d = decode(text, pos);
    return d.valid && unicode::is_white_space(d.code_point) ? d.length : 0;
}

// Start of the white-space character that ends at `end`, or `end` if none.
std::size_t white_space_before(std::string_view text, std::size_t end) noexcept {
    // Requires end > 0, as the first step back is taken before any test.
    std::size_t start = end;
    do {
        --start;
    } while (start > 0 && !is_boundary(text, start) && end - start < 4);
    const std::size_t len = white_space_at(text, start);
    // The character must reach exactly to end. For a space followed by a stray 0x80, the walk
    // stops at the space, but its length 1 is not 2, so nothing is trimmed.
    return len == end - start ? start : end;
}

}  // namespace

std::string_view trim_white_space(std::string_view text) noexcept {
    std::size_t begin = 0, end = text.size();
    while (begin < end) {
        const std::size_t len = white_space_at(text, begin);
        if (len == 0) break;
        begin += len;
    }
    // Stopping at begin keeps text made only of white space from being scanned twice; it yields an
    // empty view.
    while (end > begin) {
        const std::size_t start = white_space_before(text, end);
        if (start == end) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

std::vector<std::string_view> split_white_space(std::string_view text) {
    std::vector<std::string_view> fields;
    // npos means that no field is open, so runs of white space produce no empty fields: " a  b"
    // gives "a" and "b".
    std::size_t pos = 0, field_start = std::string_view::npos;
    while (pos < text.size()) {
        const std::size_t len = white_space_at(text, pos);
        if (len > 0) {
            if (field_start != std::string_view::npos) {
                fields.push_back(text.substr(field_start, pos - field_start));
                field_start = std::string_view::npos;
            }
            pos += len;
        } else {
            // Invalid bytes are not white space, so they stay inside the field.
            if (field_start == std::string_view::npos) field_start = pos;
            const Decoded d = decode(text, pos);
            pos += d.length;
        }
    }
    // The last field has no white space after it to close it in the loop.
    if (field_start != std::string_view::npos) fields.push_back(text.substr(field_start));
    return fields;
}

}  // namespace rezedevi::text::utf8
