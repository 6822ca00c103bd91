#include "regex/literals.hpp"

#include <algorithm>
#include <optional>

#include "text/utf8.hpp"

namespace rezedevi::regex {
namespace {

// A finite set of literal strings standing for a sub-pattern. An exact member
// is a whole string the sub-pattern matches; an inexact one is only a prefix
// of such strings. A set with an inexact empty member knows nothing.
struct Literal {
    std::string bytes;
    bool exact;
};
using Seq = std::vector<Literal>;

constexpr std::size_t max_members = 64;
constexpr std::size_t max_length = 24;
constexpr std::size_t max_class_size = 16;
// After a prefix of one byte, a class of up to this many characters is still
// worth spelling out: `.` then `\s` gives two-byte literals where `.` alone
// would occur on nearly every line of a script. Behind a longer prefix the
// prefix is selective enough, and more members only cost search time.
constexpr std::size_t wide_class_size = 32;
// A set of single bytes that every match holds one of is kept up to this size.
constexpr std::size_t max_required_bytes = 3;

void dedupe(Seq& seq) {
    std::sort(seq.begin(), seq.end(),
              [](const Literal& a, const Literal& b) { return a.bytes < b.bytes; });
    Seq out;
    for (Literal& l : seq) {
        if (!out.empty() && out.back().bytes == l.bytes) {
            out.back().exact = out.back().exact && l.exact;
        } else {
            out.push_back(std::move(l));
        }
    }
    seq = std::move(out);
}

Seq unknown() { return {{"", false}}; }

bool all_exact(const Seq& seq) {
    return std::all_of(seq.begin(), seq.end(), [](const Literal& l) { return l.exact; });
}

bool has_empty(const Seq& seq) {
    return std::any_of(seq.begin(), seq.end(), [](const Literal& l) { return l.bytes.empty(); });
}

Seq inexact(Seq seq) {
    for (Literal& l : seq) l.exact = false;
    return seq;
}

// Too many members: cut the longest ones shorter until few enough remain.
Seq shrink(Seq seq) {
    dedupe(seq);
    while (seq.size() > max_members) {
        std::size_t longest = 0;
        for (const Literal& l : seq) longest = std::max(longest, l.bytes.size());
        if (longest <= 1) return unknown();
        for (Literal& l : seq) {
            if (l.bytes.size() == longest) {
                l.bytes.pop_back();
                l.exact = false;
            }
        }
        dedupe(seq);
    }
    return seq;
}

// Every string of `a` followed by every string of `b`. When that grows too
// large, `a` itself, made inexact, is the (weaker) answer.
Seq cross(const Seq& a, const Seq& b) {
    Seq out;
    for (const Literal& l : a) {
        if (!l.exact) {
            out.push_back(l);
            continue;
        }
        for (const Literal& r : b) out.push_back({l.bytes + r.bytes, r.exact});
    }
    if (out.size() > max_members) return inexact(a);
    for (Literal& l : out) {
        if (l.bytes.size() > max_length) {
            l.bytes.resize(max_length);
            l.exact = false;
        }
    }
    dedupe(out);
    return out;
}

std::string folded_bytes(char32_t cp) {
    if (cp < 0x80)
        return std::string(1, static_cast<char>(fold_byte(static_cast<unsigned char>(cp))));
    std::string out;
    text::utf8::append(out, cp);
    return out;
}

// U+FFFD stands for any invalid sequence too, which has other bytes.
Seq class_seq(const CharClass& cls, std::size_t class_limit) {
    if (cls.count(class_limit + 1) > class_limit || cls.contains(text::utf8::replacement_character))
        return unknown();
    Seq out;
    for (const CodePointRange& r : cls.ranges())
        for (char32_t c = r.lo; c <= r.hi; ++c) out.push_back({folded_bytes(c), true});
    dedupe(out);
    return out;
}

Seq prefixes(const Hir& h, std::size_t class_limit = max_class_size);

Seq repeat_prefixes(const Hir& h, std::size_t class_limit) {
    if (h.max == 0) return {{"", true}};
    const Seq one = prefixes(h.subs.front(), class_limit);
    if (h.min == 0) {
        Seq out = h.max == 1 ? one : inexact(one);
        out.push_back({"", true});
        return shrink(std::move(out));
    }
    Seq out = one;
    constexpr std::uint32_t max_unrolled = 4;
    for (std::uint32_t i = 1; i < std::min(h.min, max_unrolled); ++i) out = cross(out, one);
    return (h.min > max_unrolled || h.max != h.min) ? inexact(std::move(out)) : out;
}

// Whether a prefix so far is a single byte, and so hardly selective.
bool single_byte(const Seq& acc) {
    return std::all_of(acc.begin(), acc.end(), [](const Literal& l) { return l.bytes.size() == 1; });
}

Seq prefixes(const Hir& h, std::size_t class_limit) {
    switch (h.kind) {
        case Hir::Kind::Empty:
        case Hir::Kind::Look: return {{"", true}};
        case Hir::Kind::Class: return class_seq(h.cls, class_limit);
        case Hir::Kind::Concat: {
            Seq acc = {{"", true}};
            for (const Hir& s : h.subs) {
                if (std::none_of(acc.begin(), acc.end(), [](const Literal& l) { return l.exact; }))
                    break;
                acc = cross(acc, prefixes(s, single_byte(acc) ? wide_class_size : max_class_size));
            }
            return acc;
        }
        case Hir::Kind::Alternation: {
            Seq out;
            for (const Hir& s : h.subs) {
                Seq p = prefixes(s, class_limit);
                out.insert(out.end(), p.begin(), p.end());
            }
            return shrink(std::move(out));
        }
        case Hir::Kind::Repeat: return repeat_prefixes(h, class_limit);
    }
    return unknown();
}

using Factors = std::vector<Seq>;  // each: every match contains one member

bool usable(const Seq& seq) { return !seq.empty() && !has_empty(seq); }

std::size_t shortest(const Seq& seq) {
    std::size_t n = SIZE_MAX;
    for (const Literal& l : seq) n = std::min(n, l.bytes.size());
    return n;
}

// Longer literals are rarer; of equally long ones, fewer are better.
bool more_selective(const Seq& a, const Seq& b) {
    if (shortest(a) != shortest(b)) return shortest(a) > shortest(b);
    return a.size() < b.size();
}

const Seq* most_selective(const Factors& factors) {
    const Seq* best = nullptr;
    for (const Seq& f : factors)
        if (!best || more_selective(f, *best)) best = &f;
    return best;
}

Factors required(const Hir& h);

// A concatenation contains the literal runs of its consecutive literal
// parts (a run may end in the prefixes of the part after it), and what each
// part requires.
Factors concat_required(const Hir& h) {
    Factors out;
    Seq run = {{"", true}};
    auto close = [&](Seq seq) {
        if (usable(seq)) out.push_back(std::move(seq));
        run = {{"", true}};
    };
    for (const Hir& s : h.subs) {
        const Seq p = prefixes(s);
        if (all_exact(p)) {
            Seq longer = cross(run, p);
            if (all_exact(longer)) {
                run = std::move(longer);
            } else {  // grew too large: keep what we had, start again here
                close(run);
                run = p;
            }
            continue;
        }
        close(cross(run, p));
        Factors inner = required(s);
        out.insert(out.end(), inner.begin(), inner.end());
    }
    close(run);
    return out;
}

bool is_letter_or_digit(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// The bytes of a factor that are neither letters nor digits (folded: no
// upper case), one of each member, its least common: every match contains
// one of them. Such bytes are rarer in a text than letters, so finding the
// last one is a cheap bound on where matches can start. Empty when a member
// has none.
Seq punctuation(const Seq& factor) {
    Seq out;
    for (const Literal& l : factor) {
        std::optional<char> rarest;
        for (const char c : l.bytes)
            if (!is_letter_or_digit(c) &&
                (!rarest || text::byte_commonness(c) < text::byte_commonness(*rarest)))
                rarest = c;
        if (!rarest) return {};
        out.push_back({std::string(1, *rarest), true});
    }
    dedupe(out);
    return out;
}

int commonness(const Seq& bytes) {
    int sum = 0;
    for (const Literal& l : bytes) sum += text::byte_commonness(l.bytes.front());
    return sum;
}

// Of the factors, the one with the fewest and least common punctuation
// bytes (empty: none).
Seq fewest_punctuation(const Factors& factors) {
    Seq best;
    for (const Seq& f : factors) {
        Seq p = punctuation(f);
        if (p.empty()) continue;
        if (best.empty() || p.size() < best.size() ||
            (p.size() == best.size() && commonness(p) < commonness(best)))
            best = std::move(p);
    }
    return best;
}

// One factor of each alternative, so that one of them occurs: the most
// selective literals; and apart from them the bytes of the second kind,
// since "|" in one alternative and "<(" in the other is one byte of two,
// where the most selective ones may occur everywhere.
Factors alternation_required(const Hir& h) {
    Seq any, bytes;
    bool literals_known = true, bytes_known = true;
    for (const Hir& s : h.subs) {
        const Factors f = required(s);
        if (const Seq* best = most_selective(f)) {
            any.insert(any.end(), best->begin(), best->end());
        } else {
            literals_known = false;
        }
        const Seq few = fewest_punctuation(f);
        bytes_known = bytes_known && !few.empty();
        bytes.insert(bytes.end(), few.begin(), few.end());
    }
    Factors out;
    if (literals_known) {
        any = shrink(std::move(any));
        if (usable(any)) out.push_back(std::move(any));
    }
    dedupe(bytes);
    if (bytes_known && bytes.size() <= max_required_bytes) out.push_back(std::move(bytes));
    return out;
}

Factors required(const Hir& h) {
    const Seq whole = prefixes(h);
    if (all_exact(whole)) return usable(whole) ? Factors{whole} : Factors{};
    switch (h.kind) {
        case Hir::Kind::Concat: return concat_required(h);
        case Hir::Kind::Alternation: return alternation_required(h);
        case Hir::Kind::Repeat: return h.min > 0 ? required(h.subs.front()) : Factors{};
        default: return {};
    }
}

bool anchored_start(const Hir& h) {
    switch (h.kind) {
        case Hir::Kind::Look: return h.look == Look::TextStart;
        case Hir::Kind::Concat:
            for (const Hir& s : h.subs) {
                if (anchored_start(s)) return true;
                if (s.kind != Hir::Kind::Look && s.kind != Hir::Kind::Empty) return false;
            }
            return false;
        case Hir::Kind::Alternation:
            return std::all_of(h.subs.begin(), h.subs.end(),
                               [](const Hir& s) { return anchored_start(s); });
        case Hir::Kind::Repeat: return h.min > 0 && anchored_start(h.subs.front());
        default: return false;
    }
}

std::vector<std::string> strings(const Seq& seq) {
    std::vector<std::string> out;
    for (const Literal& l : seq) out.push_back(l.bytes);
    return out;
}

// For start positions, "python" covers "python3": drop members that extend
// another member.
std::vector<std::string> without_extensions(std::vector<std::string> lits) {
    std::sort(lits.begin(), lits.end());
    std::vector<std::string> out;
    for (std::string& l : lits)
        if (out.empty() || l.rfind(out.back(), 0) != 0) out.push_back(std::move(l));
    return out;
}

// For presence, a member that contains another member adds nothing.
std::vector<std::string> without_superstrings(std::vector<std::string> lits) {
    std::sort(lits.begin(), lits.end(),
              [](const auto& a, const auto& b) { return a.size() < b.size(); });
    std::vector<std::string> out;
    for (std::string& l : lits) {
        const bool covered = std::any_of(out.begin(), out.end(), [&](const std::string& o) {
            return l.find(o) != std::string::npos;
        });
        if (!covered) out.push_back(std::move(l));
    }
    std::sort(out.begin(), out.end());
    return out;
}

// The sets of single bytes among the factors, fewest bytes first.
std::vector<std::string> required_bytes(const Factors& factors) {
    std::vector<std::string> out;
    for (const Seq& f : factors) {
        if (!single_byte(f) || f.size() > max_required_bytes) continue;
        std::string bytes;
        for (const Literal& l : f) bytes += l.bytes;
        if (std::find(out.begin(), out.end(), bytes) == out.end()) out.push_back(std::move(bytes));
    }
    std::stable_sort(out.begin(), out.end(), [](const std::string& a, const std::string& b) {
        return a.size() < b.size();
    });
    if (out.size() > 2) out.resize(2);
    return out;
}

}  // namespace

LiteralFacts extract_literals(const Hir& hir) {
    LiteralFacts facts;
    facts.anchored_start = anchored_start(hir);
    const Seq starts = prefixes(hir);
    // A start of one byte (a '.' of `\.\s*<\(` among `curl`s) makes nearly
    // every line a candidate: the DFA walks such text faster than it could
    // stop at each one.
    if (usable(starts) && shortest(starts) > 1)
        facts.prefixes = without_extensions(strings(starts));

    Factors factors = required(hir);
    facts.required_bytes = required_bytes(factors);
    // A single byte occurs too often to be worth watching for.
    std::erase_if(factors, [](const Seq& f) { return shortest(f) < 2; });
    std::stable_sort(factors.begin(), factors.end(), more_selective);
    for (const Seq& f : factors) {
        if (facts.required.size() == 2) break;
        auto lits = without_superstrings(strings(f));
        if (lits == facts.prefixes ||
            std::find(facts.required.begin(), facts.required.end(), lits) != facts.required.end())
            continue;
        facts.required.push_back(std::move(lits));
    }
    return facts;
}

}  // namespace rezedevi::regex
