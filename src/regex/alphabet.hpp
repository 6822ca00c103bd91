// The lazy DFA's alphabet: the code points grouped into classes that no
// instruction of the programs tells apart and that, where a program asserts
// word boundaries, agree on being word characters. Stepping on a class's
// representative is therefore stepping on any of its members. Invariant: the
// classes partition all code points 0 to max_code_point; there are at most
// max_alphabet_size of them, and the end of the text is one more, size().
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "regex/program.hpp"
#include "regex/walk.hpp"

namespace rezedevi::regex {

inline constexpr std::uint32_t max_alphabet_size = 1024;

class Alphabet {
public:
    // None when the programs' classes cut the code points too finely, or
    // working that out would take too long: then no DFA is built.
    static std::optional<Alphabet> of(const std::vector<const Program*>& programs);

    std::uint32_t size() const noexcept {
        return static_cast<std::uint32_t>(representatives_.size());
    }
    std::uint32_t end_of_text() const noexcept { return size(); }

    std::uint32_t of(char32_t cp) const noexcept {
        return cp < 128 ? ascii_[cp] : of_above_ascii(cp);
    }
    char32_t representative(std::uint32_t cls) const noexcept { return representatives_[cls]; }
    // The class of each ASCII character, for loops that step on bytes.
    const std::uint16_t* ascii_classes() const noexcept { return ascii_; }
    bool is_word(std::uint32_t cls) const noexcept { return word_[cls]; }

    struct Step {
        std::uint32_t cls;
        std::size_t length;
    };
    // The class of the character at `pos` (below the text's size), and of the
    // one that ends at `pos` (above 0); see walk.hpp.
    Step at(std::string_view text, std::size_t pos) const noexcept {
        const auto b = static_cast<unsigned char>(text[pos]);
        if (b < 0x80) return {ascii_[b], 1};
        const auto d = text::utf8::decode(text, pos);
        return {of_above_ascii(d.code_point), d.length};
    }
    Step before(std::string_view text, std::size_t pos) const noexcept {
        const auto b = static_cast<unsigned char>(text[pos - 1]);
        if (b < 0x80) return {ascii_[b], 1};
        const auto c = walk::char_before(text, pos);
        return {of_above_ascii(c.code_point), c.length};
    }

    template <class Self, class Visit>
    static void fields(Self& self, Visit& visit) {
        visit(self.ascii_, self.starts_, self.ids_, self.representatives_, self.word_);
    }

private:
    std::uint32_t of_above_ascii(char32_t cp) const noexcept;

    std::uint16_t ascii_[128] = {};
    std::vector<char32_t> starts_;      // of runs of code points in one class, sorted, from 0
    std::vector<std::uint16_t> ids_;    // the class of each run
    std::vector<char32_t> representatives_;  // per class, its smallest member
    std::vector<bool> word_;                 // per class
};

}  // namespace rezedevi::regex
