// What the analyses that judge commands (rather than search text) share:
// the finding they hand to the tally, and where a command stands, told as
// the report tells it ("PKGBUILD:14, package()").
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "shell/model.hpp"
#include "trust/model.hpp"

namespace rezedevi::trust {

// One finding of a judging analysis: the rule's id and what it saw, which
// the tally turns into "<description>: <detail> (<file>:<line>, <function>())".
struct Judgement {
    std::string_view rule;
    std::string_view file;  // as ScriptFile::name: empty for the PKGBUILD
    std::size_t line = 0;
    std::string detail{};
    std::string excerpt{};

    // As a finding of its rule (in the rule table), counted.
    Finding finding() &&;
};

// Where a command stands in its file: enough to tell, once the file's
// program is known, whether it runs, and to name its place.
struct Place {
    std::string_view file;  // as ScriptFile::name
    std::size_t offset = 0;  // in the file
    std::string function{};  // the innermost function; empty at the top level

    // The place of a step of the file `file` (its name) whose text is `text`.
    static Place of(const shell::Step& step, std::string_view file);
    // "PKGBUILD:14, package()" or "x.install:3".
    std::string where(std::string_view text) const;
    // Whether code there runs: at the top level, or in a function that
    // makepkg, pacman or another running function calls.
    bool runs(const shell::Program& program) const;
    // A finding of `rule` here, in the file whose text is `text`: `detail`
    // with the place after it, and the line as its excerpt.
    Judgement judgement(std::string_view rule, std::string_view detail, std::string_view text) const;
};

// What the judges look for in a program, by its name (its last path
// component): one lookup per command instead of rows of comparisons.
enum Role : std::uint8_t {
    RoleNone = 0,
    NamesOnly = 1,  // echo, mkdir, chmod, …: names a path without reading it
    Finder = 2,     // find: its -name looks for a file anywhere
    Sender = 4,     // curl, wget, nc, scp, …: may send data out
    Writer = 8,     // tee, cp, install, mv, ln, rsync, dd, sed, perl
    Scheduler = 16, // crontab, systemctl
    Mover = 32,     // cd, pushd
};
std::uint8_t role_of(std::string_view program) noexcept;

// The 1-based line of byte `offset`.
std::size_t line_of(std::string_view text, std::size_t offset) noexcept;


// A path's home-relative part: "~/.ssh", "$HOME/.ssh", "${HOME}/.ssh",
// "/root/.ssh", "/home/*/.ssh" and "/home/$USER/.ssh" all give ".ssh";
// "~" alone gives "". Nothing when the path does not start in a home.
std::optional<std::string_view> in_home(std::string_view path) noexcept;

// The text of a word with a leading option's name cut off: "x=@/a" gives
// "/a", "of=/etc/x" gives "/etc/x", "--file=/a" gives "/a".
std::string_view after_option(std::string_view word) noexcept;

}  // namespace rezedevi::trust
