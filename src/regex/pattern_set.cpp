#include <algorithm>

#include "regex/compiled.hpp"
#include "regex/regex.hpp"

namespace rezedevi::regex {

namespace detail {

// One searcher over the literals of all patterns; each literal knows what it
// means to which pattern.
struct SetPrefilter {
    struct Role {
        std::uint32_t pattern;
        int required;  // index of the required set, or -1 for a start literal
    };
    std::vector<std::vector<Role>> roles;  // per literal
    std::optional<LiteralSearcher> searcher;

    explicit SetPrefilter(const std::vector<const Compiled*>& compiled);
};

SetPrefilter::SetPrefilter(const std::vector<const Compiled*>& compiled) {
    std::vector<std::string> literals;
    auto add = [&](const std::string& lit, Role role) {
        const auto it = std::find(literals.begin(), literals.end(), lit);
        const std::size_t id = static_cast<std::size_t>(it - literals.begin());
        if (it == literals.end()) {
            literals.push_back(lit);
            roles.emplace_back();
        }
        roles[id].push_back(role);
    };
    for (std::uint32_t i = 0; i < compiled.size(); ++i) {
        const Prefilter& p = compiled[i]->prefilter;
        if (p.starts)
            for (const auto& lit : p.facts.prefixes) add(lit, {i, -1});
        for (std::size_t r = 0; r < p.facts.required.size(); ++r)
            for (const auto& lit : p.facts.required[r]) add(lit, {i, static_cast<int>(r)});
    }
    if (!literals.empty()) searcher.emplace(literals);
}

}  // namespace detail

namespace {

// Candidates kept per pattern before it falls back to its own lazy search.
constexpr std::size_t max_buffered_starts = 1024;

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
    std::vector<std::vector<std::size_t>> last_required(set.size());
    for (std::size_t i = 0; i < set.size(); ++i)
        last_required[i].assign(set.regexes_[i].compiled_->prefilter.facts.required.size(),
                                no_position);

    if (shared.searcher) {
        shared.searcher->for_each(text, [&](std::uint32_t lit, std::size_t start) {
            for (const auto& role : shared.roles[lit]) {
                if (role.required >= 0) {
                    std::size_t& last =
                        last_required[role.pattern][static_cast<std::size_t>(role.required)];
                    last = last == no_position ? start : std::max(last, start);
                    continue;
                }
                ScannedCandidates& c = candidates_[role.pattern];
                if (c.complete_below != no_position) continue;
                if (c.starts.size() < max_buffered_starts) {
                    c.starts.push_back(start);
                    continue;
                }
                // Full. Occurrences come in order of their end, so every one
                // that starts a longest literal before this one's end is in.
                const std::size_t end = start + shared.searcher->literal_length(lit);
                const std::size_t longest =
                    set.regexes_[role.pattern].compiled_->prefilter.starts->max_length();
                c.complete_below = end > longest ? end - longest : 0;
            }
        });
    }
    for (std::size_t i = 0; i < set.size(); ++i) {
        ScannedCandidates& c = candidates_[i];
        std::sort(c.starts.begin(), c.starts.end());
        c.starts.erase(std::unique(c.starts.begin(), c.starts.end()), c.starts.end());
        // A match contains an occurrence of each required set after its start.
        for (std::size_t last : last_required[i])
            c.end_of_starts = std::min(c.end_of_starts, last == no_position ? 0 : last + 1);
    }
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
