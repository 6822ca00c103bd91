#include "trust/patterns.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "text/utf8.hpp"
#include "trust/constants.hpp"

namespace rezedevi::trust {


std::string_view excerpt(std::string_view text, Span hit, std::size_t context) noexcept {
    std::size_t lo = std::min(hit.start, text.size());
    std::size_t hi = std::min(hit.end, text.size());
    lo = lo > context ? lo - context : 0;
    hi = text.size() - hi > context ? hi + context : text.size();
    // A UTF-8 character has at most three continuation bytes; stopping there
    // keeps the cut bounded even on text that is not valid UTF-8.
    for (int i = 0; i < 3 && !text::utf8::is_boundary(text, lo); ++i) --lo;
    for (int i = 0; i < 3 && !text::utf8::is_boundary(text, hi); ++i) ++hi;
    return text.substr(lo, hi - lo);
}

std::string show_line_feeds(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        if (c == '\n') {
            out += "\\n";
        } else {
            out += c;
        }
    }
    return out;
}

void ShellTally::threat_hit(std::string_view description, std::uint32_t penalty, bool critical,
                            Span hit) {
    const std::string context = show_line_feeds(excerpt(text_, hit, threat_context_bytes));
    if (critical) {
        analysis_.risks.push_back({RiskCategory::RemoteCodeExecution{
            fmt::format("{} (Kontext: ...{}...)", description, context)}});
        deduct(penalty);
    } else {
        analysis_.warnings.push_back(fmt::format("{}: {}", description, context));
        deduct(penalty / warning_penalty_divisor);
    }
}

void ShellTally::command_hit(Span hit) {
    analysis_.warnings.push_back(fmt::format("Potentiell gefährlicher Befehl erkannt: {}",
                                             excerpt(text_, hit, command_context_bytes)));
    deduct(command_penalty);
}

ShellAnalysis ShellTally::finish() && {
    analysis_.category = make_category(shell_category, std::min(score_, max_score));
    return std::move(analysis_);
}

}  // namespace rezedevi::trust
