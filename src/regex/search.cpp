/*
 * Looks for a match's end with the forward automaton, then walks back from that end with the
 * reverse one to get its start; an outcome that settles neither falls through to the Pike VM.
 * Searchers go round in a loop: take pops an idle one or builds one, and the handle's deleter
 * pushes it back. Threads share the idle list, so it is touched only under the mutex.
 */
#include "regex/search.hpp"

#include "regex/compiled.hpp"

namespace rezedevi::regex::detail {
namespace {

// Idle searchers kept per pattern: as many as threads commonly search with
// it at once. Beyond that a returned one is freed.
constexpr std::size_t max_idle_searchers = 4;

}  // namespace

Searcher::Searcher(const Compiled& compiled) : compiled_(&compiled) {
    if (!compiled.dfa) return;
    const bool watch_idle = compiled.prefilter.skips();
    forward_.emplace(compiled.program, compiled.dfa->alphabet, LazyDfa::Direction::Forward,
                     watch_idle);
    reverse_.emplace(compiled.dfa->reversed, compiled.dfa->alphabet, LazyDfa::Direction::Reverse,
                     false);
}

std::optional<Match> Searcher::find(std::string_view text, std::size_t from,
                                    StartPositions& starts) {
    using Kind = LazyDfa::Outcome::Kind;
    // The constructor sets forward_ and reverse_ together, so this test covers both.
    if (forward_) {
        const auto end = forward_->find_end(text, from, starts);
        if (end.kind == Kind::NoMatch) return std::nullopt;
        if (end.kind == Kind::Found) {
            const auto start = reverse_->find_start(text, end.pos, end.no_start_below);
            if (start.kind == Kind::Found) return Match{start.pos, end.pos};
        }
    }
    // Reached also when the end was found but the start was not: the VM then searches again from
    // `from`.
    if (!vm_) vm_ = std::make_unique<PikeVm>(compiled_->program);
    return vm_->find(text, from, starts);
}

SearcherHandle SearcherPool::take(const Compiled& compiled) const {
    std::unique_ptr<Searcher> searcher;
    {
        const std::lock_guard lock(mutex_);
        if (!idle_.empty()) {
            searcher = std::move(idle_.back());
            idle_.pop_back();
        }
    }
    if (!searcher) searcher = std::make_unique<Searcher>(compiled);
    return SearcherHandle(searcher.release(), ReturnSearcher{this});
}

void SearcherPool::give_back(Searcher* searcher) const noexcept {
    // Declared before the lock and so destroyed after it: a searcher that is not kept is freed
    // with the mutex already released.
    std::unique_ptr<Searcher> owned(searcher);
    const std::lock_guard lock(mutex_);
    if (idle_.size() < max_idle_searchers) {
        try {
            idle_.push_back(std::move(owned));
        } catch (...) {  // no memory to keep it: it is freed instead
        }
    }
}

void ReturnSearcher::operator()(Searcher* searcher) const noexcept {
    if (searcher) pool->give_back(searcher);
}

}  // namespace rezedevi::regex::detail
