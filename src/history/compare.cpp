/*
 * Compares an earlier and a later record of a package in three independent passes: maintainer,
 * files and findings. The passes work on views into the two records, so both must stay alive and
 * unchanged during the call. The result holds its own strings and, for findings, positions in the
 * later record. Swapping the arguments reverses the meaning.
 */
#include "history/compare.hpp"

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <string_view>
#include <tuple>

namespace rezedevi::history {
namespace {

std::optional<MaintainerChange> maintainer_change(const ScanRecord& before, const ScanRecord& after) {
    if (!before.hands || !after.hands || before.hands->maintainer == after.hands->maintainer) {
        return std::nullopt;
    }
    return MaintainerChange{before.hands->maintainer, after.hands->maintainer};
}

// Every old path starts in old_digests and leaves it when the later record has it too, so what
// remains was removed. With a and b before, and b (new digest) and c after, the result is a
// Removed, b Changed, c Added. The map keyed by path gives the order.
std::vector<FileChange> file_changes(const ScanRecord& before, const ScanRecord& after) {
    std::map<std::string_view, std::string_view> old_digests;
    for (const RecordedFile& f : before.files) old_digests.emplace(f.path, f.sha256);
    std::map<std::string_view, FileChange::Kind> changes;
    for (const RecordedFile& f : after.files) {
        const auto old = old_digests.find(f.path);
        if (old == old_digests.end()) {
            changes.emplace(f.path, FileChange::Kind::Added);
        } else {
            if (old->second != f.sha256) changes.emplace(f.path, FileChange::Kind::Changed);
            old_digests.erase(old);
        }
    }
    for (const auto& [path, digest] : old_digests) changes.emplace(path, FileChange::Kind::Removed);
    std::vector<FileChange> out;
    for (const auto& [path, kind] : changes) out.push_back({std::string(path), kind});
    return out;
}

using FindingKey = std::tuple<std::string_view, std::string_view, std::string_view>;

// The line of a file a finding is on, wherever it now stands: its excerpt
// reaches into the lines around, which an update may change without
// touching the finding. Both records must have the file's text for it; else
// both compare by the excerpt, which is the same for the same text.
class Lines {
public:
    // Collects the paths whose text the other record kept; line() then needs this record's text as
    // well, so both sides fall back to the excerpt together.
    Lines(const ScanRecord& record, const ScanRecord& other) : record_(record) {
        for (const RecordedFile& f : other.files) {
            if (f.content) with_text_.insert(f.path);
        }
    }

    std::optional<std::string_view> line(std::string_view path, std::int64_t number) {
        if (number <= 0 || !with_text_.contains(path)) return std::nullopt;
        auto found = lines_.find(path);
        // A file is split on first use, and a missing text is remembered as nullopt too.
        if (found == lines_.end()) found = lines_.emplace(path, split(path)).first;
        if (!found->second || static_cast<std::size_t>(number) > found->second->size()) return std::nullopt;
        return (*found->second)[static_cast<std::size_t>(number) - 1];
    }

private:
    // nullopt when this record has not the text.
    std::optional<std::vector<std::string_view>> split(std::string_view path) const {
        for (const RecordedFile& f : record_.files) {
            if (f.path != path || !f.content) continue;
            std::vector<std::string_view> out;
            const std::string_view text = *f.content;
            // The bound is inclusive, so "a\n" gives "a" and an empty last line, and an empty text
            // gives one empty line.
            for (std::size_t at = 0; at <= text.size();) {
                const std::size_t end = std::min(text.find('\n', at), text.size());
                out.push_back(text.substr(at, end - at));
                at = end + 1;
            }
            return out;
        }
        return std::nullopt;
    }

    const ScanRecord& record_;
    std::set<std::string_view, std::less<>> with_text_;
    std::map<std::string_view, std::optional<std::vector<std::string_view>>> lines_;
};

FindingKey key_of(const RecordedFinding& f, Lines& lines) {
    return {f.rule, f.file, lines.line(f.file, f.line).value_or(f.excerpt)};
}

std::vector<std::size_t> new_findings(const ScanRecord& before, const ScanRecord& after) {
    // Each side reads lines from its own record, hence the swapped arguments.
    Lines old_lines(before, after), new_lines(after, before);
    std::map<FindingKey, std::size_t> seen;
    for (const RecordedFinding& f : before.findings) ++seen[key_of(f, old_lines)];
    std::vector<std::size_t> fresh;
    for (std::size_t i = 0; i < after.findings.size(); ++i) {
        // An unknown key starts at zero and so counts as new. With one earlier hit and two later
        // ones on the same key, the first uses up the count and the second is reported.
        std::size_t& left = seen[key_of(after.findings[i], new_lines)];
        if (left > 0) {
            --left;
        } else {
            fresh.push_back(i);
        }
    }
    return fresh;
}

}  // namespace

Changes compare(const ScanRecord& before, const ScanRecord& after) {
    return {maintainer_change(before, after), file_changes(before, after), new_findings(before, after)};
}

}  // namespace rezedevi::history
