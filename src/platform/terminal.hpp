// Terminal facts and safety: whether a stream is connected to a terminal, and
// untrusted text made harmless for one.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace rezedevi::terminal {

bool is_terminal(std::FILE* stream);

// C0 control characters other than tab, line feed and carriage return, and
// DEL, become \xNN (ESC is \x1b), so a build script or feed cannot move the
// cursor, recolour or hide what is printed around it.
std::string escape_controls(std::string_view text);

}  // namespace rezedevi::terminal
