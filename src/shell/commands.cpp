/*
 * Sorts a command name into one of the Known kinds by one lookup in a fixed table, and tells
 * whether a name starts a shell or a language interpreter. The second question asks the table
 * first and falls back on a spelling rule for versioned names such as perl5.38, so an exact table
 * entry wins over the rule. Both take the bare name: a path such as /usr/bin/perl has to be cut to
 * its last component before the call.
 */
#include "shell/commands.hpp"

#include <algorithm>
#include <array>

#include "text/word_table.hpp"

namespace rezedevi::shell {

Known known_command(std::string_view name) noexcept {
    // Built once, on the first call, and shared by later ones. A name that is not listed gives
    // None, so python3.12 is None here although is_interpreter() accepts it.
    static const text::WordTable<Known> table = {
        {"env", Known::Env},         {"sudo", Known::Sudo},         {"doas", Known::Sudo},
        {"command", Known::CommandWord}, {"builtin", Known::CommandWord}, {"exec", Known::Exec},
        {"nohup", Known::Prefix},    {"setsid", Known::Prefix},     {"time", Known::Prefix},
        {"unbuffer", Known::Prefix}, {"busybox", Known::Prefix},    {"fakeroot", Known::Prefix},
        {"nice", Known::Nice},       {"ionice", Known::Nice},       {"chrt", Known::Nice},
        {"taskset", Known::Nice},    {"stdbuf", Known::Stdbuf},     {"timeout", Known::Timeout},
        {"local", Known::Declare},   {"declare", Known::Declare},   {"typeset", Known::Declare},
        {"export", Known::Declare},  {"readonly", Known::Declare},  {"unset", Known::Unset},
        {"read", Known::Reader},     {"mapfile", Known::Reader},    {"readarray", Known::Reader},
        {"getopts", Known::Reader},  {"let", Known::Reader},        {"printf", Known::Printf},
        {"eval", Known::Eval},       {"source", Known::Source},     {".", Known::Source},
        {"sh", Known::Shell},        {"bash", Known::Shell},        {"dash", Known::Shell},
        {"zsh", Known::Shell},       {"ksh", Known::Shell},         {"mksh", Known::Shell},
        {"ash", Known::Shell},       {"yash", Known::Shell},        {"fish", Known::Shell},
        {"csh", Known::Shell},       {"tcsh", Known::Shell},        {"rbash", Known::Shell},
        {"posh", Known::Shell},      {"oksh", Known::Shell},        {"loksh", Known::Shell},
        {"python", Known::Interpreter}, {"python2", Known::Interpreter}, {"python3", Known::Interpreter},
        {"perl", Known::Interpreter},   {"ruby", Known::Interpreter},    {"node", Known::Interpreter},
        {"nodejs", Known::Interpreter}, {"php", Known::Interpreter},     {"lua", Known::Interpreter},
        {"luajit", Known::Interpreter}, {"tclsh", Known::Interpreter},   {"wish", Known::Interpreter},
        {"Rscript", Known::Interpreter}, {"deno", Known::Interpreter},   {"bun", Known::Interpreter},
        {"pwsh", Known::Interpreter},   {"osascript", Known::Interpreter}, {"awk", Known::Interpreter},
        {"gawk", Known::Interpreter},   {"mawk", Known::Interpreter},    {"nawk", Known::Interpreter},
        {"cat", Known::Writer},      {"tee", Known::Writer},        {"install", Known::Writer},
        {"cp", Known::Writer},       {"dd", Known::Writer},         {"echo", Known::Writer},
        {"cd", Known::Cd},           {"pushd", Known::DirStack},    {"popd", Known::DirStack},
    };
    return table.value_or(name, Known::None);
}

bool is_interpreter(std::string_view name) noexcept {
    const Known k = known_command(name);
    // Settles the names listed in the table, so the loop below has to deal with a base name
    // followed by a version and nothing else.
    if (k == Known::Shell || k == Known::Interpreter) return true;
    // python3.12, perl5.38
    if (name.empty() || std::string_view("prln").find(name.front()) == std::string_view::npos) return false;
    // What follows the base must be digits and dots: python3.12 leaves 3.12 and passes,
    // python-config leaves -config and fails. A base with a new first letter must also be added to
    // the letters tested above, or it is turned away before this loop.
    for (const std::string_view base : {"python", "perl", "ruby", "lua", "php", "node"}) {
        if (name.size() > base.size() && name.starts_with(base) &&
            std::all_of(name.begin() + static_cast<std::ptrdiff_t>(base.size()), name.end(),
                        [](char c) { return (c >= '0' && c <= '9') || c == '.'; })) {
            return true;
        }
    }
    return false;
}

}  // namespace rezedevi::shell
