// Terminal facts the console needs: whether a stream is connected to a terminal.
#pragma once

#include <cstdio>

namespace rezedevi::terminal {

bool is_terminal(std::FILE* stream);

}  // namespace rezedevi::terminal
