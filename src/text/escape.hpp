// Untrusted text made harmless for a terminal, and the one rule of what a
// control character is.
#pragma once

#include <string>
#include <string_view>

namespace rezedevi::text {

// The general category Cc: C0 (U+0000-U+001F), DEL and C1 (U+0080-U+009F).
constexpr bool is_control(char32_t c) noexcept { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// ASCII control characters other than tab, line feed and carriage return
// become \xNN (ESC is \x1b), so a build script or feed cannot move the cursor,
// recolour or hide what is printed around it.
std::string escape_controls(std::string_view text);

// A double-quoted literal: '"', '\' and control characters backslash-escaped
// (\n, \r, \t, \0, else \u{hex}).
std::string quoted(std::string_view text);

}  // namespace rezedevi::text
