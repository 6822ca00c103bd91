#include "regex/prefilter.hpp"

#include <algorithm>
#include <cstring>

namespace rezedevi::regex {

namespace {

// A start literal's least common byte (the first of them).
Prefilter::RareByte rare_byte_of(std::string_view literal) {
    const std::size_t at = text::rarest_byte_at(literal);
    return {at, static_cast<unsigned char>(literal[at])};
}

// Once the rare byte was found this often where the literal is not, the
// search by it goes on only while such vain stops are at least this many
// bytes apart on average: memchr pays off over long stretches, the literal
// searcher where the byte is dense.
constexpr std::size_t rare_stops_before_judging = 64;
constexpr std::size_t min_bytes_per_rare_stop = 16;

}  // namespace

Prefilter::Prefilter(LiteralFacts f) : facts(std::move(f)) {
    if (!facts.anchored_start && !facts.prefixes.empty()) starts.emplace(facts.prefixes);
    if (starts && facts.prefixes.size() == 1) rare = rare_byte_of(facts.prefixes.front());
    for (const auto& set : facts.required) required.emplace_back(set);
}

namespace {

// Where the last of `bytes` (folded, so in either case) occurs, or none.
std::size_t last_of(std::string_view text, std::string_view bytes) {
    std::size_t last = no_position;
    const auto consider = [&](char b) {
        const void* at = memrchr(text.data(), b, text.size());
        if (!at) return;
        const auto pos = static_cast<std::size_t>(static_cast<const char*>(at) - text.data());
        if (last == no_position || pos > last) last = pos;
    };
    for (const char b : bytes) {
        consider(b);
        if (b >= 'a' && b <= 'z') consider(static_cast<char>(b - 'a' + 'A'));
    }
    return last;
}

}  // namespace

std::size_t Prefilter::end_of_starts_by_bytes(std::string_view text) const {
    std::size_t end = no_position;
    for (const std::string& bytes : facts.required_bytes) {
        const std::size_t last = last_of(text, bytes);
        end = std::min(end, last == no_position ? 0 : last + 1);
    }
    return end;
}

PrefilterStarts::PrefilterStarts(const Prefilter& prefilter, std::string_view text,
                                 const ScannedCandidates* scanned)
    : prefilter_(prefilter),
      text_(text),
      scanned_(scanned),
      end_of_starts_(scanned ? scanned->end_of_starts : prefilter.end_of_starts_by_bytes(text)),
      by_rare_byte_(prefilter.rare.has_value()),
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
    return by_rare_byte_ ? next_by_rare_byte(pos) : next_from_search(pos);
}

// The next occurrence of the rare byte in one of its cases at or after
// `pos`, remembered while later questions lie before it.
std::size_t PrefilterStarts::next_of_byte(std::size_t pos, bool upper) {
    ByteSearch& s = byte_search_[upper ? 1 : 0];
    if (s.from != no_position && s.from <= pos && (s.at == no_position || s.at >= pos)) return s.at;
    const unsigned char b = prefilter_.rare->byte;
    const char wanted = static_cast<char>(upper ? b - 'a' + 'A' : b);
    const void* at = pos < text_.size() ? memchr(text_.data() + pos, wanted, text_.size() - pos) : nullptr;
    s = {pos, at ? static_cast<std::size_t>(static_cast<const char*>(at) - text_.data())
                 : no_position};
    return s.at;
}

// The next start of the single start literal at or after `pos`: memchr for
// its rare byte, then the literal compared in place, case folded.
std::size_t PrefilterStarts::next_by_rare_byte(std::size_t pos) {
    const auto [offset, byte] = *prefilter_.rare;
    const std::string& literal = prefilter_.facts.prefixes.front();
    const bool letter = byte >= 'a' && byte <= 'z';
    if (rare_from_ == no_position) rare_from_ = pos;
    for (;;) {
        const std::size_t lower = next_of_byte(pos + offset, false);
        const std::size_t at = letter ? std::min(lower, next_of_byte(pos + offset, true)) : lower;
        if (at == no_position) return no_position;
        const std::size_t start = at - offset;
        const std::string_view here = text_.substr(start, literal.size());
        if (here.size() == literal.size() &&
            std::equal(here.begin(), here.end(), literal.begin(), [](char t, char l) {
                return fold_byte(static_cast<unsigned char>(t)) == static_cast<unsigned char>(l);
            }))
            return start;
        pos = start + 1;
        const std::size_t covered = at > rare_from_ ? at - rare_from_ : 0;
        if (++rare_stops_ >= rare_stops_before_judging &&
            covered / rare_stops_ < min_bytes_per_rare_stop) {
            by_rare_byte_ = false;
            return next_from_search(pos);
        }
    }
}

void PrefilterStarts::restart_search(std::size_t pos) {
    searching_ = true;
    cursor_ = prefilter_.starts->cursor_at(pos);
    asked_ = pos;
    chunk_ = first_chunk;
    pending_.clear();
    first_pending_ = 0;
}

// Occurrences are reported in order of their end; the first start is known
// once the scan is a longest literal past it. The scan runs ahead in chunks
// that grow while the caller keeps asking, so a long search is one fast scan
// and a short one looks little further than it needs.
std::size_t PrefilterStarts::next_from_search(std::size_t pos) {
    const LiteralSearcher& searcher = *prefilter_.starts;
    if (!searching_ || pos < asked_ || cursor_.pos < pos) restart_search(pos);
    asked_ = pos;
    first_pending_ = static_cast<std::size_t>(
        std::lower_bound(pending_.begin() + static_cast<std::ptrdiff_t>(first_pending_),
                         pending_.end(), pos) -
        pending_.begin());
    const std::size_t longest = searcher.max_length();
    for (;;) {
        if (first_pending_ < pending_.size()) {
            const std::size_t first = pending_[first_pending_];
            if (first + longest <= cursor_.pos || cursor_.pos >= text_.size()) return first;
        } else if (cursor_.pos >= text_.size()) {
            return no_position;
        }
        scan_ahead(pos);
    }
}

// The next chunk's occurrences that start at or after `pos` join pending_.
void PrefilterStarts::scan_ahead(std::size_t pos) {
    pending_.erase(pending_.begin(),
                   pending_.begin() + static_cast<std::ptrdiff_t>(first_pending_));
    first_pending_ = 0;
    const std::size_t limit =
        text_.size() - cursor_.pos > chunk_ ? cursor_.pos + chunk_ : text_.size();
    chunk_ = std::min(2 * chunk_, max_chunk);
    prefilter_.starts->scan(text_, cursor_, limit, [&](std::uint32_t, std::size_t start) {
        if (start < pos) return;
        if (pending_.empty() || start > pending_.back()) {
            pending_.push_back(start);
            return;
        }
        const auto at = std::lower_bound(pending_.begin(), pending_.end(), start);
        if (*at != start) pending_.insert(at, start);
    });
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
