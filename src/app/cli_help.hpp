// The parser's own texts in the program's language: the help pages and the
// usage line, laid out by the program, not by CLI11, so they read the same
// whatever CLI11 version the program is built with.
#pragma once

#include <string>
#include <string_view>

#include <CLI/CLI.hpp>

namespace rezedevi::app::cli {

// About text, usage line, then the sections "Befehle", "Argumente" and
// "Optionen", each an aligned two-column list.
class GermanHelp : public CLI::FormatterBase {
public:
    // `name` is the command as it is called, e.g. "rezedevi scan".
    std::string make_help(const CLI::App* app, std::string name, CLI::AppFormatMode mode) const override;
};

// An option with a value ("--list LIST"), not a flag.
bool takes_value(const CLI::Option& opt);

// "Aufruf: rezedevi scan [OPTIONEN] PACKAGE", without a line break.
std::string usage_line(const CLI::App& app, std::string_view name);

}  // namespace rezedevi::app::cli
