/*
 * Reports commands in a package's scripts that write to places which are run later, such as cron
 * tables, shell start files and unit directories, or that activate units the package does not
 * bring. Per file the calls run begin_file(), step() or judge() for each command, then end_file();
 * finish() comes after all files. written_by() lists the paths a command writes and runs_later()
 * matches them. What is found waits in pending lists until end_file() can ask the whole program
 * whether it runs. Units are compared with the shipped ones in finish(), because later calls can
 * still add to shipped_.
 */
#include "trust/persistence.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

#include <fmt/format.h>

namespace rezedevi::trust {
namespace {

// One place and the words that messages use for it. `path` must have no trailing slash, since
// haunted() expects the rest of a longer path to begin with one.
struct Haunt {
    std::string_view path;  // absolute, or in the home without "~/"
    std::string_view what;
    bool directory = false;  // everything below it counts too
};

// Searched for paths that in_home() does not claim. An entry without `true` matches that path
// alone: "/etc/crontab.bak" is no hit, while "/etc/cron.d/x" is one through its directory entry.
constexpr auto system_haunts = std::to_array<Haunt>({
    {"/etc/ld.so.preload", "Vorab geladene Bibliothek"},
    {"/etc/crontab", "Cron-Auftrag"},
    {"/etc/anacrontab", "Cron-Auftrag"},
    {"/etc/cron.d", "Cron-Auftrag", true},
    {"/etc/cron.hourly", "Cron-Auftrag", true},
    {"/etc/cron.daily", "Cron-Auftrag", true},
    {"/etc/cron.weekly", "Cron-Auftrag", true},
    {"/etc/cron.monthly", "Cron-Auftrag", true},
    {"/var/spool/cron", "Cron-Auftrag", true},
    {"/etc/profile", "Shell-Startdatei"},
    {"/etc/profile.d", "Shell-Startdatei", true},
    {"/etc/bash.bashrc", "Shell-Startdatei"},
    {"/etc/bashrc", "Shell-Startdatei"},
    {"/etc/zsh", "Shell-Startdatei", true},
    {"/etc/environment", "Umgebung aller Sitzungen"},
    {"/etc/xdg/autostart", "Autostart-Eintrag", true},
    {"/etc/systemd/system", "Systemd-Unit", true},
    {"/etc/systemd/user", "Systemd-Unit", true},
    {"/usr/lib/systemd/system", "Systemd-Unit", true},
    {"/usr/lib/systemd/user", "Systemd-Unit", true},
    {"/lib/systemd/system", "Systemd-Unit", true},
    {"/run/systemd/system", "Systemd-Unit", true},
    {"/etc/udev/rules.d", "udev-Regel", true},
    {"/usr/lib/udev/rules.d", "udev-Regel", true},
    {"/lib/udev/rules.d", "udev-Regel", true},
    {"/etc/sudoers", "sudo-Regel"},
    {"/etc/sudoers.d", "sudo-Regel", true},
    {"/etc/pacman.d/hooks", "pacman-Hook", true},
    {"/usr/share/libalpm/hooks", "pacman-Hook", true},
    {"/etc/rc.local", "Startskript"},
    {"/etc/NetworkManager/dispatcher.d", "Netzwerk-Hook", true},
    {"/etc/X11/xinit/xinitrc.d", "Shell-Startdatei", true},
    {"/etc/systemd/system-generators", "Systemd-Generator", true},
    {"/usr/lib/systemd/system-generators", "Systemd-Generator", true},
    {"/etc/ld.so.conf.d", "Bibliothekspfad", true},
    {"/etc/ld.so.conf", "Bibliothekspfad"},
});

constexpr auto home_haunts = std::to_array<Haunt>({
    {".bashrc", "Shell-Startdatei"},
    {".bash_profile", "Shell-Startdatei"},
    {".bash_login", "Shell-Startdatei"},
    {".profile", "Shell-Startdatei"},
    {".zshrc", "Shell-Startdatei"},
    {".zprofile", "Shell-Startdatei"},
    {".zshenv", "Shell-Startdatei"},
    {".zlogin", "Shell-Startdatei"},
    {".xinitrc", "Shell-Startdatei"},
    {".xprofile", "Shell-Startdatei"},
    {".xsessionrc", "Shell-Startdatei"},
    {".config/fish", "Shell-Startdatei", true},
    {".config/autostart", "Autostart-Eintrag", true},
    {".config/systemd/user", "Systemd-Unit", true},
    {".local/share/systemd/user", "Systemd-Unit", true},
    {".config/environment.d", "Umgebung aller Sitzungen", true},
    {".pam_environment", "Umgebung aller Sitzungen"},
    {".ssh/authorized_keys", "SSH-Zugangsschlüssel"},
    {".ssh/rc", "Startskript"},
});

// A shared prefix is not enough. "/etc/profile.d/a.sh" begins with "/etc/profile", but the rest
// ".d/a.sh" does not start with a slash, so the search goes on and matches "/etc/profile.d" with
// the rest "/a.sh".
std::optional<std::string_view> haunted(std::span<const Haunt> haunts, std::string_view path) {
    for (const Haunt& h : haunts) {
        if (!path.starts_with(h.path)) continue;
        const std::string_view rest = path.substr(h.path.size());
        if (rest.empty() || (h.directory && rest.front() == '/')) return h.what;
    }
    return std::nullopt;
}

}  // namespace

// Trailing slashes go first so that a directory given as "/etc/cron.d/" equals its entry; "/"
// itself stays. An empty result means the path is not one of these places.
std::optional<std::string_view> runs_later(std::string_view path) noexcept {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    const bool live = path.starts_with('/') || in_home(path).has_value();
    if (!live) return std::nullopt;
    // Checked before the tables, so a link in a `.wants` directory counts at any absolute or home
    // path, not just below the listed unit directories.
    if (path.find(".wants/") != std::string_view::npos || path.ends_with(".wants")) return "Systemd-Unit";
    if (const auto rel = in_home(path)) return haunted(home_haunts, *rel);
    return haunted(system_haunts, path);
}

namespace {

bool is_output(shell::RedirectOp op) {
    using enum shell::RedirectOp;
    return op == Out || op == Append || op == Clobber || op == OutErr || op == AppendOutErr || op == InOut;
}

std::string_view op_text(shell::RedirectOp op) {
    using enum shell::RedirectOp;
    switch (op) {
    case Append: return ">>";
    case AppendOutErr: return "&>>";
    case OutErr: return "&>";
    case Clobber: return ">|";
    case InOut: return "<>";
    default: return ">";
    }
}

// What the options of a command say, found while its operands (the words
// after the program that are no options) are handed to a callback. Short
// options in `with_argument` take one; -t DIR and --target-directory=DIR
// name the target.
struct Options {
    std::optional<std::string_view> target;
    bool directories = false;  // install -d: it makes directories only
    bool in_place = false;     // sed -i, perl -i
    bool script_given = false; // -e or -f: no operand is the script
};

// Walks the arguments once, left to right. `each` gets the operands, including a lone "-" and
// everything after "--". `with_argument` decides whether a letter takes what follows, so a command
// has to list "t" there for -t to name the target, and "e" or "f" for a given script. The views in
// the result point into `args`.
template <class Each>
Options operands(std::string_view name, std::span<const shell::Field> args, std::string_view with_argument,
                 Each each) {
    Options out;
    bool options = true;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view w = args[i].text;
        if (options && w == "--") {
            options = false;
        } else if (options && w.starts_with("--")) {
            if (w.starts_with("--target-directory=")) out.target = w.substr(19);
            if (w == "--directory" && name == "install") out.directories = true;
            if (w.starts_with("--in-place")) out.in_place = true;
            if (w.starts_with("--expression") || w.starts_with("--file")) out.script_given = true;
        } else if (options && w.size() > 1 && w.starts_with('-')) {
            // Short options may be bundled: in install's "-Dm644", D is passed over, then m takes
            // "644" and ends the word. In "-m 644" nothing is left after m, so the next word is
            // taken and does not become an operand; at the end of the arguments the value is
            // empty.
            for (std::size_t j = 1; j < w.size(); ++j) {
                if (w[j] == 'd' && name == "install") out.directories = true;
                if (w[j] == 'i') out.in_place = true;
                if (with_argument.find(w[j]) == std::string_view::npos) continue;
                const std::string_view arg = j + 1 < w.size() ? w.substr(j + 1)
                                             : i + 1 < args.size() ? args[++i].text
                                                                   : std::string_view{};
                if (w[j] == 't') out.target = arg;
                if (w[j] == 'e' || w[j] == 'f') out.script_given = true;
                break;
            }
        } else {
            each(w);
        }
    }
    return out;
}

// What a copy, move, link or install writes: its target directory, or its
// last operand when there are two or more.
void copy_target(std::string_view name, std::span<const shell::Field> args, std::vector<Written>& out) {
    // For "cp a b /etc/cron.d", first is "a" and last is "/etc/cron.d", which becomes the path
    // written. Of the sources only the first is kept, for links_installed_unit() to see what an ln
    // points at.
    std::string_view first, last;
    std::size_t count = 0;
    const Options o = operands(name, args, name == "install" ? "mogtS" : "tS", [&](std::string_view w) {
        if (count++ == 0) first = w;
        last = w;
    });
    if (o.target) {
        out.push_back({*o.target, name, first});
    } else if (!o.directories && count >= 2) {
        out.push_back({last, name, first});
    }
}

// sed -i SCRIPT FILE…, sed -i -e SCRIPT FILE…, perl -pi -e SCRIPT FILE…
void edited(std::string_view name, std::span<const shell::Field> args, std::vector<Written>& out) {
    // `out` may already hold the command's redirects; this mark lets the lines below undo or trim
    // only what was added here.
    const std::size_t before = out.size();
    const std::string_view how = name == "sed" ? "sed -i" : "perl -i";
    // Operands are noted as files at first, as -i or -e may still follow. "sed -i s/a/b/
    // ~/.bashrc" adds both words and then drops the first as the script; with "-e s/a/b/" the
    // script is the option's argument and only the file is added.
    const Options o = operands(name, args, name == "sed" ? "efl" : "eIMmx",
                               [&](std::string_view w) { out.push_back({w, how}); });
    if (!o.in_place) {
        out.resize(before);
    } else if (!o.script_given && out.size() > before) {
        out.erase(out.begin() + static_cast<std::ptrdiff_t>(before));  // the script
    }
}

}  // namespace

void written_by(const shell::Step& step, std::vector<Written>& out) {
    written_by(step, step.program < step.words.size() ? role_of(step.program_name) : std::uint8_t{RoleNone}, out);
}

// Appends to `out` without clearing it. Redirects count whatever the command's role, because the
// shell itself opens them, even with no program at all; the program's own arguments are read only
// if it has the Writer role.
void written_by(const shell::Step& step, std::uint8_t role, std::vector<Written>& out) {
    for (const shell::ResolvedRedirect& r : step.redirects) {
        if (r.target != nullptr && r.syntax != nullptr && is_output(r.syntax->op) && r.syntax->fd_name.empty())
            out.push_back({r.target->text, op_text(r.syntax->op)});
    }
    if (step.program >= step.words.size() || (role & Writer) == 0) return;
    const std::string_view name = step.program_name;
    const auto args = step.words.subspan(step.program + 1);
    if (name == "tee") {
        const bool append = std::any_of(args.begin(), args.end(), [](const shell::Field& f) {
            return f.text == "-a" || f.text == "--append";
        });
        operands(name, args, "", [&](std::string_view w) { out.push_back({w, append ? "tee -a" : "tee"}); });
    } else if (name == "cp" || name == "install" || name == "mv" || name == "ln" || name == "rsync") {
        copy_target(name, args, out);
    } else if (name == "dd") {
        for (const shell::Field& f : args) {
            if (f.text.starts_with("of=")) out.push_back({f.text.substr(3), "dd"});
        }
    } else if (name == "sed" || name == "perl") {
        edited(name, args, out);
    }
}

namespace {

constexpr auto unit_suffixes = std::to_array<std::string_view>({
    ".service", ".socket", ".timer", ".path", ".target", ".mount",
});

// The last letter is tested before the suffixes, so a new suffix also needs its last letter in
// that set: ".swap" in the list alone would not match, as "p" is missing.
bool is_unit(std::string_view name) {
    // Each suffix ends in one of these.
    if (name.empty() || std::string_view("ertkh").find(name.back()) == std::string_view::npos) return false;
    return std::any_of(unit_suffixes.begin(), unit_suffixes.end(), [&](std::string_view s) { return name.ends_with(s); });
}

// foo.service, foo@.service, foo@x.service: foo.
std::string_view unit_stem(std::string_view unit) {
    const std::size_t slash = unit.rfind('/');
    if (slash != std::string_view::npos) unit.remove_prefix(slash + 1);
    unit = unit.substr(0, std::min(unit.rfind('.'), unit.find('@')));
    return unit;
}

// The last path component.
std::string_view base_name(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// A link to a unit where pacman installs units, into systemd's
// directories.
bool links_installed_unit(const Written& w) {
    return w.how == "ln" && is_unit(w.from) &&
           (w.from.starts_with("/usr/lib/systemd/") || w.from.starts_with("/lib/systemd/")) &&
           (w.path.find("/systemd/") != std::string_view::npos);
}

bool mentions_alias_sudo(const shell::Step& step) {
    return std::any_of(step.words.begin(), step.words.end(),
                       [](const shell::Field& f) { return f.text.find("alias sudo=") != std::string_view::npos; });
}

}  // namespace

// Resets what belongs to one file. found_, units_, shipped_ and packages_ are left alone, since
// they gather over all files for finish().
void PersistenceJudge::begin_file(std::string_view name, std::string_view text, shell::FileKind kind) {
    file_ = name;
    text_ = text;
    kind_ = kind;
    pending_.clear();
    pending_units_.clear();
    places_.clear();
}

void PersistenceJudge::package_file(std::string_view name) {
    if (is_unit(name)) shipped_.emplace_back(unit_stem(name));
}

// A unit named in an assignment, such as source=(foo.service), or in the arguments of a writing
// command is taken as shipped under its stem "foo". judge() calls this for the PKGBUILD alone, so
// names in an install file do not count as shipped.
void PersistenceJudge::learn_shipped(const shell::Step& step, std::uint8_t role) {
    for (const shell::ResolvedAssignment& a : step.assignments) {
        const bool names_package = a.name == "pkgname" || a.name == "pkgbase";
        for (const shell::Field& f : a.values) {
            if (names_package) packages_.emplace_back(f.text);
            if (is_unit(f.text)) shipped_.emplace_back(unit_stem(f.text));
        }
    }
    if (step.program >= step.words.size()) return;
    // Units are shipped by the commands that put files in place.
    if ((role & Writer) == 0) return;
    for (std::size_t i = step.program + 1; i < step.words.size(); ++i) {
        if (is_unit(step.words[i].text)) shipped_.emplace_back(unit_stem(step.words[i].text));
    }
}

void PersistenceJudge::step(const shell::Step& step) {
    judge(step, step.program < step.words.size() ? role_of(step.program_name) : std::uint8_t{RoleNone});
}

namespace {

// "$rc", "${rc}", "$rc/x": the variable a path begins with, and the rest.
std::pair<std::string_view, std::string_view> leading_variable(std::string_view path) {
    // Gives "rc" and "/x" for "$rc/x" as well as for "${rc}/x". Forms such as "${rc:-x}" have no
    // closing brace right after the name and give an empty one, which judge() takes as no
    // variable.
    if (!path.starts_with('$')) return {};
    const bool braced = path.size() > 1 && path[1] == '{';
    std::size_t end = braced ? 2 : 1;
    while (end < path.size() && (std::isalnum(static_cast<unsigned char>(path[end])) || path[end] == '_')) ++end;
    const std::string_view name = path.substr(braced ? 2 : 1, end - (braced ? 2 : 1));
    if (braced && (end >= path.size() || path[end] != '}')) return {};
    return {name, path.substr(end + (braced ? 1 : 0))};
}

}  // namespace

// Learns names first, then judges the writes, then the schedulers; commands without the Scheduler
// role leave in between. Whether the command runs at all is left open here and settled in
// end_file().
void PersistenceJudge::judge(const shell::Step& step, std::uint8_t role) {
    if (kind_ == shell::FileKind::Pkgbuild) learn_shipped(step, role);
    // A variable made to point at such a place (rc=~/.zshrc) stands for it
    // wherever the model cannot resolve it ("$rc").
    for (const shell::ResolvedAssignment& a : step.assignments) {
        // An assignment with several values is no path and is passed over. At 64 names places_
        // takes no further entries, which bounds it.
        const std::string_view v = a.values.size() == 1 ? a.values[0].text : std::string_view();
        if (v.size() > 1 && (v[0] == '/' || v[0] == '~' || v[0] == '$') && places_.size() < 64 && runs_later(v)) {
            places_[std::string(a.name)] = std::string(v);
        }
    }
    // written_by() appends, so without this the previous command's writes would be judged again.
    written_.clear();
    written_by(step, role, written_);
    for (const Written& w : written_) {
        // Declared outside the `if` because `path` may view it until the end of the round. After
        // d=~/.config/autostart, a write to "$d/a.desktop" is judged as
        // "~/.config/autostart/a.desktop".
        std::string resolved;
        if (!places_.empty()) {
            const auto [name, rest] = leading_variable(w.path);
            const auto it = name.empty() ? places_.end() : places_.find(std::string(name));
            if (it != places_.end()) resolved = it->second + std::string(rest);
        }
        const std::string_view path = resolved.empty() ? w.path : std::string_view(resolved);
        auto what = runs_later(path);
        // An install file that writes a unit anywhere: packages ship units,
        // pacman puts them in place.
        if (!what && kind_ == shell::FileKind::Install && is_unit(base_name(path))) what = "Systemd-Unit";
        if (!what) continue;
        // Filed as a unit and not as a write, so that finish() can drop it when the package ships
        // the unit.
        if (links_installed_unit(w)) {
            // Enabling by hand: the same as systemctl enable of that unit.
            pending_units_.push_back({Place::of(step, file_), text_, std::string(base_name(w.from)), "ln -s",
                                      w.from.find("/systemd/user/") != std::string_view::npos,
                                      kind_ == shell::FileKind::Install});
            continue;
        }
        std::string detail = fmt::format("{} {} wird mit {} geschrieben", *what, path, w.how);
        if (mentions_alias_sudo(step)) detail += ", darin alias sudo=";
        pending_.push_back({Place::of(step, file_), text_, std::move(detail)});
    }
    if (step.program >= step.words.size() || (role & Scheduler) == 0) return;
    const auto args = step.words.subspan(step.program + 1);
    if (step.program_name == "crontab") {
        // -l, -r, -e and -i list, remove, edit or ask, and bring in no table from the script.
        // Otherwise the last word is taken as the source, "jobs" in "crontab -u root jobs", and no
        // arguments stand for standard input.
        const bool changes = std::none_of(args.begin(), args.end(), [](const shell::Field& f) {
            return f.text == "-l" || f.text == "-r" || f.text == "-e" || f.text == "-i";
        });
        if (changes) {
            const std::string_view from = args.empty() ? std::string_view("-") : args.back().text;
            pending_.push_back({Place::of(step, file_), text_,
                                fmt::format("Cron-Auftrag wird mit crontab {} eingetragen", from)});
        }
    } else if (step.program_name == "systemctl") {
        bool user = false;
        // The first word that is no option is the verb, and the words after it are units.
        // "systemctl --user enable a b" gives two entries, both marked as user units.
        std::string_view verb;
        for (const shell::Field& f : args) {
            if (f.text == "--user" || f.text == "--global") user = true;
            if (f.text.starts_with('-')) continue;
            if (verb.empty()) {
                verb = f.text;
                if (verb != "enable" && verb != "reenable" && verb != "start" && verb != "link") return;
                continue;
            }
            // A word whose value is not known cannot be compared with the shipped units.
            if (!f.known) continue;
            pending_units_.push_back({Place::of(step, file_), text_, std::string(f.text),
                                      fmt::format("systemctl{} {}", user ? " --user" : "", verb), user,
                                      kind_ == shell::FileKind::Install});
        }
    }
}

// Drops what the current file's commands gave so far, before end_file() can keep it; places_ and
// the shipped names stay.
void PersistenceJudge::restart() {
    pending_.clear();
    pending_units_.clear();
}

// Entries whose place does not run in the finished program are thrown away with the clears at the
// end. For a PKGBUILD the names of split packages are added too: "package_foo" gives "foo" after
// its first 8 bytes.
void PersistenceJudge::end_file(const shell::Program& program) {
    for (Seen& s : pending_) {
        if (s.place.runs(program)) found_.push_back(std::move(s));
    }
    for (Unit& u : pending_units_) {
        if (u.place.runs(program)) units_.push_back(std::move(u));
    }
    if (kind_ == shell::FileKind::Pkgbuild) {
        for (const shell::Function& f : program.functions()) {
            if (f.name.starts_with("package_")) packages_.push_back(f.name.substr(8));
        }
    }
    pending_.clear();
    pending_units_.clear();
}

bool PersistenceJudge::ships(std::string_view unit) const {
    const std::string_view stem = unit_stem(unit);
    if (stem.empty()) return true;
    if (std::find(shipped_.begin(), shipped_.end(), stem) != shipped_.end()) return true;
    // A unit named after the package: qemu-guest-agent.service of the
    // package qemu-guest-agent, aria2.service of aria2-systemd-unit.
    return std::any_of(packages_.begin(), packages_.end(), [&](const std::string& p) {
        // An equal name fits at any length, a mere prefix only from three characters on both
        // sides: package "go" does not cover "gopher.service", while "foo" covers
        // "foo-daemon.service".
        return p == stem || (stem.size() >= 3 && p.size() >= 3 && (p.starts_with(stem) || stem.starts_with(p)));
    });
}

std::vector<Judgement> PersistenceJudge::finish() const {
    std::vector<Judgement> out;
    for (const Seen& s : found_) {
        out.push_back(s.place.judgement("persistence-write", s.detail, s.text));
    }
    for (const Unit& u : units_) {
        // An install file that enables a system unit of the package, or of
        // a package it depends on, is left to systemd-service's warning.
        if ((u.install && !u.user) || ships(u.name)) continue;
        // The unit may be given as a path; the message shows its last component.
        const std::string detail =
            fmt::format("{} wird mit {} aktiviert, das Paket bringt sie nicht mit", base_name(u.name), u.how);
        out.push_back(u.place.judgement("persistence-unit", detail, u.text));
    }
    return out;
}

}  // namespace rezedevi::trust
