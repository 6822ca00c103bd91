// What the parser hands on: the syntax of bash as events, in the order bash
// meets the constructs, with small self-contained records for the commands.
//
// The parser keeps no tree of the file. It reports each construct as it
// opens and closes (pipelines, compound commands, function bodies,
// substitutions) and each command as soon as all its words are read, so a
// reader of the events needs memory only for what it chooses to keep, and
// the parse of any input stays within a fixed depth and fixed buffers.
//
// Order: the commands of a substitution come before the command whose word
// holds it (bash runs them first); a here-document's body comes after the
// line that opened it, as bash reads it. Every byte of a parsed text ends up
// in a command, a comment, a construct's keywords, a here-document body or
// an unparsed span.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "shell/source.hpp"

namespace rezedevi::shell {

inline constexpr std::uint32_t none = 0xffffffffu;

// How the bytes of a literal were written.
enum class Quoting : std::uint8_t {
    None,     // plain, or with backslash escapes
    Single,   // '…'
    Double,   // "…" (and $"…")
    AnsiC,    // $'…'
    Heredoc,  // the body of a here-document whose delimiter was not quoted
    Raw,      // the body of one whose delimiter was quoted: bytes as they are
};

enum class PartKind : std::uint8_t {
    Literal,
    Parameter,   // $x ${…}
    Command,     // $(…)
    Backtick,    // `…`
    Arithmetic,  // $((…)) $[…]
    ProcessIn,   // <(…)
    ProcessOut,  // >(…)
};

// The operation of a ${…} expansion.
enum class ParamOp : std::uint8_t {
    None,             // $x ${x}
    Length,           // ${#x}
    Default,          // ${x:-w} ${x-w}
    Assign,           // ${x:=w} ${x=w}
    Error,            // ${x:?w} ${x?w}
    Alternative,      // ${x:+w} ${x+w}
    RemovePrefix,     // ${x#p}
    RemoveLongPrefix, // ${x##p}
    RemoveSuffix,     // ${x%p}
    RemoveLongSuffix, // ${x%%p}
    Replace,          // ${x/p/r}
    ReplaceAll,       // ${x//p/r}
    ReplacePrefix,    // ${x/#p/r}
    ReplaceSuffix,    // ${x/%p/r}
    UpperFirst,       // ${x^p}
    UpperAll,         // ${x^^p}
    LowerFirst,       // ${x,p}
    LowerAll,         // ${x,,p}
    ToggleFirst,      // ${x~p}
    ToggleAll,        // ${x~~p}
    Substring,        // ${x:o} ${x:o:l}
    Transform,        // ${x@Q}
    Names,            // ${!prefix*} ${!prefix@}
};

struct Part {
    PartKind kind = PartKind::Literal;
    Quoting quoting = Quoting::None;
    // A literal whose bytes are not one plain run: it held an escape, a NUL
    // byte or a line continuation.
    bool irregular = false;
    Span span{};   // the part as written, quotes, $ and brackets included
    Span body{};   // a literal's text within its quotes; a substitution's body
    std::uint32_t param = none;         // Parameter: its record
    std::uint32_t substitution = none;  // a substitution's number
};

// A word, or an operand inside ${…}: its parts in order.
struct Word {
    Span span{};
    std::uint32_t first_part = 0;
    std::uint32_t parts = 0;
    // More parts were written than a word keeps; the word's span covers them.
    bool truncated = false;
};

struct Param {
    Span name{};  // a name, digits, or one of @ * # ? - $ ! 0 _
    bool braced = false;
    bool indirect = false;  // ${!x}
    bool colon = false;     // ${x:-w} rather than ${x-w}
    ParamOp op = ParamOp::None;
    char transform = 0;                   // the letter of ${x@Q}
    std::uint32_t subscript = none;       // word between [ and ]
    std::uint32_t operand = none;         // word: default, pattern, offset
    std::uint32_t second = none;          // word: replacement, length
};

// name=value, name+=value, name[k]=value, name=(…) and name+=(…).
struct Assignment {
    Span span{};
    Span name{};
    std::uint32_t subscript = none;  // word
    bool append = false;
    bool array = false;
    std::uint32_t value = none;      // word, for a scalar
    std::uint32_t first_element = 0; // array elements, in the command's elements
    std::uint32_t elements = 0;
};

// One element of an array assignment: [key]=value or value.
struct Element {
    std::uint32_t key = none;  // word
    std::uint32_t value = none;  // word
};

enum class RedirectOp : std::uint8_t {
    In,            // <
    Out,           // >
    Append,        // >>
    Clobber,       // >|
    InOut,         // <>
    DupIn,         // <&
    DupOut,        // >&
    OutErr,        // &>
    AppendOutErr,  // &>>
    Heredoc,       // <<
    HeredocStrip,  // <<-
    HereString,    // <<<
};

struct Redirect {
    Span span{};
    int fd = -1;        // the number written before the operator, or -1
    Span fd_name{};     // {name} written before it
    RedirectOp op = RedirectOp::In;
    std::uint32_t target = none;   // word: file, descriptor, string or delimiter
    std::uint32_t heredoc = none;  // a here-document's number; its body comes later
};

// What a command record stands for.
enum class CommandKind : std::uint8_t {
    Simple,        // assignments, words, redirections
    Conditional,   // [[ … ]]: its words between the brackets
    Arithmetic,    // (( … )): one word, the expression
    ForHeader,     // for NAME [in WORDS]: the name, then the words
    ArithFor,      // for (( … )): one word, the three expressions
    SelectHeader,  // select NAME [in WORDS]
    CaseSubject,   // case WORD in
    CasePatterns,  // PATTERN | PATTERN )
    Redirects,     // the redirections after a compound command
};

// The words and records of one command; valid only while its event lasts.
struct Arena {
    std::vector<Part> parts;
    std::vector<Word> words;
    std::vector<Param> params;
    std::vector<Assignment> assignments;
    std::vector<Element> elements;
    std::vector<Redirect> redirects;
    std::vector<std::uint32_t> arguments;  // the command's own words, in order

    void clear() noexcept;
    std::span<const Part> parts_of(const Word& w) const noexcept {
        return {parts.data() + w.first_part, w.parts};
    }
};

struct Command {
    CommandKind kind = CommandKind::Simple;
    Span span{};
    const Arena* arena = nullptr;
    // A command with more words than one record holds comes in pieces: each
    // piece after the first continues the one before.
    bool continues = false;
    bool continued = false;

    std::span<const Assignment> assignments() const noexcept { return arena->assignments; }
    std::span<const Redirect> redirects() const noexcept { return arena->redirects; }
    std::span<const std::uint32_t> arguments() const noexcept { return arena->arguments; }
    const Word& word(std::uint32_t i) const noexcept { return arena->words[i]; }
};

enum class Construct : std::uint8_t {
    Pipeline,     // one or more commands joined by | or |&
    BraceGroup,   // { …; }
    Subshell,     // ( … )
    If,
    While,
    Until,
    For,
    Select,
    Case,
    Function,     // its body
    Coproc,
    CommandSub,   // $( … ), the body of a Command part
    Backtick,     // ` … `
    ProcessIn,    // <( … )
    ProcessOut,   // >( … )
};

struct Opening {
    Construct kind = Construct::Pipeline;
    Span keyword{};           // where it opens
    Span name{};            // a function's name
    std::uint32_t substitution = none;
    bool negated = false;   // ! pipeline
    bool timed = false;     // time pipeline
};

// Words that divide a compound command into its parts.
enum class Clause : std::uint8_t { Then, Elif, Else, Do, CaseItem, In };

enum class Separator : std::uint8_t {
    Pipe,         // |
    PipeAll,      // |&
    And,          // &&
    Or,           // ||
    Semicolon,    // ;
    Background,   // &
    Newline,
    CaseBreak,    // ;;
    CaseFallThrough,  // ;&
    CaseContinue,     // ;;&
};

struct HeredocBody {
    std::uint32_t heredoc = none;  // the number its redirection gave
    Span body{};                     // from the line after the operator to the delimiter line
    Span delimiter_line{};         // empty when the file ended first
    bool expands = true;           // the delimiter was not quoted
    const Arena* arena = nullptr;  // word 0: the body's parts, when it expands
};

// Why text could not be parsed.
enum class Unparsed : std::uint8_t {
    Syntax,     // bash would reject it
    TooDeep,    // nested deeper than a parse goes
    TooLong,    // a text longer than a parse takes
};

class SyntaxSink {
public:
    virtual ~SyntaxSink() = default;
    virtual void command(const Source&, const Command&) {}
    virtual void enter(const Source&, const Opening&) {}
    virtual void leave(const Source&, Construct, Span /*closer*/) {}
    virtual void clause(const Source&, Clause, Span /*keyword*/) {}
    virtual void separator(const Source&, Separator, Span) {}
    virtual void heredoc(const Source&, const HeredocBody&) {}
    virtual void comment(const Source&, Span) {}
    virtual void unparsed(const Source&, Span, Unparsed) {}
};

}  // namespace rezedevi::shell
