/*
 * Turns a pattern into a Hir tree by recursive descent over one shared position, pos_. An
 * alternation is made of concatenations, a concatenation of atoms with their quantifiers, and a
 * group's atom enters the alternation level again. Flags are passed down by reference, so that a
 * directive reaches the rest of its group, and are used up when a class is built. The first error
 * ends the parse and is handed up with its byte position. The Hir factories simplify while
 * building, and the depth of the finished tree is measured before it is returned.
 */
#include "regex/syntax.hpp"

#include <fmt/format.h>

#include <optional>

#include "text/utf8.hpp"

namespace rezedevi::regex {

Hir Hir::of_class(CharClass c) {
    Hir h;
    h.kind = Kind::Class;
    h.cls = std::move(c);
    return h;
}

Hir Hir::of_look(regex::Look l) {
    Hir h;
    h.kind = Kind::Look;
    h.look = l;
    return h;
}

namespace {

// *, + or ?, as opposed to a counted repetition.
bool is_star_plus_or_quest(std::uint32_t min, std::uint32_t max) {
    // Only the bounds are compared, so {0,}, {1,} and {0,1} count as *, + and ?, while {1} does
    // not.
    return (min <= 1 && max == Hir::unbounded) || (min == 0 && max == 1);
}

}  // namespace

// x** is x*, x++ is x+, x?? is x?, and any two of *, + and ? together are
// x* (as RE2 squashes them), when both are greedy or both lazy: the same
// matches in the same order of preference, from a program that does not
// double with every quantifier stacked on it.
Hir Hir::repeat(Hir sub, std::uint32_t min, std::uint32_t max, bool greedy) {
    if (sub.kind == Kind::Repeat && sub.greedy == greedy && is_star_plus_or_quest(min, max) &&
        is_star_plus_or_quest(sub.min, sub.max)) {
        // For (?:x+)? the inner bounds are 1 to unbounded and the outer ones 0 to 1; they differ,
        // so the result is 0 to unbounded, which is x*. Equal bounds are left as they are.
        if (sub.min != min || sub.max != max) {
            sub.min = 0;
            sub.max = unbounded;
        }
        return sub;
    }
    Hir h;
    h.kind = Kind::Repeat;
    h.min = min;
    h.max = max;
    h.greedy = greedy;
    h.subs.push_back(std::move(sub));
    return h;
}

Hir Hir::concat(std::vector<Hir> subs) {
    // No items, as in an empty pattern or the second branch of "a|", means matching the empty
    // string. A single item is returned unwrapped and so adds no level to the tree's depth.
    if (subs.empty()) return empty();
    if (subs.size() == 1) return std::move(subs.front());
    Hir h;
    h.kind = Kind::Concat;
    h.subs = std::move(subs);
    return h;
}

Hir Hir::alternation(std::vector<Hir> subs) {
    // Expects at least one alternative, which parse_alternation's loop always supplies: even an
    // empty pattern gives one empty branch.
    if (subs.size() == 1) return std::move(subs.front());
    Hir h;
    h.kind = Kind::Alternation;
    h.subs = std::move(subs);
    return h;
}

namespace {

bool is_ascii_alnum(char32_t c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_quantifier(char c) { return c == '*' || c == '+' || c == '?' || c == '{'; }

// The flags in force; a flag directive "(?i)" changes them up to the end of
// the enclosing group, across alternatives, as in Rust's regex crate.
struct Flags {
    bool case_insensitive = false;
};

// Recursive descent; recursion follows group nesting only, which is bounded.
class Parser {
public:
    explicit Parser(std::string_view pattern) : p_(pattern) {}

    Result<Hir> parse() {
        // Comes before any parsing, so that next_char can use what decode returns without looking
        // at its valid field.
        if (!text::utf8::is_valid(p_))
            return error(first_invalid_byte(), "the pattern is not valid UTF-8");
        Flags flags;
        auto hir = parse_alternation(flags, 0);
        if (!hir) return hir;
        if (!eof()) return error(pos_, "unopened group");  // only ')' stops the top level early
        // Group nesting and stacked quantifiers are each limited during the parse, but they
        // multiply: 64 nested groups, each followed by {2}{2}{2}{2}, give 256 Repeat levels, and
        // the class inside them is level 257. Only the finished tree shows this.
        if (depth(*hir) > max_hir_depth) return error(0, "the pattern is nested too deeply");
        return hir;
    }

private:
    std::string_view p_;
    std::size_t pos_ = 0;

    bool eof() const { return pos_ >= p_.size(); }
    // Has no bounds check of its own: callers must have ruled out eof().
    char peek() const { return p_[pos_]; }
    // substr clips at the end of the pattern, so with too few characters left the comparison is
    // simply false.
    bool looking_at(std::string_view s) const { return p_.substr(pos_, s.size()) == s; }

    std::unexpected<Error> error(std::size_t at, std::string_view reason) const {
        return fail(fmt::format("invalid pattern at byte {}: {}", at, reason));
    }

    std::size_t first_invalid_byte() const {
        // The validity check gave no position, so the text is decoded once more up to the
        // character that fails.
        for (std::size_t i = 0; i < p_.size();) {
            const auto d = text::utf8::decode(p_, i);
            if (!d.valid) return i;
            i += d.length;
        }
        return p_.size();
    }

    char32_t next_char() {
        const auto d = text::utf8::decode(p_, pos_);
        pos_ += d.length;
        return d.code_point;
    }

    // Folding happens here, at the character, because the Hir has no place for flags: a later
    // (?-i) must not affect classes already built.
    static CharClass literal(char32_t c, const Flags& flags) {
        CharClass cls = CharClass::of(c);
        if (flags.case_insensitive) cls.case_fold();
        return cls;
    }

    // Stops at the end of the pattern or in front of a ')', which it does not consume: parse_group
    // takes it as its own end, while parse() reports it as an unopened group. In "a(?i)b|c" the
    // same Flags object serves both branches, so c is folded too.
    Result<Hir> parse_alternation(Flags& flags, int nesting) {
        std::vector<Hir> alternatives;
        for (;;) {
            auto concat = parse_concat(flags, nesting);
            if (!concat) return concat;
            alternatives.push_back(std::move(*concat));
            if (eof() || peek() != '|') break;
            ++pos_;
        }
        return Hir::alternation(std::move(alternatives));
    }

    Result<Hir> parse_concat(Flags& flags, int nesting) {
        std::vector<Hir> items;
        while (!eof() && peek() != '|' && peek() != ')') {
            // parse_quantifiers takes the operators that follow an atom, so one met here has
            // nothing to repeat: it stands at the start, after '|' or '(', or after a directive,
            // as in "a(?i)*".
            if (is_quantifier(peek())) return error(pos_, "repetition operator missing expression");
            if (looking_at("(?")) {
                auto directive = parse_flag_directive(flags);
                if (!directive) return fail(std::move(directive).error());
                if (*directive) continue;  // "(?i)" alone: nothing to match, flags changed
            }
            auto atom = parse_atom(flags, nesting);
            if (!atom) return atom;
            auto repeated = parse_quantifiers(std::move(*atom));
            if (!repeated) return repeated;
            items.push_back(std::move(*repeated));
        }
        return Hir::concat(std::move(items));
    }

    // "(?flags)" changes `flags` and returns true; "(?flags:" is left for
    // parse_group and returns false.
    Result<bool> parse_flag_directive(Flags& flags) {
        const std::size_t start = pos_;
        std::size_t i = pos_ + 2;
        if (i < p_.size() && p_[i] == ':') return false;
        auto parsed = parse_flags(i, flags);
        if (!parsed) return fail(std::move(parsed).error());
        // parse_flags worked on a copy, which takes effect only here, at ')'. For "(?i:" the
        // enclosing flags stay as they were, and parse_group reads the letters a second time for
        // its own group.
        if (i < p_.size() && p_[i] == ')') {
            flags = *parsed;
            pos_ = i + 1;
            return true;
        }
        pos_ = start;
        return false;
    }

    // Reads flag letters at `i` up to ':' or ')', leaving `i` there.
    Result<Flags> parse_flags(std::size_t& i, Flags flags) {
        // `i` is just past "(?", so start - 2 is the opening parenthesis, which the errors about
        // the whole group point at.
        const std::size_t start = i;
        if (i < p_.size()) {
            const char c = p_[i];
            // "(?<=" and "(?<!" have to be recognised before the plain '<' test below, which would
            // report them as named groups.
            if (c == '=' || c == '!' ||
                (c == '<' && i + 1 < p_.size() && (p_[i + 1] == '=' || p_[i + 1] == '!')))
                return error(start - 2, "look-around is not supported");
            if (c == 'P' || c == '<') return error(start - 2, "named groups are not supported");
        }
        bool negated = false, seen_i = false, seen_minus = false;
        // Letters after '-' switch the flag off, so "(?-i)" ends with case_insensitive false.
        // seen_i covers both sides of the '-', which makes "(?i-i)" a duplicate.
        for (; i < p_.size() && p_[i] != ':' && p_[i] != ')'; ++i) {
            const char c = p_[i];
            if (c == '-') {
                if (seen_minus) return error(i, "duplicate flag negation");
                seen_minus = negated = true;
            } else if (c == 'i') {
                if (seen_i) return error(i, "duplicate flag");
                seen_i = true;
                flags.case_insensitive = !negated;
            } else {
                return error(i, "unrecognized flag (only i is supported)");
            }
        }
        if (i >= p_.size()) return error(start - 2, "unclosed group");
        // "(?)" and "(?-)" contain no flag at all and stop here. "(?i-)" does contain one, but its
        // '-' has nothing after it, which the next test catches.
        if (!seen_i) return error(i, seen_minus ? "expected a flag after '-'" : "expected a flag");
        if (seen_minus && p_[i - 1] == '-') return error(i, "expected a flag after '-'");
        return flags;
    }

    // The caller has ruled out the end of the pattern, '|', ')' and quantifiers. Whatever has no
    // case of its own is therefore a literal, including a lone ']' or '}', and is read as a whole
    // UTF-8 character rather than a byte.
    Result<Hir> parse_atom(const Flags& flags, int nesting) {
        const char c = peek();
        switch (c) {
            case '(': return parse_group(flags, nesting);
            case '[': return parse_class(flags);
            case '.': ++pos_; return Hir::of_class(CharClass::any_but_line_feed());
            case '^': ++pos_; return Hir::of_look(Look::TextStart);
            case '$': ++pos_; return Hir::of_look(Look::TextEnd);
            case '\\': return parse_escape(flags);
            default: return Hir::of_class(literal(next_char(), flags));
        }
    }

    // Takes the flags by value: a directive inside the group changes this copy, so its effect ends
    // at the closing parenthesis.
    Result<Hir> parse_group(Flags flags, int nesting) {
        const std::size_t open = pos_;
        // Tested before descending, which bounds the parser's own recursion. The top level has
        // nesting 0, so 64 nested groups are accepted and the 65th is refused.
        if (nesting + 1 > max_group_nesting) return error(open, "the pattern is nested too deeply");
        ++pos_;
        if (!eof() && peek() == '?') {
            std::size_t i = pos_ + 1;
            auto parsed =
                (i < p_.size() && p_[i] == ':') ? Result<Flags>(flags) : parse_flags(i, flags);
            if (!parsed) return fail(std::move(parsed).error());
            flags = *parsed;
            pos_ = i + 1;  // past ':' (a ')' here was taken as a directive before)
        }
        auto inner = parse_alternation(flags, nesting + 1);
        if (!inner) return inner;
        // parse_alternation succeeds only at the end of the pattern or at a ')', so when this is
        // not the end, the next byte is the ')' skipped below.
        if (eof()) return error(open, "unclosed group");
        ++pos_;  // ')'
        return inner;
    }

    // Each operator wraps the result of those before it, so x{2}{3} is a repeat of a repeat.
    // `wraps` counts operators as written, including those Hir::repeat merges: x followed by 65
    // stars is refused although the tree would stay flat.
    Result<Hir> parse_quantifiers(Hir atom) {
        int wraps = 0;
        while (!eof() && is_quantifier(peek())) {
            const std::size_t at = pos_;
            std::uint32_t min = 0, max = Hir::unbounded;
            const char c = p_[pos_++];
            if (c == '+') {
                min = 1;
            } else if (c == '?') {
                max = 1;
            } else if (c == '{') {
                auto bounds = parse_counted(at);
                if (!bounds) return fail(std::move(bounds).error());
                std::tie(min, max) = *bounds;
            }
            bool greedy = true;
            if (!eof() && peek() == '?') {
                greedy = false;
                ++pos_;
            }
            if (++wraps > max_group_nesting) return error(at, "the pattern is nested too deeply");
            atom = Hir::repeat(std::move(atom), min, max, greedy);
        }
        return atom;
    }

    // On entry pos_ is just past the '{' at `open`. "{3}" gives 3 to 3, "{3,}" gives 3 to
    // unbounded and "{3,5}" gives 3 to 5; "{,5}" is an error, as the lower bound is required.
    Result<std::pair<std::uint32_t, std::uint32_t>> parse_counted(std::size_t open) {
        auto number = [&]() -> std::optional<std::uint32_t> {
            std::uint32_t n = 0;
            const std::size_t start = pos_;
            while (!eof() && peek() >= '0' && peek() <= '9') {
                // With n held at 100000 or less, n * 10 + 9 is at most 1000009 and cannot
                // overflow. The cap is still above max_repeat_count, so a very long number is
                // refused as too large instead of wrapping round to a small one.
                n = std::min<std::uint32_t>(n * 10 + static_cast<std::uint32_t>(peek() - '0'),
                                            100000);
                ++pos_;
            }
            if (pos_ == start) return std::nullopt;
            return n;
        };
        auto unclosed_or = [&](std::string_view reason) {
            // When the pattern has run out, the error points at the opening brace; otherwise it
            // points at the byte that does not fit.
            return eof() ? error(open, "unclosed counted repetition") : error(pos_, reason);
        };
        const auto min = number();
        if (!min) return unclosed_or("repetition quantifier expects a valid decimal");
        std::uint32_t max = *min;
        if (!eof() && peek() == ',') {
            ++pos_;
            if (!eof() && peek() == '}') {
                max = Hir::unbounded;
            } else {
                const auto m = number();
                if (!m) return unclosed_or("repetition quantifier expects a valid decimal");
                max = *m;
            }
        }
        if (eof() || peek() != '}') return unclosed_or("counted repetition expects '}'");
        ++pos_;
        // unbounded is itself a number far above the limit, so it has to be exempted by name.
        if (*min > max_repeat_count || (max != Hir::unbounded && max > max_repeat_count))
            return error(open, fmt::format("repetition count above {}", max_repeat_count));
        if (*min > max)
            return error(open, "invalid repetition count range, the start must be <= the end");
        return std::pair{*min, max};
    }

    // One escape outside a class.
    Result<Hir> parse_escape(const Flags& flags) {
        const std::size_t at = pos_;
        ++pos_;
        if (eof()) return error(at, "incomplete escape sequence");
        // These four match a position and not a character, so they cannot come from
        // parse_escape_item, whose result is a class. Inside [...] parse_class_item refuses them.
        switch (peek()) {
            case 'b': ++pos_; return Hir::of_look(Look::WordBoundary);
            case 'B': ++pos_; return Hir::of_look(Look::NotWordBoundary);
            case '<': ++pos_; return Hir::of_look(Look::WordStart);
            case '>': ++pos_; return Hir::of_look(Look::WordEnd);
            default: break;
        }
        auto item = parse_escape_item(at, flags);
        if (!item) return fail(std::move(item).error());
        return Hir::of_class(std::move(item->cls));
    }

    struct ClassItem {
        CharClass cls;
        std::optional<char32_t> single;  // set for a literal character (a range bound)
    };

    // The escapes that stand for characters, shared by both contexts; the
    // backslash at `at` is consumed, pos_ is on the escaped character.
    Result<ClassItem> parse_escape_item(std::size_t at, const Flags& flags) {
        const char32_t c = next_char();
        auto perl = [](CharClass cls, bool negated) {
            if (negated) cls.negate();
            return ClassItem{std::move(cls), std::nullopt};
        };
        switch (c) {
            case 's': return perl(CharClass::white_space(), false);
            case 'S': return perl(CharClass::white_space(), true);
            case 'w': return perl(CharClass::word(), false);
            case 'W': return perl(CharClass::word(), true);
            case 'd': return perl(CharClass::decimal_number(), false);
            case 'D': return perl(CharClass::decimal_number(), true);
            case 'n': return ClassItem{literal(U'\n', flags), U'\n'};
            case 't': return ClassItem{literal(U'\t', flags), U'\t'};
            case 'r': return ClassItem{literal(U'\r', flags), U'\r'};
            default: break;
        }
        // "\0" passes this test but is caught by the next one as alphanumeric. What remains is
        // ASCII that is neither letter nor digit, which stands for itself: "\." is a plain dot.
        // Letters without a meaning are errors rather than literals.
        if (c >= '1' && c <= '9') return error(at, "backreferences are not supported");
        if (c >= 0x80 || is_ascii_alnum(c)) return error(at, "unrecognized escape sequence");
        return ClassItem{literal(c, flags), c};
    }

    Result<Hir> parse_class(const Flags& flags) {
        const std::size_t open = pos_++;
        bool negated = false;
        if (!eof() && peek() == '^') {
            negated = true;
            ++pos_;
        }
        CharClass cls;
        bool first = true;
        // `first` lets a ']' directly after "[" or "[^" be a member: "[]a]" holds ']' and 'a', and
        // "[]" is unclosed. The end of the pattern enters the loop too, so that the error is
        // raised in one place.
        while (eof() || peek() != ']' || first) {
            if (eof()) return error(open, "unclosed character class");
            auto item = parse_class_item(first);
            if (!item) return fail(std::move(item).error());
            first = false;
            // A '-' between two items makes a range, except before the closing ']'.
            if (!eof() && peek() == '-' && pos_ + 1 < p_.size() && p_[pos_ + 1] != ']') {
                const std::size_t dash = pos_++;
                auto end = parse_class_item(false);
                if (!end) return fail(std::move(end).error());
                // Sets such as \d have no `single`, so both "[\d-z]" and "[a-\d]" are refused
                // here.
                if (!item->single || !end->single)
                    return error(dash, "invalid range boundary, must be a literal");
                if (*item->single > *end->single)
                    return error(dash,
                                 "invalid character class range, the start must be <= the end");
                cls.add(*item->single, *end->single);
            } else {
                // In "[a-]" the '-' stands before the ']', so only 'a' is added here; the next
                // round reads the '-' as a literal member.
                cls.add(item->cls);
            }
        }
        ++pos_;  // past ']'
        // Fold before negating: (?i)[^k] must not match K.
        if (flags.case_insensitive) cls.case_fold();
        if (negated) cls.negate();
        return Hir::of_class(std::move(cls));
    }

    // One member inside [...]; case folding of the whole class comes later.
    Result<ClassItem> parse_class_item(bool first) {
        const std::size_t at = pos_;
        const char c = peek();
        if (c == '[') return error(at, "nested classes are not supported");
        // Skipped for the first member, which has no set to its left: "[&&a]" is read as the
        // members '&' and 'a'.
        if (!first && (looking_at("&&") || looking_at("--") || looking_at("~~")))
            return error(at, "class set operations are not supported");
        if (c == '\\') {
            ++pos_;
            if (eof()) return error(at, "incomplete escape sequence");
            const char e = peek();
            if (e == 'b' || e == 'B' || e == '<' || e == '>')
                return error(at, "assertions are not allowed in a character class");
            // Empty flags keep the item unfolded. Range bounds must be compared as written, and
            // folding only the two ends would miss the characters between them.
            return parse_escape_item(at, Flags{});
        }
        const char32_t cp = next_char();
        return ClassItem{CharClass::of(cp), cp};
    }

    // Depth of the tree without recursion: the check that guards every
    // recursive stage after this one.
    static int depth(const Hir& root) {
        int deepest = 0;
        std::vector<std::pair<const Hir*, int>> stack{{&root, 1}};
        while (!stack.empty()) {
            // Copied out of the stack, since pop_back would leave a reference dangling. A leaf
            // alone has depth 1, and each child counts one more than its parent.
            auto [h, d] = stack.back();
            stack.pop_back();
            deepest = std::max(deepest, d);
            for (const Hir& s : h->subs) stack.push_back({&s, d + 1});
        }
        return deepest;
    }
};

}  // namespace

Result<Hir> parse(std::string_view pattern) { return Parser(pattern).parse(); }

}  // namespace rezedevi::regex
