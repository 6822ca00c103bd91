/*
 * Turns places where rules matched in a package's scripts into messages, findings and a score that
 * falls from max_score. hit() takes a match, cuts an excerpt around it and files it under its
 * rule; judged() and judged_more() add results worked out elsewhere. All three share one entry per
 * rule number and the one score. Pattern hits have to come before judged(), which stays silent
 * when a risk finding already covers the line. finish() moves everything out, so it comes last,
 * and its results are ordered by rule number rather than by place in the text.
 */
#include "trust/patterns.hpp"

#include <algorithm>
#include <iterator>

#include <fmt/format.h>

#include "text/utf8.hpp"
#include "trust/constants.hpp"

namespace rezedevi::trust {

// Both ends are clipped before the context is applied, and sizes are compared before subtracting
// because size_t would wrap. With 100 bytes, a hit at [95, 98) and a context of 10, lo becomes 85
// and hi becomes 100, since only 2 bytes follow the hit. The result is a view into `text`, which
// shown_excerpt() relies on to get offsets back.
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
    // An empty span at each end of the hit yields context on both sides; below, only the outer
    // edge of each view is used.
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

Finding ShellTally::finding(const Rule& terms, std::uint32_t penalty, const ScriptFile& file, std::size_t line,
                            std::string around, std::string message) const {
    return {.rule = std::string(terms.id),
            .risk = terms.risk,
            .message = std::move(message),
            .file = finding_file(file),
            .line = line,
            .excerpt = std::move(around),
            .penalty = penalty};
}

// The returned reference lasts until a call with a higher rule number resizes rules_. The entry
// keeps a view of the description, so the rule's text has to live until finish().
ShellTally::Lines& ShellTally::lines_of(std::size_t rule, const Rule& terms) {
    if (rules_.size() <= rule) rules_.resize(rule + 1);
    Lines& lines = rules_[rule];
    lines.description = terms.description;
    lines.risk = terms.risk;
    lines.hits = terms.hits;
    return lines;
}

// Answers before anything is added: on true the caller must append the line itself, or the limit
// is not reached.
bool ShellTally::show(Lines& lines, const Rule& terms) {
    if (lines.shown.size() < max_lines_per_rule) return true;
    if (terms.hits == Hits::Each) ++lines.more;
    return false;
}

void ShellTally::hit(std::size_t rule, const Rule& terms, const ScriptFile& file, Span hit, HitContext context) {
    Lines& lines = lines_of(rule, terms);
    const bool counted = context == HitContext::Code;
    const bool first_only = terms.hits == Hits::First;
    // Of a rule that counts its first hit only, nothing after it, and of the
    // hits before it only the first note.
    if (first_only && (!lines.shown.empty() || (!counted && !lines.notes.empty()))) return;
    // Points go off before the limit on lines is checked, so hits that get no message still cost.
    if (counted) deduct(terms.penalty);
    if (counted ? !show(lines, terms) : lines.notes.size() == max_lines_per_rule) return;
    std::string around = shown_excerpt(file.text, hit, first_only ? command_context_bytes : threat_context_bytes);
    std::string message;
    if (first_only) {
        message = fmt::format("{}: {}", label(terms.description, file), around);
    } else if (terms.risk) {
        message = fmt::format("{} (Kontext: ...{}...)", label(terms.description, file), show_line_feeds(around));
    } else {
        message = fmt::format("{}: {}", label(terms.description, file), show_line_feeds(around));
    }
    // A rule's first hit only starts no cursor of its own: its line is
    // counted from the start of the file.
    LineCursor once;
    LineCursor& cursor = first_only ? once : lines.cursor;
    // The message is copied here because a counted hit moves it into `shown` further down; the
    // excerpt is no longer needed and is moved.
    Finding f = finding(terms, counted ? terms.penalty : 0, file, cursor.line_at(file.text, hit.start),
                        std::move(around), message);
    if (!counted) {
        f.context = context;
        lines.notes.push_back(std::move(f));
        return;
    }
    lines.shown.push_back(std::move(message));
    lines.findings.push_back(std::move(f));
}

// Looks at findings that carry a risk and got a line: warnings, notes and hits past the line limit
// silence nothing. Earlier results of judged() count too, as they are in the same lists.
bool ShellTally::said(const ScriptFile& file, std::size_t line, const std::optional<RiskKind>& risk) const {
    const std::string name = finding_file(file);
    for (const Lines& lines : rules_) {
        for (const Finding& f : lines.findings) {
            if (f.line == line && f.file == name && f.risk && (!risk || f.risk == risk)) return true;
        }
    }
    return false;
}

void ShellTally::judged(std::size_t rule, const Rule& terms, const ScriptFile& file, std::size_t line,
                        std::string message, std::string excerpt) {
    if (said(file, line, terms.risk)) return;
    Lines& lines = lines_of(rule, terms);
    if (terms.hits == Hits::First && !lines.shown.empty()) return;
    deduct(terms.penalty);
    if (!show(lines, terms)) return;
    lines.findings.push_back(finding(terms, terms.penalty, file, line, std::move(excerpt), message));
    lines.shown.push_back(std::move(message));
}

void ShellTally::judged_more(std::size_t rule, const Rule& terms, std::size_t count) {
    if (count == 0) return;
    Lines& lines = lines_of(rule, terms);
    lines.more += count;
    // Multiplied in 64 bits, as 30 points times 200,000,000 findings would wrap in 32. The cap at
    // max_score is already enough to bring the score to 0.
    const std::uint64_t cost = std::uint64_t{terms.penalty} * count;
    deduct(cost > max_score ? max_score : static_cast<std::uint32_t>(cost));
}

ShellAnalysis ShellTally::finish() && {
    ShellAnalysis analysis;
    for (Lines& lines : rules_) {
        std::move(lines.findings.begin(), lines.findings.end(), std::back_inserter(analysis.findings));
        // A rule's first hit stands for all of it, also for a note before it.
        if (lines.hits == Hits::Each || lines.findings.empty()) {
            std::move(lines.notes.begin(), lines.notes.end(), std::back_inserter(analysis.findings));
        }
        // This summary line has no finding behind it, so a rule can give one message more than it
        // gives counted findings.
        if (lines.more > 0) {
            lines.shown.push_back(fmt::format("{}: {} weitere Treffer", lines.description, lines.more));
        }
        for (std::string& line : lines.shown) {
            if (lines.risk) {
                analysis.risks.push_back(make_risk(*lines.risk, std::move(line)));
            } else {
                analysis.warnings.push_back(std::move(line));
            }
        }
    }
    analysis.category = make_category(shell_category, std::min(score_, max_score));
    return analysis;
}

}  // namespace rezedevi::trust
