// Child processes: a program found through PATH, run with an argument vector
// (never through a shell), its standard output and standard error captured
// completely and concurrently.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "error.hpp"

namespace rezedevi::platform::process {

struct Output {
    std::string out;  // standard output, as bytes
    std::string err;  // standard error, as bytes
    int exit_code = -1;    // -1 when the child was ended by a signal
    int term_signal = 0;   // the signal that ended it, else 0
    bool success() const { return exit_code == 0; }
};

struct Options {
    // Bytes fed to the child's standard input; without them it reads /dev/null.
    std::optional<std::string> input;
    // The child's whole environment ("NAME=value"); without it, the parent's.
    std::optional<std::vector<std::string>> environment;
};

// Runs `program` with `args` (not including argv[0]) and waits for it.
// Fails with the operating system's error when the program cannot be started
// or waiting for it fails; a non-zero exit is not an error here.
Result<Output> run(const std::string& program, const std::vector<std::string>& args,
                   const Options& options = {});

}  // namespace rezedevi::platform::process
