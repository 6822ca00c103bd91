#include "regex/alphabet.hpp"

#include <algorithm>

#include "text/unicode.hpp"

namespace rezedevi::regex {
namespace {

// Steps of the refinement below, summed over all classes; a program whose
// classes need more gets no DFA rather than a slow compile.
constexpr std::size_t max_refinement_work = std::size_t{1} << 22;

using Ranges = std::vector<CodePointRange>;

// The elementary pieces: between two consecutive points where some set
// begins or ends, every set holds all of a piece or none of it.
std::vector<char32_t> piece_starts(const std::vector<const Ranges*>& sets) {
    std::vector<char32_t> starts{0};
    for (const Ranges* set : sets) {
        for (const CodePointRange& r : *set) {
            starts.push_back(r.lo);
            if (r.hi < max_code_point) starts.push_back(r.hi + 1);
        }
    }
    std::sort(starts.begin(), starts.end());
    starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
    return starts;
}

// Partition refinement: each set splits every class it holds a part of (but
// not all of) into the part inside and the part outside.
class Refinement {
public:
    explicit Refinement(std::vector<char32_t> starts)
        : starts_(std::move(starts)), class_of_(starts_.size(), 0), members_{starts_.size()} {}

    bool split_by(const Ranges& set) {
        touched_.clear();
        for_each_piece(set, [&](std::size_t piece) {
            const std::uint32_t c = class_of_[piece];
            if (inside_[c]++ == 0) touched_.push_back(c);
        });
        for (const std::uint32_t c : touched_) {
            if (inside_[c] == members_[c]) {
                replacement_[c] = c;
                continue;
            }
            replacement_[c] = classes();
            members_.push_back(inside_[c]);
            members_[c] -= inside_[c];
        }
        for_each_piece(set, [&](std::size_t piece) {
            class_of_[piece] = replacement_[class_of_[piece]];
        });
        for (const std::uint32_t c : touched_) inside_[c] = 0;
        return classes() <= max_alphabet_size && work_ <= max_refinement_work;
    }

    std::uint32_t classes() const { return static_cast<std::uint32_t>(members_.size()); }
    const std::vector<char32_t>& starts() const { return starts_; }
    const std::vector<std::uint32_t>& class_of() const { return class_of_; }

private:
    template <class F>
    void for_each_piece(const Ranges& set, F&& f) {
        inside_.resize(members_.size() + 1, 0);
        replacement_.resize(members_.size() + 1, 0);
        for (const CodePointRange& r : set) {
            auto piece = static_cast<std::size_t>(
                std::lower_bound(starts_.begin(), starts_.end(), r.lo) - starts_.begin());
            for (; piece < starts_.size() && starts_[piece] <= r.hi; ++piece, ++work_) f(piece);
        }
    }

    std::vector<char32_t> starts_;
    std::vector<std::uint32_t> class_of_;  // per piece
    std::vector<std::size_t> members_;     // pieces per class
    std::vector<std::size_t> inside_;      // per class, pieces inside the set being applied
    std::vector<std::uint32_t> replacement_;
    std::vector<std::uint32_t> touched_;
    std::size_t work_ = 0;
};

}  // namespace

std::optional<Alphabet> Alphabet::of(const std::vector<const Program*>& programs) {
    std::vector<const Ranges*> sets;
    bool words = false;
    for (const Program* p : programs) {
        for (const ClassMatcher& m : p->classes) sets.push_back(&m.ranges());
        words = words || p->has_word_looks;
    }
    const CharClass word = CharClass::word();
    if (words) sets.push_back(&word.ranges());
    // A reversed program has the same classes as its forward one.
    const auto less = [](const Ranges* a, const Ranges* b) {
        if (a->size() != b->size()) return a->size() < b->size();
        return std::lexicographical_compare(
            a->begin(), a->end(), b->begin(), b->end(),
            [](const CodePointRange& x, const CodePointRange& y) {
                return x.lo != y.lo ? x.lo < y.lo : x.hi < y.hi;
            });
    };
    std::sort(sets.begin(), sets.end(), less);
    sets.erase(std::unique(sets.begin(), sets.end(),
                           [](const Ranges* a, const Ranges* b) { return *a == *b; }),
               sets.end());

    Refinement refinement(piece_starts(sets));
    for (const Ranges* set : sets)
        if (!refinement.split_by(*set)) return std::nullopt;

    Alphabet out;
    const auto& starts = refinement.starts();
    const auto& class_of = refinement.class_of();
    out.representatives_.assign(refinement.classes(), max_code_point + 1);
    for (std::size_t piece = 0; piece < starts.size(); ++piece) {
        const auto cls = static_cast<std::uint16_t>(class_of[piece]);
        if (out.ids_.empty() || out.ids_.back() != cls) {
            out.starts_.push_back(starts[piece]);
            out.ids_.push_back(cls);
        }
        out.representatives_[cls] = std::min(out.representatives_[cls], starts[piece]);
    }
    for (char32_t cp = 0; cp < 128; ++cp)
        out.ascii_[cp] = static_cast<std::uint16_t>(out.of_above_ascii(cp));
    for (const char32_t rep : out.representatives_)
        out.word_.push_back(text::unicode::is_word(rep));
    return out;
}

std::uint32_t Alphabet::of_above_ascii(char32_t cp) const noexcept {
    const auto it = std::upper_bound(starts_.begin(), starts_.end(), cp);
    return ids_[static_cast<std::size_t>(it - starts_.begin()) - 1];
}

}  // namespace rezedevi::regex
