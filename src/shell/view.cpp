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
    static constexpr ByteSet blanks_and_operators(" \t\n|&;<>()");
    return quoted && blanks_and_operators.any_in(f.text);
}

// A word that is the file's bytes as they stand: the rules read it there
// already, and the view need not repeat it.
bool verbatim(const Field& f) {
    for (std::size_t i = 0; i < f.pieces.size(); ++i) {
        const Piece& p = f.pieces[i];
        if (p.kind != PieceKind::Literal || p.origin.size() != p.text.size()) return false;
        if (i > 0 && f.pieces[i - 1].origin.end != p.origin.begin) return false;
    }
    return f.text.find('\0') == std::string_view::npos;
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
    // The same, taking `from`'s storage where it is the larger: a long
    // substitution or here-document is not copied once more.
    void append(Buffer& to, Buffer&& from);
    // The view bytes [from, to) of `b` with the file bytes they stand for.
    static Buffer slice(const Buffer& b, Offset from, Offset to);
    void add_data(Span at);
    // Hands the chunk on before the end of its line where it has grown too
    // large; `upto` is the end of what it covers of the file.
    void maybe_cut(const Buffer& b, Offset upto);
    void cut(Offset upto);
    std::size_t held() const noexcept {
        std::size_t bytes = sizeof(Span) * (comments_.size() + data_.size());
        for (const Buffer& b : stack_) bytes += b.text.size() + sizeof(ViewPiece) * b.pieces.size();
        return bytes;
    }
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
    Offset line_start_ = 0;  // in the chunk's own text
    std::size_t held_at_line_start_ = 0;
    Buffer line_head_;       // the start of a line cut before its end
    Offset head_ = 0;
    Offset repeated_ = 0;
    bool case_subject_ = false;
    Span spelled_{none, none};  // the expansion last written by its spelling
    bool in_program_text_ = false;
    bool made_ = false;  // the step written is of text the model put together
    std::size_t hold_ = 0;
    bool overflowed_ = false;
};

void Builder::put(Buffer& b, std::string_view text, Span origin, bool copy) {
    if (text.empty()) return;
    const auto at = static_cast<Offset>(b.text.size());
    b.text += text;
    if (!b.pieces.empty() && copy && origin.size() == text.size()) {
        ViewPiece& last = b.pieces.back();
        // Runs copied one for one from adjoining file bytes make one piece.
        if (last.copy && last.origin.end == origin.begin && last.view + last.origin.size() == at) {
            last.origin.end = origin.end;
            return;
        }
        // So do words copied with the one blank between them that the file
        // has there.
        if (b.pieces.size() >= 2 && !last.copy && last.view + 1 == at && b.text[last.view] == ' ') {
            ViewPiece& word = b.pieces[b.pieces.size() - 2];
            if (word.copy && word.view + word.origin.size() == last.view && word.origin.end + 1 == origin.begin &&
                text_[word.origin.end] == ' ') {
                word.origin.end = origin.end;
                b.pieces.pop_back();
                return;
            }
        }
    }
    b.pieces.push_back({at, origin, copy && origin.size() == text.size()});
}

Builder::Buffer Builder::slice(const Buffer& b, Offset from, Offset to) {
    Buffer out;
    out.text = b.text.substr(from, to - from);
    auto it = std::upper_bound(b.pieces.begin(), b.pieces.end(), from,
                               [](Offset at, const ViewPiece& p) { return at < p.view; });
    if (it != b.pieces.begin()) --it;
    for (; it != b.pieces.end() && it->view < to; ++it) {
        ViewPiece p = *it;
        if (p.view < from) {
            if (p.copy) p.origin.begin += from - p.view;
            p.view = from;
        }
        if (p.copy) p.origin.end = std::min<Offset>(p.origin.end, p.origin.begin + (to - p.view));
        p.view -= from;
        out.pieces.push_back(p);
    }
    return out;
}

void Builder::add_data(Span at) {
    // Data next to data with only blanks between is one span: an array of
    // many elements costs one.
    if (!data_.empty() && data_.back().end <= at.begin &&
        text_.substr(data_.back().end, at.begin - data_.back().end).find_first_not_of(" \t\n") ==
            std::string_view::npos) {
        data_.back().end = std::max(data_.back().end, at.end);
        return;
    }
    data_.push_back(at);
}

void Builder::maybe_cut(const Buffer& b, Offset upto) {
    if (&b == &after_) return;
    if (hold_ > 0) {
        // What is held is given up anyway: the file is walked again.
        if (held() < hold_) return;
        overflowed_ = true;
        stack_.front() = {};
        after_ = {};
        comments_.clear();
        data_.clear();
        return;
    }
    // A line of common length waits for its end.
    if (held() >= limits_.chunk_bytes && held() - held_at_line_start_ >= limits_.chunk_bytes / 2) cut(upto);
}

void Builder::cut(Offset upto) {
    // Substitutions still open are cut too: what they hold so far goes on
    // the line, in the order it was read.
    for (std::size_t level = 1; level < stack_.size(); ++level) {
        Buffer& inner = stack_[level];
        const std::uint32_t substitution = inner.substitution;
        const Construct kind = inner.kind;
        put(stack_.front(), " ", {upto, upto});
        append(stack_.front(), std::move(inner));
        inner.substitution = substitution;
        inner.kind = kind;
    }
    Buffer& b = stack_.front();
    const auto size = static_cast<Offset>(b.text.size());
    const auto not_within_a_character = [&](Offset at) {
        while (at < size && (static_cast<unsigned char>(b.text[at]) & 0xC0) == 0x80) ++at;
        return at;
    };
    // What is repeated stays well below a chunk, its pieces counted too,
    // or each command after a cut would cut again.
    const auto cost = [](const Buffer& x) { return x.text.size() + sizeof(ViewPiece) * x.pieces.size(); };
    const std::size_t head_most = std::min(limits_.head_bytes, limits_.chunk_bytes / 8);
    const std::size_t tail_most = std::min(limits_.tail_bytes, limits_.chunk_bytes / 4);
    if (line_head_.text.empty()) {
        for (std::size_t bytes = head_most;; bytes /= 2) {
            const auto end = not_within_a_character(static_cast<Offset>(std::min<std::size_t>(size, line_start_ + bytes)));
            line_head_ = slice(b, line_start_, end);
            if (cost(line_head_) <= head_most || bytes == 0) break;
        }
    }
    Buffer tail;
    for (std::size_t bytes = tail_most;; bytes /= 2) {
        const Offset tail_from = not_within_a_character(
            static_cast<Offset>(std::max<std::size_t>(line_start_, size > bytes ? size - bytes : 0)));
        tail = slice(b, tail_from, size);
        if (cost(tail) <= tail_most || bytes == 0) break;
    }
    flush(upto);
    append(b, line_head_);
    put(b, " ", {upto, upto});
    head_ = static_cast<Offset>(b.text.size());
    append(b, tail);
    repeated_ = static_cast<Offset>(b.text.size());
    line_start_ = head_;
    held_at_line_start_ = held();
}

void Builder::append(Buffer& to, Buffer&& from) {
    if (from.text.size() <= to.text.size()) {
        append(to, from);
        from = {};
        return;
    }
    const auto shift = static_cast<Offset>(to.text.size());
    from.text.insert(0, to.text);
    for (ViewPiece& p : from.pieces) p.view += shift;
    from.pieces.insert(from.pieces.begin(), to.pieces.begin(), to.pieces.end());
    from.substitution = to.substitution;
    from.kind = to.kind;
    to = std::move(from);
    from = {};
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
        if (verbatim(f) && !made_) return true;
        put(after_, "\n", {f.origin.begin, f.origin.begin});
        for (const Piece& p : f.pieces) put(after_, p.text, p.origin, p.origin.size() == p.text.size());
        return true;
    }
    bool wrote = false;
    for (const Piece& p : f.pieces) {
        // A name or a URL stands as its spelling; a value with blanks or
        // operators could be program text for anything, and stands as itself.
        static constexpr ByteSet program_text(" \t\n|&;<>()`$");
        if (p.kind == PieceKind::Value && p.from_data && !names_program && !program_text.any_in(p.text)) {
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
            append(b, std::move(it->second));
            put(b, ")", {p.origin.end, p.origin.end});
            if (p.quoted) put(b, "\"", {p.origin.end, p.origin.end});
            done_.erase(it);
            return;
        }
    }
    const bool unknown = p.kind == PieceKind::Unknown || p.kind == PieceKind::Substitution;
    if (unknown && p.quoted) put(b, "\"", {p.origin.begin, p.origin.begin});
    if (unknown && p.text.size() > limits_.tail_bytes) {
        // The spelling of what was not walked (nested too deep) is the
        // file's text, which the rules read there anyway: its start is
        // enough to show what the words around it join.
        std::size_t keep = limits_.tail_bytes;
        while (keep > 0 && (static_cast<unsigned char>(p.text[keep]) & 0xC0) == 0x80) --keep;
        if (p.origin.size() == p.text.size()) {
            const Offset cut = p.origin.begin + static_cast<Offset>(keep);
            put(b, p.text.substr(0, keep), {p.origin.begin, cut}, true);
            put(b, "…", {cut, p.origin.end});
        } else {
            put(b, p.text.substr(0, keep), p.origin);
            put(b, "…", p.origin);
        }
    } else {
        // A spelling is its bytes of the file, one for one, where the
        // model did not put the text together.
        put(b, p.text, p.origin, p.kind == PieceKind::Literal || unknown);
    }
    if (unknown && p.quoted) put(b, "\"", {p.origin.end, p.origin.end});
}

void Builder::step(const Step& s) {
    made_ = s.source->is_made();
    if (!made_) in_program_text_ = false;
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
                        add_data(in_file(a.words[a.elements[e].value].span));
                    }
                } else if (as.syntax->value != none) {
                    add_data(in_file(a.words[as.syntax->value].span));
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
        if (!s.source->is_made()) maybe_cut(b, w.origin.end);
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
    if (!s.source->is_made()) maybe_cut(b, in_file(c.span).end);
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
        if (!s.is_made()) add_data(in_file);
        return;
    }
    if (body != nullptr) {
        if (!s.is_made() && verbatim(*body)) return;
        put(after_, "\n", {in_file.begin, in_file.begin});
        for (const Piece& p : body->pieces) {
            Piece unquoted = p;
            unquoted.quoted = false;  // the body is the text, not a word in quotes
            piece(after_, unquoted);
        }
        return;
    }
    const std::string_view text = s.text().substr(h.body.begin, h.body.size());
    if (s.is_made()) {
        put(after_, "\n", {in_file.begin, in_file.begin});
        put(after_, text, in_file);
        return;
    }
    if (text.find('\0') == std::string_view::npos) return;  // verbatim
    // bash drops the NUL bytes of what it reads.
    put(after_, "\n", {in_file.begin, in_file.begin});
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t nul = std::min(text.find('\0', at), text.size());
        const Offset from = in_file.begin + static_cast<Offset>(at);
        put(after_, text.substr(at, nul - at), {from, from + static_cast<Offset>(nul - at)}, true);
        at = nul + 1;
    }
}

void Builder::line_end(Span at) {
    in_program_text_ = false;
    Buffer& b = stack_.front();
    if (!after_.text.empty()) append(b, std::move(after_));
    put(b, "\n", at);
    line_start_ = static_cast<Offset>(b.text.size());
    held_at_line_start_ = held();
    line_head_ = {};
    if (hold_ > 0) {
        maybe_cut(b, at.end);
        return;
    }
    if (held() >= limits_.chunk_bytes) flush(at.end);
}

void Builder::flush(Offset upto) {
    Buffer& b = stack_.front();
    if (!after_.text.empty()) append(b, std::move(after_));
    upto = std::max(upto, covered_);
    const ViewChunk chunk{.text = b.text,
                          .pieces = b.pieces,
                          .covers = {covered_, upto},
                          .comments = comments_,
                          .data = data_,
                          .unparsed_from = unparsed_from_,
                          .head = head_,
                          .repeated = repeated_};
    on_chunk_(chunk);
    covered_ = upto;
    b.text.clear();
    b.pieces.clear();
    comments_.clear();
    data_.clear();
    line_start_ = head_ = repeated_ = 0;
    held_at_line_start_ = held();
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
                  const ViewLimits& limits, ProgramSink* also) {
    // A view held whole is at most a few times the text: a file whose view
    // would be larger is walked a second time, chunk by chunk.
    const std::size_t hold = std::min<std::size_t>(limits.chunk_bytes, 4 * text.size() + 4096);
    if (text.size() < limits.chunk_bytes) {
        Builder builder(text, on_chunk, limits);
        builder.hold(hold);
        std::optional<TeeSink> both;
        if (also != nullptr) both.emplace(builder, *also);
        Program program(text, kind, both ? static_cast<ProgramSink&>(*both) : builder);
        if (program.walked() && !builder.overflowed()) {
            builder.finish();
            return program;
        }
        if (also != nullptr) also->restart();
        read_view(program, on_chunk, limits, also);
        return program;
    }
    Program program(text, kind);
    read_view(program, on_chunk, limits, also);
    return program;
}

}  // namespace rezedevi::shell
