/*
 * Tells whether a stream's descriptor is a terminal; no descriptor means no.
 */
#include "platform/terminal.hpp"

#include <unistd.h>

namespace rezedevi::platform::terminal {

bool is_terminal(std::FILE* stream) {
    const int fd = ::fileno(stream);
    return fd >= 0 && ::isatty(fd) == 1;
}

}  // namespace rezedevi::platform::terminal
