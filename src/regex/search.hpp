// How one compiled pattern is searched: the lazy DFA forwards for where the
// match ends and backwards for where it starts, the Pike VM when the DFA
// gives up or the pattern has none. A Searcher is one search's scratch memory;
// the pattern keeps a pool of them, so that the DFA's cache, warm from one
// text, serves the next (a pattern is compiled once and searched over many
// texts), and so that threads searching with one pattern each take their own.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "regex/lazy_dfa.hpp"
#include "regex/match.hpp"
#include "regex/pike_vm.hpp"
#include "regex/regex.hpp"

namespace rezedevi::regex::detail {

class Searcher {
public:
    explicit Searcher(const Compiled& compiled);

    // As PikeVm::find: the leftmost-first match that starts at or after
    // `from`, assertions seeing the text before it.
    std::optional<Match> find(std::string_view text, std::size_t from, StartPositions& starts);

private:
    const Compiled* compiled_;
    std::optional<LazyDfa> forward_, reverse_;
    std::unique_ptr<PikeVm> vm_;  // on first need
};

class SearcherPool {
public:
    SearcherHandle take(const Compiled& compiled) const;

private:
    friend struct ReturnSearcher;
    void give_back(Searcher* searcher) const noexcept;

    mutable std::mutex mutex_;
    mutable std::vector<std::unique_ptr<Searcher>> idle_;
};

}  // namespace rezedevi::regex::detail
