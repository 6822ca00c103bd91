/*
 * Turns a Hir tree into a flat instruction vector by recursion, each node receiving the index of
 * the instruction that follows it and returning its own entry index. Finishing a program then
 * walks the empty transitions from each place where threads are added and stores the short,
 * position-independent leaf lists. The size limit is enforced at the single point where
 * instructions are appended, and an exception unwinds the recursion into an ordinary error. The
 * reversed program comes from the same compiler, run on a mirrored copy of the tree.
 */
#include "regex/program.hpp"

#include <algorithm>
#include <map>
#include <optional>

namespace rezedevi::regex {

// Sets one bit per ASCII member: 'a' is 97, so it lands in word 1, bit 33. The 128 limit ends the
// loop early for ranges that run far above ASCII.
ClassMatcher::ClassMatcher(const CharClass& cls) : ranges_(cls.ranges()) {
    for (const CodePointRange& r : ranges_)
        for (char32_t c = r.lo; c <= r.hi && c < 128; ++c)
            ascii_[c >> 6] |= std::uint64_t{1} << (c & 63);
}

bool ClassMatcher::contains_above_ascii(char32_t cp) const noexcept {
    // Finds the first range that begins above cp, so only the range before it can contain cp. This
    // relies on the ranges being sorted; at begin() there is no such range.
    auto it = std::upper_bound(ranges_.begin(), ranges_.end(), cp,
                               [](char32_t c, const CodePointRange& r) { return c < r.lo; });
    return it != ranges_.begin() && cp <= (it - 1)->hi;
}

namespace {

// Thrown by emit to leave the recursion at any depth; compile turns it into an error result.
struct TooLarge {};

// A closure walk stops after this many instructions. Nested optional
// repetitions such as (?:a?){100}{100} reach most of the program from every
// entry; unbounded walks made compiling them quadratic in the program's size.
// Such closures are left to the VM, which follows them as it goes.
constexpr std::size_t max_closure_walk = 128;

// Depth first, preferred branch first; none when a Look is reachable, since
// then what is reachable depends on the position, or when the walk is too long.
std::optional<std::vector<std::uint32_t>> look_free_closure(const Program& p, std::uint32_t pc,
                                                            std::vector<bool>& visited) {
    std::vector<std::uint32_t> leaves, stack{pc}, touched;
    std::optional<std::vector<std::uint32_t>> result;
    bool position_dependent_or_long = false;
    while (!stack.empty() && !position_dependent_or_long) {
        std::uint32_t at = stack.back();
        stack.pop_back();
        while (!visited[at]) {
            // Tested before marking, so a walk of exactly 128 instructions still succeeds and the
            // 129th abandons it.
            if (touched.size() == max_closure_walk) {
                position_dependent_or_long = true;
                break;
            }
            visited[at] = true;
            touched.push_back(at);
            const Inst& inst = p.insts[at];
            if (inst.op == Inst::Op::Char || inst.op == Inst::Op::Match) {
                leaves.push_back(at);
                break;
            }
            if (inst.op == Inst::Op::Look) {
                position_dependent_or_long = true;
                break;
            }
            // The other branch waits on the stack while the walk goes on through the preferred
            // one, which puts the leaves in priority order.
            if (inst.op == Inst::Op::Split) stack.push_back(inst.arg);
            at = inst.next;
        }
    }
    // The caller shares one visited vector among all walks. Clearing only the touched marks, on
    // failure too, keeps each walk's cost independent of the program's size.
    for (std::uint32_t t : touched) visited[t] = false;
    if (!position_dependent_or_long) result = std::move(leaves);
    return result;
}

void precompute_closures(Program& p) {
    constexpr std::size_t budget_per_instruction = 16;
    // Caps all the lists together, terminators included: 100 instructions allow 1600 slots. A list
    // that would overflow is left out, but a later, shorter one may still fit.
    const std::size_t budget = budget_per_instruction * p.insts.size();
    std::vector<bool> entry(p.insts.size(), false), visited(p.insts.size(), false);
    entry[p.start] = true;
    for (const Inst& inst : p.insts)
        if (inst.op == Inst::Op::Char) entry[inst.next] = true;
    p.closure_begin.assign(p.insts.size(), Program::no_closure);
    for (std::uint32_t pc = 0; pc < p.insts.size(); ++pc) {
        if (!entry[pc]) continue;
        const auto leaves = look_free_closure(p, pc, visited);
        if (!leaves || p.closure_leaves.size() + leaves->size() + 1 > budget) continue;
        p.closure_begin[pc] = static_cast<std::uint32_t>(p.closure_leaves.size());
        p.closure_leaves.insert(p.closure_leaves.end(), leaves->begin(), leaves->end());
        p.closure_leaves.push_back(Program::no_closure);
    }
}

// Compiles back to front: each node is compiled knowing the instruction that
// follows it, and returns its own entry. Loops emit their Split first and
// patch it once the body exists.
class Compiler {
public:
    Program finish(const Hir& hir) {
        // Match is emitted first because everything before it in the pattern needs its index.
        // Closures come last, when every loop's Split has been patched.
        const std::uint32_t match = emit({Inst::Op::Match});
        program_.start = node(hir, match);
        precompute_closures(program_);
        return std::move(program_);
    }

private:
    struct RangesLess {
        bool operator()(const std::vector<CodePointRange>& a,
                        const std::vector<CodePointRange>& b) const {
            return std::lexicographical_compare(
                a.begin(), a.end(), b.begin(), b.end(),
                [](const CodePointRange& x, const CodePointRange& y) {
                    return x.lo != y.lo ? x.lo < y.lo : x.hi < y.hi;
                });
        }
    };

    Program program_;
    std::map<std::vector<CodePointRange>, std::uint32_t, RangesLess> class_ids_;

    std::uint32_t emit(Inst inst) {
        // Checking before the push keeps the program at or below the limit, however far nested
        // repetitions multiply their copies.
        if (program_.insts.size() >= max_program_size) throw TooLarge{};
        program_.insts.push_back(inst);
        return static_cast<std::uint32_t>(program_.insts.size() - 1);
    }

    std::uint32_t split(std::uint32_t preferred, std::uint32_t other) {
        return emit({Inst::Op::Split, Look::TextStart, preferred, other});
    }

    std::uint32_t class_id(const CharClass& cls) {
        // The proposed id is the index the new matcher will get; if the same ranges were seen
        // before, the stored id is returned and no matcher is added.
        auto [it, added] = class_ids_.try_emplace(
            cls.ranges(), static_cast<std::uint32_t>(program_.classes.size()));
        if (added) program_.classes.emplace_back(cls);
        return it->second;
    }

    std::uint32_t node(const Hir& h, std::uint32_t next) {
        switch (h.kind) {
            case Hir::Kind::Empty: return next;
            case Hir::Kind::Class:
                return emit({Inst::Op::Char, Look::TextStart, next, class_id(h.cls)});
            case Hir::Kind::Look:
                if (h.look == Look::TextStart) {
                    program_.has_text_start = true;
                } else if (h.look != Look::TextEnd) {
                    program_.has_word_looks = true;
                }
                return emit({Inst::Op::Look, h.look, next, 0});
            case Hir::Kind::Concat:
                for (auto it = h.subs.rbegin(); it != h.subs.rend(); ++it) next = node(*it, next);
                return next;
            case Hir::Kind::Alternation: {
                std::vector<std::uint32_t> entries;
                for (const Hir& s : h.subs) entries.push_back(node(s, next));
                // Chains Splits from the right, so a|b|c becomes split(a, split(b, c)) and earlier
                // alternatives keep priority. At least one alternative is required, since back()
                // needs a non-empty vector.
                std::uint32_t entry = entries.back();
                for (std::size_t i = entries.size() - 1; i-- > 0;) entry = split(entries[i], entry);
                return entry;
            }
            case Hir::Kind::Repeat: return repeat(h, next);
        }
        return next;
    }

    // x{n,m} = n copies of x, then m-n nested optional copies (each skip goes
    // straight to `next`), or x* when unbounded.
    std::uint32_t repeat(const Hir& h, std::uint32_t next) {
        // For x{2,4} the loop first builds two optional copies, the later one inside the earlier,
        // then two mandatory copies are put in front. x{0} emits nothing and returns `next`.
        const Hir& sub = h.subs.front();
        std::uint32_t tail = next;
        if (h.max == Hir::unbounded) {
            tail = star(sub, h.greedy, next);
        } else {
            for (std::uint32_t i = h.min; i < h.max; ++i) {
                const std::uint32_t body = node(sub, tail);
                tail = h.greedy ? split(body, next) : split(next, body);
            }
        }
        for (std::uint32_t i = 0; i < h.min; ++i) tail = node(sub, tail);
        return tail;
    }

    std::uint32_t star(const Hir& sub, bool greedy, std::uint32_t next) {
        // The body must know where to loop back to before its own entry exists, so both targets
        // are placeholders until it is compiled.
        const std::uint32_t loop = split(0, 0);
        const std::uint32_t body = node(sub, loop);
        // Taken only after the body is compiled: emitting instructions can reallocate the vector
        // and would leave an earlier reference dangling.
        Inst& s = program_.insts[loop];
        s.next = greedy ? body : next;
        s.arg = greedy ? next : body;
        return loop;
    }
};

Look mirrored(Look look) {
    switch (look) {
        case Look::TextStart: return Look::TextEnd;
        case Look::TextEnd: return Look::TextStart;
        case Look::WordStart: return Look::WordEnd;
        case Look::WordEnd: return Look::WordStart;
        case Look::WordBoundary:
        case Look::NotWordBoundary: return look;
    }
    return look;
}

// Recursion is safe: a Hir is at most max_hir_depth deep.
Hir reversed(const Hir& h) {
    Hir out;
    out.kind = h.kind;
    out.look = h.kind == Hir::Kind::Look ? mirrored(h.look) : h.look;
    out.greedy = h.greedy;
    out.min = h.min;
    out.max = h.max;
    out.cls = h.cls;
    out.subs.reserve(h.subs.size());
    for (const Hir& s : h.subs) out.subs.push_back(reversed(s));
    // Only a Concat has an order in the text, so ab|cd becomes ba|dc: the alternatives stay in
    // place while each is reversed inside.
    if (h.kind == Hir::Kind::Concat) std::reverse(out.subs.begin(), out.subs.end());
    return out;
}

}  // namespace

Result<Program> compile(const Hir& hir) {
    try {
        return Compiler().finish(hir);
    } catch (const TooLarge&) {
        return fail("invalid pattern: the compiled pattern is too large");
    }
}

Result<Program> compile_reversed(const Hir& hir) { return compile(reversed(hir)); }

}  // namespace rezedevi::regex
