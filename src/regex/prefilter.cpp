#include "regex/prefilter.hpp"

#include <algorithm>

namespace rezedevi::regex {

Prefilter::Prefilter(LiteralFacts f) : facts(std::move(f)) {
    if (!facts.anchored_start && !facts.prefixes.empty()) starts.emplace(facts.prefixes);
    for (const auto& set : facts.required) required.emplace_back(set);
}

PrefilterStarts::PrefilterStarts(const Prefilter& prefilter, std::string_view text,
                                 const ScannedCandidates* scanned)
    : prefilter_(prefilter),
      text_(text),
      scanned_(scanned),
      end_of_starts_(scanned ? scanned->end_of_starts : no_position),
      required_at_(scanned ? 0 : prefilter.required.size(), no_position) {}

std::size_t PrefilterStarts::next(std::size_t pos) {
    if (pos >= end_of_starts_) return no_position;
    const std::size_t start = next_occurrence_start(pos);
    if (start == no_position || start >= end_of_starts_ || !required_hold(start))
        return no_position;
    return start;
}

std::size_t PrefilterStarts::next_occurrence_start(std::size_t pos) {
    if (prefilter_.facts.anchored_start) return pos == 0 ? 0 : no_position;
    if (!prefilter_.starts) return pos;
    if (scanned_) {
        if (pos < scanned_->complete_below) {
            const auto& s = scanned_->starts;
            const auto it = std::lower_bound(s.begin(), s.end(), pos);
            if (it != s.end() && *it < scanned_->complete_below) return *it;
            if (scanned_->complete_below == no_position) return no_position;
        }
        pos = std::max(pos, scanned_->complete_below);
    }
    return next_from_search(pos);
}

void PrefilterStarts::restart_search(std::size_t pos) {
    searching_ = true;
    cursor_ = prefilter_.starts->cursor_at(pos);
    asked_ = pos;
    pending_.clear();
}

// Occurrences are reported in order of their end; the first start is known
// once the scan is a longest literal past it.
std::size_t PrefilterStarts::next_from_search(std::size_t pos) {
    const LiteralSearcher& searcher = *prefilter_.starts;
    if (!searching_ || pos < asked_ || cursor_.pos < pos) restart_search(pos);
    asked_ = pos;
    pending_.erase(pending_.begin(), std::lower_bound(pending_.begin(), pending_.end(), pos));
    const std::size_t longest = searcher.max_length();
    for (;;) {
        if (!pending_.empty() && pending_.front() + longest <= cursor_.pos) return pending_.front();
        if (cursor_.pos >= text_.size()) return pending_.empty() ? no_position : pending_.front();
        const std::size_t limit =
            pending_.empty() ? text_.size() : std::min(text_.size(), pending_.front() + longest);
        if (!searcher.advance(text_, cursor_, limit)) continue;
        for (std::uint32_t lit : searcher.ending_here(cursor_)) {
            const std::size_t start = cursor_.pos - searcher.literal_length(lit);
            if (start < pos) continue;
            const auto at = std::lower_bound(pending_.begin(), pending_.end(), start);
            if (at == pending_.end() || *at != start) pending_.insert(at, start);
        }
    }
}

// A match starting at `start` contains an occurrence of each required set at
// or after `start`. Once a set has none, no later start can match either.
bool PrefilterStarts::required_hold(std::size_t start) {
    for (std::size_t r = 0; r < required_at_.size(); ++r) {
        if (required_at_[r] != no_position && required_at_[r] >= start) continue;
        const LiteralSearcher& searcher = prefilter_.required[r];
        auto cursor = searcher.cursor_at(start);
        if (!searcher.advance(text_, cursor, text_.size())) {
            end_of_starts_ = start;
            return false;
        }
        std::size_t found = 0;
        for (std::uint32_t lit : searcher.ending_here(cursor))
            found = std::max(found, cursor.pos - searcher.literal_length(lit));
        required_at_[r] = found;
    }
    return true;
}

}  // namespace rezedevi::regex
