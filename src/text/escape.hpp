// Untrusted text made harmless for a terminal, and the one rule of what a
// control character is.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace rezedevi::text {

// What must never reach a terminal or a log as it is: the general category Cc
// (C0 U+0000-U+001F, DEL, C1 U+0080-U+009F, CSI U+009B among them), the
// bidirectional controls (Bidi_Control: U+061C, U+200E, U+200F,
// U+202A-U+202E, U+2066-U+2069), which reorder what is shown around them, and
// the line and paragraph separators U+2028 and U+2029.
constexpr bool is_control(char32_t c) noexcept {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F ||
           (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0x2028 ||
           c == 0x2029;
}

// Outside text for one line of output (names, addresses, descriptions, paths,
// build-script excerpts, error messages, log lines, a command line): the one
// rule of every printer, the report, the log, the JSON and the hook alert. Every control character but tab
// is written as an escape: line feed and carriage return as \n and \r, the
// other ASCII ones as \xNN (ESC is \x1b), the rest as \u{NNNN} (\u{9b},
// \u{202e}); so is every byte that is not part of valid UTF-8 (\x9b: a
// terminal that reads 8-bit controls takes a lone 0x9B for CSI). A build
// script, a feed or a server can thus neither move the cursor, recolour,
// reorder or hide what is printed, nor start a line of its own. The result
// holds no control character, so escaping it again changes nothing.
std::string escape_controls(std::string_view text);

// At most `max_bytes` of `text`, cut at a character boundary, with "…" after
// a cut: for quoting foreign text of any length in a message.
std::string truncated(std::string_view text, std::size_t max_bytes);

// A double-quoted literal: '"', '\' and control characters backslash-escaped
// (\n, \r, \t, \0, else \u{hex}).
std::string quoted(std::string_view text);

}  // namespace rezedevi::text
