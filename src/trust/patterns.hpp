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

// Turns pattern hits into the "Shell-Script Sicherheit" category: each hit
// adds its message and deducts its points, the score stopping at 0.
class ShellTally {
public:
    explicit ShellTally(std::string_view text) : text_(text) {}

    // A critical hit is a risk costing the full penalty; any other hit is a
    // warning costing half of it, rounded down.
    void threat_hit(std::string_view description, std::uint32_t penalty, bool critical, Span hit);
    void command_hit(Span hit);

    ShellAnalysis finish() &&;

private:
    void deduct(std::uint32_t points) noexcept { score_ = score_ > points ? score_ - points : 0; }

    std::string_view text_;
    std::uint32_t score_ = max_score;
    ShellAnalysis analysis_;
};

// `context` bytes on each side of [start, end), clipped to the text, each bound
// moved outward to the nearest character boundary so no character is split.
std::string_view excerpt(std::string_view text, Span hit, std::size_t context) noexcept;

// Line feeds as the two characters backslash and n, so a message stays on one
// line.
std::string show_line_feeds(std::string_view text);

// Every hit of each threat pattern in text order, and the first hit of each
// command pattern: what the shell analysis is made of.
struct PatternHits {
    std::vector<std::vector<Span>> threat;     // one list per threat pattern
    std::vector<std::optional<Span>> command;  // one entry per command pattern
};

// One compiled threat rule.
struct ThreatPattern {
    std::string description;
    regex::Regex regex;
    std::uint32_t penalty = 0;
    bool critical = false;
};

}  // namespace rezedevi::trust
