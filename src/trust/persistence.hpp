// Persistence: code left behind where the system or the user's session runs
// it later. A package ships such files under $pkgdir, and pacman puts them
// in place; a build or an install file that writes them to the live system
// itself (outside $pkgdir and $srcdir), or enables a unit that the package
// does not bring, stays after the package is gone.
//
// It reads the commands as the model resolves them and rides on a walk
// that is done anyway.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "shell/model.hpp"
#include "trust/judgement.hpp"

namespace rezedevi::trust {

// What runs code later from `path` (a file or directory as a command writes
// it), in German ("Shell-Startdatei"), or nothing. Only paths of the live
// system count: absolute ones and those in a home; "$pkgdir/…" and relative
// paths are the package's own.
std::optional<std::string_view> runs_later(std::string_view path) noexcept;

// A file a command writes, and how (">>", "tee -a", "install").
struct Written {
    std::string_view path;
    std::string_view how;
    std::string_view from{};  // what ln links to, or cp and install copy
};
// Every file that `step` writes, appended to `out`: its redirections, tee,
// cp, install, mv, ln, dd, sed -i and perl -i.
void written_by(const shell::Step& step, std::vector<Written>& out);
// The same for a step whose program has the Role bits `role`.
void written_by(const shell::Step& step, std::uint8_t role, std::vector<Written>& out);

class PersistenceJudge : public shell::ProgramSink {
public:
    void begin_file(std::string_view name, std::string_view text, shell::FileKind kind);
    // A file of the package's own (its name): a unit of that name ships.
    void package_file(std::string_view name);
    void step(const shell::Step& step) override;
    // The same, for a step whose program has the Role bits `role`.
    void judge(const shell::Step& step, std::uint8_t role);
    void restart() override;
    void end_file(const shell::Program& program);
    std::vector<Judgement> finish() const;

private:
    struct Seen {
        Place place;
        std::string_view text;
        std::string detail;
    };
    struct Unit {
        Place place;
        std::string_view text;
        std::string name;
        std::string how;  // "systemctl --user enable"
        bool user = false;
        bool install = false;  // in an install file
    };

    void learn_shipped(const shell::Step& step, std::uint8_t role);
    bool ships(std::string_view unit) const;

    std::vector<Seen> found_;
    std::vector<Unit> units_;
    std::vector<Seen> pending_;
    std::vector<Unit> pending_units_;
    std::vector<std::string> shipped_;   // unit files the package brings, by name
    std::vector<std::string> packages_;  // pkgname, pkgbase and package_* names
    std::vector<Written> written_;       // of the step at hand, kept for its memory
    std::unordered_map<std::string, std::string> places_;  // variables that name a place that runs later
    std::string_view file_;
    std::string_view text_;
    shell::FileKind kind_ = shell::FileKind::Pkgbuild;
};

}  // namespace rezedevi::trust
