#include "text/diff.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

namespace rezedevi::text {
namespace {

// Each line with its line feed, so that a last line without one differs
// from the same line with one.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = std::min(text.find('\n', at), text.size() - 1) + 1;
        lines.push_back(text.substr(at, end - at));
        at = end;
    }
    return lines;
}

using Kind = DiffLine::Kind;

// One step of the edit script: a line of both, of the old or of the new text.
struct Edit {
    Kind kind;
    std::size_t old_index, new_index;  // of the line (for Added: where it goes)
};

class EditScript {
public:
    EditScript(const std::vector<std::string_view>& a, const std::vector<std::string_view>& b) : a_(a), b_(b) {
        const double size = static_cast<double>(a.size() + b.size());
        max_cost_ = std::max<std::ptrdiff_t>(1024, static_cast<std::ptrdiff_t>(std::sqrt(size)));
    }

    std::vector<Edit> edits() {
        std::size_t head = 0;
        while (head < a_.size() && head < b_.size() && a_[head] == b_[head]) ++head;
        std::size_t tail = 0;
        while (tail < a_.size() - head && tail < b_.size() - head &&
               a_[a_.size() - 1 - tail] == b_[b_.size() - 1 - tail]) {
            ++tail;
        }
        std::vector<Edit> out;
        for (std::size_t i = 0; i < head; ++i) out.push_back({Kind::Context, i, i});
        middle(head, a_.size() - tail, head, b_.size() - tail, out);
        for (std::size_t i = tail; i > 0; --i) {
            out.push_back({Kind::Context, a_.size() - i, b_.size() - i});
        }
        return out;
    }

private:
    // Myers' greedy search over a[a0, a1) and b[b0, b1), keeping the furthest
    // points each round starts from (diagonals -d to d) to walk the path back.
    void middle(std::size_t a0, std::size_t a1, std::size_t b0, std::size_t b1, std::vector<Edit>& out) {
        const auto n = static_cast<std::ptrdiff_t>(a1 - a0), m = static_cast<std::ptrdiff_t>(b1 - b0);
        const std::ptrdiff_t offset = n + m + 1;
        std::vector<std::ptrdiff_t> v(static_cast<std::size_t>(2 * offset + 1), 0);
        std::vector<std::vector<std::ptrdiff_t>> trace;
        const auto at = [&](std::ptrdiff_t k) -> std::ptrdiff_t& { return v[static_cast<std::size_t>(k + offset)]; };
        for (std::ptrdiff_t d = 0; d <= n + m; ++d) {
            if (d > max_cost_) return whole(a0, a1, b0, b1, out);
            trace.emplace_back(v.begin() + (offset - d), v.begin() + (offset + d + 1));
            for (std::ptrdiff_t k = -d; k <= d; k += 2) {
                std::ptrdiff_t x = (k == -d || (k != d && at(k - 1) < at(k + 1))) ? at(k + 1) : at(k - 1) + 1;
                std::ptrdiff_t y = x - k;
                while (x < n && y < m && a_[a0 + x] == b_[b0 + y]) ++x, ++y;
                at(k) = x;
                if (x >= n && y >= m) return walk_back(trace, d, a0, b0, n, m, out);
            }
        }
    }

    void walk_back(const std::vector<std::vector<std::ptrdiff_t>>& trace, std::ptrdiff_t d, std::size_t a0,
                   std::size_t b0, std::ptrdiff_t n, std::ptrdiff_t m, std::vector<Edit>& out) {
        std::vector<Edit> reversed;
        std::ptrdiff_t x = n, y = m;
        for (; d > 0; --d) {
            const std::vector<std::ptrdiff_t>& v = trace[static_cast<std::size_t>(d)];  // diagonals -d..d
            const auto at = [&, d](std::ptrdiff_t k) { return v[static_cast<std::size_t>(k + d)]; };
            const std::ptrdiff_t k = x - y;
            const bool down = k == -d || (k != d && at(k - 1) < at(k + 1));
            const std::ptrdiff_t prev_k = down ? k + 1 : k - 1;
            const std::ptrdiff_t prev_x = at(prev_k), prev_y = prev_x - prev_k;
            while (x > prev_x && y > prev_y) {
                --x, --y;
                reversed.push_back({Kind::Context, a0 + static_cast<std::size_t>(x), b0 + static_cast<std::size_t>(y)});
            }
            if (down) {
                --y;
                reversed.push_back({Kind::Added, a0 + static_cast<std::size_t>(x), b0 + static_cast<std::size_t>(y)});
            } else {
                --x;
                reversed.push_back({Kind::Removed, a0 + static_cast<std::size_t>(x), b0 + static_cast<std::size_t>(y)});
            }
        }
        while (x > 0 && y > 0) {
            --x, --y;
            reversed.push_back({Kind::Context, a0 + static_cast<std::size_t>(x), b0 + static_cast<std::size_t>(y)});
        }
        out.insert(out.end(), reversed.rbegin(), reversed.rend());
    }

    static void whole(std::size_t a0, std::size_t a1, std::size_t b0, std::size_t b1, std::vector<Edit>& out) {
        for (std::size_t i = a0; i < a1; ++i) out.push_back({Kind::Removed, i, b0});
        for (std::size_t j = b0; j < b1; ++j) out.push_back({Kind::Added, a1, j});
    }

    const std::vector<std::string_view>& a_;
    const std::vector<std::string_view>& b_;
    std::ptrdiff_t max_cost_;
};

DiffLine line_of(Kind kind, std::string_view line) {
    const bool newline = !line.empty() && line.back() == '\n';
    return {kind, newline ? line.substr(0, line.size() - 1) : line, newline};
}

// The edits from `first` to `last` (exclusive) with their context as one
// hunk.
Hunk hunk_of(const std::vector<Edit>& edits, std::size_t first, std::size_t last,
             const std::vector<std::string_view>& a, const std::vector<std::string_view>& b) {
    Hunk h;
    h.old_start = edits[first].old_index + 1;
    h.new_start = edits[first].new_index + 1;
    for (std::size_t i = first; i < last; ++i) {
        const Edit& e = edits[i];
        if (e.kind != Kind::Added) ++h.old_count;
        if (e.kind != Kind::Removed) ++h.new_count;
        h.lines.push_back(line_of(e.kind, e.kind == Kind::Added ? b[e.new_index] : a[e.old_index]));
    }
    // diff -u names the line before an empty range.
    if (h.old_count == 0) --h.old_start;
    if (h.new_count == 0) --h.new_start;
    return h;
}

}  // namespace

std::string hunk_header(const Hunk& hunk) {
    // A range of one line is written as its line alone.
    const auto range = [](std::size_t start, std::size_t count) {
        return count == 1 ? std::to_string(start) : std::to_string(start) + "," + std::to_string(count);
    };
    return "@@ -" + range(hunk.old_start, hunk.old_count) + " +" + range(hunk.new_start, hunk.new_count) + " @@";
}

std::vector<Hunk> unified_diff(std::string_view old_text, std::string_view new_text, std::size_t context) {
    const std::vector<std::string_view> a = lines_of(old_text), b = lines_of(new_text);
    const std::vector<Edit> edits = EditScript(a, b).edits();
    std::vector<Hunk> hunks;
    std::size_t i = 0;
    while (i < edits.size()) {
        if (edits[i].kind == Kind::Context) {
            ++i;
            continue;
        }
        // From `context` lines before this change to `context` lines after
        // the last change that follows the one before it with at most
        // 2 × context lines between them: their contexts touch.
        const std::size_t first = i - std::min(i, context);
        std::size_t last_change = i;
        for (std::size_t j = i + 1; j < edits.size() && j <= last_change + 2 * context + 1; ++j) {
            if (edits[j].kind != Kind::Context) last_change = j;
        }
        const std::size_t last = std::min(edits.size(), last_change + 1 + context);
        hunks.push_back(hunk_of(edits, first, last, a, b));
        i = last;
    }
    return hunks;
}

}  // namespace rezedevi::text
