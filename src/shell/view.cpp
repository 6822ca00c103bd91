#include "shell/view.hpp"

#include <algorithm>
#include <map>

namespace rezedevi::shell {

Span ViewChunk::in_file(Span view) const noexcept {
    if (pieces.empty()) return covers;
    const auto place = [&](Offset at, bool end) -> Offset {
        auto it = std::upper_bound(pieces.begin(), pieces.end(), at,
                                   [](Offset a, const ViewPiece& p) { return a < p.view; });
        if (it != pieces.begin()) --it;
        if (it->copy) {
            const Offset within = at - it->view;
            return std::min<Offset>(it->origin.begin + within + (end ? 1 : 0), std::max(it->origin.end, it->origin.begin));
        }
        return end ? it->origin.end : it->origin.begin;
    };
    if (view.empty()) {
        const Offset at = place(view.begin, false);
        return {at, at};
    }
    const Offset begin = place(view.begin, false);
    const Offset end = place(view.end - 1, true);
    return {begin, std::max(begin, end)};
}

namespace {

std::string_view basename(std::string_view path) noexcept {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// A word that is one literal string holding blanks or operators: text for a
// program (a message, an awk script), shown apart from its command.
bool is_string_argument(const Field& f) {
    bool quoted = false;
    for (const Piece& p : f.pieces) {
        if (p.kind != PieceKind::Literal) return false;
        quoted = quoted || p.quoted;
    }
    return quoted && f.text.find_first_of(" \t\n|&;<>()") != std::string_view::npos;
}

class Builder : public ProgramSink {
public:
    Builder(std::string_view text, const std::function<void(const ViewChunk&)>& on_chunk, const ViewLimits& limits)
        : text_(text), on_chunk_(on_chunk), limits_(limits) {
        stack_.emplace_back();
    }

    void step(const Step& s) override;
    void enter(const Source& s, const Opening& o, const Where&) override;
    void leave(const Source& s, Construct kind, Span closer) override;
    void clause(const Source& s, Clause c, Span at) override;
    void separator(const Source& s, Separator k, Span at) override;
    void heredoc(const Source& s, const HeredocBody& h, const Field* body, const HeredocUse& use) override;
    void comment(const Source& s, Span at) override {
        if (!s.is_made()) comments_.push_back(s.in_file(at));
    }
    void unparsed(const Source& s, Span at, Unparsed) override {
        const Offset from = s.in_file(at).begin;
        unparsed_from_ = unparsed_from_ ? std::min(*unparsed_from_, from) : from;
    }

    void finish() { flush(static_cast<Offset>(text_.size())); }
    // Keeps the whole view until finish(), unless it grows past `limit`.
    void hold(std::size_t limit) { hold_ = limit; }
    bool overflowed() const noexcept { return overflowed_; }

private:
    struct Buffer {
        std::string text;
        std::vector<ViewPiece> pieces;
        std::uint32_t substitution = none;
        Construct kind = Construct::Pipeline;
    };

    Buffer& current() { return stack_.back(); }
    // Where an event of `s` is written: program text that the model put
    // together (eval's, sh -c's) goes on lines of its own after its command.
    Buffer& target(const Source& s) {
        if (!s.is_made() || stack_.size() > 1) return current();
        if (!in_program_text_) put(after_, "\n", s.in_file(Span{0, 0}));
        in_program_text_ = true;
        return after_;
    }
    void put(Buffer& b, std::string_view text, Span origin, bool copy = false);
    void space(Buffer& b) {
        if (!b.text.empty() && b.text.back() != ' ' && b.text.back() != '\n' && b.text.back() != '(') {
            put(b, " ", {last_end(b), last_end(b)});
        }
    }
    static Offset last_end(const Buffer& b) { return b.pieces.empty() ? 0 : b.pieces.back().origin.end; }
    void append(Buffer& to, const Buffer& from);
    // Writes `f`; false when it adds nothing (one more element of an array
    // whose spelling stands for it already).
    bool field(Buffer& b, const Field& f, bool names_program);
    void piece(Buffer& b, const Piece& p);
    void line_end(Span at);
    void flush(Offset upto);

    std::string_view text_;
    const std::function<void(const ViewChunk&)>& on_chunk_;
    const ViewLimits& limits_;
    std::vector<Buffer> stack_;            // [0] is the chunk's own; substitutions above
    Buffer after_;                         // lines that follow the current one
    std::map<std::uint32_t, Buffer> done_; // substitutions waiting for the word that holds them
    std::vector<Span> comments_;
    std::vector<Span> data_;
    std::optional<Offset> unparsed_from_;
    Offset covered_ = 0;
    bool case_subject_ = false;
    Span spelled_{none, none};  // the expansion last written by its spelling
    bool in_program_text_ = false;
    std::size_t hold_ = 0;
    bool overflowed_ = false;
};

void Builder::put(Buffer& b, std::string_view text, Span origin, bool copy) {
    if (text.empty()) return;
    const auto at = static_cast<Offset>(b.text.size());
    b.text += text;
    if (!b.pieces.empty()) {
        ViewPiece& last = b.pieces.back();
        // Runs copied one for one from adjoining file bytes make one piece.
        if (copy && last.copy && last.origin.end == origin.begin &&
            last.view + last.origin.size() == at) {
            last.origin.end = origin.end;
            return;
        }
    }
    b.pieces.push_back({at, origin, copy && origin.size() == text.size()});
}

void Builder::append(Buffer& to, const Buffer& from) {
    const auto shift = static_cast<Offset>(to.text.size());
    to.text += from.text;
    for (ViewPiece p : from.pieces) {
        p.view += shift;
        to.pieces.push_back(p);
    }
}

// A known value stands for itself, with two exceptions that keep the view
// to what bash could run: an expansion the model cannot resolve keeps its
// spelling, quotes included ("$*" is one word, not a list of them), and a
// value of a variable that makepkg only reads (pkgname, source, …) that is a
// name or a URL stands as its spelling wherever it is no program's name: a
// package named js-beautify installing its own tarball is no npm install of
// a js- package.
bool Builder::field(Buffer& b, const Field& f, bool names_program) {
    const bool named = std::none_of(f.pieces.begin(), f.pieces.end(), [](const Piece& p) {
        return p.kind == PieceKind::Unknown || p.kind == PieceKind::Substitution;
    });
    if (names_program && named && f.text.find('/') != std::string_view::npos && !f.text.ends_with('/')) {
        put(b, basename(f.text), f.origin);
        return true;
    }
    if (is_string_argument(f)) {
        put(b, "\"…\"", f.origin);
        put(after_, "\n", {f.origin.begin, f.origin.begin});
        for (const Piece& p : f.pieces) put(after_, p.text, p.origin, p.origin.size() == p.text.size());
        return true;
    }
    bool wrote = false;
    for (const Piece& p : f.pieces) {
        // A name or a URL stands as its spelling; a value with blanks or
        // operators could be program text for anything, and stands as itself.
        const bool name_like = p.text.find_first_of(" \t\n|&;<>()`$") == std::string_view::npos;
        if (p.kind == PieceKind::Value && p.from_data && !names_program && name_like) {
            if (p.origin == spelled_) continue;  // the rest of the same array
            spelled_ = p.origin;
            if (p.quoted) put(b, "\"", {p.origin.begin, p.origin.begin});
            put(b, text_.substr(p.origin.begin, p.origin.size()), p.origin, true);
            if (p.quoted) put(b, "\"", {p.origin.end, p.origin.end});
            wrote = true;
            continue;
        }
        piece(b, p);
        wrote = true;
    }
    return wrote;
}

void Builder::piece(Buffer& b, const Piece& p) {
    if (p.kind == PieceKind::Substitution && p.substitution != none) {
        if (const auto it = done_.find(p.substitution); it != done_.end()) {
            const std::string_view open = it->second.kind == Construct::ProcessIn    ? "<("
                                          : it->second.kind == Construct::ProcessOut ? ">("
                                                                                     : "$(";
            if (p.quoted) put(b, "\"", {p.origin.begin, p.origin.begin});
            put(b, open, {p.origin.begin, p.origin.begin});
            append(b, it->second);
            put(b, ")", {p.origin.end, p.origin.end});
            if (p.quoted) put(b, "\"", {p.origin.end, p.origin.end});
            done_.erase(it);
            return;
        }
    }
    const bool unknown = p.kind == PieceKind::Unknown || p.kind == PieceKind::Substitution;
    if (unknown && p.quoted) put(b, "\"", {p.origin.begin, p.origin.begin});
    put(b, p.text, p.origin, p.kind == PieceKind::Literal);
    if (unknown && p.quoted) put(b, "\"", {p.origin.end, p.origin.end});
}

void Builder::step(const Step& s) {
    if (!s.source->is_made()) in_program_text_ = false;
    Buffer& b = target(*s.source);
    const Command& c = *s.syntax;
    const Arena& a = *c.arena;
    const bool assigns_only = s.words.empty();
    const auto in_file = [&](Span span) { return s.source->in_file(span); };
    for (const ResolvedAssignment& as : s.assignments) {
        if (as.data && assigns_only) {
            if (!s.source->is_made()) {
                if (as.syntax->array) {
                    for (std::uint32_t e = as.syntax->first_element; e < as.syntax->first_element + as.syntax->elements; ++e) {
                        data_.push_back(in_file(a.words[a.elements[e].value].span));
                    }
                } else if (as.syntax->value != none) {
                    data_.push_back(in_file(a.words[as.syntax->value].span));
                }
            }
            continue;
        }
        space(b);
        put(b, as.name, in_file(as.syntax->name), true);
        put(b, as.syntax->array ? "=(" : "=", in_file(as.syntax->span));
        bool first = true;
        for (const Field& f : as.values) {
            if (!first) put(b, " ", {f.origin.begin, f.origin.begin});
            first = false;
            field(b, f, false);
        }
        if (as.syntax->array) put(b, ")", in_file(as.syntax->span));
    }
    switch (c.kind) {
        case CommandKind::Conditional: space(b); put(b, "[[", in_file(c.span)); break;
        case CommandKind::Arithmetic: space(b); put(b, "((", in_file(c.span)); break;
        case CommandKind::ForHeader: space(b); put(b, "for", in_file(c.span)); break;
        case CommandKind::SelectHeader: space(b); put(b, "select", in_file(c.span)); break;
        case CommandKind::ArithFor: space(b); put(b, "for ((", in_file(c.span)); break;
        case CommandKind::CaseSubject: space(b); put(b, "case", in_file(c.span)); break;
        default: break;
    }
    spelled_ = {none, none};
    for (std::size_t i = 0; i < s.words.size(); ++i) {
        const Field& w = s.words[i];
        const bool names_program = c.kind == CommandKind::Simple && i <= s.program;
        const bool repeats = !names_program && !w.pieces.empty() && w.pieces.front().from_data &&
                             w.pieces.front().kind == PieceKind::Value && w.pieces.front().origin == spelled_ &&
                             std::all_of(w.pieces.begin(), w.pieces.end(), [&](const Piece& p) { return p.origin == spelled_; });
        if (repeats) continue;
        if (c.kind == CommandKind::CasePatterns && i > 0) {
            put(b, "|", w.origin);
        } else {
            space(b);
        }
        if ((c.kind == CommandKind::ForHeader || c.kind == CommandKind::SelectHeader) && i == 1) {
            put(b, "in ", w.origin);
        }
        field(b, w, names_program);
    }
    for (const ResolvedRedirect& rd : s.redirects) {
        space(b);
        const Redirect& r = *rd.syntax;
        if (rd.target == nullptr) {
            put(b, s.source->text().substr(r.span.begin, r.span.size()), in_file(r.span), true);
            continue;
        }
        const Span op{r.span.begin, a.words[r.target].span.begin};
        std::string_view op_text = s.source->text().substr(op.begin, op.size());
        while (!op_text.empty() && (op_text.back() == ' ' || op_text.back() == '\t')) op_text.remove_suffix(1);
        put(b, op_text, in_file(op));
        field(b, *rd.target, false);
    }
    switch (c.kind) {
        case CommandKind::Conditional: put(b, " ]]", in_file(c.span)); break;
        case CommandKind::Arithmetic: put(b, " ))", in_file(c.span)); break;
        case CommandKind::ArithFor: put(b, " ))", in_file(c.span)); break;
        case CommandKind::CasePatterns: put(b, ")", in_file(c.span)); break;
        default: break;
    }
    case_subject_ = c.kind == CommandKind::CaseSubject;
}

void Builder::enter(const Source& s, const Opening& o, const Where&) {
    const Span at = s.in_file(o.keyword);
    Buffer& b = s.is_made() && o.kind != Construct::CommandSub && o.kind != Construct::Backtick &&
                        o.kind != Construct::ProcessIn && o.kind != Construct::ProcessOut
                    ? target(s)
                    : current();
    switch (o.kind) {
        case Construct::Pipeline:
            if (o.negated) {
                space(b);
                put(b, "!", at);
            }
            return;
        case Construct::CommandSub:
        case Construct::Backtick:
        case Construct::ProcessIn:
        case Construct::ProcessOut: {
            Buffer inner;
            inner.substitution = o.substitution;
            inner.kind = o.kind == Construct::Backtick ? Construct::CommandSub : o.kind;
            stack_.push_back(std::move(inner));
            return;
        }
        case Construct::Function:
            space(b);
            put(b, s.text().substr(o.name.begin, o.name.size()), s.in_file(o.name), true);
            put(b, "()", at);
            return;
        default: break;
    }
    static constexpr std::string_view words[] = {"", "{", "(", "if", "while", "until", "for", "select", "case",
                                                 "", "coproc"};
    const auto i = static_cast<std::size_t>(o.kind);
    if (i < std::size(words) && !words[i].empty() && o.kind != Construct::For && o.kind != Construct::Select &&
        o.kind != Construct::Case) {
        space(b);
        put(b, words[i], at);
    }
}

void Builder::leave(const Source& s, Construct kind, Span closer) {
    const Span at = s.in_file(closer);
    if (kind == Construct::CommandSub || kind == Construct::Backtick || kind == Construct::ProcessIn ||
        kind == Construct::ProcessOut) {
        if (stack_.size() > 1) {
            Buffer inner = std::move(stack_.back());
            stack_.pop_back();
            if (inner.substitution != none && done_.size() < 4096) done_[inner.substitution] = std::move(inner);
        }
        return;
    }
    static constexpr std::string_view words[] = {"", "}", ")", "fi", "done", "done", "done", "done", "esac",
                                                 "", ""};
    const auto i = static_cast<std::size_t>(kind);
    if (i < std::size(words) && !words[i].empty()) {
        Buffer& b = s.is_made() ? target(s) : current();
        space(b);
        put(b, words[i], at);
    }
}

void Builder::clause(const Source& s, Clause c, Span at) {
    static constexpr std::string_view words[] = {"then", "elif", "else", "do", "", "in"};
    if (c == Clause::In && !case_subject_) return;
    const std::string_view w = words[static_cast<std::size_t>(c)];
    if (w.empty()) return;
    Buffer& b = s.is_made() ? target(s) : current();
    space(b);
    put(b, w, s.in_file(at));
}

void Builder::separator(const Source& s, Separator k, Span at) {
    const Span where = s.in_file(at);
    if (s.is_made()) {
        Buffer& b = target(s);
        if (k != Separator::Newline) {
            static constexpr std::string_view words[] = {" |", " |&", " &&", " ||", ";", " &", "", " ;;", " ;&", " ;;&"};
            put(b, words[static_cast<std::size_t>(k)], where);
        } else {
            put(b, "; ", where);
        }
        return;
    }
    Buffer& b = current();
    if (k == Separator::Newline) {
        if (stack_.size() > 1) {
            if (!b.text.empty() && b.text.back() != ' ' && !b.text.ends_with("; ")) put(b, "; ", where);
            return;
        }
        line_end(where);
        return;
    }
    static constexpr std::string_view words[] = {" |", " |&", " &&", " ||", ";", " &", "", " ;;", " ;&", " ;;&"};
    put(b, words[static_cast<std::size_t>(k)], where);
}

void Builder::heredoc(const Source& s, const HeredocBody& h, const Field* body, const HeredocUse& use) {
    const Span in_file = s.in_file(h.body);
    const bool code = body != nullptr && (body->runs_code || !body->known);
    if (use.to_file && !use.to_interpreter && !code) {
        if (!s.is_made()) data_.push_back(in_file);
        return;
    }
    if (body != nullptr) {
        put(after_, "\n", {in_file.begin, in_file.begin});
        for (const Piece& p : body->pieces) {
            Piece unquoted = p;
            unquoted.quoted = false;  // the body is the text, not a word in quotes
            piece(after_, unquoted);
        }
        return;
    }
    put(after_, "\n", {in_file.begin, in_file.begin});
    put(after_, s.text().substr(h.body.begin, h.body.size()), in_file, !s.is_made());
}

void Builder::line_end(Span at) {
    in_program_text_ = false;
    Buffer& b = stack_.front();
    if (!after_.text.empty()) {
        append(b, after_);
        after_.text.clear();
        after_.pieces.clear();
    }
    put(b, "\n", at);
    if (hold_ > 0) {
        overflowed_ = overflowed_ || b.text.size() >= hold_;
        return;
    }
    if (b.text.size() >= limits_.chunk_bytes) flush(at.end);
}

void Builder::flush(Offset upto) {
    Buffer& b = stack_.front();
    if (!after_.text.empty()) {
        append(b, after_);
        after_.text.clear();
        after_.pieces.clear();
    }
    upto = std::max(upto, covered_);
    const ViewChunk chunk{.text = b.text,
                          .pieces = b.pieces,
                          .covers = {covered_, upto},
                          .comments = comments_,
                          .data = data_,
                          .unparsed_from = unparsed_from_};
    on_chunk_(chunk);
    covered_ = upto;
    b.text.clear();
    b.pieces.clear();
    comments_.clear();
    data_.clear();
}

}  // namespace

void read_view(const Program& program, const std::function<void(const ViewChunk&)>& on_chunk,
               const ViewLimits& limits, ProgramSink* also) {
    Builder builder(program.text(), on_chunk, limits);
    if (also != nullptr) {
        TeeSink both(builder, *also);
        program.walk(both);
    } else {
        program.walk(builder);
    }
    builder.finish();
}

Program read_view(std::string_view text, FileKind kind, const std::function<void(const ViewChunk&)>& on_chunk,
                  const ViewLimits& limits, RunFileFinder* finder) {
    // A view held whole is at most a few times the text: a file whose view
    // would be larger is walked a second time, chunk by chunk.
    const std::size_t hold = std::min<std::size_t>(limits.chunk_bytes, 4 * text.size() + 4096);
    if (text.size() < limits.chunk_bytes) {
        Builder builder(text, on_chunk, limits);
        builder.hold(hold);
        RunFileFinder spare;
        RunFileFinder& along = finder != nullptr ? *finder : spare;
        TeeSink both(builder, along);
        Program program(text, kind, both);
        if (program.walked() && !builder.overflowed()) {
            builder.finish();
            return program;
        }
        along.clear();
        read_view(program, on_chunk, limits, finder);
        return program;
    }
    Program program(text, kind);
    read_view(program, on_chunk, limits, finder);
    return program;
}

}  // namespace rezedevi::shell
