/*
 * Reads shell text by recursive descent and hands what it finds to a SyntaxSink as a stream of
 * events, without keeping a tree. Control runs from file() through and_or(), pipeline() and
 * command() to the simple and compound commands; their words go part by part into a scratch list,
 * then into the arena of the command being read, which is lent to the sink and reused afterwards.
 * A here-document is queued at its operator and read at the next line end. Bad syntax and
 * excessive nesting are raised as exceptions, and the catching method puts depth, arena and open
 * constructs back before reading goes on.
 */
#include "shell/parser.hpp"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell/spares.hpp"
#include "text/word_table.hpp"

namespace rezedevi::shell {

// Words, parameters, assignments and elements refer to each other by index into these lists, so
// they are emptied together. Clearing a vector keeps its storage, which lets the next command fill
// the arena without allocating again.
void Arena::clear() noexcept {
    parts.clear();
    words.clear();
    params.clear();
    assignments.clear();
    elements.clear();
    redirects.clear();
    arguments.clear();
}

namespace {

// Raised on text that bash would reject; caught where a parse can go on.
struct SyntaxError {};
// Raised where the nesting passes the limit; the caller skims the construct.
struct TooDeep {};

// The argument is an int because Cursor::peek() gives -1 at the end of the text; that value falls
// into none of the classes of this and the next three tests.
bool is_blank(int c) noexcept { return c == ' ' || c == '\t'; }
bool is_digit(int c) noexcept { return c >= '0' && c <= '9'; }
bool is_name_start(int c) noexcept {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
bool is_name_char(int c) noexcept { return is_name_start(c) || is_digit(c); }
// Bytes that end an unquoted word.
bool is_metachar(int c) noexcept {
    // The end of the text counts as a metacharacter, so a loop that reads up to one also stops
    // there.
    return c == -1 || is_blank(c) || c == '\n' || c == ';' || c == '&' || c == '|' || c == '<' ||
           c == '>' || c == '(' || c == ')';
}
bool is_special_param(int c) noexcept {
    return c == '@' || c == '*' || c == '#' || c == '?' || c == '-' || c == '$' || c == '!' || c == '0';
}
bool starts_extglob(int c) noexcept { return c == '?' || c == '*' || c == '+' || c == '@' || c == '!'; }

// What a word's reading stops at: what may end it, quote or expand, in the
// contexts where blanks and operators end a word; and in a here-document.
constexpr Stops word_stops(" \t\n;&|<>()$`'\"?*+@!");
constexpr Stops heredoc_stops("$`");
constexpr Stops double_quote_stops("\"$`");
constexpr Stops single_quote_stops("'");
constexpr Stops line_stops("\n");
// What skimming a construct to its closer looks at: quotes, openers, closers.
constexpr Stops skim_stops("'\"`$(){}");

// Where a word ends, besides the metacharacters.
enum class WordContext : std::uint8_t {
    Normal,       // a command's word
    CasePattern,  // | and ) end it too
    Conditional,  // within [[ ]]: ( ) < > are operators
    Regex,        // the right side of =~: ( ) | belong to it
    Operand,      // within ${…}: only } ends it; blanks are text
    Pattern,      // within ${x/…}: / or } end it
    Offset,       // within ${x:…}: : or } end it
    Subscript,    // within […]: ] ends it
    ArithParen,   // within $(( )) and (( )): an unbalanced ) ends it
    ArithBracket, // within $[ ]: ] ends it
    Heredoc,      // a here-document body: everything to its end
};

// Bytes that a backslash escapes inside double quotes (a newline is taken
// by the cursor as a continuation before it gets here).
bool escapable_in_double(int c) noexcept { return c == '$' || c == '`' || c == '"' || c == '\\'; }

// paren_depth counts the parentheses opened inside the word and matters to Regex and ArithParen.
// In =~ (a|b) the ) comes at depth 1 and is text; one at depth 0 ends the word. Whatever the
// context, -1 ends it, which is what lets the loop in parts() finish at the end of the text.
bool ends_word(int c, WordContext context, int paren_depth) {
    switch (context) {
        case WordContext::Normal:
        case WordContext::CasePattern:
        case WordContext::Conditional: return is_metachar(c);
        case WordContext::Regex:
            if (c == '(' || c == '|' || c == '<' || c == '>' || c == ';' || c == '&') return false;
            if (c == ')') return paren_depth == 0;
            return is_metachar(c);
        case WordContext::Operand: return c == -1 || c == '}';
        case WordContext::Pattern: return c == -1 || c == '}' || c == '/';
        case WordContext::Offset: return c == -1 || c == '}' || c == ':';
        case WordContext::Subscript: return c == -1 || c == ']';
        case WordContext::ArithParen: return c == -1 || (c == ')' && paren_depth == 0);
        case WordContext::ArithBracket: return c == -1 || c == ']';
        case WordContext::Heredoc: return c == -1;
    }
    return true;
}

// Counters that a parser shares by reference with the parsers it makes for backtick bodies, so a
// number stands for one substitution or one here-document in the whole reading.
struct Ids {
    std::uint32_t substitution = 0;
    std::uint32_t heredoc = 0;
};

// A here-document whose operator has been read but whose body has not. `expands` is false when the
// delimiter had a quote or backslash in it; `delimiter` is the text left after those are removed.
struct Pending {
    std::uint32_t id;
    std::string delimiter;
    bool expands;
    bool strip_tabs;
};

// The parts of the word being read. Words nest (the operand of ${x:-…}),
// so each is gathered on its own and moved into the command's records once
// it is complete: a word's parts then lie together.
struct Builder {
    std::vector<Part>* parts;
    // Set when a part was dropped because the word already held max_word_parts. Reading goes on to
    // the word's end all the same, so the cursor lands where it would have.
    bool truncated = false;
};

// The records of the commands being read, innermost last, and the parts of
// the words being gathered, one list per depth. They grow as deep as the
// text goes; a deque keeps the outer ones in place.
struct ParserBuffers {
    std::deque<Arena> arenas;
    std::deque<std::vector<Part>> scratch;

    void reset() noexcept {
        for (Arena& a : arenas) a.clear();
        for (std::vector<Part>& parts : scratch) parts.clear();
    }
    std::size_t retained() const noexcept {
        std::size_t bytes = 0;
        for (const Arena& a : arenas) {
            bytes += storage_of(a.parts) + storage_of(a.words) + storage_of(a.params) + storage_of(a.assignments) +
                     storage_of(a.elements) + storage_of(a.redirects) + storage_of(a.arguments);
        }
        for (const std::vector<Part>& parts : scratch) bytes += storage_of(parts);
        return bytes;
    }
};

// One reading of a text or of a span of it, front to back. c_ is the single place where the
// reading stands: lookahead works on copies of it, and a method that gives up without having read
// must leave it where it was. The parser can't be copied, as arenas_ and scratch_ refer into the
// buffers it owns and hands back when it ends.
class Parser {
public:
    Parser(const Source& source, SyntaxSink& sink, const ParseLimits& limits, unsigned depth, Ids& ids,
           Span span = {0, none})
        : src_(source),
          sink_(sink),
          limits_(limits),
          c_(source.text(), span.begin,
             std::min<Offset>(span.end, static_cast<Offset>(std::min(source.text().size(), max_text_bytes)))),
          depth_(depth),
          base_depth_(depth),
          ids_(ids),
          buffers_(Spares<ParserBuffers>::take()),
          arenas_(buffers_->arenas),
          scratch_(buffers_->scratch),
          probe_bytes_left_(8 * static_cast<std::size_t>(c_.end() - span.begin) + (1u << 20)) {
        // Level 0 is the floor on which arena() stands before the first push_arena(); commands use
        // level 1 and up.
        if (arenas_.empty()) arenas_.emplace_back();
    }
    ~Parser() { Spares<ParserBuffers>::give(std::move(buffers_)); }
    Parser(const Parser&) = delete;
    Parser& operator=(const Parser&) = delete;

    void file();

private:
    // What may end a list, as a set of bits, so that list() can be told several at once. A
    // reserved word outside the set isn't an end: command() then meets it and fails, which is how
    // `while a; fi` is caught.
    enum Stop : unsigned {
        StopEnd = 1u << 0,    // end of text
        StopParen = 1u << 1,  // )
        StopBrace = 1u << 2,  // }
        StopThen = 1u << 3,
        StopElse = 1u << 4,   // elif, else, fi
        StopDo = 1u << 5,
        StopDone = 1u << 6,
        StopEsac = 1u << 7,   // esac, ;; ;& ;;&
    };

    // ---- lists and commands
    void list(unsigned stops, bool may_be_empty = false);
    bool at_stop(unsigned stops) const;
    void statement_end(unsigned stops);
    void and_or();
    void pipeline();
    void command();
    void simple_command();
    void function_definition(Span name, Offset at, Offset header_end);
    void function_keyword();
    void compound_redirects();
    void if_clause();
    void loop_clause(Construct kind);
    void for_clause(Construct kind);
    void for_header(Construct kind);
    void case_clause();
    void case_item();
    void brace_group();
    void subshell();
    bool arithmetic_command();
    void conditional();
    void coproc();
    void expect_clause(std::string_view word, Clause clause);
    void expect_closer(std::string_view word, Construct kind);

    // ---- records
    Arena& arena() { return arenas_[arena_top_]; }
    Arena& push_arena();
    void pop_arena() noexcept { --arena_top_; }
    void emit(Command& command);
    std::string_view plain_text(const Word& w) const;

    // ---- words
    std::uint32_t word(WordContext context, Quoting quoting = Quoting::None);
    void parts(Builder& b, WordContext context, Quoting quoting);
    void add_part(Builder& b, const Part& part);
    // Sizes of the arena's lists before something is read, so that it can be taken out again by
    // shrinking them back.
    struct ArenaMark {
        std::size_t parts, words, params;
    };
    ArenaMark arena_mark();
    // Adds a part with its parameter, unless the word holds all it keeps.
    void add_param_part(Builder& b, const ArenaMark& mark, const Param& param, Part part);
    void literal(Builder& b, Quoting quoting, Offset begin, Offset end, std::uint32_t skipped_before);
    void single_quoted(Builder& b);
    void close_single_quote(Builder& b, Quoting quoting, Offset begin, std::uint32_t skips, Offset body);
    void double_quoted(Builder& b, Offset begin, Quoting quoting);
    void ansi_c(Builder& b);
    void dollar(Builder& b, Quoting quoting);
    void parameter(Builder& b, Quoting quoting);
    void braced_parameter(Builder& b, Quoting quoting);
    void param_operands(Param& p, Quoting quoting);
    void substitution(Builder& b, Quoting quoting, PartKind kind, Construct construct, Offset open_bytes);
    void arithmetic(Builder& b, Quoting quoting, Offset open_bytes, WordContext inner);
    void backtick(Builder& b, Quoting quoting);
    void extglob_group(Builder& b);

    // ---- assignments and redirections
    bool assignment_ahead() const;
    // `full` hands the command read so far on as one record when it has
    // grown to the limits, and starts the next.
    // `full` moves on to a new record when the command's is full.
    template <class Full>
    void assignment(const Full& full);
    template <class Full>
    void array_elements(Assignment& a, const Full& full);
    bool redirect_ahead() const;
    void redirect();
    std::string delimiter_of(const Word& w, bool& quoted) const;

    // ---- separators, comments, here-documents
    void skip_blanks();
    void gap(bool report = true);
    void newline();
    void comment();
    void here_documents();
    void here_document(const Pending& pending);
    void heredoc_parts(Builder& b, Offset begin, Offset end, bool strip_tabs);
    std::string_view peek_reserved() const;
    std::string_view find_reserved() const;
    bool take_reserved(std::string_view word);

    // ---- nesting
    void deeper();
    void shallower() noexcept { --depth_; }
    void enter(const Opening& opening);
    void leave(Construct kind, Span closer);
    Offset skim(Offset from, char closer) const;
    // Whether $(( and (( may still look ahead for their closer. Each look
    // reads to it, and nested ones read the same bytes again: past a
    // multiple of the text they are read as $( ( and ( ( instead, which
    // shows any command the other reading would.
    bool may_probe() const noexcept { return probe_bytes_left_ > 0; }
    Offset probe(Offset from) const;
    [[noreturn]] void fail() const { throw SyntaxError{}; }
    void expect(char ch);

    const Source& src_;
    SyntaxSink& sink_;
    const ParseLimits& limits_;
    Cursor c_;
    unsigned depth_;
    // The depth the parser began at, more than 0 for a backtick body; file() goes back to it after
    // an error.
    unsigned base_depth_;
    Ids& ids_;
    // Taken from the spares of readings before (a parser is made for each
    // backtick body too).
    std::unique_ptr<ParserBuffers> buffers_;
    // Bound to the content of buffers_, which is why it is declared after it: members are
    // initialized in the order of their declaration.
    std::deque<Arena>& arenas_;
    std::size_t arena_top_ = 0;
    std::deque<std::vector<Part>>& scratch_;
    // word() goes one level deeper before it asks for a list, so a word inside another, such as
    // the operand of ${x:-y}, doesn't overwrite the parts gathered outside. Growing the deque
    // leaves references to the outer lists valid.
    std::vector<Part>& scratch() {
        while (scratch_.size() <= depth_) scratch_.emplace_back();
        return scratch_[depth_];
    }
    std::vector<Pending> pending_;
    // The constructs entered and not left, innermost last. After an exception they are left one by
    // one, so the sink gets a leave for each enter.
    std::vector<Construct> open_;
    // The last answer of peek_reserved() and the place it holds for. The end is part of the key
    // because here_document() sets the cursor to a piece of the text, where a word can be cut
    // short at the same position.
    mutable Offset reserved_at_ = none;
    mutable Offset reserved_end_ = none;
    mutable const char* reserved_text_ = nullptr;
    mutable std::string_view reserved_;
    mutable std::size_t probe_bytes_left_;
};

// ---------------------------------------------------------------- nesting

void Parser::deeper() {
    // Tested before counting: when this throws, the depth is as it was and the caller has no
    // shallower() to make up for. With max_depth 3 the third call from depth 0 succeeds and the
    // fourth throws.
    if (depth_ + 1 > limits_.max_depth) throw TooDeep{};
    ++depth_;
}

void Parser::enter(const Opening& opening) {
    sink_.enter(src_, opening);
    open_.push_back(opening.kind);
}

// `kind` is passed by value because callers hand over open_.back(), which goes away here.
void Parser::leave(Construct kind, Span closer) {
    open_.pop_back();
    sink_.leave(src_, kind, closer);
}

// The level's earlier records are dropped here, so indices into it hold until the next command at
// the same level. References to outer arenas stay valid, as a deque doesn't move its elements when
// it grows at the end.
Arena& Parser::push_arena() {
    ++arena_top_;
    if (arena_top_ == arenas_.size()) arenas_.emplace_back();
    Arena& a = arenas_[arena_top_];
    a.clear();
    return a;
}

// The sink is lent the current arena for the length of this call; the caller clears or pops it
// straight afterwards.
void Parser::emit(Command& command) {
    command.arena = &arena();
    sink_.command(src_, command);
}

// The text of a word written as one plain unquoted run, or empty.
std::string_view Parser::plain_text(const Word& w) const {
    // A quoted or pieced-together spelling gives an empty view, so "export" in quotes doesn't
    // count as the plain word export. The view points into the source, not into the arena, and
    // outlives the record.
    const auto ps = arenas_[arena_top_].parts_of(w);
    if (ps.size() != 1 || ps[0].kind != PartKind::Literal || ps[0].quoting != Quoting::None ||
        ps[0].irregular) {
        return {};
    }
    return src_.text().substr(ps[0].body.begin, ps[0].body.size());
}

// The end of a construct too deep to parse: the place after its closer,
// found by following quotes and brackets only, or the end of the text.
Offset Parser::probe(Offset from) const {
    // What was read is charged to the budget and the charge stops at 0: with 100 bytes left, a
    // scan of 250 leaves none, and may_probe() says no from then on.
    const Offset end = skim(from, ')');
    probe_bytes_left_ -= std::min<std::size_t>(probe_bytes_left_, end - from);
    return end;
}

namespace {

// The closers skim() waits for, innermost last, four bits each: a nest as
// deep as the text goes ("$(\"$(\"…) costs less than half the text.
class Closers {
public:
    explicit Closers(char closer) { push_back(closer); }
    bool empty() const noexcept { return size_ == 0; }
    char back() const noexcept {
        const std::size_t i = size_ - 1;
        return kinds[(packed_[i / 2] >> (i % 2 * 4)) & 0xf];
    }
    void push_back(char closer) {
        if (size_ / 2 >= packed_.size()) packed_.resize(packed_.size() * 2 + 64);
        std::uint8_t& pair = packed_[size_ / 2];
        // An even index starts a fresh byte, an odd one fills the upper half. Pushing ) and then "
        // writes 0 and 0x20, and back() shifts by 4 and finds 2, the index of " in kinds.
        pair = size_ % 2 == 0 ? kind_of(closer) : static_cast<std::uint8_t>((pair & 0xf) | kind_of(closer) << 4);
        ++size_;
    }
    void pop_back() noexcept { --size_; }

private:
    static constexpr char kinds[] = {')', '}', '"', '`', '\''};
    // The numbers are indices into kinds, so the two lists change together, and a number has to
    // fit in four bits.
    static std::uint8_t kind_of(char closer) noexcept {
        switch (closer) {
            case ')': return 0;
            case '}': return 1;
            case '"': return 2;
            case '`': return 3;
            default: return 4;
        }
    }
    std::vector<std::uint8_t> packed_;
    std::size_t size_ = 0;
};

}  // namespace

// Follows quotes and brackets from `from` until `closer` is met at the outermost level and returns
// the place after it, or the end of the text. In `echo ")" x) y` with closer ) the " is pushed,
// the ) inside it ignored, the second " pops, and the next ) empties the stack. Nothing is sent to
// the sink and c_ stays put.
Offset Parser::skim(Offset from, char closer) const {
    // Skimming reads what the parser could not, often most of a hostile
    // file, so it reads bytes, not a cursor: only at a NUL byte or a
    // backslash does it ask one where bash reads on.
    const std::string_view text = src_.text();
    const Offset end = c_.end();
    const auto settled = [&](Offset at) { return Cursor(text, at, end).pos(); };
    const auto after = [&](Offset at) {
        const Offset next = at + 1;
        return next < end && (text[next] == '\0' || text[next] == '\\') ? settled(next) : next;
    };
    Closers stack(closer);
    Offset at = settled(from);
    while (at < end && !stack.empty()) {
        const char top = stack.back();
        if (top == '\'') {
            // No continuation within single quotes, and NUL bytes close nothing.
            const std::size_t quote = text.find('\'', at);
            if (quote == std::string_view::npos || quote >= end) return end;
            stack.pop_back();
            at = settled(static_cast<Offset>(quote) + 1);
            continue;
        }
        while (at < end && !skim_stops.contains(text[at])) ++at;
        if (at >= end) break;
        const char ch = text[at];
        if (ch == '\0' || ch == '\\') {
            Cursor c(text, at, end);
            // The cursor moving on by itself means it passed NUL bytes or a continuation, and
            // reading resumes there. If it stayed, the backslash escapes a byte, which is passed
            // too so that \) or \" changes nothing on the stack.
            if (c.pos() == at) {  // a backslash that escapes the byte after it
                c.advance_to_escaped();
                if (!c.at_end()) c.advance();
            }
            at = c.pos();
            continue;
        }
        const Offset next = after(at);
        const char following = next < end ? text[next] : '\0';
        // The closer is tested first: within "…" a second " closes, where the next branch would
        // open another level.
        if (ch == top) {
            stack.pop_back();
        } else if (ch == '"' || ch == '`') {
            stack.push_back(ch);
        } else if (ch == '\'' && top != '"') {
            stack.push_back('\'');
            // The byte after the opening quote is taken as it is, without settling: in single
            // quotes a backslash-newline is text.
            at = at + 1;
            continue;
        } else if (ch == '$' && (following == '{' || following == '(')) {
            stack.push_back(following == '{' ? '}' : ')');
            at = after(next);
            continue;
        } else if (ch == '(' && top != '"' && top != '`') {
            stack.push_back(')');
        }
        at = next;
    }
    return std::min(at, end);
}

void Parser::expect(char ch) {
    if (c_.peek() != static_cast<unsigned char>(ch)) fail();
    c_.advance();
}

// ---------------------------------------------------------------- the file

void Parser::file() {
    // A text past the limit isn't read in part: one unparsed event covers the first max_text_bytes
    // and the reading ends.
    if (src_.text().size() > max_text_bytes) {
        sink_.unparsed(src_, {0, static_cast<Offset>(src_.text().size() > max_text_bytes ? max_text_bytes : 0)},
                       Unparsed::TooLong);
        return;
    }
    for (;;) {
        const Offset start = c_.pos();
        Unparsed why = Unparsed::Syntax;
        try {
            gap();
            if (c_.at_end()) {
                // Nothing is left to read, but here-documents still queued are owed their events,
                // as after `cat <<E;` at the end of the text.
                here_documents();
                return;
            }
            and_or();
            statement_end(StopEnd);
            continue;
        } catch (const SyntaxError&) {
        } catch (const TooDeep&) {
            why = Unparsed::TooDeep;
        }
        while (!open_.empty()) leave(open_.back(), {c_.pos(), c_.pos()});
        // The exception jumped over the shallower() and pop_arena() calls that pair with what was
        // entered. The queue is emptied too, so the bodies announced on this line are read as
        // commands.
        depth_ = base_depth_;
        arena_top_ = 0;
        pending_.clear();
        // bash stops reading at an error; to us the rest of its line is text.
        Cursor line = c_;
        // With continuations off the skip ends at the first newline even after a backslash, so the
        // skipping takes in no line beyond this one.
        line.set_continuations(false);
        while (!line.at_end() && line.peek() != '\n') line.advance();
        // The newline is left for gap(). The next turn then starts a line further on, which is
        // what keeps an error from being met again at the same place.
        const Offset end = std::max(line.pos(), start);
        sink_.unparsed(src_, {start, end}, why);
        c_.reset(end);
        c_.set_continuations(true);
        if (c_.at_end()) return;
    }
}

// ---------------------------------------------------------------- lists

std::string_view Parser::peek_reserved() const {
    // Asked for several times at each command's start: the last answer holds
    // while the cursor stays.
    if (reserved_at_ == c_.pos() && reserved_end_ == c_.end() && reserved_text_ == c_.text().data()) {
        return reserved_;
    }
    reserved_at_ = c_.pos();
    reserved_end_ = c_.end();
    reserved_text_ = c_.text().data();
    reserved_ = find_reserved();
    return reserved_;
}

std::string_view Parser::find_reserved() const {
    static const text::WordTable<std::string_view> words = [] {
        text::WordTable<std::string_view> t;
        for (const std::string_view w : {"if", "then", "elif", "else", "fi", "while", "until", "do", "done", "for",
                                         "select", "case", "esac", "in", "{", "}", "[[", "!", "time", "function",
                                         "coproc"}) {
            t.add(w, w);
        }
        return t;
    }();
    // Each reserved word begins with one of these; most words do not.
    switch (c_.peek()) {
        case 'i': case 't': case 'e': case 'f': case 'w': case 'u': case 'd': case 's': case 'c':
        case '{': case '}': case '[': case '!': break;
        default: return {};
    }
    Cursor c = c_;
    // function, the longest of the words, has 8 letters. A ninth byte fills the buffer and shows
    // that the word is longer than what is listed, so it can't be one of them.
    char buffer[9];
    std::size_t n = 0;
    while (n < sizeof buffer) {
        const int ch = c.peek();
        if (is_metachar(ch) || ch == '"' || ch == '\'' || ch == '\\' || ch == '$' || ch == '`') break;
        buffer[n++] = static_cast<char>(ch);
        c.advance();
    }
    // Only a word of its own: "{x" and "done2" are no reserved words.
    if (n == 0 || n == sizeof buffer || !is_metachar(c.peek())) return {};
    // A view of the local buffer, good for the lookup. What is returned is the table's own view,
    // which points at a string literal and stays valid after this call.
    const std::string_view seen(buffer, n);
    if (seen == "!" && limits_.extglob && c.peek() == '(') return {};  // !( … ) is a pattern
    const std::string_view* word = words.find(seen);
    return word != nullptr ? *word : std::string_view{};
}

bool Parser::take_reserved(std::string_view word) {
    if (peek_reserved() != word) return false;
    c_.skip(word);
    return true;
}

// Looks without reading: the closer or keyword stays for the caller of list(). Words that open a
// command, such as if or {, give false, as do closers that aren't in `stops`.
bool Parser::at_stop(unsigned stops) const {
    const int ch = c_.peek();
    if (ch == -1) return (stops & StopEnd) != 0;
    if (ch == ')') return (stops & StopParen) != 0;
    if (ch == ';' && (c_.peek(1) == ';' || c_.peek(1) == '&')) return (stops & StopEsac) != 0;
    const std::string_view w = peek_reserved();
    if (w.empty()) return false;
    if (w == "}") return (stops & StopBrace) != 0;
    if (w == "then") return (stops & StopThen) != 0;
    if (w == "elif" || w == "else" || w == "fi") return (stops & StopElse) != 0;
    if (w == "do") return (stops & StopDo) != 0;
    if (w == "done") return (stops & StopDone) != 0;
    if (w == "esac") return (stops & StopEsac) != 0;
    return false;
}

void Parser::skip_blanks() {
    while (is_blank(c_.peek())) c_.advance();
}

// Blanks, line ends and comments between commands; a line end in a list is
// one of its separators.
void Parser::gap(bool report) {
    for (;;) {
        const int ch = c_.peek();
        if (is_blank(ch)) {
            c_.advance();
        } else if (ch == '\n') {
            // The position is kept before newline() because that call also reads the
            // here-documents of the line and leaves the cursor after their bodies. The sink gets
            // those bodies first and the separator second.
            const Offset at = c_.pos();
            newline();
            if (report) sink_.separator(src_, Separator::Newline, {at, at + 1});
        } else if (ch == '#') {
            comment();
        } else {
            return;
        }
    }
}

// Line ends between words and commands have to be passed through here: it is the one place in
// mid-text where queued here-documents are read, and a bare advance() would leave their bodies to
// be parsed as commands.
void Parser::newline() {
    c_.advance();
    here_documents();
}

// From # to the end of its line, as bash reads it: a backslash there
// continues nothing.
void Parser::comment() {
    const Offset begin = c_.pos();
    c_.set_continuations(false);
    for (c_.pass(line_stops); !c_.at_end() && c_.peek() != '\n'; c_.pass(line_stops)) c_.advance();
    sink_.comment(src_, {begin, c_.pos()});
    c_.set_continuations(true);
}

// A compound command's list holds at least one command, except a case
// item's and a substitution's.
void Parser::list(unsigned stops, bool may_be_empty) {
    for (bool empty = true;; empty = false) {
        gap();
        // On return the cursor stands at the stop, unread. An end of text that isn't in `stops`
        // fails, so an unclosed if or { is a syntax error.
        if (at_stop(stops)) {
            if (empty && !may_be_empty) fail();
            return;
        }
        if (c_.at_end()) fail();
        and_or();
        statement_end(stops);
    }
}

// What may follow an and-or list: ; & a line end, a comment, or a stop.
void Parser::statement_end(unsigned stops) {
    skip_blanks();
    if (c_.peek() == '#') comment();
    const int ch = c_.peek();
    const Offset at = c_.pos();
    // ;; ;& and ;;& are left unread here, for case_clause() to tell apart.
    if (ch == ';' && c_.peek(1) != ';' && c_.peek(1) != '&') {
        c_.advance();
        sink_.separator(src_, Separator::Semicolon, {at, c_.pos()});
    } else if (ch == '&') {
        c_.advance();
        sink_.separator(src_, Separator::Background, {at, c_.pos()});
    } else if (ch == '\n') {
        newline();
        sink_.separator(src_, Separator::Newline, {at, at + 1});
    } else if (ch == -1) {
        here_documents();
    } else if (!at_stop(stops)) {
        // No separator is needed before a stop: in `{ (a) }` the } follows the subshell directly
        // and is accepted. In `(a) b` nothing fits and the statement fails.
        fail();
    }
}

// && and || are read in one flat loop with no precedence between them, so `a && b || c` gives a,
// And, b, Or, c in a row.
void Parser::and_or() {
    pipeline();
    for (;;) {
        skip_blanks();
        const Offset at = c_.pos();
        Separator kind;
        if (c_.next_is("&&")) {
            kind = Separator::And;
        } else if (c_.next_is("||")) {
            kind = Separator::Or;
        } else {
            return;
        }
        c_.advance();
        c_.advance();
        sink_.separator(src_, kind, {at, c_.pos()});
        gap(false);
        pipeline();
    }
}

void Parser::pipeline() {
    // The keyword span starts empty and grows over time and ! as they are read, so it stays empty
    // for a plain pipeline. Each ! flips `negated`: two of them cancel out.
    Opening opening{.kind = Construct::Pipeline, .keyword = {c_.pos(), c_.pos()}};
    for (;;) {
        if (take_reserved("time")) {
            opening.timed = true;
            skip_blanks();
            if (c_.next_is("-p") && is_metachar(c_.peek(2))) c_.skip("-p");
        } else if (take_reserved("!")) {
            opening.negated = !opening.negated;
        } else {
            break;
        }
        opening.keyword.end = c_.pos();
        skip_blanks();
    }
    enter(opening);
    // "time" alone times nothing.
    const bool empty = (opening.timed || opening.negated) &&
                       (c_.at_end() || c_.peek() == '\n' || c_.peek() == ';' || c_.peek() == '&');
    while (!empty) {
        command();
        skip_blanks();
        const Offset at = c_.pos();
        if (c_.peek() != '|' || c_.peek(1) == '|') break;
        c_.advance();
        Separator kind = Separator::Pipe;
        if (c_.peek() == '&') {
            c_.advance();
            kind = Separator::PipeAll;
        }
        sink_.separator(src_, kind, {at, c_.pos()});
        gap(false);
    }
    leave(Construct::Pipeline, {c_.pos(), c_.pos()});
}

// Picks the reader by the reserved word or ( at the cursor. The compound commands fall out of the
// chain to have their redirections read; function, coproc and simple commands return early, since
// the command inside or the record itself has taken them already.
void Parser::command() {
    const std::string_view w = peek_reserved();
    if (w == "if") {
        if_clause();
    } else if (w == "while") {
        loop_clause(Construct::While);
    } else if (w == "until") {
        loop_clause(Construct::Until);
    } else if (w == "for") {
        for_clause(Construct::For);
    } else if (w == "select") {
        for_clause(Construct::Select);
    } else if (w == "case") {
        case_clause();
    } else if (w == "{") {
        brace_group();
    } else if (w == "[[") {
        conditional();
    } else if (w == "function") {
        function_keyword();
        return;
    } else if (w == "coproc") {
        coproc();
        return;
    } else if (!w.empty() && w != "!" && w != "time") {
        fail();  // then, fi, done, … where a command should stand
    } else if (c_.peek() == '(') {
        // arithmetic_command() returns false with the cursor unmoved, so (( can still be read as
        // two subshells.
        if (c_.peek(1) != '(' || !arithmetic_command()) subshell();
    } else {
        simple_command();
        return;
    }
    compound_redirects();
}

// Reads assignments, words and redirections in the order they come and hands them to the sink as
// one record, or as several when a limit is reached. If the first word turns out to be followed by
// ( ), the record is thrown away and the text is read as a function definition.
void Parser::simple_command() {
    deeper();
    Arena& records = push_arena();
    Command cmd{.kind = CommandKind::Simple, .span = {c_.pos(), c_.pos()}};
    bool named = false;        // the command word has been read
    bool declaration = false;  // it is declare, local, export, …: assignments follow
    const auto full = [&] {
        const std::size_t most = std::max({records.arguments.size(), records.redirects.size(),
                                           records.assignments.size(), records.elements.size()});
        // With max_words 1000 the record is handed on as soon as one of its lists holds 1000
        // entries. It is marked `continued`, the next one `continues`, and the reading state
        // (`named`, `declaration`) carries over, so later words aren't mistaken for a new command
        // name.
        if (most < limits_.max_words && records.parts.size() < limits_.max_parts) return;
        cmd.continued = true;
        emit(cmd);
        records.clear();
        cmd = Command{.kind = CommandKind::Simple, .span = {c_.pos(), c_.pos()}, .continues = true};
    };
    for (;;) {
        skip_blanks();
        const int ch = c_.peek();
        if (ch == '#') break;  // a comment ends the command
        if (redirect_ahead()) {
            redirect();
            cmd.span.end = c_.pos();
            full();
            continue;
        }
        if (ch == '(') {
            // name ( ) compound: a function definition.
            if (records.arguments.size() != 1 || !records.assignments.empty() || !records.redirects.empty() ||
                cmd.continues || plain_text(records.words[records.arguments[0]]).empty()) {
                fail();
            }
            // The name's span is copied before the arena is given up, since the body of the
            // function will reuse it. The command's level is closed as well, and no Simple record
            // is sent for the name.
            const Span name = records.words[records.arguments[0]].span;
            c_.advance();
            skip_blanks();
            expect(')');
            pop_arena();
            shallower();
            function_definition(name, name.begin, c_.pos());
            return;
        }
        const bool process_substitution = (ch == '<' || ch == '>') && c_.peek(1) == '(';
        if (is_metachar(ch) && !process_substitution) break;
        // NAME=value counts as an assignment before the command word, or after a declaring one. In
        // `A=1 make B=2` the first is an assignment and B=2 an argument; in `export B=2` it is an
        // assignment again.
        if ((!named || declaration) && assignment_ahead()) {
            assignment(full);
            cmd.span.end = c_.pos();
            full();
            continue;
        }
        const Offset before = c_.pos();
        const std::uint32_t w = word(WordContext::Normal);
        if (c_.pos() == before) fail();  // no word where one should be: nothing would move on
        records.arguments.push_back(w);
        cmd.span.end = c_.pos();
        if (!named) {
            named = true;
            const std::string_view text = plain_text(records.words[w]);
            declaration = text == "declare" || text == "typeset" || text == "local" || text == "export" ||
                          text == "readonly";
        }
        full();
    }
    // Nothing was read, as where a command is missing before ; or &&. A continuing record may be
    // empty: the last one ended exactly at the limit.
    if (cmd.span.empty() && !cmd.continues) fail();
    emit(cmd);
    pop_arena();
    shallower();
}

// The body has to be a compound command; `f() echo` fails here. Redirections after the body are
// read by command() and so fall between the enter and the leave of the function.
void Parser::function_definition(Span name, Offset at, Offset header_end) {
    gap(false);
    const std::string_view w = peek_reserved();
    const bool compound = w == "{" || w == "if" || w == "while" || w == "until" || w == "for" ||
                          w == "select" || w == "case" || w == "[[" || c_.peek() == '(';
    if (!compound) fail();
    deeper();
    enter({.kind = Construct::Function, .keyword = {at, header_end}, .name = name});
    command();
    leave(Construct::Function, {c_.pos(), c_.pos()});
    shallower();
}

// function NAME [()] compound
void Parser::function_keyword() {
    const Offset at = c_.pos();
    c_.skip("function");
    skip_blanks();
    const Offset name_begin = c_.pos();
    while (!is_metachar(c_.peek()) && c_.peek() != '"' && c_.peek() != '\'' && c_.peek() != '$' &&
           c_.peek() != '`' && c_.peek() != '\\') {
        c_.advance();
    }
    const Span name{name_begin, c_.pos()};
    if (name.empty()) fail();
    skip_blanks();
    if (c_.peek() == '(') {
        c_.advance();
        skip_blanks();
        expect(')');
    }
    function_definition(name, at, c_.pos());
}

// Redirections after the closer make a record of their own, sent after the construct or command
// they apply to. Where there are none, nothing is sent.
void Parser::compound_redirects() {
    deeper();
    push_arena();
    Command cmd{.kind = CommandKind::Redirects, .span = {c_.pos(), c_.pos()}};
    for (;;) {
        skip_blanks();
        if (!redirect_ahead()) break;
        redirect();
        cmd.span.end = c_.pos();
    }
    if (!arena().redirects.empty()) emit(cmd);
    pop_arena();
    shallower();
}

void Parser::expect_clause(std::string_view word, Clause clause) {
    gap();
    const Offset at = c_.pos();
    if (!take_reserved(word)) fail();
    sink_.clause(src_, clause, {at, c_.pos()});
}

// Undoes the enter() and deeper() of the caller, which must not do so again.
void Parser::expect_closer(std::string_view word, Construct kind) {
    gap();
    const Offset at = c_.pos();
    if (!take_reserved(word)) fail();
    leave(kind, {at, c_.pos()});
    shallower();
}

void Parser::if_clause() {
    const Offset at = c_.pos();
    c_.skip("if");
    deeper();
    enter({.kind = Construct::If, .keyword = {at, c_.pos()}});
    list(StopThen);
    expect_clause("then", Clause::Then);
    list(StopElse);
    for (;;) {
        const Offset kw = c_.pos();
        if (take_reserved("elif")) {
            sink_.clause(src_, Clause::Elif, {kw, c_.pos()});
            list(StopThen);
            expect_clause("then", Clause::Then);
            list(StopElse);
        } else if (take_reserved("else")) {
            sink_.clause(src_, Clause::Else, {kw, c_.pos()});
            list(StopElse);
        } else {
            break;
        }
    }
    expect_closer("fi", Construct::If);
}

void Parser::loop_clause(Construct kind) {
    const Offset at = c_.pos();
    c_.skip(kind == Construct::While ? "while" : "until");
    deeper();
    enter({.kind = kind, .keyword = {at, c_.pos()}});
    list(StopDo);
    expect_clause("do", Clause::Do);
    list(StopDone);
    expect_closer("done", kind);
}

// Sends the loop's header as one record: the variable is the first argument and the words after
// `in` follow. A header without words looks the same with and without `in`; the In clause event
// tells `for x; do` from `for x in; do`.
void Parser::for_header(Construct kind) {
    Arena& records = push_arena();
    Command header{.kind = kind == Construct::For ? CommandKind::ForHeader : CommandKind::SelectHeader,
                   .span = {c_.pos(), c_.pos()}};
    if (kind == Construct::For && c_.next_is("((")) {
        header.kind = CommandKind::ArithFor;
        c_.advance();
        c_.advance();
        // The word runs to the first unbalanced ), so `i=0; i<3; i++` comes as one argument with
        // its semicolons.
        records.arguments.push_back(word(WordContext::ArithParen));
        expect(')');
        expect(')');
        header.span.end = c_.pos();
        emit(header);
        pop_arena();
        return;
    }
    if (!is_name_start(c_.peek())) fail();
    records.arguments.push_back(word(WordContext::Normal));
    header.span.end = c_.pos();
    gap(false);
    const Offset in_at = c_.pos();
    if (take_reserved("in")) {
        sink_.clause(src_, Clause::In, {in_at, c_.pos()});
        for (;;) {
            skip_blanks();
            if (is_metachar(c_.peek()) || c_.peek() == '#') break;
            const Offset before = c_.pos();
            records.arguments.push_back(word(WordContext::Normal));
            if (c_.pos() == before) fail();
            header.span.end = c_.pos();
        }
    }
    emit(header);
    pop_arena();
}

void Parser::for_clause(Construct kind) {
    const Offset at = c_.pos();
    c_.skip(kind == Construct::For ? "for" : "select");
    deeper();
    enter({.kind = kind, .keyword = {at, c_.pos()}});
    skip_blanks();
    for_header(kind);
    skip_blanks();
    if (c_.peek() == '#') comment();
    if (c_.peek() == ';') {
        const Offset semi = c_.pos();
        c_.advance();
        sink_.separator(src_, Separator::Semicolon, {semi, c_.pos()});
    }
    gap();
    if (peek_reserved() == "{") {
        // for x in …; { …; } is the old form of do … done.
        brace_group();
        leave(kind, {c_.pos(), c_.pos()});
        shallower();
        return;
    }
    expect_clause("do", Clause::Do);
    list(StopDone);
    expect_closer("done", kind);
}

void Parser::case_clause() {
    const Offset at = c_.pos();
    c_.skip("case");
    deeper();
    enter({.kind = Construct::Case, .keyword = {at, c_.pos()}});
    skip_blanks();
    push_arena();
    Command subject{.kind = CommandKind::CaseSubject, .span = {c_.pos(), c_.pos()}};
    if (is_metachar(c_.peek())) fail();
    arena().arguments.push_back(word(WordContext::Normal));
    subject.span.end = c_.pos();
    emit(subject);
    pop_arena();
    expect_clause("in", Clause::In);
    for (;;) {
        gap();
        if (peek_reserved() == "esac") break;
        case_item();
        const Offset end_at = c_.pos();
        // ;;& is tested before ;; because the shorter one is its beginning.
        if (c_.next_is(";;&")) {
            c_.skip(";;&");
            sink_.separator(src_, Separator::CaseContinue, {end_at, c_.pos()});
        } else if (c_.next_is(";;")) {
            c_.skip(";;");
            sink_.separator(src_, Separator::CaseBreak, {end_at, c_.pos()});
        } else if (c_.next_is(";&")) {
            c_.skip(";&");
            sink_.separator(src_, Separator::CaseFallThrough, {end_at, c_.pos()});
        } else {
            break;  // esac right after the item's commands
        }
    }
    expect_closer("esac", Construct::Case);
}

void Parser::case_item() {
    const Offset item = c_.pos();
    if (c_.peek() == '(') c_.advance();
    sink_.clause(src_, Clause::CaseItem, {item, c_.pos()});
    Arena& records = push_arena();
    Command patterns{.kind = CommandKind::CasePatterns, .span = {c_.pos(), c_.pos()}};
    for (;;) {
        skip_blanks();
        const int ch = c_.peek();
        if (ch == ')' || ch == '|' || ch == '\n' || ch == -1) fail();
        const Offset before = c_.pos();
        // Taken for each pattern, so that one over the limit can be removed again with its parts
        // and parameters. It has been read by then, and commands in its substitutions have reached
        // the sink.
        const ArenaMark mark = arena_mark();
        const std::uint32_t w = word(WordContext::CasePattern);
        if (c_.pos() == before) fail();
        if (records.arguments.size() < limits_.max_words) {
            records.arguments.push_back(w);
        } else {
            // A pattern past so many only selects; what it runs has run.
            records.parts.resize(mark.parts);
            records.words.resize(mark.words);
            records.params.resize(mark.params);
        }
        skip_blanks();
        if (c_.peek() == '|') {
            c_.advance();
            continue;
        }
        expect(')');
        break;
    }
    patterns.span.end = c_.pos();
    emit(patterns);
    pop_arena();
    list(StopEsac, true);
}

void Parser::brace_group() {
    const Offset at = c_.pos();
    c_.advance();
    deeper();
    enter({.kind = Construct::BraceGroup, .keyword = {at, c_.pos()}});
    // } counts where a command could start: in `{ echo }` it is an argument of echo, and the group
    // stays open.
    list(StopBrace);
    expect_closer("}", Construct::BraceGroup);
}

void Parser::subshell() {
    const Offset at = c_.pos();
    c_.advance();
    deeper();
    enter({.kind = Construct::Subshell, .keyword = {at, c_.pos()}});
    list(StopParen);
    const Offset close = c_.pos();
    expect(')');
    leave(Construct::Subshell, {close, c_.pos()});
    shallower();
}

// (( … )), unless it is a subshell in a subshell, as bash decides: the first
// unbalanced ) must be followed by another.
bool Parser::arithmetic_command() {
    if (!may_probe()) return false;
    Cursor ahead = c_;
    ahead.advance();
    ahead.advance();
    // In `((1+2))` the scan ends after the first of the two closing parentheses and the next byte
    // is ), so it is arithmetic. In `((a); b)` it ends before ; and the caller reads a subshell.
    // c_ hasn't moved at that point.
    const Offset after = probe(ahead.pos());
    if (Cursor(src_.text(), after, c_.end()).peek() != ')') return false;
    deeper();
    push_arena();
    Command cmd{.kind = CommandKind::Arithmetic, .span = {c_.pos(), c_.pos()}};
    c_.advance();
    c_.advance();
    arena().arguments.push_back(word(WordContext::ArithParen));
    expect(')');
    expect(')');
    cmd.span.end = c_.pos();
    emit(cmd);
    pop_arena();
    shallower();
    return true;
}

// [[ … ]]: words and operators; < > ( ) are operators here, and the right
// side of =~ is a regular expression in which ( ) | are text.
void Parser::conditional() {
    deeper();
    Arena& records = push_arena();
    Command cmd{.kind = CommandKind::Conditional, .span = {c_.pos(), c_.pos()}};
    c_.skip("[[");
    // Set by the =~ just read and good for one word, which is then read as a regular expression
    // with its parentheses and bars.
    bool regex_next = false;
    for (;;) {
        skip_blanks();
        const int ch = c_.peek();
        if (ch == '\n') {
            newline();
            continue;
        }
        if (ch == '#') {
            comment();
            continue;
        }
        if (ch == -1 || ch == ';' || (ch == '&' && c_.peek(1) != '&') || (ch == '|' && c_.peek(1) != '|')) fail();
        if (c_.next_is("]]") && is_metachar(c_.peek(2))) {
            c_.skip("]]");
            break;
        }
        const Offset at = c_.pos();
        // ! is an operator when it stands alone; in != it is followed by = and word() reads both.
        const bool two = !regex_next && (c_.next_is("&&") || c_.next_is("||"));
        const bool one = !regex_next && (ch == '(' || ch == ')' || ch == '<' || ch == '>' ||
                                         (ch == '!' && is_metachar(c_.peek(1))));
        if (!two && !one) {
            const std::uint32_t w = word(regex_next ? WordContext::Regex : WordContext::Conditional);
            if (c_.pos() == at) fail();
            records.arguments.push_back(w);
            regex_next = plain_text(records.words[w]) == "=~";
            continue;
        }
        c_.advance();
        if (two) c_.advance();
        // An operator is a word of one literal part.
        const auto part = static_cast<std::uint32_t>(records.parts.size());
        // The part goes straight into the arena, past the scratch list, so a sink sees operators
        // and operands as arguments of the same kind.
        records.parts.push_back({.kind = PartKind::Literal, .span = {at, c_.pos()}, .body = {at, c_.pos()}});
        records.words.push_back({.span = {at, c_.pos()}, .first_part = part, .parts = 1});
        records.arguments.push_back(static_cast<std::uint32_t>(records.words.size() - 1));
        regex_next = false;
    }
    cmd.span.end = c_.pos();
    emit(cmd);
    pop_arena();
    shallower();
}

// coproc [NAME] command: a name stands only before a compound command.
void Parser::coproc() {
    const Offset at = c_.pos();
    c_.skip("coproc");
    skip_blanks();
    deeper();
    enter({.kind = Construct::Coproc, .keyword = {at, c_.pos()}});
    // `coproc W { a; }` passes over W as a name, without an event for it. In `coproc make all` the
    // word after make opens no compound command, so the cursor goes back and make is the command.
    if (peek_reserved().empty() && is_name_start(c_.peek())) {
        Cursor probe = c_;
        while (is_name_char(probe.peek())) probe.advance();
        if (is_blank(probe.peek())) {
            const Cursor saved = c_;
            c_ = probe;
            skip_blanks();
            const std::string_view next = peek_reserved();
            const bool compound = next == "{" || next == "if" || next == "while" || next == "until" ||
                                  next == "for" || next == "case" || c_.peek() == '(';
            if (!compound) c_ = saved;
        }
    }
    command();
    leave(Construct::Coproc, {c_.pos(), c_.pos()});
    shallower();
}

// ---------------------------------------------------------------- words

Parser::ArenaMark Parser::arena_mark() {
    const Arena& a = arena();
    return {a.parts.size(), a.words.size(), a.params.size()};
}

// `mark` must have been taken before the parameter's subscript and operands were read. If the word
// is full, shrinking to it removes the records of those operands, while the events of
// substitutions inside them have been sent already.
void Parser::add_param_part(Builder& b, const ArenaMark& mark, const Param& param, Part part) {
    Arena& a = arena();
    if (b.parts->size() >= limits_.max_word_parts) {
        // Dropped with what it was read into: only read, it costs nothing.
        a.parts.resize(mark.parts);
        a.words.resize(mark.words);
        a.params.resize(mark.params);
        b.truncated = true;
        return;
    }
    a.params.push_back(param);
    part.param = static_cast<std::uint32_t>(a.params.size() - 1);
    b.parts->push_back(part);
}

void Parser::add_part(Builder& b, const Part& part) {
    if (b.parts->size() >= limits_.max_word_parts) {
        b.truncated = true;
        return;
    }
    b.parts->push_back(part);
}

// `skipped_before` is the cursor's count when the run began: a different count now means that the
// run's text isn't simply what the file shows between begin and end. An empty run, as between two
// expansions side by side, makes no part.
void Parser::literal(Builder& b, Quoting quoting, Offset begin, Offset end, std::uint32_t skipped_before) {
    if (end <= begin) return;
    add_part(b, {.kind = PartKind::Literal,
                 .quoting = quoting,
                 .irregular = c_.skipped() != skipped_before,
                 .span = {begin, end},
                 .body = {begin, end}});
}

// Reads one word into the scratch list, copies it to the arena and returns its index there. Inner
// words are finished first: in a fresh arena `${a:-b}c` gives the operand b word 0 and part 0,
// then the outer word gets parts 1 and 2 and index 1. If nothing could be read, the word has no
// parts and the cursor stands still, which callers that need text check for.
std::uint32_t Parser::word(WordContext context, Quoting quoting) {
    deeper();
    std::vector<Part>& parts_here = scratch();
    // The list still holds the parts of the last word read at this depth.
    parts_here.clear();
    Builder b{&parts_here};
    const Offset begin = c_.pos();
    parts(b, context, quoting);
    Arena& records = arena();
    Word w{.span = {begin, c_.pos()},
           .first_part = static_cast<std::uint32_t>(records.parts.size()),
           .parts = static_cast<std::uint32_t>(parts_here.size()),
           .truncated = b.truncated};
    records.parts.insert(records.parts.end(), parts_here.begin(), parts_here.end());
    records.words.push_back(w);
    shallower();
    return static_cast<std::uint32_t>(records.words.size() - 1);
}

// Alternates between literal runs and quoted or expanded parts: before such a part the run so far
// is flushed, after it a new run begins. a$b"c" gives literal a, parameter b and the quoted
// literal c. It returns at the byte that ends the word, unread.
void Parser::parts(Builder& b, WordContext context, Quoting quoting) {
    Offset run = c_.pos();  // start of the literal run being read
    std::uint32_t run_skips = c_.skipped();
    int parens = 0;
    const bool heredoc = context == WordContext::Heredoc;
    const Quoting run_quoting = heredoc ? Quoting::Heredoc : Quoting::None;
    const auto flush = [&] { literal(b, run_quoting, run, c_.pos(), run_skips); };
    const auto restart = [&] {
        run = c_.pos();
        run_skips = c_.skipped();
    };
    // Without a stop set the loop goes byte by byte; among the contexts read so are those ended by
    // }, /, : or ], which word_stops doesn't list.
    const Stops* stops = heredoc ? &heredoc_stops : nullptr;
    if (context == WordContext::Normal || context == WordContext::CasePattern ||
        context == WordContext::Conditional) {
        stops = &word_stops;
    }
    for (;;) {
        if (stops != nullptr) c_.pass(*stops);
        const int ch = c_.peek();
        // <( and >( stand inside a word, or begin one.
        const bool process = !heredoc && (ch == '<' || ch == '>') && c_.peek(1) == '(' &&
                             context != WordContext::Conditional && context != WordContext::Heredoc;
        if (!process && ends_word(ch, context, parens)) break;
        if (ch == '\\') {
            Cursor after = c_;
            after.advance_to_escaped();
            // In a here-document a backslash escapes only what it would in
            // double quotes; elsewhere it escapes anything.
            if (!heredoc || escapable_in_double(after.peek())) {
                c_.advance_to_escaped();
                c_.note_escape();
            }
            if (!c_.at_end()) c_.advance();
            continue;
        }
        if (ch == '$') {
            flush();
            dollar(b, heredoc ? Quoting::Heredoc : quoting);
            restart();
            continue;
        }
        if (ch == '`') {
            flush();
            backtick(b, heredoc ? Quoting::Heredoc : quoting);
            restart();
            continue;
        }
        if (!heredoc) {
            // `quoting` is Double in the operand of "${x:-it's}", where ' is an ordinary byte.
            if (ch == '\'' && quoting != Quoting::Double) {
                flush();
                single_quoted(b);
                restart();
                continue;
            }
            if (ch == '"') {
                flush();
                double_quoted(b, c_.pos(), Quoting::Double);
                restart();
                continue;
            }
            if ((ch == '<' || ch == '>') && c_.peek(1) == '(') {
                flush();
                const bool in = ch == '<';
                substitution(b, Quoting::None, in ? PartKind::ProcessIn : PartKind::ProcessOut,
                             in ? Construct::ProcessIn : Construct::ProcessOut, 2);
                restart();
                continue;
            }
            // In arithmetic, subscripts and offsets ?( and *( are operators followed by a
            // parenthesis, as in $((a*(b+1))), so no pattern is looked for.
            if (limits_.extglob && starts_extglob(ch) && c_.peek(1) == '(' && context != WordContext::Subscript &&
                context != WordContext::ArithParen && context != WordContext::ArithBracket &&
                context != WordContext::Offset) {
                flush();
                extglob_group(b);
                restart();
                continue;
            }
            // Counted for the two contexts whose ends_word() looks at the depth. In ((a*(b+c)))
            // the inner ) brings it back to 0 and the next one ends the word.
            if (ch == '(' && (context == WordContext::Regex || context == WordContext::ArithParen)) ++parens;
            if (ch == ')' && (context == WordContext::Regex || context == WordContext::ArithParen)) --parens;
        }
        c_.advance();
    }
    flush();
}

// ?( … ) *( … ) +( … ) @( … ) !( … ): one pattern; blanks and | inside are
// its own.
void Parser::extglob_group(Builder& b) {
    // !(a|'b') gives four parts: !( and a| and the quoted b and ). The parentheses at both ends
    // become parts of their own, and those nested inside are counted in `depth` so that the
    // matching ) is the one that closes.
    const Offset begin = c_.pos();
    c_.advance();
    c_.advance();
    add_part(b, {.kind = PartKind::Literal, .span = {begin, c_.pos()}, .body = {begin, c_.pos()}});
    int depth = 0;
    Offset run = c_.pos();
    std::uint32_t run_skips = c_.skipped();
    for (;;) {
        const int ch = c_.peek();
        if (ch == -1) fail();
        if (ch == ')' && depth == 0) break;
        if (ch == '(') ++depth;
        if (ch == ')') --depth;
        if (ch == '\'' || ch == '"' || ch == '$' || ch == '`') {
            literal(b, Quoting::None, run, c_.pos(), run_skips);
            if (ch == '\'') {
                single_quoted(b);
            } else if (ch == '"') {
                double_quoted(b, c_.pos(), Quoting::Double);
            } else if (ch == '$') {
                dollar(b, Quoting::None);
            } else {
                backtick(b, Quoting::None);
            }
            run = c_.pos();
            run_skips = c_.skipped();
            continue;
        }
        if (ch == '\\') {
            c_.advance_to_escaped();
            c_.note_escape();
        }
        if (!c_.at_end()) c_.advance();
    }
    literal(b, Quoting::None, run, c_.pos(), run_skips);
    const Offset close = c_.pos();
    c_.advance();
    add_part(b, {.kind = PartKind::Literal, .span = {close, c_.pos()}, .body = {close, c_.pos()}});
}

// The closing ' of '…' or $'…' at the cursor, and the part the quotes make:
// a line continuation inside them is text, a NUL byte dropped makes the
// part irregular.
void Parser::close_single_quote(Builder& b, Quoting quoting, Offset begin, std::uint32_t skips, Offset body) {
    // The body ends here, before the cursor's mode changes. Continuations are on again by the time
    // the quote is passed, so a backslash-newline after it joins lines as usual, and `irregular`
    // is settled before that step so as to cover the quoted text alone.
    const Offset body_end = c_.pos();
    c_.set_continuations(true);
    if (c_.at_end()) fail();
    const bool irregular = c_.skipped() != skips;
    c_.advance();
    add_part(b, {.kind = PartKind::Literal,
                 .quoting = quoting,
                 .irregular = irregular,
                 .span = {begin, c_.pos()},
                 .body = {body, body_end}});
}

void Parser::single_quoted(Builder& b) {
    const Offset begin = c_.pos();
    const std::uint32_t skips = c_.skipped();
    // Off before the opening quote is passed: a backslash-newline right after it is text and must
    // not be skipped.
    c_.set_continuations(false);
    c_.advance();
    const Offset body = c_.pos();
    for (c_.pass(single_quote_stops); !c_.at_end() && c_.peek() != '\''; c_.pass(single_quote_stops)) c_.advance();
    close_single_quote(b, Quoting::Single, begin, skips, body);
}

void Parser::ansi_c(Builder& b) {
    const Offset begin = c_.pos();
    const std::uint32_t skips = c_.skipped();
    c_.advance();  // $
    c_.set_continuations(false);
    c_.advance();  // '
    const Offset body = c_.pos();
    while (!c_.at_end() && c_.peek() != '\'') {
        // \' is an escaped quote here, unlike in '…', so the pair is passed together. The escapes
        // stay undecoded in the part's body.
        if (c_.peek() == '\\') c_.advance_to_escaped();
        if (!c_.at_end()) c_.advance();
    }
    close_single_quote(b, Quoting::AnsiC, begin, skips, body);
}

// From " to ": text, escapes of $ ` " \ only, expansions and backticks. The
// quotes belong to the first and the last part inside; "" is one empty part,
// an empty word of its own rather than nothing.
void Parser::double_quoted(Builder& b, Offset begin, Quoting quoting) {
    c_.advance();
    const std::size_t parts_before = b.parts->size();
    Offset run = c_.pos();
    std::uint32_t run_skips = c_.skipped();
    const auto flush = [&] {
        literal(b, quoting, run, c_.pos(), run_skips);
        run = c_.pos();
        run_skips = c_.skipped();
    };
    for (;;) {
        c_.pass(double_quote_stops);
        const int ch = c_.peek();
        if (ch == -1) fail();
        if (ch == '"') break;
        if (ch == '\\') {
            Cursor after = c_;
            after.advance_to_escaped();
            // Before another byte the backslash is text: for "a\nb" the cursor passes the
            // backslash alone and n comes next.
            if (escapable_in_double(after.peek())) {
                c_.advance_to_escaped();
                c_.note_escape();
            }
            c_.advance();
            continue;
        }
        if (ch == '$' || ch == '`') {
            flush();
            if (ch == '$') {
                dollar(b, quoting);
            } else {
                backtick(b, quoting);
            }
            run = c_.pos();
            run_skips = c_.skipped();
            continue;
        }
        c_.advance();
    }
    flush();
    const Offset close = c_.pos();
    c_.advance();
    // No part was added, so the quotes were empty, and one part with an empty body stands for
    // them. A truncated word is left out: there the count may stand still because parts were
    // dropped.
    if (b.parts->size() == parts_before && !b.truncated) {
        b.parts->push_back({.kind = PartKind::Literal, .quoting = quoting, .span = {begin, c_.pos()},
                            .body = {close, close}});
        return;
    }
}

// Chooses by the byte after $. `quoting` is handed on to the part made, and in double quotes or a
// here-document $' and $" start no quoting of their own.
void Parser::dollar(Builder& b, Quoting quoting) {
    const Offset at = c_.pos();
    const int next = c_.peek(1);
    const bool quoted = quoting == Quoting::Double || quoting == Quoting::Heredoc;
    if (next == '{') {
        braced_parameter(b, quoting);
    } else if (next == '(') {
        if (c_.peek(2) == '(') {
            arithmetic(b, quoting, 3, WordContext::ArithParen);
        } else {
            substitution(b, quoting, PartKind::Command, Construct::CommandSub, 2);
        }
    } else if (next == '[') {
        arithmetic(b, quoting, 2, WordContext::ArithBracket);
    } else if (next == '\'' && !quoted) {
        ansi_c(b);
    } else if (next == '"' && !quoted) {
        c_.advance();
        double_quoted(b, at, Quoting::Double);
    } else if (is_name_start(next) || is_digit(next) || is_special_param(next)) {
        parameter(b, quoting);
    } else {
        c_.advance();  // a lone $ is text
        add_part(b, {.kind = PartKind::Literal, .quoting = quoting, .span = {at, c_.pos()}, .body = {at, c_.pos()}});
    }
}

void Parser::parameter(Builder& b, Quoting quoting) {
    const Offset at = c_.pos();
    c_.advance();
    const Offset name = c_.pos();
    if (is_name_start(c_.peek())) {
        while (is_name_char(c_.peek())) c_.advance();
    } else {
        // Unbraced, one digit is the whole name: $12 is $1 followed by the text 2.
        c_.advance();  // one digit or special character
    }
    add_param_part(b, arena_mark(), {.name = {name, c_.pos()}},
                   {.kind = PartKind::Parameter, .quoting = quoting, .span = {at, c_.pos()}, .body = {name, c_.pos()}});
}

void Parser::braced_parameter(Builder& b, Quoting quoting) {
    const ArenaMark mark = arena_mark();
    const Offset at = c_.pos();
    c_.advance();
    c_.advance();
    deeper();
    Param p{.braced = true};
    // Tells the parameter # from the length operator: ${#x} is a length, while ${#} and ${#:-0}
    // name $#.
    const auto op_follows = [&](int ch) {
        return ch == '}' || ch == ':' || ch == '-' || ch == '=' || ch == '?' || ch == '+';
    };
    if (c_.peek() == '#' && !op_follows(c_.peek(1))) {
        p.op = ParamOp::Length;  // ${#x}; ${#} and ${#-…} name $# itself
        c_.advance();
    } else if (c_.peek() == '!' && c_.peek(1) != '}') {
        // ${!x} looks up the name held in x; ${!} is the parameter $! and is read below as a
        // special name.
        p.indirect = true;
        c_.advance();
    }
    // In braces a number may have several digits: ${12} is one parameter.
    const Offset name = c_.pos();
    const int ch = c_.peek();
    if (is_name_start(ch)) {
        while (is_name_char(c_.peek())) c_.advance();
    } else if (is_digit(ch)) {
        while (is_digit(c_.peek())) c_.advance();
    } else if (is_special_param(ch)) {
        c_.advance();
    } else {
        fail();
    }
    p.name = {name, c_.pos()};
    if (c_.peek() == '[') {
        c_.advance();
        p.subscript = word(WordContext::Subscript);
        expect(']');
    }
    if (p.op != ParamOp::Length) param_operands(p, quoting);
    expect('}');
    shallower();
    add_param_part(b, mark, p,
                   {.kind = PartKind::Parameter, .quoting = quoting, .span = {at, c_.pos()}, .body = {at + 2, c_.pos() - 1}});
}

void Parser::param_operands(Param& p, Quoting quoting) {
    const int ch = c_.peek();
    const int next = c_.peek(1);
    // Inside double quotes a ' is text in the operand of :- := :? :+, but
    // quotes a pattern.
    const Quoting value_quoting = quoting == Quoting::Double ? Quoting::Double : Quoting::None;
    const auto value = [&](ParamOp op) {
        p.op = op;
        p.operand = word(WordContext::Operand, value_quoting);
    };
    const auto pattern = [&](ParamOp op) {
        p.op = op;
        p.operand = word(WordContext::Operand);
    };
    switch (ch) {
        case '}': return;
        case ':':
            c_.advance();
            // The byte right after : decides. ${x:-1} is a default; in ${x: -1} a blank follows,
            // so it is a substring with the offset -1.
            if (next == '-' || next == '=' || next == '?' || next == '+') {
                p.colon = true;
                c_.advance();
                value(next == '-' ? ParamOp::Default : next == '=' ? ParamOp::Assign
                      : next == '?' ? ParamOp::Error : ParamOp::Alternative);
                return;
            }
            p.op = ParamOp::Substring;
            p.operand = word(WordContext::Offset);
            // ${x:2:3} has 2 as operand and 3 as second; without another : the length stays unset.
            if (c_.peek() == ':') {
                c_.advance();
                p.second = word(WordContext::Offset);
            }
            return;
        case '-': c_.advance(); value(ParamOp::Default); return;
        case '=': c_.advance(); value(ParamOp::Assign); return;
        case '?': c_.advance(); value(ParamOp::Error); return;
        case '+': c_.advance(); value(ParamOp::Alternative); return;
        case '#':
        case '%': {
            c_.advance();
            const bool longest = c_.peek() == ch;
            if (longest) c_.advance();
            pattern(ch == '#' ? (longest ? ParamOp::RemoveLongPrefix : ParamOp::RemovePrefix)
                              : (longest ? ParamOp::RemoveLongSuffix : ParamOp::RemoveSuffix));
            return;
        }
        case '/':
            c_.advance();
            p.op = ParamOp::Replace;
            if (c_.peek() == '/') {
                c_.advance();
                p.op = ParamOp::ReplaceAll;
            } else if (c_.peek() == '#') {
                c_.advance();
                p.op = ParamOp::ReplacePrefix;
            } else if (c_.peek() == '%') {
                c_.advance();
                p.op = ParamOp::ReplaceSuffix;
            }
            // The pattern ends at an unquoted /, the replacement at } alone: in ${x/a/b/c} the
            // pattern is a and the replacement b/c.
            p.operand = word(WordContext::Pattern);
            if (c_.peek() == '/') {
                c_.advance();
                p.second = word(WordContext::Operand);
            }
            return;
        case '^':
        case ',':
        case '~': {
            c_.advance();
            const bool all = c_.peek() == ch;
            if (all) c_.advance();
            p.op = ch == '^' ? (all ? ParamOp::UpperAll : ParamOp::UpperFirst)
                   : ch == ',' ? (all ? ParamOp::LowerAll : ParamOp::LowerFirst)
                               : (all ? ParamOp::ToggleAll : ParamOp::ToggleFirst);
            if (c_.peek() != '}') p.operand = word(WordContext::Operand);
            return;
        }
        case '@':
        case '*':
            c_.advance();
            // ${!pre@} and ${!pre*} list names that begin with pre. Without the ! an @ is followed
            // by one transforming letter, as in ${x@Q}, and * is an error.
            if (p.indirect) {
                p.op = ParamOp::Names;
                return;
            }
            if (ch == '*' || c_.at_end()) fail();
            p.op = ParamOp::Transform;
            p.transform = static_cast<char>(c_.peek());
            c_.advance();
            return;
        default: fail();
    }
}

// $( … ) <( … ) >( … ): a list read by a parser of its own, so a
// here-document begun outside is not read at its line ends.
void Parser::substitution(Builder& b, Quoting quoting, PartKind kind, Construct construct, Offset open_bytes) {
    const Offset at = c_.pos();
    for (Offset i = 0; i < open_bytes; ++i) c_.advance();
    const Offset body = c_.pos();
    // Numbered at the opening, so an outer substitution has a lower number than those inside it,
    // and the number is used up even if the body proves too deep.
    const std::uint32_t id = ids_.substitution++;
    try {
        deeper();
    } catch (const TooDeep&) {
        const Offset end = skim(body, ')');
        sink_.unparsed(src_, {at, end}, Unparsed::TooDeep);
        c_.reset(end);
        c_.set_continuations(true);
        add_part(b, {.kind = kind, .quoting = quoting, .span = {at, end}, .body = {body, end}});
        return;
    }
    enter({.kind = construct, .keyword = {at, body}, .substitution = id});
    std::vector<Pending> outside;
    outside.swap(pending_);
    const std::size_t open = open_.size();
    const unsigned depth = depth_;
    const std::size_t arenas = arena_top_;
    // A syntax error inside isn't caught here: it goes up to file() or here_document() and spoils
    // the whole statement or body.
    try {
        list(StopParen, true);
    } catch (const TooDeep&) {
        // Too deep inside: this substitution as a whole is unparsed.
        while (open_.size() > open) leave(open_.back(), {c_.pos(), c_.pos()});
        // enter() for this substitution has been called, so its own construct stays open until the
        // leave() below. Here-documents begun inside are dropped with `outside` after the swap.
        depth_ = depth;
        arena_top_ = arenas;
        pending_.swap(outside);
        const Offset end = skim(body, ')');
        sink_.unparsed(src_, {at, end}, Unparsed::TooDeep);
        c_.reset(end);
        c_.set_continuations(true);
        leave(construct, {end, end});
        shallower();
        add_part(b, {.kind = kind, .quoting = quoting, .span = {at, end}, .body = {body, end}});
        return;
    }
    const Offset close = c_.pos();
    expect(')');
    // Here-documents begun inside and not read there are read outside.
    outside.insert(outside.end(), pending_.begin(), pending_.end());
    pending_.swap(outside);
    leave(construct, {close, c_.pos()});
    shallower();
    add_part(b, {.kind = kind, .quoting = quoting, .span = {at, c_.pos()}, .body = {body, close},
                 .substitution = id});
}

void Parser::arithmetic(Builder& b, Quoting quoting, Offset open_bytes, WordContext inner) {
    const Offset at = c_.pos();
    if (inner == WordContext::ArithParen) {
        // $(( … )) unless its first unbalanced ) is not followed by another:
        // then it is $( ( … ) … ).
        Cursor ahead = c_;
        ahead.skip("$((");
        // `$((a); b)` ends the scan before ; and is a command substitution holding a subshell;
        // $((a)) has the second ) and is arithmetic.
        const bool arithmetic =
            may_probe() && Cursor(src_.text(), probe(ahead.pos()), c_.end()).peek() == ')';
        if (!arithmetic) {
            substitution(b, quoting, PartKind::Command, Construct::CommandSub, 2);
            return;
        }
    }
    const ArenaMark mark = arena_mark();
    for (Offset i = 0; i < open_bytes; ++i) c_.advance();
    const Offset body = c_.pos();
    const std::uint32_t expression = word(inner);
    const Offset close = c_.pos();
    expect(inner == WordContext::ArithParen ? ')' : ']');
    if (inner == WordContext::ArithParen) expect(')');
    // `name` holds the span of the whole expression here, and `operand` the word made from it.
    add_param_part(b, mark, {.name = {body, close}, .operand = expression},
                   {.kind = PartKind::Arithmetic, .quoting = quoting, .span = {at, c_.pos()}, .body = {body, close}});
}

// ` … `: the body with the backslashes before $ ` \ (and " within double
// quotes) taken out, then read by a parser of its own, as bash does.
void Parser::backtick(Builder& b, Quoting quoting) {
    const Offset at = c_.pos();
    const bool in_double = quoting == Quoting::Double;
    c_.advance();
    const Offset body = c_.pos();
    std::string text;
    // Maps offsets in `text` back to the file: from the first number on, the second is to be
    // added. An entry is made when the distance changes. With the body at 10, a\$b gives (0, 10)
    // for a and (1, 11) for $, so b at 2 in `text` is 13 in the file.
    std::vector<std::pair<Offset, Offset>> shifts;
    const auto keep = [&] {
        const auto here = static_cast<Offset>(text.size());
        const Offset shift = c_.pos() - here;
        if (shifts.empty() || shifts.back().second != shift) shifts.emplace_back(here, shift);
        text += static_cast<char>(c_.peek());
    };
    for (;;) {
        const int ch = c_.peek();
        if (ch == -1) fail();
        if (ch == '`') break;
        // The limit holds for the unescaped text. Past it the rest is skimmed, the whole is
        // reported as unparsed and the word keeps a part without a number.
        if (text.size() >= limits_.max_backtick_bytes) {
            const Offset end = skim(c_.pos(), '`');
            sink_.unparsed(src_, {at, end}, Unparsed::TooLong);
            c_.reset(end);
            c_.set_continuations(true);
            add_part(b, {.kind = PartKind::Backtick, .quoting = quoting, .span = {at, end}, .body = {body, end}});
            return;
        }
        if (ch == '\\') {
            Cursor after = c_;
            after.advance_to_escaped();
            const int e = after.peek();
            if (e == '$' || e == '`' || e == '\\' || (in_double && e == '"')) c_.advance_to_escaped();
        }
        keep();
        c_.advance();
    }
    const Offset close = c_.pos();
    c_.advance();
    const std::uint32_t id = ids_.substitution++;
    try {
        deeper();
    } catch (const TooDeep&) {
        sink_.unparsed(src_, {at, c_.pos()}, Unparsed::TooDeep);
        add_part(b, {.kind = PartKind::Backtick, .quoting = quoting, .span = {at, c_.pos()}, .body = {body, close}});
        return;
    }
    enter({.kind = Construct::Backtick, .keyword = {at, body}, .substitution = id});
    {
        const Source inner(text, src_, std::move(shifts));
        // Starting from depth_ makes the nesting limit hold across backticks in backticks, and
        // ids_ goes on counting. file() catches syntax errors in the body itself, so a bad body
        // doesn't fail the command around it.
        Parser nested(inner, sink_, limits_, depth_, ids_);
        nested.file();
    }
    leave(Construct::Backtick, {close, c_.pos()});
    shallower();
    add_part(b, {.kind = PartKind::Backtick, .quoting = quoting, .span = {at, c_.pos()}, .body = {body, close},
                 .substitution = id});
}

// ---------------------------------------------------------------- assignments

bool Parser::assignment_ahead() const {
    // Looks on a copy of the cursor for NAME=, NAME+= or NAME[…]= and reads nothing. A subscript
    // with a blank in it is not accepted, so `a[1 + 2]=3` comes out as words.
    Cursor c = c_;
    if (!is_name_start(c.peek())) return false;
    while (is_name_char(c.peek())) c.advance();
    if (c.peek() == '[') {
        int depth = 0;
        for (;;) {
            const int ch = c.peek();
            if (ch == -1 || ch == '\n' || is_blank(ch)) return false;
            if (ch == '[') ++depth;
            if (ch == ']' && --depth == 0) break;
            if (ch == '\\') c.advance_to_escaped();
            c.advance();
        }
        c.advance();
    }
    if (c.peek() == '+') c.advance();
    return c.peek() == '=';
}

template <class Full>
void Parser::assignment(const Full& full) {
    Assignment a{.span = {c_.pos(), c_.pos()}};
    const Offset name = c_.pos();
    while (is_name_char(c_.peek())) c_.advance();
    a.name = {name, c_.pos()};
    if (c_.peek() == '[') {
        c_.advance();
        a.subscript = word(WordContext::Subscript);
        expect(']');
    }
    if (c_.peek() == '+') {
        a.append = true;
        c_.advance();
    }
    expect('=');
    if (c_.peek() == '(') {
        a.array = true;
        c_.advance();
        array_elements(a, full);
        expect(')');
    } else {
        a.value = word(WordContext::Normal);
    }
    a.span.end = c_.pos();
    arena().assignments.push_back(a);
}

template <class Full>
void Parser::array_elements(Assignment& a, const Full& full) {
    // The elements are gathered apart: their words may hold substitutions,
    // whose own commands use records further in.
    std::vector<Element> elements;
    // Appends what is gathered to the arena in one stretch, so that first_element and elements
    // describe it. `elements` is left empty for the next stretch.
    const auto add = [&] {
        Arena& records = arena();
        a.first_element = static_cast<std::uint32_t>(records.elements.size());
        a.elements = static_cast<std::uint32_t>(elements.size());
        records.elements.insert(records.elements.end(), elements.begin(), elements.end());
        elements.clear();
    };
    for (;;) {
        gap(false);
        const int ch = c_.peek();
        if (ch == ')') break;
        if (is_metachar(ch)) fail();
        Element e;
        // [k]=v has a key; [ab]* has none and is an ordinary word. The probe looks for the
        // matching ] followed by = or += before anything is read.
        if (ch == '[') {
            Cursor probe = c_;
            int depth = 0;
            bool keyed = false;
            for (;;) {
                const int p = probe.peek();
                if (p == -1 || p == '\n' || is_blank(p)) break;
                if (p == '[') ++depth;
                if (p == ']' && --depth == 0) {
                    probe.advance();
                    if (probe.peek() == '+') probe.advance();
                    keyed = probe.peek() == '=';
                    break;
                }
                if (p == '\\') probe.advance_to_escaped();
                probe.advance();
            }
            if (keyed) {
                c_.advance();
                e.key = word(WordContext::Subscript);
                expect(']');
                if (c_.peek() == '+') c_.advance();
                expect('=');
            }
        }
        const Offset before = c_.pos();
        e.value = word(WordContext::Normal);
        if (c_.pos() == before) fail();
        elements.push_back(e);
        if (elements.size() + arena().elements.size() >= limits_.max_words ||
            arena().parts.size() >= limits_.max_parts) {
            // A long array goes on in the next record as if appended to:
            // a=(x y) is a=(x); a+=(y).
            add();
            a.span.end = c_.pos();
            // The record must be in the arena before full() hands the arena on and clears it. `a`
            // starts anew afterwards with the name and an append, without the subscript.
            arena().assignments.push_back(a);
            full();
            a = Assignment{.span = {c_.pos(), c_.pos()}, .name = a.name, .append = true, .array = true};
        }
    }
    add();
}

// ---------------------------------------------------------------- redirections

bool Parser::redirect_ahead() const {
    // A number or {name} counts when < or > follows at once: 2>f is a redirection, while in `2 >f`
    // the 2 is an argument, and {a,b} is a word.
    const int first = c_.peek();
    if (!is_digit(first) && first != '{' && first != '&' && first != '<' && first != '>') return false;
    Cursor c = c_;
    if (is_digit(c.peek())) {
        while (is_digit(c.peek())) c.advance();
    } else if (c.peek() == '{') {
        c.advance();
        if (!is_name_start(c.peek())) return false;
        while (is_name_char(c.peek())) c.advance();
        if (c.peek() != '}') return false;
        c.advance();
    } else if (c.peek() == '&') {
        return c.peek(1) == '>';
    }
    const int ch = c.peek();
    if (ch != '<' && ch != '>') return false;
    return c.peek(1) != '(';
}

void Parser::redirect() {
    Redirect r{.span = {c_.pos(), c_.pos()}};
    if (is_digit(c_.peek())) {
        int fd = 0;
        while (is_digit(c_.peek())) {
            // Capped at 1048576 in each step, so that a long row of digits can't overflow the int:
            // the sum before the cap is at most 10485769.
            fd = std::min(fd * 10 + (c_.peek() - '0'), 1 << 20);
            c_.advance();
        }
        r.fd = fd;
    } else if (c_.peek() == '{') {
        c_.advance();
        // redirect_ahead() has found the }, so the loop needs no test for the end.
        const Offset name = c_.pos();
        while (c_.peek() != '}') c_.advance();
        r.fd_name = {name, c_.pos()};
        c_.advance();
    }
    // Tried in order, so a longer operator comes before its beginning: were < listed before <<<, a
    // here-string would be read as an input redirection.
    static constexpr std::pair<std::string_view, RedirectOp> ops[] = {
        {"&>>", RedirectOp::AppendOutErr}, {"&>", RedirectOp::OutErr},       {"<<<", RedirectOp::HereString},
        {"<<-", RedirectOp::HeredocStrip}, {"<<", RedirectOp::Heredoc},      {"<>", RedirectOp::InOut},
        {"<&", RedirectOp::DupIn},         {">>", RedirectOp::Append},       {">|", RedirectOp::Clobber},
        {">&", RedirectOp::DupOut},        {"<", RedirectOp::In},            {">", RedirectOp::Out},
    };
    for (const auto& [text, op] : ops) {
        if (!c_.next_is(text)) continue;
        c_.skip(text);
        r.op = op;
        break;
    }
    skip_blanks();
    const int ch = c_.peek();
    if (is_metachar(ch) && !((ch == '<' || ch == '>') && c_.peek(1) == '(')) fail();
    r.target = word(WordContext::Normal);
    if (r.op == RedirectOp::Heredoc || r.op == RedirectOp::HeredocStrip) {
        bool quoted = false;
        std::string delimiter = delimiter_of(arena().words[r.target], quoted);
        // bash would read that many bodies from the lines that follow; the
        // model reads those lines as commands instead, which hides nothing.
        if (pending_.size() >= limits_.max_words) fail();
        r.heredoc = ids_.heredoc++;
        // A body expands unless part of the delimiter was quoted. It isn't read now but when
        // newline() or the end of the text is reached, after the rest of this line.
        pending_.push_back({r.heredoc, std::move(delimiter), !quoted, r.op == RedirectOp::HeredocStrip});
    }
    r.span.end = c_.pos();
    arena().redirects.push_back(r);
}

// A here-document's delimiter: its word with the quotes taken away and
// nothing expanded, as bash compares it with each line.
std::string Parser::delimiter_of(const Word& w, bool& quoted) const {
    std::string out;
    // "E"OF and \EOF both give EOF and set `quoted`, while $x stays the two bytes $x. A fresh
    // cursor runs over the word's span, so c_ isn't disturbed.
    for (Cursor c(src_.text(), w.span.begin, w.span.end); !c.at_end();) {
        const int ch = c.peek();
        if (ch == '\'' || ch == '"') {
            quoted = true;
            c.set_continuations(ch == '"');
            c.advance();
            while (!c.at_end() && c.peek() != ch) {
                if (ch == '"' && c.peek() == '\\') {
                    Cursor after = c;
                    after.advance_to_escaped();
                    if (escapable_in_double(after.peek())) c.advance_to_escaped();
                }
                out += static_cast<char>(c.peek());
                c.advance();
            }
            c.set_continuations(true);
            c.advance();
            continue;
        }
        if (ch == '\\') {
            quoted = true;
            c.advance_to_escaped();
            if (c.at_end()) break;
        }
        out += static_cast<char>(c.peek());
        c.advance();
    }
    return out;
}

// ---------------------------------------------------------------- here-documents

void Parser::here_documents() {
    if (pending_.empty()) return;
    // The queue is taken over first: a body may hold substitutions whose own here-documents go
    // into pending_, and the loop must not run over a list that grows.
    std::vector<Pending> pending;
    pending.swap(pending_);
    for (const Pending& p : pending) here_document(p);
}

// The lines up to the one that is the delimiter, compared as bash reads them
// (continuations joined unless the delimiter was quoted; with <<- the
// leading tabs taken off); to the end of the text when no line is.
void Parser::here_document(const Pending& p) {
    const Offset begin = c_.pos();
    c_.set_continuations(p.expands);
    Span delimiter_line{};
    Offset body_end = c_.end();
    while (!c_.at_end()) {
        // The line's start before its tabs, so that with <<- the body ends ahead of the tabs of
        // the delimiter line.
        const Offset line = c_.pos();
        if (p.strip_tabs) {
            while (c_.peek() == '\t') c_.advance();
        }
        std::size_t matched = 0;
        bool matching = true;
        // Compares byte by byte as the line is read. For the delimiter EOF, a line with a blank
        // after EOF matches three bytes and then fails, and EO stops one short, which the test
        // after the loop catches.
        const auto compare = [&](int ch) {
            if (!matching) return;
            if (matched < p.delimiter.size() && static_cast<unsigned char>(p.delimiter[matched]) == ch) {
                ++matched;
            } else {
                matching = false;
            }
        };
        while (!c_.at_end() && c_.peek() != '\n') {
            compare(c_.peek());
            if (c_.peek() == '\\' && p.expands) {
                // An escaped byte can neither continue the line nor end it.
                c_.advance_to_escaped();
                if (c_.at_end()) break;
                compare(c_.peek());
                if (c_.peek() == '\n') {
                    c_.advance();
                    continue;
                }
            }
            c_.advance();
        }
        if (matching && matched == p.delimiter.size()) {
            body_end = line;
            delimiter_line = {line, c_.pos()};
            if (!c_.at_end()) c_.advance();
            break;
        }
        if (!c_.at_end()) c_.advance();
    }
    // No delimiter was found, and the body is what was left of the text.
    if (delimiter_line == Span{}) body_end = c_.pos();
    c_.set_continuations(true);
    HeredocBody event{.heredoc = p.id, .body = {begin, body_end}, .delimiter_line = delimiter_line,
                      .expands = p.expands};
    if (!p.expands) {
        sink_.heredoc(src_, event);
        return;
    }
    // The body's expansions are bash's to read when the command runs: one
    // that does not parse spoils that command, not the file.
    const Cursor after = c_;
    // The body is read by turning c_ to it, though the delimiter line is already behind. Position,
    // arena level and depth are kept here and put back below, whether the reading succeeded or
    // not.
    const std::size_t arenas = arena_top_;
    const unsigned depth = depth_;
    const std::size_t open = open_.size();
    try {
        deeper();
        Arena& records = push_arena();
        std::vector<Part>& parts_here = scratch();
        parts_here.clear();
        Builder b{&parts_here};
        heredoc_parts(b, begin, body_end, p.strip_tabs);
        records.parts = parts_here;
        records.words.push_back({.span = {begin, body_end}, .first_part = 0,
                                 .parts = static_cast<std::uint32_t>(parts_here.size()), .truncated = b.truncated});
        records.arguments.push_back(0);
        event.arena = &records;
        sink_.heredoc(src_, event);
    } catch (const SyntaxError&) {
        while (open_.size() > open) leave(open_.back(), {c_.pos(), c_.pos()});
        sink_.unparsed(src_, {begin, std::max(body_end, delimiter_line.end)}, Unparsed::Syntax);
    } catch (const TooDeep&) {
        while (open_.size() > open) leave(open_.back(), {c_.pos(), c_.pos()});
        sink_.unparsed(src_, {begin, std::max(body_end, delimiter_line.end)}, Unparsed::TooDeep);
    }
    // Takes the place of pop_arena() and shallower() on the good path as well.
    arena_top_ = arenas;
    depth_ = depth;
    c_ = after;
}

// The parts of a body that expands: with <<- each line's leading tabs are
// left out of its literal text.
void Parser::heredoc_parts(Builder& b, Offset begin, Offset end, bool strip_tabs) {
    if (!strip_tabs) {
        // The cursor ends with the body, so parts() sees -1 there and an open ${ or $( can't run
        // on into the delimiter line.
        c_ = Cursor(src_.text(), begin, end);
        parts(b, WordContext::Heredoc, Quoting::Heredoc);
        return;
    }
    Offset line = begin;
    while (line < end) {
        // Reads line by line and starts the cursor after the tabs, so that they fall outside the
        // literal spans, whose offsets remain those of the file. The newline belongs to the piece
        // before it.
        Cursor c(src_.text(), line, end);
        while (c.peek() == '\t') c.advance();
        Cursor stop = c;
        while (!stop.at_end() && stop.peek() != '\n') {
            if (stop.peek() == '\\') stop.advance_to_escaped();
            if (!stop.at_end()) stop.advance();
        }
        const Offset next = stop.at_end() ? stop.pos() : stop.pos() + 1;
        c_ = Cursor(src_.text(), c.pos(), next);
        parts(b, WordContext::Heredoc, Quoting::Heredoc);
        line = next;
    }
}

}  // namespace

void parse(const Source& source, SyntaxSink& sink, const ParseLimits& limits) {
    parse_nested(source, sink, limits, 0);
}

// For text that lies inside something already nested: `depth` counts against max_depth from the
// start.
void parse_nested(const Source& source, SyntaxSink& sink, const ParseLimits& limits, unsigned depth) {
    // Numbers begin at 0 for each call, so they tell substitutions apart within one reading and
    // not between two.
    Ids ids;
    Parser parser(source, sink, limits, depth, ids);
    parser.file();
}

void parse_span(const Source& source, Span span, SyntaxSink& sink, const ParseLimits& limits) {
    // The span narrows what is read, not how it is counted: offsets in events remain those of the
    // whole source.
    Ids ids;
    Parser parser(source, sink, limits, 0, ids, span);
    parser.file();
}

}  // namespace rezedevi::shell
