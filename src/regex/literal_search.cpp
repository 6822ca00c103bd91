#include "regex/literal_search.hpp"

#include <algorithm>
#include <bit>
#include <deque>

#include "regex/literals.hpp"

namespace rezedevi::regex {

LiteralSearcher::LiteralSearcher(const std::vector<std::string>& literals) {
    // Byte classes: one per byte that occurs in a literal, the upper-case
    // letters sharing their lower-case letter's; class 0 for all others.
    for (const std::string& lit : literals) {
        for (char ch : lit) {
            const auto b = static_cast<unsigned char>(ch);
            if (byte_class_[b] == 0) byte_class_[b] = static_cast<std::uint8_t>(classes_++);
        }
    }
    for (unsigned b = 'A'; b <= 'Z'; ++b)
        byte_class_[b] = byte_class_[fold_byte(static_cast<unsigned char>(b))];

    // The trie, in breadth-first order once failure links are added.
    struct Node {
        std::vector<std::int32_t> child;
        std::uint32_t fail = 0;
        std::vector<std::uint32_t> out;
    };
    std::vector<Node> trie(1, Node{std::vector<std::int32_t>(classes_, -1), 0, {}});
    for (std::uint32_t id = 0; id < literals.size(); ++id) {
        std::uint32_t s = 0;
        for (char ch : literals[id]) {
            const std::uint8_t cls = byte_class_[static_cast<unsigned char>(ch)];
            if (trie[s].child[cls] < 0) {
                trie[s].child[cls] = static_cast<std::int32_t>(trie.size());
                trie.push_back(Node{std::vector<std::int32_t>(classes_, -1), 0, {}});
            }
            s = static_cast<std::uint32_t>(trie[s].child[cls]);
        }
        trie[s].out.push_back(id);
        lengths_.push_back(literals[id].size());
        max_length_ = std::max(max_length_, literals[id].size());
    }

    // Failure links and the complete transition function, breadth first.
    std::vector<std::uint32_t> order;
    std::deque<std::uint32_t> queue;
    for (std::uint32_t c = 0; c < classes_; ++c) {
        if (trie[0].child[c] < 0) {
            trie[0].child[c] = 0;
        } else {
            queue.push_back(static_cast<std::uint32_t>(trie[0].child[c]));
        }
    }
    order.push_back(0);
    while (!queue.empty()) {
        const std::uint32_t s = queue.front();
        queue.pop_front();
        order.push_back(s);
        const std::uint32_t f = trie[s].fail;
        trie[s].out.insert(trie[s].out.end(), trie[f].out.begin(), trie[f].out.end());
        for (std::uint32_t c = 0; c < classes_; ++c) {
            const std::int32_t t = trie[s].child[c];
            if (t < 0) {
                trie[s].child[c] = trie[f].child[c];
            } else {
                trie[static_cast<std::uint32_t>(t)].fail =
                    static_cast<std::uint32_t>(trie[f].child[c]);
                queue.push_back(static_cast<std::uint32_t>(t));
            }
        }
    }

    // Renumber: states that end an occurrence last, from a power of two on
    // (the rows between stay unused), so that one comparison of the four
    // walks' states or-ed together tells whether one of them is such a state.
    std::stable_partition(order.begin(), order.end(),
                          [&](std::uint32_t s) { return trie[s].out.empty(); });
    std::uint32_t others = 0;
    while (others < order.size() && trie[order[others]].out.empty()) ++others;
    const std::uint32_t first_match = std::bit_ceil(others);
    std::vector<std::uint32_t> id(trie.size());
    for (std::uint32_t i = 0; i < order.size(); ++i)
        id[order[i]] = i < others ? i : first_match + (i - others);
    // Rows a power of two apart: a match state's row is a shift away.
    shift_ = static_cast<std::uint32_t>(std::bit_width(std::bit_ceil(classes_)) - 1);
    first_match_state_ = first_match << shift_;

    next_.resize((first_match + order.size() - others) << shift_);
    output_begin_.push_back(0);
    for (std::uint32_t i = 0; i < order.size(); ++i) {
        const Node& n = trie[order[i]];
        for (std::uint32_t c = 0; c < classes_; ++c)
            next_[(id[order[i]] << shift_) + c] =
                id[static_cast<std::uint32_t>(n.child[c])] << shift_;
        if (i >= others) {
            outputs_.insert(outputs_.end(), n.out.begin(), n.out.end());
            output_begin_.push_back(static_cast<std::uint32_t>(outputs_.size()));
        }
    }
}

std::uint32_t LiteralSearcher::walk_four(const unsigned char* bytes, const Cursor& c,
                                         std::size_t stretch, Hit* hits,
                                         std::size_t* found) const {
    constexpr std::size_t row = max_stretch;
    const std::uint32_t* next = next_.data();
    const std::uint8_t* cls = byte_class_;
    const std::uint32_t first_match = first_match_state_;
    const unsigned char* at[streams];
    std::uint32_t s[streams] = {c.state, 0, 0, 0};
    for (std::size_t k = 0; k < streams; ++k) {
        at[k] = bytes + c.pos + k * stretch;
        if (k > 0)
            for (const unsigned char* w = at[k] - max_length_; w < at[k]; ++w)
                s[k] = next[s[k] + cls[*w]];
    }
    // Wide states and counters in locals: no zero extension per step, and
    // no counter reloaded through a pointer per hit.
    std::size_t s0 = s[0], s1 = s[1], s2 = s[2], s3 = s[3];
    std::size_t f0 = 0, f1 = 0, f2 = 0, f3 = 0;
    for (std::uint32_t i = 0; i < stretch; ++i) {
        s0 = next[s0 + cls[at[0][i]]];
        s1 = next[s1 + cls[at[1][i]]];
        s2 = next[s2 + cls[at[2][i]]];
        s3 = next[s3 + cls[at[3][i]]];
        // Exact, as first_match is a power of two above every other state.
        if ((s0 | s1 | s2 | s3) >= first_match) [[unlikely]] {
            if (s0 >= first_match) hits[f0++] = {static_cast<std::uint32_t>(s0), i};
            if (s1 >= first_match) hits[row + f1++] = {static_cast<std::uint32_t>(s1), i};
            if (s2 >= first_match) hits[2 * row + f2++] = {static_cast<std::uint32_t>(s2), i};
            if (s3 >= first_match) hits[3 * row + f3++] = {static_cast<std::uint32_t>(s3), i};
        }
    }
    found[0] = f0, found[1] = f1, found[2] = f2, found[3] = f3;
    return static_cast<std::uint32_t>(s3);
}

}  // namespace rezedevi::regex
