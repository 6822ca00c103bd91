#include "trust/private_data.hpp"

#include <algorithm>

namespace rezedevi::trust {
namespace {

bool name_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool name_byte(char c) { return name_start(c) || (c >= '0' && c <= '9'); }

// The span of `spans` (ordered by their starts, not overlapping) that holds
// [begin, end), if any.
const shell::Span* holder(std::span<const shell::Span> spans, std::size_t begin, std::size_t end) {
    const auto it = std::upper_bound(spans.begin(), spans.end(), begin,
                                     [](std::size_t at, const shell::Span& s) { return at < s.begin; });
    if (it == spans.begin()) return nullptr;
    const shell::Span& s = *std::prev(it);
    return s.begin <= begin && end <= s.end ? &s : nullptr;
}

// Whether the file may read a variable by a name that it puts together:
// `${!x}`, a nameref, eval, `compgen -v`, or `set -a`, which hands every
// variable to the programs the build starts. Then no mention is the only one.
bool reads_names_indirectly(std::string_view text) {
    for (const std::string_view mark : {"${!", "eval", "compgen", "allexport"}) {
        if (text.find(mark) != std::string_view::npos) return true;
    }
    // declare -n, local -rn, typeset -n, set -a, set -ae
    for (const std::string_view command : {"declare -", "local -", "typeset -", "set -"}) {
        for (std::size_t at = text.find(command); at != std::string_view::npos; at = text.find(command, at + 1)) {
            std::size_t i = at + command.size();
            const char flag = command == "set -" ? 'a' : 'n';
            while (i < text.size() && name_byte(text[i]) && text[i] != flag) ++i;
            if (i < text.size() && text[i] == flag) return true;
        }
    }
    return false;
}

bool plain(const shell::ResolvedAssignment& a) {
    return std::none_of(a.values.begin(), a.values.end(), [](const shell::Field& f) { return f.runs_code; });
}

}  // namespace

void PrivateData::step(const shell::Step& step) {
    // Only a statement that assigns and does nothing else: `_x=(…) cmd`
    // hands the value to cmd, and `declare -n _x=…` makes a nameref.
    if (!step.words.empty() || step.assignments.empty() || step.source->is_made() || full_) return;
    for (const shell::ResolvedAssignment& a : step.assignments) {
        if (a.data || a.syntax->subscript != shell::none || !plain(a) || shell::makepkg_reads_only(a.name)) continue;
        if (assigned_.size() == max_assignments) {
            full_ = true;
            return;
        }
        const shell::Span at = step.source->in_file(a.syntax->span);
        if (!assigned_.empty() && at.begin < assigned_.back().span.end) continue;
        assigned_.push_back({a.name, at});
    }
}

void PrivateData::restart() {
    assigned_.clear();
    makepkg_data_.clear();
    data_names_.clear();
    full_ = false;
}

void PrivateData::add_makepkg_data(std::span<const shell::Span> data) {
    for (const shell::Span& s : data) {
        if (makepkg_data_.empty() || makepkg_data_.back().end <= s.begin) makepkg_data_.push_back(s);
    }
}

bool PrivateData::may_be_data(std::size_t begin, std::size_t end) const {
    if (assigned_.empty()) return false;
    const auto it = std::upper_bound(assigned_.begin(), assigned_.end(), begin,
                                     [](std::size_t at, const Assigned& a) { return at < a.span.begin; });
    return it != assigned_.begin() && std::prev(it)->span.end >= end;
}

void PrivateData::settle(std::string_view text) {
    data_names_.clear();
    if (assigned_.empty() || reads_names_indirectly(text)) return;
    std::vector<std::string_view> names;
    for (const Assigned& a : assigned_) names.push_back(a.name);
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    const auto known = [&](std::string_view n) { return std::binary_search(names.begin(), names.end(), n); };

    // Every mention of those names: where it stands, and whether it is the
    // name of one of their plain assignments.
    struct Mention {
        std::string_view name;
        std::size_t at;
    };
    std::vector<Mention> expansions;
    std::vector<std::string_view> ruled_out;
    std::size_t mentions = 0;
    for (std::size_t i = 0; i < text.size();) {
        if (!name_start(text[i]) || (i > 0 && name_byte(text[i - 1]))) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < text.size() && name_byte(text[j])) ++j;
        const std::string_view name = text.substr(i, j - i);
        if (known(name)) {
            if (++mentions > max_mentions) return;
            const bool assigns = std::any_of(assigned_.begin(), assigned_.end(),
                                             [&](const Assigned& a) { return a.span.begin == i && a.name == name; });
            const bool expands = (i >= 1 && text[i - 1] == '$') ||
                                 (i >= 2 && text[i - 1] == '{' && text[i - 2] == '$') ||
                                 (i >= 3 && text[i - 1] == '#' && text[i - 2] == '{' && text[i - 3] == '$');
            if (expands) {
                expansions.push_back({name, i});
            } else if (!assigns) {
                ruled_out.push_back(name);
            }
        }
        i = j;
    }
    // A name must feed some data to be data itself: one that nothing reads
    // tells nothing of what it is for.
    for (const std::string_view n : names) {
        const bool expanded =
            std::any_of(expansions.begin(), expansions.end(), [&](const Mention& m) { return m.name == n; });
        if (expanded && std::find(ruled_out.begin(), ruled_out.end(), n) == ruled_out.end()) data_names_.push_back(n);
    }
    // Drop, until none is left to drop, each name expanded anywhere but in
    // the value of makepkg's data or of a name still taken for data.
    const auto in_data = [&](std::size_t at) {
        if (holder(makepkg_data_, at, at + 1) != nullptr) return true;
        const auto it = std::upper_bound(assigned_.begin(), assigned_.end(), at,
                                         [](std::size_t p, const Assigned& a) { return p < a.span.begin; });
        if (it == assigned_.begin() || std::prev(it)->span.end <= at) return false;
        return std::find(data_names_.begin(), data_names_.end(), std::prev(it)->name) != data_names_.end();
    };
    for (bool dropped = true; dropped;) {
        dropped = false;
        for (const Mention& m : expansions) {
            const auto it = std::find(data_names_.begin(), data_names_.end(), m.name);
            if (it == data_names_.end() || in_data(m.at)) continue;
            data_names_.erase(it);
            dropped = true;
        }
    }
}

bool PrivateData::is_data(std::size_t begin, std::size_t end) const {
    if (data_names_.empty()) return false;
    const auto it = std::upper_bound(assigned_.begin(), assigned_.end(), begin,
                                     [](std::size_t at, const Assigned& a) { return at < a.span.begin; });
    if (it == assigned_.begin() || std::prev(it)->span.end < end) return false;
    return std::find(data_names_.begin(), data_names_.end(), std::prev(it)->name) != data_names_.end();
}

}  // namespace rezedevi::trust
