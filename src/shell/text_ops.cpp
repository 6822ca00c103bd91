/*
 * Turns shell source text and known values into the strings, fields and numbers that bash would
 * produce, with nullopt as the answer of those functions that may be unable to tell.
 * append_literal decodes one part of a word into a buffer the caller can go on extending. Pattern
 * work rests on one matcher that reads a Pattern element by element; glob_match, remove_affix and
 * replace run it over a whole text or over candidate pieces, with one step budget shared by
 * everything a single call tries. Positions in text advance by UTF-8 characters through
 * char_length, while literal pattern bytes and case changes work on single bytes. Arithmetic is a
 * recursive-descent evaluator that computes while it parses and starts a nested copy of itself for
 * the text held in a variable.
 */
#include "shell/text_ops.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

namespace rezedevi::shell {
namespace {

// Returns -1 for anything that is not a hex digit, which the escape decoder uses as its signal to
// stop collecting digits.
int hex_value(int c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The number of output bytes follows from the size of cp: the lead byte carries the top bits and
// each later byte six more. For 0x20AC the three-byte branch gives 0xE0|0x2, 0x80|0x02 and
// 0x80|0x2C, so E2 82 AC.
void append_utf8(std::string& out, std::uint32_t cp) {
    // Surrogates and values past the Unicode range have no valid encoding, so they become the
    // replacement character U+FFFD. A \U escape can carry eight hex digits, so such values do
    // reach this point.
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// $'…' as bash decodes it. A \0 (or \x0, \u0) ends the string.
void append_ansi_c(std::string& out, std::string_view text, Span body) {
    // The returns further down end this part only. Bytes already appended stay in out, and a
    // caller may append the next part after them.
    Cursor c(text, body.begin, body.end, false);
    while (!c.at_end()) {
        int ch = c.peek();
        if (ch != '\\') {
            out += static_cast<char>(ch);
            c.advance();
            continue;
        }
        c.advance_to_escaped();
        // A backslash with nothing after it stands for itself.
        if (c.at_end()) {
            out += '\\';
            return;
        }
        ch = c.peek();
        c.advance();
        switch (ch) {
            case 'a': out += '\a'; continue;
            case 'b': out += '\b'; continue;
            case 'e':
            case 'E': out += '\x1b'; continue;
            case 'f': out += '\f'; continue;
            case 'n': out += '\n'; continue;
            case 'r': out += '\r'; continue;
            case 't': out += '\t'; continue;
            case 'v': out += '\v'; continue;
            case '\\': out += '\\'; continue;
            case '\'': out += '\''; continue;
            case '"': out += '"'; continue;
            case '?': out += '?'; continue;
            case 'c': {
                if (c.at_end()) {
                    out += "\\c";
                    return;
                }
                const int x = c.peek();
                c.advance();
                // Keeping the low five bits maps a letter to its control code: \ca is 0x61 & 0x1f
                // = 1. DEL does not fit that rule, so \c? is handled apart. A result of 0, as from
                // \c@, ends the string like any other NUL.
                const int control = (x == '?') ? 0x7f : (x & 0x1f);
                if (control == 0) return;
                out += static_cast<char>(control);
                continue;
            }
            // The simple escapes above use continue to go on with the outer loop; leaving the
            // switch here means the character still has to be tried as an octal, hex or unknown
            // escape.
            default: break;
        }
        if (ch >= '0' && ch <= '7') {
            int value = ch - '0';
            // Up to two more octal digits join the first, so \101 gives 1, 8, 65, which is 'A'.
            // There is no at_end test here, so the loop depends on peek() giving a non-digit once
            // the body is used up.
            for (int i = 0; i < 2 && c.peek() >= '0' && c.peek() <= '7'; ++i) {
                value = value * 8 + (c.peek() - '0');
                c.advance();
            }
            // Three octal digits can exceed a byte and only the low eight bits count. \400 is 256,
            // whose low byte is 0, so it ends the string just as \0 does.
            if ((value & 0xff) == 0) return;
            out += static_cast<char>(value & 0xff);
            continue;
        }
        if (ch == 'x' || ch == 'u' || ch == 'U') {
            // The digit limits keep value in range: two digits fit the single byte written for \x,
            // and eight fill a 32-bit code point for \U.
            const int most = ch == 'x' ? 2 : ch == 'u' ? 4 : 8;
            std::uint32_t value = 0;
            int digits = 0;
            while (digits < most && hex_value(c.peek()) >= 0) {
                value = value * 16 + static_cast<std::uint32_t>(hex_value(c.peek()));
                c.advance();
                ++digits;
            }
            // Without a digit the escape is kept as written: \xg yields a backslash and x here,
            // and the g is copied on the next round.
            if (digits == 0) {
                out += '\\';
                out += static_cast<char>(ch);
                continue;
            }
            if (value == 0) return;
            if (ch == 'x') {
                out += static_cast<char>(value);
            } else {
                append_utf8(out, value);
            }
            continue;
        }
        // An unknown escape keeps its backslash, so \q stays two bytes.
        out += '\\';
        out += static_cast<char>(ch);
    }
}

// Decides whether a backslash before c disappears. Where this is false both bytes stay, so \n
// inside double quotes remains a backslash and an n. A double quote is in the list only for
// Double, since it has no special role in a here-document's body.
bool escapable(int c, Quoting q) noexcept {
    if (q == Quoting::Double) return c == '$' || c == '`' || c == '"' || c == '\\';
    return c == '$' || c == '`' || c == '\\';  // a here-document's body
}

// Length in bytes of the character starting at `at`, which must be below s.size(). The result is
// at least 1 even for malformed text, and loops that step by it depend on that to finish. It also
// never reaches past the end of s.
std::size_t char_length(std::string_view s, std::size_t at) noexcept {
    const auto b = static_cast<unsigned char>(s[at]);
    // The lead byte only announces a length; the loop below cuts it short at the first byte that
    // is not a continuation. For E2 followed by 'A' the announced 3 becomes 1, so the 'A' is still
    // seen as a character of its own.
    std::size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    n = std::min(n, s.size() - at);
    for (std::size_t i = 1; i < n; ++i) {
        if ((static_cast<unsigned char>(s[at + i]) & 0xC0) != 0x80) return i;
    }
    return n;
}

// One element of a pattern: a literal byte, ?, *, or a bracket expression.
struct Element {
    enum Kind : std::uint8_t { Byte, Any, Star, Bracket } kind;
    std::size_t begin;  // in the pattern
    std::size_t end;
};

// The element at `at`; nullopt for what this matcher does not read.
std::optional<Element> element_at(const Pattern& p, std::size_t at) {
    const char ch = p.text[at];
    // This test comes first so that a quoted *, ?, [ or backslash loses its special meaning.
    if (p.quoted[at]) return Element{Element::Byte, at, at + 1};
    if (ch == '\\') {
        // A backslash at the very end of the pattern has nothing to escape and matches itself.
        if (at + 1 >= p.text.size()) return Element{Element::Byte, at, at + 1};
        return Element{Element::Byte, at + 1, at + 2};
    }
    // This must precede the plain ? and * tests, or the start of ?(…) or *(…) would be read as an
    // ordinary wildcard and the match would give a wrong answer instead of an unknown one.
    if ((ch == '?' || ch == '*' || ch == '+' || ch == '@' || ch == '!') && at + 1 < p.text.size() &&
        p.text[at + 1] == '(' && !p.quoted[at + 1]) {
        return std::nullopt;  // an extended glob
    }
    if (ch == '?') return Element{Element::Any, at, at + 1};
    if (ch == '*') return Element{Element::Star, at, at + 1};
    if (ch == '[') {
        std::size_t i = at + 1;
        if (i < p.text.size() && (p.text[i] == '!' || p.text[i] == '^')) ++i;
        // A ] directly after the [ or after the negation sign is a member of the set, not its end,
        // so []a] is one bracket of two members.
        if (i < p.text.size() && p.text[i] == ']') ++i;
        for (; i < p.text.size(); ++i) {
            // A [:name:] class contains a ] of its own that must not close the bracket. Setting i
            // to that ] lets the loop's ++i continue just after it.
            if (p.text[i] == '[' && i + 1 < p.text.size() && p.text[i + 1] == ':') {
                const std::size_t close = p.text.find(":]", i + 2);
                if (close == std::string::npos) return std::nullopt;
                i = close + 1;
                continue;
            }
            if (p.text[i] == ']' && !p.quoted[i]) return Element{Element::Bracket, at, i + 1};
        }
        return Element{Element::Byte, at, at + 1};  // an unclosed [ is itself
    }
    return Element{Element::Byte, at, at + 1};
}

// An unknown class name matches nothing. c is unsigned because the <cctype> functions are
// undefined for negative values other than EOF.
bool in_class(std::string_view name, unsigned char c) noexcept {
    if (name == "alpha") return std::isalpha(c) != 0;
    if (name == "digit") return c >= '0' && c <= '9';
    if (name == "alnum") return std::isalnum(c) != 0;
    if (name == "upper") return c >= 'A' && c <= 'Z';
    if (name == "lower") return c >= 'a' && c <= 'z';
    if (name == "space") return std::isspace(c) != 0;
    if (name == "blank") return c == ' ' || c == '\t';
    if (name == "punct") return std::ispunct(c) != 0;
    if (name == "xdigit") return std::isxdigit(c) != 0;
    if (name == "cntrl") return std::iscntrl(c) != 0;
    if (name == "print") return std::isprint(c) != 0;
    if (name == "graph") return std::isgraph(c) != 0;
    if (name == "word") return std::isalnum(c) != 0 || c == '_';
    return false;
}

// Expects an element that element_at returned as Bracket, so e.end - 1 is the index of the closing
// ]. The members are tried from left to right, and found stays true once one of them has matched.
bool bracket_matches(const Pattern& p, const Element& e, unsigned char c) {
    std::size_t i = e.begin + 1;
    bool negate = false;
    if (p.text[i] == '!' || p.text[i] == '^') {
        negate = true;
        ++i;
    }
    bool found = false;
    for (bool first = true; i < e.end - 1; first = false) {
        if (p.text[i] == ']' && !first) break;
        if (p.text[i] == '[' && i + 1 < e.end && p.text[i + 1] == ':') {
            // element_at refuses a pattern whose class has no closing :] before this function gets
            // to run.
            const std::size_t close = p.text.find(":]", i + 2);
            found = found || in_class(std::string_view(p.text).substr(i + 2, close - i - 2), c);
            i = close + 2;
            continue;
        }
        unsigned char lo = static_cast<unsigned char>(p.text[i]);
        if (lo == '\\' && i + 1 < e.end - 1) lo = static_cast<unsigned char>(p.text[++i]);
        // A range needs an upper bound ahead of the closing ]. In [a-] the end is 4, so i + 2 = 3
        // is not below 3, and both the a and the - count as plain members.
        if (i + 2 < e.end - 1 && p.text[i + 1] == '-') {
            const auto hi = static_cast<unsigned char>(p.text[i + 2]);
            found = found || (c >= lo && c <= hi);
            i += 3;
            continue;
        }
        found = found || c == lo;
        ++i;
    }
    // Negation flips the outcome: a match is a member of a plain set or a non-member of a negated
    // one.
    return found != negate;
}

// Work allowed for one match; a pattern and value that need more are
// reported as unknown rather than matched slowly.
constexpr std::size_t match_budget = 1u << 20;

// Matches the whole of t, greedily and without recursion. On a mismatch it returns to the latest *
// and lets that take one more character. Earlier stars need no second try, because the latest one
// can absorb whatever they would have. For *ab on aab, the b fails against the second a, the star
// takes the first a, and the retry from index 1 succeeds.
std::optional<bool> match(const Pattern& p, std::string_view t, std::size_t& budget) {
    std::size_t pi = 0, ti = 0;
    std::optional<std::size_t> star_p;
    std::size_t star_t = 0;
    while (ti < t.size()) {
        // Each round costs one unit, retries included. After a nullopt here the unsigned counter
        // has wrapped round to its maximum, so a caller has to stop and must not match again with
        // the same budget.
        if (budget-- == 0) return std::nullopt;
        if (pi < p.text.size()) {
            const auto e = element_at(p, pi);
            if (!e) return std::nullopt;
            if (e->kind == Element::Star) {
                // The star starts out matching nothing; star_t marks the end of what it has taken
                // so far.
                star_p = pi;
                star_t = ti;
                pi = e->end;
                continue;
            }
            // A literal is compared byte by byte, so a multibyte character in the pattern is
            // several Byte elements. ? and brackets use up a whole character of the text.
            const std::size_t len = e->kind == Element::Byte ? 1 : char_length(t, ti);
            const bool ok = e->kind == Element::Byte      ? p.text[e->begin] == t[ti]
                            : e->kind == Element::Any     ? true
                                                          : bracket_matches(p, *e, static_cast<unsigned char>(t[ti]));
            if (ok) {
                pi = e->end;
                ti += len;
                continue;
            }
        }
        // Reached on a mismatch and also when the pattern ran out before the text. With no star to
        // widen, no match is possible.
        if (!star_p) return false;
        pi = *star_p + 1;
        star_t += char_length(t, star_t);
        ti = star_t;
    }
    // The text is used up, so what remains of the pattern must be able to match nothing, and only
    // stars can.
    while (pi < p.text.size()) {
        const auto e = element_at(p, pi);
        if (!e) return std::nullopt;
        if (e->kind != Element::Star) return false;
        pi = e->end;
    }
    return true;
}

}  // namespace

// Appends to out without clearing it, so the parts of a word can be decoded one after another into
// the same string.
void append_literal(std::string& out, std::string_view text, const Part& part) {
    switch (part.quoting) {
        case Quoting::AnsiC: append_ansi_c(out, text, part.body); return;
        case Quoting::Single:
        case Quoting::Raw:
            for (Cursor c(text, part.body.begin, part.body.end, false); !c.at_end(); c.advance()) {
                out += static_cast<char>(c.peek());
            }
            return;
        case Quoting::None:
            for (Cursor c(text, part.body.begin, part.body.end); !c.at_end();) {
                if (c.peek() == '\\') {
                    c.advance_to_escaped();
                    // An unquoted backslash at the very end is dropped, unlike the one in $'…',
                    // which is kept.
                    if (c.at_end()) break;
                }
                out += static_cast<char>(c.peek());
                c.advance();
            }
            return;
        case Quoting::Double:
        case Quoting::Heredoc:
            for (Cursor c(text, part.body.begin, part.body.end); !c.at_end();) {
                if (c.peek() == '\\') {
                    // Looks ahead with a copy, because the backslash may only be skipped once the
                    // character after it is known to be escapable. Otherwise c stays on the
                    // backslash, which is written out, and the next character gets its own turn in
                    // the loop.
                    Cursor after = c;
                    after.advance_to_escaped();
                    if (!after.at_end() && escapable(after.peek(), part.quoting)) c = after;
                }
                out += static_cast<char>(c.peek());
                c.advance();
            }
            return;
    }
}

std::optional<bool> glob_match(const Pattern& pattern, std::string_view text) {
    std::size_t budget = match_budget;
    return match(pattern, text, budget);
}

std::optional<std::string> remove_affix(std::string_view value, const Pattern& pattern, Affix affix) {
    // All lengths draw on this one budget, so the limit covers the whole search and not each
    // attempt.
    std::size_t budget = match_budget;
    const std::size_t n = value.size();
    const bool prefix = affix == Affix::ShortPrefix || affix == Affix::LongPrefix;
    const bool shortest = affix == Affix::ShortPrefix || affix == Affix::ShortSuffix;
    for (std::size_t k = 0; k <= n; ++k) {
        const std::size_t len = shortest ? k : n - k;
        const std::string_view piece = prefix ? value.substr(0, len) : value.substr(n - len);
        const auto m = match(pattern, piece, budget);
        if (!m) return std::nullopt;
        if (*m) return std::string(prefix ? value.substr(len) : value.substr(0, n - len));
    }
    return std::string(value);
}

std::optional<std::string> replace(std::string_view value, const Pattern& pattern, std::string_view replacement,
                                   const std::vector<bool>& replacement_quoted, Replace how) {
    std::size_t budget = match_budget;
    // Builds the replacement for one match. With matched text ab, [&] becomes [ab], while \& gives
    // a plain &. Quoted bytes are copied as they are, and positions beyond the end of
    // replacement_quoted count as unquoted.
    const auto replaced = [&](std::string_view matched) {
        std::string out;
        for (std::size_t i = 0; i < replacement.size(); ++i) {
            const bool quoted = i < replacement_quoted.size() && replacement_quoted[i];
            if (!quoted && replacement[i] == '\\' && i + 1 < replacement.size() && replacement[i + 1] == '&') {
                out += '&';
                ++i;
            } else if (!quoted && replacement[i] == '&') {
                out += matched;
            } else {
                out += replacement[i];
            }
        }
        return out;
    };
    const std::size_t n = value.size();
    // The longest match at `at`, or nullopt for none; unknown sets `failed`.
    bool failed = false;
    // A nullopt has two meanings, no match and unknown, so callers must check `failed` before they
    // trust it.
    const auto longest_at = [&](std::size_t at, bool to_end) -> std::optional<std::size_t> {
        for (std::size_t len = n - at;; --len) {
            if (!to_end || at + len == n) {
                const auto m = match(pattern, value.substr(at, len), budget);
                if (!m) {
                    failed = true;
                    return std::nullopt;
                }
                if (*m) return len;
            }
            // len is unsigned, so the loop has to leave at 0 before --len would wrap.
            if (len == 0 || to_end) break;
        }
        return std::nullopt;
    };
    std::string out;
    if (how == Replace::Prefix) {
        // An empty match counts here: a pattern that matches only the empty string puts the
        // replacement in front of the value.
        const auto len = longest_at(0, false);
        if (failed) return std::nullopt;
        if (!len) return std::string(value);
        return replaced(value.substr(0, *len)) + std::string(value.substr(*len));
    }
    if (how == Replace::Suffix) {
        // Start positions run from the left, so the first hit is the longest suffix. The last one,
        // at == n, tries the empty suffix, where a match appends the replacement.
        for (std::size_t at = 0; at <= n; ++at) {
            const auto m = match(pattern, value.substr(at), budget);
            if (!m) return std::nullopt;
            if (*m) return std::string(value.substr(0, at)) + replaced(value.substr(at));
        }
        return std::string(value);
    }
    std::size_t at = 0;
    bool done = false;
    while (at < n) {
        // After the first replacement in First mode no more matching is done, and the rest of the
        // value is merely copied.
        const auto len = done ? std::nullopt : longest_at(at, false);
        if (failed) return std::nullopt;
        // Empty matches are passed over, since at would not move and the loop would never end.
        // After a real match the scan resumes behind it, so replaced text is not searched again.
        if (len && *len > 0) {
            out += replaced(value.substr(at, *len));
            at += *len;
            if (how == Replace::First) done = true;
            continue;
        }
        // Copying a whole character keeps the next attempt from starting in the middle of a UTF-8
        // sequence.
        const std::size_t step = char_length(value, at);
        out += value.substr(at, step);
        at += step;
    }
    return out;
}

std::string change_case(std::string_view value, ParamOp op) {
    std::string out(value);
    // ASCII upper and lower case differ by 32, a single bit: 'a' is 97 and 'A' is 65. Adding or
    // subtracting it sets a case, and XOR toggles it. Other bytes pass through, so multibyte
    // characters stay intact.
    const auto flip = [](char c, int how) -> char {
        const bool lower = c >= 'a' && c <= 'z', upper = c >= 'A' && c <= 'Z';
        if (how > 0 && lower) return static_cast<char>(c - 32);
        if (how < 0 && upper) return static_cast<char>(c + 32);
        if (how == 0 && (lower || upper)) return static_cast<char>(c ^ 32);
        return c;
    };
    // Zero means toggle, and it is also what an op outside the four named here gets, so callers
    // should pass only case operators.
    const int how = (op == ParamOp::UpperFirst || op == ParamOp::UpperAll)   ? 1
                    : (op == ParamOp::LowerFirst || op == ParamOp::LowerAll) ? -1
                                                                             : 0;
    const bool all = op == ParamOp::UpperAll || op == ParamOp::LowerAll || op == ParamOp::ToggleAll;
    for (std::size_t i = 0; i < out.size() && (all || i == 0); ++i) out[i] = flip(out[i], how);
    return out;
}

std::size_t characters(std::string_view value) noexcept {
    std::size_t n = 0;
    for (std::size_t i = 0; i < value.size(); i += char_length(value, i)) ++n;
    return n;
}

std::optional<std::string> substring(std::string_view value, std::int64_t offset,
                                     std::optional<std::int64_t> length) {
    // Byte index of each character's start, which turns character positions into byte positions.
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i < value.size(); i += char_length(value, i)) starts.push_back(i);
    const auto n = static_cast<std::int64_t>(starts.size());
    // For hello with offset -3 and length 2, offset becomes 2 and end 4, giving ll. With offset 1
    // and length -1, end is 4 and the result is ell.
    if (offset < 0) offset += n;
    // An offset outside the value gives an empty string, not an unknown. An offset equal to n is
    // still inside, at the very end.
    if (offset < 0 || offset > n) return std::string();
    std::int64_t end = n;
    if (length) end = *length < 0 ? n + *length : std::min(n, offset + *length);
    if (end < offset) return std::nullopt;  // bash: substring expression < 0
    // Position n has no entry in starts, so it maps to the end of the value.
    const auto at = [&](std::int64_t k) { return k >= n ? value.size() : starts[static_cast<std::size_t>(k)]; };
    return std::string(value.substr(at(offset), at(end) - at(offset)));
}

// White space in ifs collapses and is ignored at both ends, while every other ifs byte ends a
// field of its own. With : as ifs, a::b gives a, an empty field and b; a: gives only a, because
// nothing follows the last delimiter.
std::vector<std::string> split_fields(std::string_view value, std::string_view ifs) {
    std::vector<std::string> fields;
    // An empty ifs turns splitting off, and even an empty value then yields one field.
    if (ifs.empty()) {
        fields.emplace_back(value);
        return fields;
    }
    const auto is_ifs = [&](char c) { return ifs.find(c) != std::string_view::npos; };
    const auto is_white = [&](char c) { return is_ifs(c) && (c == ' ' || c == '\t' || c == '\n'); };
    std::size_t i = 0;
    while (i < value.size() && is_white(value[i])) ++i;
    std::string field;
    // Tells a field under way from none, so that no empty field is added at the end of the value.
    bool have = false;
    while (i < value.size()) {
        const char c = value[i];
        if (!is_ifs(c)) {
            field += c;
            have = true;
            ++i;
            continue;
        }
        // One delimiter: white space around at most one other IFS byte.
        while (i < value.size() && is_white(value[i])) ++i;
        if (i < value.size() && is_ifs(value[i]) && !is_white(value[i])) {
            ++i;
            while (i < value.size() && is_white(value[i])) ++i;
            // Pushed even when empty: a delimiter that is not white space ends a field whether or
            // not it has content.
            fields.push_back(std::move(field));
            // A moved-from string has an unspecified value, so it is cleared before it is used
            // again.
            field.clear();
            have = false;
            continue;
        }
        if (have) fields.push_back(std::move(field));
        field.clear();
        have = false;
    }
    if (have) fields.push_back(std::move(field));
    return fields;
}

// ---------------------------------------------------------------- arithmetic

namespace {

// Each grammar level is a method that calls the next tighter one, from comma down to primary, and
// all of them advance the shared position i_. A nullopt from any level is passed up, so one
// unreadable operand makes the whole result unknown. The object holds a view and a reference, so
// the text and the scope must outlive it.
class Arithmetic {
public:
    Arithmetic(std::string_view text, const ArithmeticScope& scope, int depth)
        : s_(text), scope_(scope), depth_(depth) {}

    std::optional<std::int64_t> all() {
        auto v = comma();
        blanks();
        // Text left over after a complete expression, as in "1 2", makes the result unknown.
        if (!v || i_ != s_.size()) return std::nullopt;
        return v;
    }

private:
    using Value = std::optional<std::int64_t>;

    void blanks() {
        while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n')) ++i_;
    }
    // Consumes op only if it stands here as an operator of its own. Blanks are skipped even when
    // it returns false.
    bool take(std::string_view op) {
        blanks();
        if (s_.substr(i_, op.size()) != op) return false;
        // "<" is not "<<", "&" not "&&", "=" not an assignment.
        const char after = i_ + op.size() < s_.size() ? s_[i_ + op.size()] : '\0';
        if (op.size() == 1 && (after == op[0] || after == '=') && op != "!" && op != "~") return false;
        if ((op == "<" || op == ">") && after == '=') return false;
        i_ += op.size();
        return true;
    }
    // Limits recursion. A pair of parentheses costs ten binary() calls and one unary(), so deep
    // nesting fails cleanly before it can exhaust the stack. The count belongs to one object, and
    // a nested evaluation starts again at zero.
    bool steps() { return ++steps_ < 4096; }

    Value comma() {
        Value v = ternary();
        while (v && take(",")) v = ternary();
        return v;
    }
    // Both arms are evaluated whatever the condition, because parsing and computing are one step.
    // That changes no state, since assignments are refused, but an unknown or a division by zero
    // in the arm not chosen still makes the result unknown.
    Value ternary() {
        Value c = binary(0);
        if (!c || !take("?")) return c;
        Value a = comma();
        if (!a || !take(":")) return std::nullopt;
        Value b = ternary();
        if (!b) return std::nullopt;
        return *c != 0 ? a : b;
    }
    // Precedence climbing over a table ordered from loosest to tightest. The loop folds operators
    // of one level from the left, so 10-3-2 is (10-3)-2 = 5.
    Value binary(int level) {
        // Rows are padded with empty views, which the search skips. In the comparison row the
        // two-character operators come first.
        static constexpr std::string_view levels[][6] = {
            {"||"}, {"&&"}, {"|"}, {"^"}, {"&"}, {"==", "!="}, {"<=", ">=", "<", ">"}, {"<<", ">>"},
            {"+", "-"}, {"*", "/", "%"}};
        constexpr int count = static_cast<int>(std::size(levels));
        if (level == count) return power();
        if (!steps()) return std::nullopt;
        Value left = binary(level + 1);
        while (left) {
            std::string_view op;
            for (const std::string_view candidate : levels[level]) {
                if (!candidate.empty() && take(candidate)) {
                    op = candidate;
                    break;
                }
            }
            if (op.empty()) return left;
            Value right = binary(level + 1);
            if (!right) return std::nullopt;
            left = apply(op, *left, *right);
        }
        return left;
    }
    // Both operands are already computed, so || and && do not short-circuit.
    static Value apply(std::string_view op, std::int64_t a, std::int64_t b) {
        // Signed overflow is undefined in C++, so sums, products and left shifts are done unsigned
        // and wrap: the largest value plus 1 becomes the smallest.
        const auto u = [](std::int64_t x) { return static_cast<std::uint64_t>(x); };
        const auto s = [](std::uint64_t x) { return static_cast<std::int64_t>(x); };
        if (op == "||") return (a != 0 || b != 0) ? 1 : 0;
        if (op == "&&") return (a != 0 && b != 0) ? 1 : 0;
        if (op == "|") return a | b;
        if (op == "^") return a ^ b;
        if (op == "&") return a & b;
        if (op == "==") return a == b;
        if (op == "!=") return a != b;
        if (op == "<=") return a <= b;
        if (op == ">=") return a >= b;
        if (op == "<") return a < b;
        if (op == ">") return a > b;
        // Only the low six bits of the count are used, because shifting a 64-bit value by 64 or
        // more is undefined. 1 << 65 is therefore 1 << 1 = 2.
        if (op == "<<") return s(u(a) << (u(b) & 63));
        if (op == ">>") return a >> (u(b) & 63);
        if (op == "+") return s(u(a) + u(b));
        if (op == "-") return s(u(a) - u(b));
        if (op == "*") return s(u(a) * u(b));
        // Besides zero, the smallest value divided by -1 is refused: its quotient does not fit in
        // 64 bits, and the division is undefined.
        if (b == 0 || (a == std::numeric_limits<std::int64_t>::min() && b == -1)) return std::nullopt;
        if (op == "/") return a / b;
        return a % b;
    }
    // The exponent calls power() again, so ** groups from the right: 2**3**2 is 2**9 = 512. The
    // base comes from unary(), so a sign binds tighter, and -2**2 is 4.
    Value power() {
        Value base = unary();
        if (!base || !take("**")) return base;
        Value exp = power();
        if (!exp || *exp < 0) return std::nullopt;
        std::uint64_t result = 1;
        for (std::int64_t k = 0; k < std::min<std::int64_t>(*exp, 64); ++k) result *= static_cast<std::uint64_t>(*base);
        return static_cast<std::int64_t>(result);
    }
    Value unary() {
        if (!steps()) return std::nullopt;
        blanks();
        if (s_.substr(i_, 2) == "++" || s_.substr(i_, 2) == "--") return std::nullopt;  // a side effect
        if (take("-")) {
            Value v = unary();
            // Negated as unsigned, because the smallest value has no positive counterpart.
            return v ? Value(static_cast<std::int64_t>(0 - static_cast<std::uint64_t>(*v))) : v;
        }
        if (take("+")) return unary();
        if (take("!")) {
            Value v = unary();
            return v ? Value(*v == 0) : v;
        }
        if (take("~")) {
            Value v = unary();
            return v ? Value(~*v) : v;
        }
        return primary();
    }
    Value primary() {
        blanks();
        if (i_ >= s_.size()) return std::nullopt;
        if (s_[i_] == '(') {
            ++i_;
            Value v = comma();
            blanks();
            if (!v || i_ >= s_.size() || s_[i_] != ')') return std::nullopt;
            ++i_;
            return v;
        }
        if (s_[i_] >= '0' && s_[i_] <= '9') return number();
        if (std::isalpha(static_cast<unsigned char>(s_[i_])) != 0 || s_[i_] == '_') {
            const std::size_t begin = i_;
            while (i_ < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[i_])) != 0 || s_[i_] == '_')) ++i_;
            const std::string_view name = s_.substr(begin, i_ - begin);
            blanks();
            // a[…], and any assignment or increment, are beyond this evaluator.
            if (i_ < s_.size() && (s_[i_] == '[' || (s_[i_] == '=' && s_.substr(i_, 2) != "==") ||
                                   s_.substr(i_, 2) == "++" || s_.substr(i_, 2) == "--" ||
                                   (i_ + 1 < s_.size() && s_[i_ + 1] == '=' &&
                                    std::strchr("+-*/%&|^", s_[i_]) != nullptr))) {
                return std::nullopt;
            }
            // A variable's value is evaluated as an expression by itself, not pasted into this
            // one: with x holding 1+2, x*2 is 3*2 = 6.
            const auto value = scope_.variable(name);
            if (!value) return std::nullopt;
            if (value->empty()) return 0;
            // Stops variables that refer to themselves or to each other, such as x holding x.
            if (depth_ >= 8) return std::nullopt;
            // The nested evaluator views the string in `value`, which lives until this return is
            // done.
            return Arithmetic(*value, scope_, depth_ + 1).all();
        }
        return std::nullopt;
    }
    // Reads decimal, 0x hex, octal with a leading 0, and base#digits: 0x1F is 31, 010 is 8 and
    // 2#101 is 5. All letters and digits are taken first, so 12ab fails on its a instead of being
    // read as 12.
    Value number() {
        std::int64_t base = 10;
        const std::size_t begin = i_;
        while (i_ < s_.size() && std::isalnum(static_cast<unsigned char>(s_[i_])) != 0) ++i_;
        std::string_view digits = s_.substr(begin, i_ - begin);
        if (i_ < s_.size() && s_[i_] == '#') {
            std::int64_t b = 0;
            for (const char ch : digits) {
                if (ch < '0' || ch > '9') return std::nullopt;
                b = b * 10 + (ch - '0');
                // Checked after each digit, so a long run of digits cannot overflow b.
                if (b > 64) return std::nullopt;
            }
            if (b < 2) return std::nullopt;
            base = b;
            ++i_;
            const std::size_t d = i_;
            while (i_ < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[i_])) != 0 || s_[i_] == '@' ||
                                      s_[i_] == '_')) {
                ++i_;
            }
            digits = s_.substr(d, i_ - d);
        } else if (digits.size() > 1 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
            base = 16;
            digits.remove_prefix(2);
        } else if (digits.size() > 1 && digits[0] == '0') {
            base = 8;
            digits.remove_prefix(1);
        }
        if (digits.empty()) return std::nullopt;
        std::uint64_t value = 0;
        for (const char ch : digits) {
            std::int64_t d;
            if (ch >= '0' && ch <= '9') {
                d = ch - '0';
            } else if (ch >= 'a' && ch <= 'z') {
                d = ch - 'a' + 10;
            } else if (ch >= 'A' && ch <= 'Z') {
                // Up to base 36 upper and lower case mean the same digit. Above that, lower case
                // covers 10 to 35 and upper case 36 to 61.
                d = base <= 36 ? ch - 'A' + 10 : ch - 'A' + 36;
            } else if (ch == '@') {
                d = 62;
            } else if (ch == '_') {
                d = 63;
            } else {
                return std::nullopt;
            }
            // Rejects digits the base does not have, such as the 8 in 08.
            if (d >= base) return std::nullopt;
            value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(d);
        }
        return static_cast<std::int64_t>(value);
    }

    std::string_view s_;
    const ArithmeticScope& scope_;
    int depth_;
    std::size_t i_ = 0;
    int steps_ = 0;
};

}  // namespace

std::optional<std::int64_t> evaluate(std::string_view expression, const ArithmeticScope& scope) {
    // Only the caller's text is measured here; text that comes from variables meets the step and
    // depth limits instead.
    if (expression.size() > 4096) return std::nullopt;
    return Arithmetic(expression, scope, 0).all();
}

}  // namespace rezedevi::shell
