// Multi-literal search: an Aho-Corasick automaton over folded bytes (see
// literals.hpp), built as a full DFA on byte classes so each text byte costs
// one table step. It reports every occurrence of every literal, overlapping
// ones included, in order of their end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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
        const std::uint32_t row = (c.state - first_match_state_) / classes_;
        return {outputs_.data() + output_begin_[row], outputs_.data() + output_begin_[row + 1]};
    }

    // Calls on_match(literal, start) for every occurrence in the whole text.
    template <class F>
    void for_each(std::string_view text, F&& on_match) const {
        Cursor c;
        while (advance(text, c, text.size()))
            for (std::uint32_t lit : ending_here(c)) on_match(lit, c.pos - lengths_[lit]);
    }

private:
    std::uint8_t byte_class_[256] = {};
    std::uint32_t classes_ = 1;
    std::vector<std::uint32_t> next_;      // [state * classes_ + class] → state * classes_
    std::uint32_t first_match_state_ = 0;  // states from here on end an occurrence (premultiplied)
    std::vector<std::uint32_t> output_begin_;  // per match state, into outputs_
    std::vector<std::uint32_t> outputs_;
    std::vector<std::size_t> lengths_;
    std::size_t max_length_ = 0;
};

}  // namespace rezedevi::regex
