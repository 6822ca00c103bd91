// Prefilters: from a pattern's literal facts, the positions where the Pike VM
// needs to start threads. A Prefilter is the immutable part (searchers built
// at compile time); PrefilterStarts answers one search's questions over one
// text, lazily, or from the candidates a PatternSet's shared pass collected.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "regex/image.hpp"
#include "regex/literal_search.hpp"
#include "regex/literals.hpp"
#include "regex/pike_vm.hpp"

namespace rezedevi::regex {

struct Prefilter {
    LiteralFacts facts;
    std::optional<LiteralSearcher> starts;  // of facts.prefixes
    // With a single start literal: its least common byte and where it lies.
    struct RareByte {
        std::size_t offset;
        unsigned char byte;  // folded

        template <class Self, class Visit>
        static void fields(Self& self, Visit& visit) {
            visit(self.offset, self.byte);
        }
    };
    std::optional<RareByte> rare;
    std::vector<LiteralSearcher> required;  // of each of facts.required

    explicit Prefilter(LiteralFacts f);
    // Nothing to filter by: every position is a possible start.
    bool trivial() const {
        return !facts.anchored_start && !starts && required.empty() && facts.required_bytes.empty();
    }
    // It names fewer starts than every position before its end, so that a
    // search with nothing alive may skip to its next one.
    bool skips() const { return facts.anchored_start || starts.has_value(); }
    // No match starts at or after this position of `text`: the last
    // occurrence of one of required_bytes lies before it.
    std::size_t end_of_starts_by_bytes(std::string_view text) const;

    template <class Self, class Visit>
    static void fields(Self& self, Visit& visit) {
        visit(self.facts, self.starts, self.rare, self.required);
    }

private:
    friend class ImageReader;
    Prefilter() = default;
};

// What a PatternSet's pass over the text found for one pattern.
struct ScannedCandidates {
    std::vector<std::size_t> starts;           // sorted occurrences of the prefixes
    std::size_t complete_below = no_position;  // `starts` holds every one below this
    std::size_t end_of_starts = no_position;   // no match starts at or after this
};

class PrefilterStarts final : public StartPositions {
public:
    PrefilterStarts(const Prefilter& prefilter, std::string_view text,
                    const ScannedCandidates* scanned = nullptr);
    std::size_t next(std::size_t pos) override;

private:
    std::size_t next_occurrence_start(std::size_t pos);
    std::size_t next_from_search(std::size_t pos);
    std::size_t next_by_rare_byte(std::size_t pos);
    std::size_t next_of_byte(std::size_t pos, bool upper);
    bool required_hold(std::size_t start);
    void restart_search(std::size_t pos);
    void scan_ahead(std::size_t pos);

    const Prefilter& prefilter_;
    std::string_view text_;
    const ScannedCandidates* scanned_;
    std::size_t end_of_starts_;

    // The lazy search for prefixes: occurrences found ahead of the caller.
    static constexpr std::size_t first_chunk = 256, max_chunk = 16 << 10;
    bool searching_ = false;
    LiteralSearcher::Cursor cursor_;
    std::size_t asked_ = 0;             // occurrences below this were dropped
    std::size_t chunk_ = first_chunk;   // bytes the next scan covers
    std::vector<std::size_t> pending_;  // sorted start positions
    std::size_t first_pending_ = 0;     // those before it are used up

    // The search for a single literal by its rare byte: per case of the
    // byte, the next occurrence at or after `from` (no_position: none).
    // It is given up for the lazy search when it stops too often.
    struct ByteSearch {
        std::size_t from = no_position, at = no_position;
    };
    ByteSearch byte_search_[2];
    bool by_rare_byte_;
    std::size_t rare_stops_ = 0, rare_from_ = no_position;

    // Per required set: the start of an occurrence found, or no_position.
    std::vector<std::size_t> required_at_;
};

}  // namespace rezedevi::regex
