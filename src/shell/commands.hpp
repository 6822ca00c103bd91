// The commands whose names the model knows, by what they do to the words
// after them and to the variables: one lookup per command instead of a row
// of comparisons.
#pragma once

#include <cstdint>
#include <string_view>

namespace rezedevi::shell {

enum class Known : std::uint8_t {
    None,
    // Wrappers that run the program named after them.
    Env,          // env [-i] [-u NAME] [NAME=VALUE]… program
    Sudo,         // sudo, doas and their options
    CommandWord,  // command, builtin (but command -v only asks)
    Exec,         // exec [-cl] [-a NAME]
    Prefix,       // nohup, setsid, time, unbuffer, busybox, fakeroot
    Nice,         // nice, ionice, chrt, taskset: options with an argument
    Stdbuf,
    Timeout,      // timeout [opts] DURATION program
    // What changes variables.
    Declare,      // local, declare, typeset, export, readonly
    Unset,
    Reader,       // read, mapfile, readarray, getopts, let
    Printf,       // printf -v NAME
    Eval,
    Source,       // source, .
    Shell,        // sh, bash, dash, zsh, ksh, …: sh -c runs program text
    Interpreter,  // python, perl, ruby, node, php, lua, awk, …
    // What a here-document fed to it may be written by.
    Writer,       // cat, tee, install, cp, dd, echo
    Cd,
    DirStack,     // pushd, popd
};

Known known_command(std::string_view name) noexcept;

// Shells and interpreters, python3.12 and perl5.38 included.
bool is_interpreter(std::string_view name) noexcept;

}  // namespace rezedevi::shell
