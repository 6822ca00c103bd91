// An update of a build file, as two texts split at the input's first NUL
// (else in the middle): the unified diff of the two makes the new text from
// the old one, its headers count the lines of its hunks, and the judgement
// of whether the update changes code finds no change between equal texts.
#include <algorithm>
#include <vector>

#include "fuzz_support.hpp"
#include "history/record.hpp"
#include "scan/code_change.hpp"
#include "text/diff.hpp"
#include "namespaces.hpp"

using namespace rezedevi;

namespace {

// Each line keeps its line feed, so joining the pieces gives the text back: "a\nb" becomes "a\n"
// and "b", and an empty text has no lines. The views point into the text, which must outlive them.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    for (std::size_t at = 0; at < text.size();) {
        // Without a further line feed, find gives npos; the minimum is taken before adding one,
        // since npos + 1 would wrap to 0 and the loop would never end.
        const std::size_t end = std::min(text.find('\n', at), text.size() - 1) + 1;
        lines.push_back(text.substr(at, end - at));
        at = end;
    }
    return lines;
}

std::string applied(std::string_view old_text, const std::vector<Hunk>& hunks) {
    const std::vector<std::string_view> old_lines = lines_of(old_text);
    std::string out;
    // Index of the first old line not yet copied or consumed; it only moves forward.
    std::size_t next = 0;
    for (const Hunk& h : hunks) {
        // Header line numbers count from 1, but a hunk without old lines names the line it
        // follows. So start 3 with count 1 gives index 2, while start 3 with count 0 gives 3, and
        // an insertion at the very top has start 0.
        const std::size_t first = h.old_count == 0 ? h.old_start : h.old_start - 1;
        fuzz::require(first >= next && first <= old_lines.size(), "a hunk starts before the one before ends");
        while (next < first) out += old_lines[next++];
        std::size_t old_count = 0, new_count = 0;
        // A context line passes through both branches: it is checked against the old text, written
        // to the new one and counted on both sides.
        for (const DiffLine& l : h.lines) {
            if (l.kind != DiffLine::Kind::Added) {
                fuzz::require(next < old_lines.size(), "a hunk reaches beyond the old text");
                const std::string_view expected = old_lines[next++];
                // The line feed is part of the comparison, so a last line that merely gains or
                // loses it counts as a different line.
                fuzz::require(expected == std::string(l.text) + (l.ends_with_newline ? "\n" : ""),
                              "a hunk's old line is not the old text's");
                ++old_count;
            }
            if (l.kind != DiffLine::Kind::Removed) {
                out += std::string(l.text) + (l.ends_with_newline ? "\n" : "");
                ++new_count;
            }
        }
        fuzz::require(old_count == h.old_count && new_count == h.new_count, "a header miscounts its hunk");
    }
    while (next < old_lines.size()) out += old_lines[next++];
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = fuzz::as_text(data, size);
    // A NUL counts only up to the middle: in ten bytes, one at 3 splits there, while one at 7
    // leaves the split at 5.
    const std::size_t split = std::min(input.find('\0'), input.size() / 2);
    const std::string_view before = input.substr(0, split);
    // The NUL at the split belongs to neither text. The size check comes first because an empty
    // input has no byte to look at.
    const bool at_nul = split < input.size() && input[split] == '\0';
    const std::string_view after = input.substr(split + (at_nul ? 1 : 0));

    const std::vector<Hunk> hunks = unified_diff(before, after);
    fuzz::require(applied(before, hunks) == after, "the hunks do not make the new text");
    fuzz::require(hunks.empty() == (before == after), "equal texts have hunks, or unequal ones none");

    const std::vector<RecordedFile> old_files = {{"PKGBUILD", "old", std::string(before)}};
    // The digest is a mere label here, but it equals the old one exactly when the texts do, so the
    // two records stay consistent.
    const std::vector<RecordedFile> new_files = {{"PKGBUILD", before == after ? "old" : "new", std::string(after)}};
    // Equal text under a different label, so that equal digests cannot be what settles the answer.
    const std::vector<RecordedFile> same_text = {{"PKGBUILD", "other", std::string(before)}};
    (void)changes_code(old_files, new_files);
    fuzz::require(!changes_code(old_files, same_text), "the same text under another digest changes code");
    return 0;
}
