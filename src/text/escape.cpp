/*
 * Turns text of unknown content into a form fit to show, cut or quote. escape_controls and quoted
 * walk the text one decoded character at a time and let is_control decide what gets escaped, while
 * truncated only looks for a character boundary. No state is kept between calls.
 */
#include "text/escape.hpp"

#include <cstdint>
#include <iterator>

#include <fmt/format.h>

#include "text/utf8.hpp"

namespace rezedevi::text {

std::string escape_controls(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        const utf8::Decoded d = utf8::decode(text, pos);
        if (!d.valid) {
            for (std::size_t i = 0; i < d.length; ++i) {
                fmt::format_to(std::back_inserter(out), "\\x{:02x}", static_cast<unsigned char>(text[pos + i]));
            }
        } else if (!is_control(d.code_point) || d.code_point == '\t') {
            out.append(text.substr(pos, d.length));
        } else if (d.code_point == '\n') {
            out += "\\n";
        } else if (d.code_point == '\r') {
            out += "\\r";
        } else if (d.code_point < 0x80) {
            fmt::format_to(std::back_inserter(out), "\\x{:02x}", static_cast<std::uint32_t>(d.code_point));
        } else {
            fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", static_cast<std::uint32_t>(d.code_point));
        }
        pos += d.length;
    }
    return out;
}

// The "…" comes on top of max_bytes. For "a€" and a limit of 2, the cut moves from 2, inside the
// euro sign, back to 1 and gives "a…".
std::string truncated(std::string_view text, std::size_t max_bytes) {
    if (text.size() <= max_bytes) return std::string(text);
    std::size_t cut = max_bytes;
    // A character has at most three continuation bytes.
    for (int i = 0; i < 3 && cut > 0 && !utf8::is_boundary(text, cut); ++i) --cut;
    return std::string(text.substr(0, cut)) + "…";
}

// Unlike in escape_controls, the bytes of an invalid sequence are not kept: decode returns U+FFFD
// for it, and that is appended.
std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (std::size_t pos = 0; pos < text.size();) {
        const utf8::Decoded d = utf8::decode(text, pos);
        const char32_t c = d.code_point;
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\0': out += "\\0"; break;
            default:
                if (is_control(c)) {
                    fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", static_cast<std::uint32_t>(c));
                } else {
                    utf8::append(out, c);
                }
        }
        pos += d.length;
    }
    return out + "\"";
}

}  // namespace rezedevi::text
