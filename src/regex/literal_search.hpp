// Multi-literal search: an Aho-Corasick automaton over folded bytes (see
// literals.hpp), built as a full DFA on byte classes so each text byte costs
// one table step. It reports every occurrence of every literal, overlapping
// ones included, in order of their end.
//
// A long scan walks four stretches of the text at once: one walk is a chain
// of dependent table loads, four independent ones keep the processor busy.
// A walk that starts in the initial state a longest literal before its
// stretch is in the exact state by the time it gets there.
#pragma once

#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "regex/image.hpp"

namespace rezedevi::regex {

class LiteralSearcher {
public:
    // Literals in folded form, none empty.
    explicit LiteralSearcher(const std::vector<std::string>& literals);

    std::size_t literal_length(std::uint32_t literal) const { return lengths_[literal]; }
    std::size_t max_length() const { return max_length_; }

    // Where a scan stands: the automaton's state before text[pos].
    struct Cursor {
        std::uint32_t state = 0;
        std::size_t pos = 0;
    };
    Cursor cursor_at(std::size_t pos) const { return {0, pos}; }

    // Scans from the cursor up to `limit`. Returns true when the byte before
    // the new cursor position ends at least one occurrence (see ending_here).
    bool advance(std::string_view text, Cursor& c, std::size_t limit) const {
        const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
        std::uint32_t s = c.state;
        for (std::size_t i = c.pos; i < limit; ++i) {
            s = next_[s + byte_class_[bytes[i]]];
            if (s >= first_match_state_) {
                c = {s, i + 1};
                return true;
            }
        }
        c = {s, limit};
        return false;
    }

    // The literals that end just before the cursor's position.
    std::span<const std::uint32_t> ending_here(const Cursor& c) const {
        return row_literals(row_of(c.state));
    }

    // The states that end an occurrence, numbered 0 to match_rows() - 1, and
    // the literals each one ends.
    std::size_t match_rows() const { return output_begin_.size() - 1; }
    std::span<const std::uint32_t> row_literals(std::uint32_t row) const {
        return {outputs_.data() + output_begin_[row], outputs_.data() + output_begin_[row + 1]};
    }

    // Scans from the cursor up to `limit` as advance() does, calling
    // on_match(literal, start) for every occurrence that ends on the way, in
    // order of their end.
    template <class F>
    void scan(std::string_view text, Cursor& c, std::size_t limit, F&& on_match) const {
        scan_rows(text, c, limit, [&](std::uint32_t row, std::size_t end) {
            for (const std::uint32_t lit : row_literals(row)) on_match(lit, end - lengths_[lit]);
        });
    }

    // The same scan, calling on_row(row, end) once per position where
    // occurrences end, with the number of the state reached there: for a
    // caller that has worked out per state what its occurrences mean.
    template <class F>
    void scan_rows(std::string_view text, Cursor& c, std::size_t limit, F&& on_row) const {
        const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
        while (walks_four(limit - c.pos)) {
            const std::size_t stretch = std::min(max_stretch, (limit - c.pos) / streams);
            Hit hits[streams * max_stretch];
            std::size_t found[streams];
            c.state = walk_four(bytes, c, stretch, hits, found);
            for (std::size_t k = 0; k < streams; ++k) {
                const std::size_t begin = c.pos + k * stretch;
                for (std::size_t h = 0; h < found[k]; ++h) {
                    const Hit& hit = hits[k * max_stretch + h];
                    on_row(row_of(hit.state), begin + hit.offset + 1);
                }
            }
            c.pos += streams * stretch;
        }
        while (advance(text, c, limit)) on_row(row_of(c.state), c.pos);
    }

    // Calls on_match(literal, start) for every occurrence in the whole text.
    template <class F>
    void for_each(std::string_view text, F&& on_match) const {
        Cursor c;
        scan(text, c, text.size(), on_match);
    }

    template <class Self, class Visit>
    static void fields(Self& self, Visit& visit) {
        visit(self.byte_class_, self.classes_, self.shift_, self.next_, self.first_match_state_,
              self.output_begin_, self.outputs_, self.lengths_, self.max_length_);
    }

private:
    friend class ImageReader;
    LiteralSearcher() = default;
    static constexpr std::size_t streams = 4;
    static constexpr std::size_t max_stretch = 512;  // the hits of four fit on the stack
    struct Hit {
        std::uint32_t state, offset;  // offset: of the last byte, into its stretch
    };

    // Four walks pay off once each stretch is well beyond the warm-up (which
    // must fit into a stretch).
    bool walks_four(std::size_t bytes) const {
        const std::size_t min_stretch = std::max<std::size_t>(4 * max_length_, 128);
        return min_stretch <= max_stretch && bytes >= streams * min_stretch;
    }

    std::uint32_t row_of(std::uint32_t match_state) const {
        return (match_state - first_match_state_) >> shift_;
    }

    // Walks four stretches of `stretch` bytes from the cursor, the first
    // from the cursor's state, the others after a warm-up; returns the state
    // after the last one. Walk k's hits go to hits[k * max_stretch ...].
    std::uint32_t walk_four(const unsigned char* bytes, const Cursor& c, std::size_t stretch,
                            Hit* hits, std::size_t* found) const;

    std::uint8_t byte_class_[256] = {};
    std::uint32_t classes_ = 1;
    std::uint32_t shift_ = 0;              // a row holds 1 << shift_ >= classes_ entries
    std::vector<std::uint32_t> next_;      // [(state << shift_) + class] → state << shift_
    std::uint32_t first_match_state_ = 0;  // states from here on end an occurrence (premultiplied)
    std::vector<std::uint32_t> output_begin_;  // per match state, into outputs_
    std::vector<std::uint32_t> outputs_;
    std::vector<std::size_t> lengths_;
    std::size_t max_length_ = 0;
};

}  // namespace rezedevi::regex
