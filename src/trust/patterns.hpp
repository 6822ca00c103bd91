// The shell analysis' pieces: where a pattern hit, the excerpt around it,
// and the tally that turns hits into the "Shell-Script Sicherheit" category.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "regex/regex.hpp"
#include "trust/constants.hpp"
#include "trust/model.hpp"

namespace rezedevi::trust {

// A match as byte offsets [start, end) into the text.
struct Span {
    std::size_t start = 0;
    std::size_t end = 0;
};

// One file of a package's build files as the shell analysis sees it: its
// name as messages show it, and its text. The PKGBUILD has no name: its
// messages read as they always have. A held file (the metadata copy
// .SRCINFO, or one that holds a NUL byte) is no text to judge unless a build
// function or pacman runs it: then it is read like any other.
struct ScriptFile {
    std::string_view name;
    std::string_view text;
    bool held = false;
};

// Turns pattern hits into the "Shell-Script Sicherheit" category: each hit
// deducts its points, the score stopping at 0. Of each rule the first
// `max_lines_per_rule` hits become messages and the rest one line that counts
// them, so memory stays bounded however often a text repeats a hit.
class ShellTally {
public:
    // A hit of rule number `rule` (its index in the table) at `hit`: a hit
    // of a rule with a risk kind is a risk, any other a warning, each costing
    // the rule's penalty; of a rule that counts its first hit only, the
    // first in code over all files. A hit in a comment or in data costs
    // nothing and makes no line: it is kept as a finding that did not count.
    void hit(std::size_t rule, const Rule& terms, const ScriptFile& file, Span hit,
             HitContext context = HitContext::Code);
    // A finding of a rule that judges what commands do, on line `line` of
    // `file`, with its whole message ("<what flowed where> (<file>:<line>,
    // <function>)"); it costs and is shown as a hit of the rule would be,
    // unless a hit of a pattern already said it: a risk of the same kind on
    // that line, or for a warning any risk there.
    void judged(std::size_t rule, const Rule& terms, const ScriptFile& file, std::size_t line, std::string message,
                std::string excerpt = {});
    // `count` more findings of the rule, costing as such, shown as a count.
    void judged_more(std::size_t rule, const Rule& terms, std::size_t count);

    ShellAnalysis finish() &&;

private:
    // Where the last shown hit of a rule lay, so that the lines of a rule's
    // hits, which come in text order, are counted in one pass over a file.
    struct LineCursor {
        const char* file = nullptr;
        std::size_t offset = 0;
        std::size_t line = 1;

        std::size_t line_at(std::string_view text, std::size_t at) noexcept;
    };

    struct Lines {
        std::string_view description;
        std::optional<RiskKind> risk;
        Hits hits = Hits::Each;
        std::vector<std::string> shown;
        std::vector<Finding> findings;  // one per shown line
        std::size_t more = 0;           // hits beyond the shown ones
        std::vector<Finding> notes;     // hits that did not count, as many as lines are shown
        LineCursor cursor;
    };

    Finding finding(const Rule& terms, std::uint32_t penalty, const ScriptFile& file, std::size_t line,
                    std::string around, std::string message) const;
    Lines& lines_of(std::size_t rule, const Rule& terms);
    bool said(const ScriptFile& file, std::size_t line, const std::optional<RiskKind>& risk) const;
    // Whether a counted hit of `lines` gets a line of its own; counts it
    // among the further hits if not.
    bool show(Lines& lines, const Rule& terms);

    void deduct(std::uint32_t points) noexcept { score_ = score_ > points ? score_ - points : 0; }

    std::uint32_t score_ = max_score;
    std::vector<Lines> rules_;  // by rule number
};

// `context` bytes on each side of [start, end), clipped to the text, each bound
// moved outward to the nearest character boundary so no character is split.
std::string_view excerpt(std::string_view text, Span hit, std::size_t context) noexcept;

// The excerpt of a hit as messages show it: excerpt() for a hit of at most
// max_shown_hit_bytes, else the start of the hit with its context before and
// its end with its context after, joined by " […] ".
std::string shown_excerpt(std::string_view text, Span hit, std::size_t context);

// Line feeds as the two characters backslash and n, so a message stays on one
// line.
std::string show_line_feeds(std::string_view text);

// How often each rule with a pattern hit in code (a rule that counts its
// first hit only, at most once): the shell analysis without its messages.
struct PatternHits {
    std::vector<std::size_t> count;  // one per pattern, in the order of the scorer's patterns
};

// One compiled rule of the table: the rule and its place in it.
struct RulePattern {
    Rule rule;
    std::size_t index = 0;  // in the table the scorer was made from
    regex::Regex regex;
};

}  // namespace rezedevi::trust
