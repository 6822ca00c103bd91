/*
 * Learns a bash file in one parse (its functions, their calls, the environment its top level
 * leaves), then spreads along those calls how each function runs. Both constructors do this
 * through learn(), and walk() relies on it, since it hands learned_ to a walker that reads the
 * text again. run_files() is built on such a walk: a RunFileFinder follows the working directory
 * from command to command, places the file each one runs by package_path(), and that_run() then
 * drops the files of functions that nothing reaches.
 */
#include <algorithm>
#include <deque>
#include <map>

#include "shell/commands.hpp"
#include "shell/model.hpp"
#include "shell/walker.hpp"

namespace rezedevi::shell {
namespace {

constexpr std::string_view build_functions[] = {"pkgver", "prepare", "build", "check", "package"};
constexpr std::string_view install_functions[] = {"pre_install", "post_install", "pre_upgrade",
                                                  "post_upgrade", "pre_remove",  "post_remove"};

}  // namespace

// For a script this is RunNone whatever the name: its functions count as run only when a call
// reaches them.
std::uint8_t called_by_name(std::string_view name, FileKind kind) {
    if (kind == FileKind::Pkgbuild) {
        if (std::find(std::begin(build_functions), std::end(build_functions), name) != std::end(build_functions) ||
            name.starts_with("package_")) {
            return RunBuild;
        }
    } else if (kind == FileKind::Install) {
        if (std::find(std::begin(install_functions), std::end(install_functions), name) !=
            std::end(install_functions)) {
            return RunInstall;
        }
    }
    return RunNone;
}

namespace {

std::uint8_t top_level_run(FileKind kind) {
    switch (kind) {
        case FileKind::Pkgbuild: return RunSourcing;
        case FileKind::Install: return RunInstall;
        case FileKind::Script: return RunBuild;
    }
    return RunSourcing;
}

}  // namespace

// learned_ must exist before learn() starts, which fills it through the pointer.
Program::Program(std::string_view text, FileKind kind, const ModelLimits& limits)
    : text_(text), kind_(kind), limits_(limits), learned_(std::make_unique<Learned>()) {
    learn(nullptr);
}

// With a sink the learning parse is also a speculative walk that reports to it; walked_ says
// afterwards whether that held.
Program::Program(std::string_view text, FileKind kind, ProgramSink& sink, const ModelLimits& limits)
    : text_(text), kind_(kind), limits_(limits), learned_(std::make_unique<Learned>()) {
    learn(&sink);
}

void Program::learn(ProgramSink* sink) {
    // The file kind overrides whatever the caller set, and the changed limits stay in limits_, so
    // later walks split the text in the same way as this parse.
    limits_.parse.extglob = kind_ == FileKind::Pkgbuild;
    const Source source(text_);
    Walker learn(*this, nullptr, sink != nullptr ? Walker::Mode::Speculate : Walker::Mode::Learn, sink, limits_);
    parse(source, learn, limits_.parse);
    functions_ = std::move(learn.functions);
    // A later definition of the same name overwrites the earlier index, as redefining a function
    // does in bash.
    for (std::size_t i = 0; i < functions_.size(); ++i) learned_->by_name[functions_[i].name] = i;
    learned_->assigned_in_functions = std::move(learn.assigned_in_functions);
    learned_->assigned_by = std::move(learn.assigned_by);
    learned_->sourced = learn.take_environment();
    learned_->sourced->watch_changes(nullptr);
    install_ = std::move(learn.install);
    unknown_install_ = learn.unknown_install;
    parsed_ = learn.parsed;
    has_sources_ = parsed_ ? learn.sources : std::nullopt;
    if (learned_->sourced->forgotten()) has_sources_ = std::nullopt;  // an eval could have set them

    // Where each function runs: from the ones called by name and from the
    // top level, along the calls.
    std::deque<std::size_t> todo;
    // Adds run bits to a function and queues it only if that changed something. Bits are never
    // taken away, so functions that call each other in a circle still come to rest.
    const auto reach = [&](std::string_view name, std::uint8_t run) {
        const auto it = learned_->by_name.find(name);
        if (it == learned_->by_name.end()) return;
        Function& f = functions_[it->second];
        if ((f.run | run) == f.run) return;
        f.run |= run;
        todo.push_back(it->second);
    };
    for (const Function& f : functions_) {
        if (const std::uint8_t run = called_by_name(f.name, kind_)) reach(f.name, run);
    }
    for (const std::string& name : learn.top_level_calls) reach(name, top_level_run(kind_));
    while (!todo.empty()) {
        // The bits are read when a function is taken from the queue, not when it was put there.
        // One that gains RunInstall after it was handled as RunBuild is queued again and passes
        // both on.
        const std::size_t i = todo.front();
        todo.pop_front();
        const std::vector<std::string> calls = functions_[i].calls;
        for (const std::string& callee : calls) {
            if (callee != "*") {
                reach(callee, functions_[i].run);
            } else {
                // A callee of "*" may be any function, so all of them inherit the caller's bits.
                for (const Function& f : functions_) reach(f.name, functions_[i].run);
            }
        }
    }

    const Function* prepare = kind_ == FileKind::Pkgbuild ? function("prepare") : nullptr;
    walked_ = sink != nullptr && learn.speculation_held(prepare != nullptr);
    // The speculative parse has already been through prepare(), so its environment is attached to
    // the learned one and the second parse below is saved.
    if (walked_ && learn.prepared) {
        learn.prepared->rebase(learned_->sourced.get(), &learned_->assigned_in_functions);
        learned_->after_prepare = std::move(learn.prepared);
        return;
    }
    // What prepare() leaves for build() and check(), which run after it in
    // the same shell.
    if (prepare != nullptr) {
        Walker w(*this, learned_.get(), Walker::Mode::Walk, nullptr, limits_);
        w.capture = "prepare";
        // The span starts at the header, not at the body, so that the walker meets a function
        // definition and can recognise the name it is to capture.
        parse_span(source, {prepare->header.begin, prepare->body.end}, w, limits_.parse);
        learned_->after_prepare = std::move(w.captured);
    }
}

Program::~Program() = default;
Program::Program(Program&&) noexcept = default;
Program& Program::operator=(Program&&) noexcept = default;

const Function* Program::function(std::string_view name) const noexcept {
    // learned_ is null in a Program that was moved from. The pointer returned points into
    // functions_ and lasts no longer than that vector's elements.
    if (!learned_) return nullptr;
    const auto it = learned_->by_name.find(name);
    return it == learned_->by_name.end() ? nullptr : &functions_[it->second];
}

namespace {

}  // namespace

namespace {
// The files a build runs, named by their place in the package directory:
// makepkg runs each build function in $srcdir, which is src/ there.
class RunFacts {
public:
    std::vector<RunFile>& files;
    bool& unnamed;

    RunFacts(std::vector<RunFile>& f, bool& u) : files(f), unnamed(u) {}

    // Every construct saves the directory, scoped or not, so that leave() can pop one entry for
    // each without knowing what was opened.
    void enter(const Opening& o) {
        saved_.push_back(cwd_);
        if (o.kind == Construct::Function) cwd_ = "src";
    }
    void leave(Construct kind) {
        if (saved_.empty()) return;
        // A cd in a subshell or substitution stays there; one in a brace
        // group, a loop or a function's body does not.
        const bool scoped = kind == Construct::Subshell || kind == Construct::CommandSub ||
                            kind == Construct::Backtick || kind == Construct::ProcessIn ||
                            kind == Construct::ProcessOut || kind == Construct::Function;
        // A function is among the scoped kinds because enter() put its body in src: the text after
        // the definition must get back the directory it had before.
        if (scoped) cwd_ = saved_.back();
        saved_.pop_back();
    }
    void step(const Step& s) {
        if (s.program >= s.words.size()) return;
        const std::string_view name = s.program_name;
        const Known known = known_command(name);
        if (known == Known::Cd) {
            // A cd without an argument goes to the home directory, which has no place in the
            // package, so the directory is unknown from here on.
            cwd_ = s.program + 1 < s.words.size() ? directory(s.words[s.program + 1]) : std::nullopt;
            return;
        }
        if (known == Known::DirStack) {
            // The directory stack is not followed; until the next cd that can be placed, relative
            // files count as unnamed.
            cwd_ = std::nullopt;
            return;
        }
        const std::optional<std::size_t> file = run_word(s, name, known);
        if (!file) return;
        const std::optional<std::string> path = place(s.words[*file]);
        if (!path) {
            unnamed = true;
            return;
        }
        if (path->empty()) return;  // outside the package: the system's own programs
        if (files.size() >= 256) {
            unnamed = true;  // past as many as are kept, the next may be any
            return;
        }
        // When the file is itself the program, the word as written is kept; otherwise the command
        // that reads it, such as bash.
        const std::string how = *file == s.program ? std::string(s.words[s.program].text) : std::string(name);
        files.push_back({*path, how, std::string(s.where.function)});
    }

private:
    // The word naming the file that the command runs, if any.
    static std::optional<std::size_t> run_word(const Step& s, std::string_view name, Known known) {
        const Field& program = s.words[s.program];
        // ./run.sh, "$srcdir"/x: the file itself runs; /usr/bin/bash x is bash.
        if (!program.known || (program.text.find('/') != std::string_view::npos && !program.text.starts_with('/'))) {
            return s.program;
        }
        const bool shell = known == Known::Shell;
        // The first plain argument of awk is program text, not a file, and the search also covers
        // gawk and mawk.
        const bool interpreter = known == Known::Interpreter && name.find("awk") == std::string_view::npos;
        if (known == Known::Source) {
            return s.program + 1 < s.words.size() ? std::optional(s.program + 1) : std::nullopt;
        }
        if (!shell && !interpreter) return std::nullopt;
        for (std::size_t i = s.program + 1; i < s.words.size(); ++i) {
            const std::string_view w = s.words[i].text;
            // A word the model cannot read may be the file, so it is taken rather than passed
            // over.
            if (!s.words[i].known) return i;
            if (w == "-c" || w == "-s" || w == "-" || w == "-m" || w == "-e" || w == "-E") return std::nullopt;
            // For "bash -x run.sh" the loop passes word 1 and returns 2.
            if (w.starts_with('-')) continue;
            return i;
        }
        return std::nullopt;
    }

    // The place of a file in the package directory; empty for one outside it,
    // nullopt when the model cannot tell.
    std::optional<std::string> place(const Field& f) const {
        std::string path;
        std::size_t first = 0;
        if (!f.pieces.empty() && f.pieces[0].kind == PieceKind::Unknown) {
            const std::string_view var = f.pieces[0].text;
            if (var == "$srcdir" || var == "${srcdir}") {
                path = "src";
            } else if (var == "$startdir" || var == "${startdir}") {
                path = "";
            } else {
                return std::nullopt;
            }
            first = 1;
        } else if (f.known && f.text.starts_with('/')) {
            return std::string();
        } else {
            // A relative path needs a known directory. In src, ./run.sh becomes src/./run.sh and
            // then src/run.sh.
            if (!cwd_) return std::nullopt;
            path = *cwd_;
        }
        for (std::size_t i = first; i < f.pieces.size(); ++i) {
            // An unknown piece after the first could hold anything, even "..", so no path is
            // given.
            if (f.pieces[i].kind == PieceKind::Unknown || f.pieces[i].kind == PieceKind::Substitution) {
                return std::nullopt;
            }
            path += i == first && !path.empty() && !f.pieces[i].text.starts_with('/') ? "/" : "";
            path += f.pieces[i].text;
        }
        return package_path(path);
    }
    std::optional<std::string> directory(const Field& f) const {
        const auto path = place(f);
        // An empty place is either the package directory itself or somewhere outside it. The two
        // cannot be told apart here, so "cd .." from src leaves the directory unknown.
        if (!path || path->empty()) return std::nullopt;
        return path;
    }

    // makepkg sources the PKGBUILD in its own directory and runs each build
    // function in $srcdir.
    std::optional<std::string> cwd_ = std::string();
    // One entry for each construct now open, the innermost last.
    std::vector<std::optional<std::string>> saved_;
};

}  // namespace

struct RunFileFinder::State {
    RunFacts facts;
};

// The state holds references to this finder's own files and unnamed, so it serves this object
// alone.
RunFileFinder::RunFileFinder() : state_(std::make_unique<State>(State{RunFacts(files, unnamed)})) {}
void RunFileFinder::clear() {
    files.clear();
    unnamed = false;
    // A new state also forgets the directory and the saved ones, which would otherwise carry over
    // from the last walk.
    state_ = std::make_unique<State>(State{RunFacts(files, unnamed)});
}
RunFileFinder::~RunFileFinder() = default;
void RunFileFinder::step(const Step& s) { state_->facts.step(s); }
void RunFileFinder::enter(const Source&, const Opening& o, const Where&) { state_->facts.enter(o); }
void RunFileFinder::leave(const Source&, Construct kind, Span) { state_->facts.leave(kind); }

// The first call walks the file and keeps both the list and the unnamed flag; later calls return
// what was kept.
const std::vector<RunFile>& Program::run_files() const {
    if (!run_files_) {
        RunFileFinder finder;
        walk(finder);
        run_files_ = that_run(finder.files);
        unnamed_run_file_ = finder.unnamed;
    }
    return *run_files_;
}

std::vector<RunFile> Program::that_run(const std::vector<RunFile>& found) const {
    std::vector<RunFile> out;
    for (const RunFile& f : found) {
        const Function* in = f.function.empty() ? nullptr : function(f.function);
        // Files run at the top level have no function name and always stay.
        if (f.function.empty() || (in != nullptr && in->run != RunNone)) out.push_back(f);
    }
    return out;
}

bool Program::unnamed_run_file() const {
    // The flag is set only by run_files(), so that has to run first.
    static_cast<void>(run_files());
    return unnamed_run_file_;
}

void Program::walk(ProgramSink& sink) const {
    Walker w(*this, learned_.get(), Walker::Mode::Walk, &sink, limits_);
    parse(Source(text_), w, limits_.parse);
}

// Without . and ..; empty when it leaves the package directory.
std::string package_path(std::string_view path) {
    std::vector<std::string_view> steps;
    // With no slash left, slash is the text's size and start ends up one past it, which stops the
    // loop. For "src/../a//b" the steps become src, nothing, a, then a and b: "a/b".
    for (std::size_t start = 0; start <= path.size();) {
        const std::size_t slash = std::min(path.find('/', start), path.size());
        const std::string_view step = path.substr(start, slash - start);
        start = slash + 1;
        if (step.empty() || step == ".") continue;
        if (step == "..") {
            // A climb above the top ends the search at once, even if later steps would lead back
            // in.
            if (steps.empty()) return {};
            steps.pop_back();
            continue;
        }
        steps.push_back(step);
    }
    std::string out;
    for (const std::string_view step : steps) {
        if (!out.empty()) out += '/';
        out += step;
    }
    return out;
}

}  // namespace rezedevi::shell
