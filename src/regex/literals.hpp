// Literal facts of a pattern, the input of its prefilters: where matches can
// start and which literals every match must contain. All literals are in
// folded form: ASCII letters in lower case, every other byte as it is (see
// fold_byte), so a searcher that folds the text's bytes the same way finds
// every occurrence whatever the case. Invariant: the facts are necessary
// conditions; they may admit positions where nothing matches, never exclude
// one where something does.
#pragma once

#include <string>
#include <vector>

#include "regex/syntax.hpp"
#include "text/ascii.hpp"

namespace rezedevi::regex {

inline constexpr unsigned char fold_byte(unsigned char b) {
    return static_cast<unsigned char>(text::ascii_lower(static_cast<char>(b)));
}

struct LiteralFacts {
    // Every match starts at the text start.
    bool anchored_start = false;
    // Every match starts with one of these (folded); empty when nothing of
    // the kind is known, or when a member is a single byte. No member is a
    // prefix of another.
    std::vector<std::string> prefixes;
    // Each set: every match contains one of its members (folded). At most
    // two sets, the most selective ones, none equal to `prefixes`.
    std::vector<std::vector<std::string>> required;
    // Each string: every match contains one of its bytes (folded). Single
    // bytes are too frequent for a multi-literal search to watch, but
    // finding the last one in a text is cheap. At most two, of at most
    // three bytes each.
    std::vector<std::string> required_bytes;

    template <class Self, class Visit>
    static void fields(Self& self, Visit& visit) {
        visit(self.anchored_start, self.prefixes, self.required, self.required_bytes);
    }
};

LiteralFacts extract_literals(const Hir& hir);

}  // namespace rezedevi::regex
