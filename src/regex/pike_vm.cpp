/*
 * Runs a search as one forward pass over decoded characters with two thread lists, one for the
 * current position and one being filled for the next. Until something has matched, find seeds a
 * thread at each candidate start, then steps the list over one character and swaps the two. A list
 * must be reset before it is refilled, because its generation stamps keep an instruction from
 * entering it twice.
 */
#include "regex/pike_vm.hpp"

#include <algorithm>

#include "regex/walk.hpp"

namespace rezedevi::regex {

PikeVm::PikeVm(const Program& program) : program_(&program) {
    const std::size_t n = program.insts.size();
    for (Threads* t : {&current_, &next_}) {
        // Stamp 0 means never visited: reset raises the generation to at least 1 before a list is
        // used.
        t->seen.assign(n, 0);
        t->list.reserve(n);
    }
    stack_.reserve(n);
}

void PikeVm::Threads::reset() {
    list.clear();
    if (++generation == 0) {  // wrapped: old stamps could look current
        std::fill(seen.begin(), seen.end(), 0);
        generation = 1;
    }
}

// Adds the threads that the empty transitions from `pc` lead to, in
// priority order.
void PikeVm::add(Threads& threads, std::uint32_t pc, std::size_t start, const LookContext& at) {
    follow_empty(*program_, pc, at, threads.seen, threads.generation, stack_,
                 [&](std::uint32_t leaf) {
                     threads.list.push_back({leaf, start});
                     return false;
                 });
}

std::optional<Match> PikeVm::find(std::string_view text, std::size_t from, StartPositions& starts) {
    const std::size_t n = text.size();
    // `from` equal to the text size is still searched, since an empty match can lie there.
    if (from > n) return std::nullopt;
    const bool every = starts.every();
    const bool words = program_->has_word_looks;
    const auto word_at = [&](std::size_t p, const text::utf8::Decoded& d) {
        return words && p < n && walk::is_word_char(d.code_point);
    };
    std::size_t pos = walk::align(text, from);
    std::size_t candidate = every ? pos : starts.next(pos);
    text::utf8::Decoded here = text::utf8::decode(text, pos);
    bool word_before = words && walk::word_before(text, pos);
    std::optional<Match> matched;
    current_.reset();

    for (;;) {
        if (current_.list.empty()) {
            if (matched || candidate == no_position) break;
            if (candidate > pos) {  // nothing alive: skip to where a match may start
                pos = candidate;
                here = text::utf8::decode(text, pos);
                word_before = words && walk::word_before(text, pos);
            }
        }
        const bool word_after = word_at(pos, here);
        if (!every && candidate < pos) candidate = starts.next(pos);
        // Seeds join behind the surviving threads, so earlier starts keep priority; after a match,
        // no later start may compete.
        if (!matched && (every || candidate == pos)) {
            add(current_, program_->start, pos, {pos == 0, pos == n, word_before, word_after});
            if (!every) candidate = pos < n ? starts.next(pos + here.length) : no_position;
        }
        if (pos == n) {
            for (const Thread& t : current_.list) {
                if (program_->insts[t.pc].op == Inst::Op::Match) {
                    matched = Match{t.start, pos};
                    break;
                }
            }
            break;
        }
        const std::size_t next_pos = pos + here.length;
        const text::utf8::Decoded ahead = text::utf8::decode(text, next_pos);
        const LookContext next_at{false, next_pos == n, word_after, word_at(next_pos, ahead)};
        next_.reset();
        for (const Thread& t : current_.list) {
            const Inst& inst = program_->insts[t.pc];
            if (inst.op == Inst::Op::Match) {
                // Threads ahead of this one are already in next_ and may still replace the match:
                // greedy `a+` on "aa" records 0 to 1 here, then 0 to 2 at the text end.
                matched = Match{t.start, pos};
                break;  // every thread after this one has lower priority
            }
            if (program_->classes[inst.arg].contains(here.code_point))
                add(next_, inst.next, t.start, next_at);
        }
        std::swap(current_, next_);
        pos = next_pos;
        here = ahead;
        word_before = word_after;
    }
    return matched;
}

}  // namespace rezedevi::regex
