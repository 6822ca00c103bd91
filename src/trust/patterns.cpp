#include "trust/patterns.hpp"

#include <algorithm>
#include <iterator>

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

std::string shown_excerpt(std::string_view text, Span hit, std::size_t context) {
    hit.end = std::min(hit.end, text.size());
    hit.start = std::min(hit.start, hit.end);
    if (hit.end - hit.start <= max_shown_hit_bytes) return std::string(excerpt(text, hit, context));
    constexpr std::size_t half = max_shown_hit_bytes / 2;
    // Each end with its context on the outer side only; the cuts inside the
    // hit move inwards to a character boundary.
    const std::string_view head = excerpt(text, {hit.start, hit.start}, context);
    const std::string_view tail = excerpt(text, {hit.end, hit.end}, context);
    std::size_t head_end = hit.start + half, tail_start = hit.end - half;
    for (int i = 0; i < 3 && !text::utf8::is_boundary(text, head_end); ++i) --head_end;
    for (int i = 0; i < 3 && !text::utf8::is_boundary(text, tail_start); ++i) ++tail_start;
    const std::size_t head_start = static_cast<std::size_t>(head.data() - text.data());
    const std::size_t tail_end = static_cast<std::size_t>(tail.data() - text.data()) + tail.size();
    return fmt::format("{} […] {}", text.substr(head_start, head_end - head_start),
                       text.substr(tail_start, tail_end - tail_start));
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

namespace {

// The description, then the file's name unless it is the PKGBUILD.
std::string label(std::string_view description, const ScriptFile& file) {
    if (file.name.empty()) return std::string(description);
    return fmt::format("{} ({})", description, file.name);
}

std::string finding_file(const ScriptFile& file) {
    return file.name.empty() ? std::string("PKGBUILD") : std::string(file.name);
}

std::size_t count_lines(std::string_view text) noexcept {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

}  // namespace

std::size_t ShellTally::LineCursor::line_at(std::string_view text, std::size_t at) noexcept {
    at = std::min(at, text.size());
    if (file != text.data() || at < offset) *this = {text.data(), 0, 1};
    line += count_lines(text.substr(offset, at - offset));
    offset = at;
    return line;
}

Finding ShellTally::finding(std::string_view rule, bool critical, std::uint32_t penalty, const ScriptFile& file,
                            Span hit, std::string around, std::string message, LineCursor& cursor) const {
    return {.rule = std::string(rule),
            .risk = critical ? std::optional(RiskKind::RemoteCodeExecution) : std::nullopt,
            .message = std::move(message),
            .file = finding_file(file),
            .line = cursor.line_at(file.text, hit.start),
            .excerpt = std::move(around),
            .penalty = penalty};
}

void ShellTally::threat_hit(std::size_t rule, const ThreatRule& terms, const ScriptFile& file, Span hit,
                            HitContext context) {
    const std::uint32_t penalty = terms.critical ? terms.penalty : terms.penalty / warning_penalty_divisor;
    if (context == HitContext::Code) deduct(penalty);
    if (threats_.size() <= rule) threats_.resize(rule + 1);
    Lines& lines = threats_[rule];
    lines.description = terms.description;
    lines.critical = terms.critical;
    const bool counted = context == HitContext::Code;
    if (counted ? lines.shown.size() == max_lines_per_rule : lines.notes.size() == max_lines_per_rule) {
        if (counted) ++lines.more;
        return;
    }
    std::string around = shown_excerpt(file.text, hit, threat_context_bytes);
    const std::string context_text = show_line_feeds(around);
    std::string message = terms.critical
                              ? fmt::format("{} (Kontext: ...{}...)", label(terms.description, file), context_text)
                              : fmt::format("{}: {}", label(terms.description, file), context_text);
    Finding f = finding(terms.id, terms.critical, counted ? penalty : 0, file, hit, std::move(around), message,
                        lines.cursor);
    if (!counted) {
        f.context = context;
        lines.notes.push_back(std::move(f));
        return;
    }
    lines.shown.push_back(std::move(message));
    lines.findings.push_back(std::move(f));
}

void ShellTally::command_hit(std::size_t pattern, const ScriptFile& file, Span hit, HitContext context) {
    if (commands_.size() <= pattern) commands_.resize(pattern + 1);
    if (command_notes_.size() <= pattern) command_notes_.resize(pattern + 1);
    if (commands_[pattern]) return;  // only the first hit counts
    const bool counted = context == HitContext::Code;
    if (!counted && command_notes_[pattern]) return;
    if (counted) deduct(command_penalty);
    std::string around = shown_excerpt(file.text, hit, command_context_bytes);
    std::string line = fmt::format("{}: {}", label("Potentiell gefährlicher Befehl erkannt", file), around);
    LineCursor cursor;
    Finding f = finding(command_rules.at(pattern).id, false, counted ? command_penalty : 0, file, hit,
                        std::move(around), line, cursor);
    if (!counted) {
        f.context = context;
        command_notes_[pattern] = std::move(f);
        return;
    }
    commands_[pattern] = Command{std::move(line), std::move(f)};
}

ShellAnalysis ShellTally::finish() && {
    ShellAnalysis analysis;
    for (Lines& lines : threats_) {
        std::move(lines.findings.begin(), lines.findings.end(), std::back_inserter(analysis.findings));
        std::move(lines.notes.begin(), lines.notes.end(), std::back_inserter(analysis.findings));
        if (lines.more > 0) {
            lines.shown.push_back(fmt::format("{}: {} weitere Treffer", lines.description, lines.more));
        }
        for (std::string& line : lines.shown) {
            if (lines.critical) {
                analysis.risks.push_back({RiskCategory::RemoteCodeExecution{std::move(line)}});
            } else {
                analysis.warnings.push_back(std::move(line));
            }
        }
    }
    for (std::size_t i = 0; i < commands_.size(); ++i) {
        std::optional<Command>& command = commands_[i];
        if (command) {
            analysis.warnings.push_back(std::move(command->line));
            analysis.findings.push_back(std::move(command->finding));
        } else if (i < command_notes_.size() && command_notes_[i]) {
            analysis.findings.push_back(std::move(*command_notes_[i]));
        }
    }
    analysis.category = make_category(shell_category, std::min(score_, max_score));
    return analysis;
}

}  // namespace rezedevi::trust
