// The model's machinery, shared by Program and its tests: variables and
// their values (Environment), and the Walker, which turns the parser's
// events into resolved Steps for a ProgramSink.
#pragma once

#include <cstdint>
#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "shell/model.hpp"

namespace rezedevi::shell {

// Where makepkg or pacman calls a function of that name in a file of `kind`.
std::uint8_t called_by_name(std::string_view name, FileKind kind);

struct Value {
    enum class State : std::uint8_t { Unset, Known, Unknown };
    State state = State::Unknown;
    bool array = false;
    std::vector<std::string> items{};  // a scalar's one item, or an array's elements

    static Value unknown() { return {}; }
    static Value unset() { return {.state = State::Unset}; }
    static Value scalar(std::string s) { return {.state = State::Known, .items = {std::move(s)}}; }
    bool known() const noexcept { return state != State::Unknown; }
    std::size_t bytes() const noexcept;
};

// The variables of one walk: its own values over those of a base (the end
// of sourcing, for a function), with an undo log for the scopes that keep
// their assignments to themselves.
class Environment {
public:
    Environment(const Environment* base, const std::set<std::string, std::less<>>* unsure,
                std::size_t max_value_bytes, std::size_t max_total_bytes)
        : base_(base), unsure_(unsure), max_value_(max_value_bytes), max_total_(max_total_bytes) {}

    // The value of `name`, valid until the next change.
    const Value& get(std::string_view name) const { return get(name, own_); }
    // Notes in `reads`, under `reader`, the names looked up in the base, and
    // raises `changed` at each later change (a first reading that walks as it
    // learns checks with them that it read what a second reading would).
    using Readers = std::map<std::string, std::set<std::string, std::less<>>, std::less<>>;
    void watch_reads(Readers* reads, std::string reader) noexcept {
        reads_ = reads;
        reader_ = std::move(reader);
    }
    // The names that a function assigns itself are not unsure in it: when it
    // runs first, they have the values of the end of sourcing.
    void exempt(const std::set<std::string, std::less<>>* own) noexcept { own_ = own; }
    // Another function evals or sources text the model cannot see: any
    // global may have changed before this one runs.
    void all_unsure() noexcept { all_unsure_ = true; }
    void watch_changes(std::set<std::string, std::less<>>* changed) noexcept { changed_ = changed; }
    // Notes in `names` each name looked up that this environment does not
    // hold itself (while they are fewer than `max_watched`).
    void watch_lookups(std::set<std::string, std::less<>>* names) noexcept { lookups_ = names; }
    static constexpr std::size_t max_watched = 4096;
    // While reads are watched: whether `name` was looked up and answered
    // unknown for being unsure.
    bool read_as_unsure(std::string_view name) const;
    // Whether it holds a value of its own for one of `names`.
    bool holds_any(const std::set<std::string, std::less<>>& names) const;
    void rebase(const Environment* base, const std::set<std::string, std::less<>>* unsure) noexcept {
        base_ = base;
        unsure_ = unsure;
    }
    void set(std::string_view name, Value value);
    // $_, the last word of the command before: set after every command, so
    // kept apart from the variables. Unknown where a walk begins.
    void set_last(std::string_view word, bool known) {
        known = known && word.size() <= max_value_;
        last_.state = known ? Value::State::Known : Value::State::Unknown;
        if (last_.items.empty()) last_.items.emplace_back();
        last_.items.front().assign(known ? word : std::string_view());
    }
    // From here on nothing is known (eval or source of unseen text).
    void forget_all();
    bool forgotten() const noexcept { return forgotten_; }

    std::size_t mark();
    // Back to how things were at `mark`; or keep them and only end the mark.
    void undo(std::size_t mark);
    void release(std::size_t mark);
    // Takes a name's own value away, so the base's shows again.
    void drop(std::string_view name);

    // The value a name has when nothing in the file assigns it.
    static const Value& outside(std::string_view name);

private:
    const Value& get(std::string_view name, const std::set<std::string, std::less<>>* exempt) const;
    void note_read(std::string_view name) const;
    void note_unsure(std::string_view name) const;

public:

private:
    const Environment* base_;
    const std::set<std::string, std::less<>>* unsure_;
    const std::set<std::string, std::less<>>* own_ = nullptr;
    bool all_unsure_ = false;
    Readers* reads_ = nullptr;
    std::string reader_;
    std::set<std::string, std::less<>>* changed_ = nullptr;  // "*" for all
    std::set<std::string, std::less<>>* lookups_ = nullptr;
    mutable std::set<std::string, std::less<>> unsure_reads_;
    mutable bool unsure_overflow_ = false;
    std::size_t max_value_;
    std::size_t max_total_;
    std::size_t total_ = 0;
    bool forgotten_ = false;
    Value last_;
    std::map<std::string, Value, std::less<>> vars_;
    struct Undo {
        std::string name;
        std::optional<Value> before;
        bool forgotten;
    };
    std::vector<Undo> log_;
    std::size_t marks_ = 0;
};

// What the first reading learns: the values at the end of sourcing and the
// functions.
struct Program::Learned {
    std::unique_ptr<Environment> sourced;      // the end of sourcing
    std::unique_ptr<Environment> after_prepare; // sourced + what prepare() leaves
    std::set<std::string, std::less<>> assigned_in_functions;
    std::map<std::string, std::set<std::string, std::less<>>, std::less<>> assigned_by;  // per function
    std::map<std::string, std::size_t, std::less<>> by_name;  // into the functions, the last of a name
};

class Walker : public SyntaxSink {
public:
    enum class Mode : std::uint8_t {
        Learn,      // the top level resolved, function bodies only skimmed: values, functions, calls
        Walk,       // everything resolved, to the sink
        Speculate,  // both at once; exact unless `speculation_failed`
    };
    Walker(const Program& program, const Program::Learned* learned, Mode mode, ProgramSink* sink,
           const ModelLimits& limits);
    ~Walker() override;

    // Learn mode: what the reading found.
    std::unique_ptr<Environment> take_environment() { return std::move(envs_.front()); }
    std::vector<Function> functions;
    std::set<std::string, std::less<>> assigned_in_functions;
    std::map<std::string, std::set<std::string, std::less<>>, std::less<>> assigned_by;
    std::vector<std::string> top_level_calls;
    std::vector<std::string> install;
    bool unknown_install = false;
    std::optional<bool> sources = false;
    bool parsed = true;

    // Walk mode: keeps the environment that `function` leaves behind.
    std::string capture;
    std::unique_ptr<Environment> captured;

    // Speculate mode: a function body was walked with values a second
    // reading would not give it (the top level changed after a function, a
    // function assigned what an earlier one read, build came before prepare).
    bool speculation_failed = false;
    std::unique_ptr<Environment> prepared;  // what prepare() left
    bool speculation_held(bool has_prepare) const {
        if (speculation_failed || top_changed_.contains("*")) return false;
        if (has_prepare && build_before_prepare_ && !prepare_left_unread()) return false;
        // A name the top level set after a function was walked matters only
        // if a function read it.
        return std::none_of(top_changed_.begin(), top_changed_.end(), [&](const std::string& name) {
            return read_through_.contains(name) || read_through_.contains("*");
        });
    }

    void command(const Source&, const Command&) override;
    void enter(const Source&, const Opening&) override;
    void leave(const Source&, Construct, Span) override;
    void clause(const Source&, Clause, Span) override;
    void separator(const Source&, Separator, Span) override;
    void heredoc(const Source&, const HeredocBody&) override;
    void comment(const Source&, Span) override;
    void unparsed(const Source&, Span, Unparsed) override;

    struct Frame;
    struct Resolving;
    // Where the search for a command's program stood at the end of a record
    // of its words that another goes on with.
    struct WrapperSearch {
        bool running = false;   // among a wrapper's words (env A=1 …)
        bool argument = false;  // after an option that takes the next word
    };

private:
    struct PendingHeredoc {
        std::uint32_t id;
        HeredocUse use;
        std::string program;
        std::uint32_t pipeline;
    };

    Environment& env() { return *envs_.back(); }
    bool learning() const noexcept { return mode_ == Mode::Learn || mode_ == Mode::Speculate; }
    Frame* function_frame();
    Where where() const;
    void learn_in_function(const Source& source, const Command& command);
    void learn_sources_in_function(const Source& source, const Arena& arena, const Assignment& assignment);
    // Sets what the command leaves in the environment; gives where program
    // text starts in its words (eval, sh -c) and whether it runs in a shell
    // of its own.
    std::optional<std::pair<std::size_t, bool>> apply(const Step& step);
    void run_program_text(const Step& step, std::size_t first, bool new_shell);
    void run_text(std::string text, bool known, Span origin, bool new_shell);
    // The text a shell reads as its program from its standard input: a
    // here-string's, or what echo or printf print into its pipe. Empty when
    // the step is no such shell. For echo, printf, cat and tee it notes what
    // they print and write, for the shells that read it later.
    std::optional<std::pair<std::string, Span>> program_on_stdin(const Step& step);
    struct PipedText {
        std::uint32_t pipeline = 0;
        std::uint32_t stage = 0;
        std::string text;
        Span origin{};
    };
    std::optional<PipedText> piped_;
    // Text that echo, printf or a here-string wrote, known whole, by where it
    // went: a file (by its last path component) or a process substitution
    // (by its number). A shell or source that later reads it runs it.
    struct Written {
        std::string text;
        Span origin{};
    };
    std::map<std::string, Written, std::less<>> written_files_;
    std::map<std::uint32_t, Written> written_substitutions_;
    std::size_t written_bytes_ = 0;
    void note_written(const Step& step, std::string_view text, Span origin);
    // The text of such a file or substitution that `step` runs, and whether
    // in a shell of its own (bash F) rather than this one (source F).
    std::optional<std::pair<Written, bool>> runs_written(const Step& step);
    void note_heredocs(const Step& step);

    const Program& program_;
    const Program::Learned* learned_;
    Mode mode_;
    ProgramSink* sink_;
    const ModelLimits& limits_;
    std::vector<std::unique_ptr<Environment>> envs_;  // innermost last; [0] is the top level
    std::vector<Frame> frames_;
    std::unique_ptr<Resolving> r_;
    std::vector<PendingHeredoc> heredocs_;
    std::uint32_t pipelines_ = 0;
    WrapperSearch wrapper_search_;
    unsigned eval_depth_ = 0;
    std::size_t program_text_left_ = 0;
    // Speculate mode.
    Environment::Readers read_through_;
    std::set<std::string, std::less<>> top_changed_;
    // A build function walked before prepare() read the end of sourcing,
    // where a second reading gives it what prepare() left; the same, as long
    // as prepare() leaves nothing that it looked up.
    bool build_before_prepare_ = false;
    std::set<std::string, std::less<>> read_before_prepare_;
    bool prepare_left_unread() const {
        return prepared && !prepared->forgotten() &&
               read_before_prepare_.size() < Environment::max_watched && !prepared->holds_any(read_before_prepare_);
    }
};

}  // namespace rezedevi::shell
