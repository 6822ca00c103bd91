#include "text/escape.hpp"

#include <cstdint>
#include <iterator>

#include <fmt/format.h>

#include "text/utf8.hpp"

namespace rezedevi::text {
namespace {

bool kept_as_is(char32_t c) { return c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

std::string escape_controls(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80 && is_control(byte) && !kept_as_is(byte)) {
            fmt::format_to(std::back_inserter(out), "\\x{:02x}", byte);
        } else {
            out.push_back(c);
        }
    }
    return out;
}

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
