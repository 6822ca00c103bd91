#include <algorithm>

#include "regex/compiled.hpp"
#include "regex/regex.hpp"

namespace rezedevi::regex {

namespace detail {

// One searcher over the literals of all patterns; each literal knows what it
// means to which pattern: a start of its matches, or a member of one of its
// required sets, whose last occurrence is all that counts.
struct SetPrefilter {
    static constexpr std::uint32_t start_role = UINT32_MAX;
    struct Role {
        std::uint32_t pattern;
        std::uint32_t slot;  // a required set's place in a scan's table, or start_role
    };
    std::vector<std::uint32_t> role_begin;  // per literal, into roles; one more at the end
    std::vector<Role> roles;
    std::vector<std::uint32_t> slot_begin;  // per pattern, its required sets' slots; one more
    std::optional<LiteralSearcher> searcher;

    explicit SetPrefilter(const std::vector<const Compiled*>& compiled);
};

SetPrefilter::SetPrefilter(const std::vector<const Compiled*>& compiled) {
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
    for (const auto& r : by_literal) {
        role_begin.push_back(static_cast<std::uint32_t>(roles.size()));
        roles.insert(roles.end(), r.begin(), r.end());
    }
    role_begin.push_back(static_cast<std::uint32_t>(roles.size()));
    if (!literals.empty()) searcher.emplace(literals);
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
    : set_(&set), text_(text), candidates_(set.size()) {
    const detail::SetPrefilter& shared = *set.prefilter_;
    // Per required set, one more than the start of its last occurrence; 0: none.
    std::vector<std::size_t> last_required(shared.slot_begin.back(), 0);
    if (shared.searcher) {
        // Occurrences are dense in a hostile text: the loop works on plain
        // pointers, and a pattern whose candidates are complete costs a test.
        const std::uint32_t* role_begin = shared.role_begin.data();
        const detail::SetPrefilter::Role* roles = shared.roles.data();
        std::size_t* last = last_required.data();
        ScannedCandidates* candidates = candidates_.data();
        shared.searcher->for_each(text, [&](std::uint32_t lit, std::size_t start) {
            for (std::uint32_t r = role_begin[lit], end = role_begin[lit + 1]; r < end; ++r) {
                const detail::SetPrefilter::Role role = roles[r];
                if (role.slot != detail::SetPrefilter::start_role) {
                    last[role.slot] = std::max(last[role.slot], start + 1);
                } else if (candidates[role.pattern].complete_below == no_position) {
                    add_candidate(role.pattern, lit, start);
                }
            }
        });
    }
    for (std::size_t i = 0; i < set.size(); ++i) {
        ScannedCandidates& c = candidates_[i];
        if (!std::is_sorted(c.starts.begin(), c.starts.end()))
            std::sort(c.starts.begin(), c.starts.end());
        c.starts.erase(std::unique(c.starts.begin(), c.starts.end()), c.starts.end());
        // A match contains an occurrence of each required set after its start.
        for (std::uint32_t r = shared.slot_begin[i]; r < shared.slot_begin[i + 1]; ++r)
            c.end_of_starts = std::min(c.end_of_starts, last_required[r]);
        // A pattern without start literals may start anywhere.
        const Prefilter& prefilter = set.regexes_[i].compiled_->prefilter;
        const bool any_start =
            !prefilter.starts || !c.starts.empty() || c.complete_below != no_position;
        if (any_start && c.end_of_starts > 0)
            c.end_of_starts = std::min(c.end_of_starts, prefilter.end_of_starts_by_bytes(text));
    }
}

void SetScan::add_candidate(std::uint32_t pattern, std::uint32_t lit, std::size_t start) {
    ScannedCandidates& c = candidates_[pattern];
    if (c.complete_below != no_position) return;
    if (c.starts.size() < max_buffered_starts) {
        c.starts.push_back(start);
        return;
    }
    // Full. Occurrences come in order of their end, so every one that starts
    // a longest literal before this one's end is in.
    const std::size_t end = start + set_->prefilter_->searcher->literal_length(lit);
    const std::size_t longest = set_->regexes_[pattern].compiled_->prefilter.starts->max_length();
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
