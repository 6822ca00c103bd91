// Terminal facts: whether a stream is connected to a terminal. (Making
// untrusted text safe for one is text::escape_controls.)
#pragma once

#include <cstdio>

namespace rezedevi::platform::terminal {

bool is_terminal(std::FILE* stream);

}  // namespace rezedevi::platform::terminal
