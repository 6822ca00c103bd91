#include <algorithm>

#include "regex/compiled.hpp"
#include "regex/regex.hpp"

namespace rezedevi::regex {

namespace detail {

// Patterns from 63 on share the last bit.
std::uint64_t pattern_bit(std::uint32_t pattern) {
    return std::uint64_t{1} << std::min<std::uint32_t>(pattern, 63);
}

SetPrefilter::SetPrefilter(const std::vector<const Compiled*>& compiled) {
    constexpr std::uint32_t start_role = UINT32_MAX;
    struct Role {
        std::uint32_t pattern;
        std::uint32_t slot;  // or start_role
    };
    std::vector<std::string> literals;
    std::vector<std::vector<Role>> by_literal;
    auto add = [&](const std::string& lit, Role role) {
        const auto it = std::find(literals.begin(), literals.end(), lit);
        const std::size_t id = static_cast<std::size_t>(it - literals.begin());
        if (it == literals.end()) {
            literals.push_back(lit);
            by_literal.emplace_back();
        }
        by_literal[id].push_back(role);
    };
    std::uint32_t slots = 0;
    for (std::uint32_t i = 0; i < compiled.size(); ++i) {
        slot_begin.push_back(slots);
        const Prefilter& p = compiled[i]->prefilter;
        if (p.starts)
            for (const auto& lit : p.facts.prefixes) add(lit, {i, start_role});
        for (const auto& set : p.facts.required) {
            for (const auto& lit : set) add(lit, {i, slots});
            ++slots;
        }
    }
    slot_begin.push_back(slots);
    if (literals.empty()) return;
    searcher.emplace(literals);
    for (std::uint32_t row = 0; row < searcher->match_rows(); ++row) {
        start_begin.push_back(static_cast<std::uint32_t>(start_actions.size()));
        required_begin.push_back(static_cast<std::uint32_t>(required_actions.size()));
        std::uint64_t mask = 0;
        for (const std::uint32_t lit : searcher->row_literals(row)) {
            for (const Role role : by_literal[lit]) {
                if (role.slot == start_role) {
                    start_actions.push_back({role.pattern, lit});
                    mask |= pattern_bit(role.pattern);
                } else {
                    required_actions.push_back(
                        {role.slot, static_cast<std::uint32_t>(literals[lit].size())});
                }
            }
        }
        start_mask.push_back(mask);
    }
    start_begin.push_back(static_cast<std::uint32_t>(start_actions.size()));
    required_begin.push_back(static_cast<std::uint32_t>(required_actions.size()));
}

}  // namespace detail

namespace {

// Candidates kept per pattern before it falls back to its own lazy search
// (128 KiB at most): enough for every pattern of a large recipe.
constexpr std::size_t max_buffered_starts = 16 << 10;

}  // namespace

PatternSet::PatternSet(std::vector<Regex> regexes) : regexes_(std::move(regexes)) {
    std::vector<const detail::Compiled*> compiled;
    for (const Regex& re : regexes_) compiled.push_back(re.compiled_.get());
    prefilter_ = std::make_shared<const detail::SetPrefilter>(compiled);
}

SetScan PatternSet::scan(std::string_view text) const { return SetScan(*this, text); }

SetScan::SetScan(const PatternSet& set, std::string_view text)
    : set_(&set), text_(text), candidates_(set.size()), bytes_bound_(set.size(), unknown_bound) {
    const detail::SetPrefilter& shared = *set.prefilter_;
    // Per required set, one more than the start of its last occurrence; 0: none.
    std::vector<std::size_t> last_required(shared.slot_begin.back(), 0);
    if (shared.searcher) {
        // Per row, where it was last reached (0: never); the last occurrence
        // of each literal ends at the latest of its rows.
        std::vector<std::size_t> last_end(shared.searcher->match_rows(), 0);
        std::uint64_t wanted = ~std::uint64_t{0};  // pattern_bit of those that take candidates
        const std::uint64_t* start_mask = shared.start_mask.data();
        std::size_t* row_end = last_end.data();
        LiteralSearcher::Cursor cursor;
        const auto on_row = [&](std::uint32_t row, std::size_t end) {
            row_end[row] = end;
            if (start_mask[row] & wanted) take_starts(row, end, wanted);
        };
        shared.searcher->scan_rows(text, cursor, text.size(), on_row);
        for (std::uint32_t row = 0; row < last_end.size(); ++row) {
            if (last_end[row] == 0) continue;
            const std::uint32_t end = shared.required_begin[row + 1];
            for (std::uint32_t a = shared.required_begin[row]; a < end; ++a) {
                const auto [slot, length] = shared.required_actions[a];
                last_required[slot] = std::max(last_required[slot], last_end[row] - length + 1);
            }
        }
    }
    for (std::uint32_t i = 0; i < set.size(); ++i) {
        ScannedCandidates& c = candidates_[i];
        if (!std::is_sorted(c.starts.begin(), c.starts.end()))
            std::sort(c.starts.begin(), c.starts.end());
        c.starts.erase(std::unique(c.starts.begin(), c.starts.end()), c.starts.end());
        // A match contains an occurrence of each required set after its start.
        for (std::uint32_t r = shared.slot_begin[i]; r < shared.slot_begin[i + 1]; ++r)
            c.end_of_starts = std::min(c.end_of_starts, last_required[r]);
        // A pattern without start literals may start anywhere.
        const bool any_start =
            !prefilter_of(i).starts || !c.starts.empty() || c.complete_below != no_position;
        if (any_start && c.end_of_starts > 0)
            c.end_of_starts = std::min(c.end_of_starts, bytes_bound(i));
    }
}

const Prefilter& SetScan::prefilter_of(std::uint32_t pattern) const {
    return set_->regexes_[pattern].compiled_->prefilter;
}

// Where pattern's required bytes end its possible starts; looked up once,
// when first needed.
std::size_t SetScan::bytes_bound(std::uint32_t pattern) {
    std::size_t& bound = bytes_bound_[pattern];
    if (bound == unknown_bound) bound = prefilter_of(pattern).end_of_starts_by_bytes(text_);
    return bound;
}

// The occurrences ending at `end` in `row` that start a pattern still taking
// candidates. A pattern stops taking them once they are complete, or once no
// later occurrence can start before its bytes' bound: those could not start
// a match, so they are dropped.
void SetScan::take_starts(std::uint32_t row, std::size_t end, std::uint64_t& wanted) {
    const detail::SetPrefilter& shared = *set_->prefilter_;
    for (std::uint32_t a = shared.start_begin[row]; a < shared.start_begin[row + 1]; ++a) {
        const auto [pattern, lit] = shared.start_actions[a];
        ScannedCandidates& c = candidates_[pattern];
        if (c.complete_below != no_position) continue;
        const std::size_t start = end - shared.searcher->literal_length(lit);
        const std::size_t bound = bytes_bound(pattern);
        if (start >= bound) {
            if (end >= bound + prefilter_of(pattern).starts->max_length())
                stop_taking(pattern, wanted);
            continue;
        }
        add_candidate(pattern, start, end);
        if (c.complete_below != no_position) stop_taking(pattern, wanted);
    }
}

void SetScan::stop_taking(std::uint32_t pattern, std::uint64_t& wanted) {
    if (pattern < 63) wanted &= ~detail::pattern_bit(pattern);
}

void SetScan::add_candidate(std::uint32_t pattern, std::size_t start, std::size_t end) {
    ScannedCandidates& c = candidates_[pattern];
    if (c.starts.size() < max_buffered_starts) {
        c.starts.push_back(start);
        return;
    }
    // Full. Occurrences come in order of their end, so every one that starts
    // a longest literal before this one's end is in.
    const std::size_t longest = prefilter_of(pattern).starts->max_length();
    c.complete_below = end > longest ? end - longest : 0;
}

SetScan::SetScan(SetScan&&) noexcept = default;
SetScan& SetScan::operator=(SetScan&&) noexcept = default;
SetScan::~SetScan() = default;

Matches SetScan::matches(std::size_t i) const {
    const auto& compiled = set_->regexes_[i].compiled_;
    return Matches(compiled, text_, compiled->starts(text_, &candidates_[i]));
}

std::optional<Match> SetScan::first(std::size_t i) const { return matches(i).next(); }

}  // namespace rezedevi::regex
