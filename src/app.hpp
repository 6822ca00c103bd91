// The program's spine: logging, parsing, configuration, the per-run objects,
// dispatch of the one command, and the exit status with the error report.
#pragma once

#include <string>

#include "error.hpp"

namespace rezedevi::app {

// Runs one command line to its end and gives the process's exit status:
// 0 success, 1 an error (reported on standard error), 2 a usage error.
int main(int argc, const char* const* argv);

// "Error: <message>", then, when there are causes, an empty line, "Caused by:"
// and one line per cause (indexed when there are several). Control
// characters are escaped: messages may quote what a server sent.
std::string error_report(const Error& error);

}  // namespace rezedevi::app
