// The program's spine: logging, parsing, configuration, the Scanner, dispatch
// of the one command, and the exit status with the error report.
#pragma once

#include <cstdio>
#include <filesystem>
#include <functional>
#include <span>
#include <string>

#include "app/console.hpp"
#include "error.hpp"
#include "hook/hook.hpp"
#include "platform/environment.hpp"
#include "platform/log.hpp"
#include "scan/scanner.hpp"

namespace rezedevi::app {

// What one run talks to outside itself; the defaults are the production
// world. Tests point each part at their own fakes and temporary directories.
struct World {
    // The per-user directories and the styling variables.
    platform::environment::Lookup env = platform::environment::process();
    platform::environment::HomeLookup database_home = platform::environment::user_database_home;
    // Endpoints and pacman. An unset IOC cache directory or state directory
    // is the per-user one of `env`.
    scan::ScannerOptions scanner{};
    std::filesystem::path hook_dir = std::filesystem::path(hook::alpm_hook_directory);
    // Console lines go to `out`, the parser's errors, the error report and
    // whatever must not mix with data on `out` to `err`.
    std::FILE* out = stdout;
    std::FILE* err = stderr;
    // Sends the log lines to one of the two streams, coloured or not, once
    // the command line says which (tests capture them instead).
    std::function<void(std::FILE* stream, bool colour)> log_to = platform::log::to_stream;
};

// Runs one command line (`args` starts with the program's path) to its end
// and gives the exit status: 0 success, 1 an error (also a package of
// several that could not be scanned), 2 a usage error, 3 a scan with
// --fail-on that found its level or worse, or that failed.
int run(std::span<const std::string> args, const World& world = {});

// The process entry: production logging, then run().
int main(int argc, const char* const* argv);

using console::error_report;

}  // namespace rezedevi::app
