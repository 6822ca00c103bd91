// The program model: what each command of a build file is when bash runs
// it. On top of the parser's events it knows
//   * where a command runs: while makepkg (or any AUR helper, or
//     `makepkg --printsrcinfo`) sources the file; in pkgver, prepare, build,
//     check or package* during the build; in an install file's pre_/post_
//     install/upgrade/remove, as root; in any other function, wherever that
//     function is called from;
//   * its words as bash hands them to the command: quotes removed, NUL
//     bytes and continuations dropped, parameters and arrays that the file
//     assigns resolved (local, declare, readonly, export included), the
//     parameter operations applied to known values, brace expansion and
//     field splitting done; what the model does not know stays unknown and
//     keeps its spelling;
//   * the program that runs (past env, sudo, command, exec, nohup, time, …)
//     and the function of the same file it calls.
//
// A Program reads its file twice: once to learn the variables and the
// functions (the values at the end of sourcing, which every build function
// starts from), and again, as often as asked, to hand each resolved command
// to a ProgramSink in the order of the text. Neither pass keeps a tree: the
// memory a walk needs is bounded by the limits below, whatever the file.
//
// How values flow, so that what the model claims is what bash may run:
//   * at the top level, in the order of the text;
//   * into a function from the end of sourcing, plus what prepare() leaves
//     for build() and check(); a global that another function assigns is
//     unknown there;
//   * within a function or the top level, straight through: an assignment
//     in one branch of an if or case, or in a loop, holds from then on (what
//     may run counts); subshells, pipeline stages and substitutions keep
//     their assignments to themselves;
//   * a lower-case name that nothing assigns and makepkg does not set is
//     empty, as bash finds it; upper-case names and makepkg's own (srcdir,
//     pkgdir, CARCH, …) come from outside and are unknown;
//   * eval or source of text the model cannot see makes every variable
//     unknown from there on.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/parser.hpp"
#include "shell/source.hpp"
#include "shell/syntax.hpp"

namespace rezedevi::shell {

// Who runs a file, which decides where its commands run.
enum class FileKind : std::uint8_t {
    Pkgbuild,  // sourced by makepkg; its build functions run during the build
    Install,   // sourced by pacman as root; its pre_/post_ functions run
    Script,    // run by a shell as a program of its own
};

// Where a command may run: a set, as a function may be called from places
// of several kinds. None: in a function nothing calls.
enum Run : std::uint8_t {
    RunNone = 0,
    RunSourcing = 1,  // whenever the file is sourced
    RunBuild = 2,     // during the build
    RunInstall = 4,   // by pacman, as root
};

enum class PieceKind : std::uint8_t {
    Literal,       // text written in the file, quotes removed
    Value,         // the known value of an expansion
    Unknown,       // an expansion whose value is not known: its spelling
    Substitution,  // $( ) ` ` <( ) >( ): what it stands for is unknown
    Default,       // ${X:-word} with X from outside: not known, but word is what runs
                   // wherever the environment does not set X
};

struct Piece {
    std::string_view text;
    Span origin{};  // in the file
    PieceKind kind = PieceKind::Literal;
    bool quoted = false;
    // A value of a variable that makepkg only reads (pkgname, source, …).
    bool from_data = false;
    std::uint32_t substitution = none;  // the substitution's number
};

// How a word was written.
enum class Shape : std::uint8_t {
    Plain,     // one unquoted run: curl
    Quoted,    // one quoted literal: 'curl' "curl"
    Pieced,    // literal only but put together: c'u'rl c\url $'\x63'url cu<NUL>rl
    Expanded,  // holds expansions of known value: $c ${t[0]}${t[1]}
    Unknown,   // holds an expansion of unknown value or a substitution
};

// One word as bash hands it to a command, after brace expansion and field
// splitting: a word of the file may give several, or none.
struct Field {
    std::span<const Piece> pieces;
    std::string_view text;  // the pieces joined, unknown ones by their spelling
    Span origin{};          // the word of the file it came from
    Shape shape = Shape::Plain;
    bool known = true;      // every piece known
    bool glob = false;      // holds an unquoted * ? or [
    // Expanding the word can run code: a substitution, arithmetic (which
    // evaluates variables' values), an array subscript, indirection.
    bool runs_code = false;
    // Written in more parts than a word keeps (""""…curl): unknown, as no
    // build writes a word so.
    bool truncated = false;
};

struct ResolvedAssignment {
    const Assignment* syntax = nullptr;
    std::string_view name;
    std::span<const Field> values;  // a scalar's one value, or an array's elements
    // A variable that makepkg only reads (depends, license, source, …),
    // written without anything that could run code: data, not code.
    bool data = false;
};

struct ResolvedRedirect {
    const Redirect* syntax = nullptr;
    const Field* target = nullptr;  // the file, descriptor or string (null for a here-document)
};

struct Where {
    std::uint8_t run = RunNone;    // Run bits
    std::string_view function;     // the innermost function it stands in; empty at the top level
    std::uint32_t substitution = none;  // the innermost substitution it stands in
    unsigned subshells = 0;        // subshells, substitutions and pipeline stages it runs in
};

struct Function;

// One command as it runs.
struct Step {
    const Source* source = nullptr;
    const Command* syntax = nullptr;
    Where where;
    std::span<const Field> words;  // what the command receives; for a for, case or [[ ]] header its words
    std::span<const ResolvedAssignment> assignments;
    std::span<const ResolvedRedirect> redirects;
    // The word naming the program that runs, past the wrappers env, sudo,
    // doas, command, builtin, exec, nohup, time, nice, setsid, stdbuf,
    // timeout and ionice with their options; words.size() when none.
    std::size_t program = 0;
    // That word's last path component, when known or a default (${SHELL:-sh}).
    std::string_view program_name{};
    const Function* callee = nullptr;   // the function of this file it calls
    std::uint32_t pipeline = 0;         // the pipeline it stands in (a number of the walk)
    std::uint32_t stage = 0;            // its place in that pipeline
};

// A function of the file and where it runs.
struct Function {
    std::string name;
    Span header{};  // "name()" or "function name"
    Span body{};    // the compound command
    std::uint8_t run = RunNone;
    std::vector<std::string> calls{};  // functions of the file it calls, by name; "*" for any
};

struct HeredocUse {
    std::string_view program{};  // the command it feeds, by its last path component
    bool to_file = false;      // written to a file: cat/tee with > or tee FILE, install /dev/stdin
    bool to_interpreter = false;  // read as a program: sh, bash, python, …
};

class ProgramSink {
public:
    virtual ~ProgramSink() = default;
    virtual void step(const Step&) {}
    virtual void enter(const Source&, const Opening&, const Where&) {}
    virtual void leave(const Source&, Construct, Span /*closer*/) {}
    virtual void clause(const Source&, Clause, Span) {}
    virtual void separator(const Source&, Separator, Span) {}
    // `body` is the body's text resolved, when it expands; `use` says where it goes.
    virtual void heredoc(const Source&, const HeredocBody&, const Field* /*body*/, const HeredocUse&) {}
    virtual void comment(const Source&, Span) {}
    virtual void unparsed(const Source&, Span, Unparsed) {}
    // The walk begins again from the start of the file: forget what it saw.
    virtual void restart() {}
};

// A file a build function runs or sources.
struct RunFile {
    std::string path;      // in the package directory: "helper.sh", "src/run.sh", ".git/x"
    std::string how;       // what runs it: "bash", "source", or the file itself
    std::string function;  // the function it runs in
};

// Finds the files that a build runs while it walks a PKGBUILD; a walk that
// is done anyway can carry it along (Program::run_files() makes one of its
// own).
class RunFileFinder : public ProgramSink {
public:
    RunFileFinder();
    ~RunFileFinder() override;
    void step(const Step&) override;
    void enter(const Source&, const Opening&, const Where&) override;
    void leave(const Source&, Construct, Span) override;

    // Each in the function it runs in ("" at the top level), whether or not
    // anything calls that function.
    std::vector<RunFile> files;
    bool unnamed = false;  // a file ran whose name the model could not tell
    void clear();
    void restart() override { clear(); }

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Hands every event to both sinks, the first first.
class TeeSink : public ProgramSink {
public:
    TeeSink(ProgramSink& a, ProgramSink& b) : a_(a), b_(b) {}
    void step(const Step& s) override { a_.step(s); b_.step(s); }
    void enter(const Source& s, const Opening& o, const Where& w) override { a_.enter(s, o, w); b_.enter(s, o, w); }
    void leave(const Source& s, Construct k, Span c) override { a_.leave(s, k, c); b_.leave(s, k, c); }
    void clause(const Source& s, Clause c, Span at) override { a_.clause(s, c, at); b_.clause(s, c, at); }
    void separator(const Source& s, Separator k, Span at) override { a_.separator(s, k, at); b_.separator(s, k, at); }
    void heredoc(const Source& s, const HeredocBody& h, const Field* f, const HeredocUse& u) override {
        a_.heredoc(s, h, f, u);
        b_.heredoc(s, h, f, u);
    }
    void comment(const Source& s, Span at) override { a_.comment(s, at); b_.comment(s, at); }
    void unparsed(const Source& s, Span at, Unparsed w) override { a_.unparsed(s, at, w); b_.unparsed(s, at, w); }
    void restart() override { a_.restart(); b_.restart(); }

private:
    ProgramSink& a_;
    ProgramSink& b_;
};

struct ModelLimits {
    ParseLimits parse{};
    std::size_t max_value_bytes = 64u << 10;    // a longer value is unknown
    std::size_t max_total_bytes = 8u << 20;     // of all known values of a walk
    std::size_t max_fields = 4096;              // of one command
    std::size_t max_brace_words = 256;          // one word's brace expansion
    // Expanded values are the text a file can multiply: a command, and a
    // walk beyond a multiple of the file's size, expand only short ones
    // further (names of programs, URLs); a longer one keeps its spelling.
    std::size_t max_command_bytes = 1u << 20;
    std::size_t max_walk_bytes = 64u << 20;     // and as much again per byte of the file
    std::size_t walk_bytes_per_byte = 8;
    std::size_t short_value_bytes = 64;
    unsigned max_eval_depth = 4;                // eval in eval in …
    // Program text (eval's, sh -c's, what a shell reads) walked in all, beyond
    // the file itself: each command of it costs as much as one of the file,
    // and text repeated through a variable must not multiply the walk.
    std::size_t max_program_text_bytes = 1u << 20;  // and as much again as the file
    std::size_t max_functions = 4096;           // known by name; the bodies of more are walked all the same
};

class Program {
public:
    Program(std::string_view text, FileKind kind, const ModelLimits& limits = {});
    // The same, and walks the file for `sink` while it learns it, as far as
    // one reading can: where the file assigns at its top level after its
    // first function (or the like), that walk may differ from walk()'s, and
    // `walked()` is false. Where it is true, `sink` saw exactly what walk()
    // would hand it, except that Where::run is not yet known (RunNone in
    // functions).
    Program(std::string_view text, FileKind kind, ProgramSink& sink, const ModelLimits& limits = {});
    bool walked() const noexcept { return walked_; }
    ~Program();
    Program(Program&&) noexcept;
    Program& operator=(Program&&) noexcept;

    FileKind kind() const noexcept { return kind_; }
    std::string_view text() const noexcept { return text_; }
    const std::vector<Function>& functions() const noexcept { return functions_; }
    const Function* function(std::string_view name) const noexcept;

    // The files install= names, as known (a value the model cannot tell is
    // left out and counted in `unknown_install`).
    const std::vector<std::string>& install_files() const noexcept { return install_; }
    bool unknown_install() const noexcept { return unknown_install_; }
    // False when the source arrays are empty or absent, true when one has an
    // entry, nullopt when the model cannot tell.
    std::optional<bool> has_sources() const noexcept { return has_sources_; }
    // The files that the build functions run or source, and whether one of
    // them runs a file the model could not name. Found by a walk of its own,
    // when first asked.
    const std::vector<RunFile>& run_files() const;
    bool unnamed_run_file() const;
    // Of the files a RunFileFinder found, those in code that runs.
    std::vector<RunFile> that_run(const std::vector<RunFile>& found) const;
    // Whether the whole file parsed.
    bool parsed() const noexcept { return parsed_; }

    // Every command resolved, in the order of the text.
    void walk(ProgramSink& sink) const;

    struct Learned;

private:
    std::string_view text_;
    FileKind kind_;
    ModelLimits limits_;
    std::vector<Function> functions_;
    std::vector<std::string> install_;
    bool unknown_install_ = false;
    std::optional<bool> has_sources_;
    mutable std::optional<std::vector<RunFile>> run_files_;
    mutable bool unnamed_run_file_ = false;
    bool parsed_ = true;
    bool walked_ = false;
    std::unique_ptr<Learned> learned_;

    void learn(ProgramSink* sink);
};

// Variables that makepkg reads from a PKGBUILD and never runs.
bool makepkg_reads_only(std::string_view name) noexcept;

// A path in the package directory in its normal form, without . and ..
// steps; empty when it leaves the directory.
std::string package_path(std::string_view path);

}  // namespace rezedevi::shell
