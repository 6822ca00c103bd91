/*
 * Turns what a package name resembles into findings and works them into a trust score.
 * imitation_findings compares the name, lowered and cut to its stem, with the repository names and
 * the popular packages, then adds age and votes where metadata is given. add_name_signals enters
 * findings into a score as warnings, a deduction from the maintainer category and a new total. A
 * second call would deduct again, so renew_name_signals takes the earlier signals out before
 * adding the new ones. mind_name_signals reads the findings of a ScanResult and changes only its
 * status.
 */
#include "scan/imitation.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "text/ascii.hpp"
#include "trust/constants.hpp"

namespace rezedevi::scan {
namespace {

using trust::Finding;
using trust::Rule;

Finding finding(std::string_view id, std::string message) {
    const Rule& rule = trust::shape_rule(id);
    return {.rule = std::string(rule.id), .risk = rule.risk,
            .message = fmt::format("{}: {}", rule.description, message), .penalty = rule.penalty};
}

// The name without the suffixes that make it look like a fix of another:
// firefox-patch-bin is firefox.
std::string_view stem_of(std::string_view name) {
    // A cut can bare another suffix, so passes repeat until one cuts nothing, whatever the order
    // of the table. The strict size test leaves a name that is nothing but a suffix whole.
    for (bool cut = true; cut;) {
        cut = false;
        for (const std::string_view suffix : trust::imitating_suffixes) {
            if (name.size() > suffix.size() && name.ends_with(suffix)) {
                name.remove_suffix(suffix.size());
                cut = true;
            }
        }
    }
    return name;
}

// The popular package that `name` is one edit from, or that it is with
// other suffixes (librewolf-fix-bin and librewolf-bin), itself excepted.
std::optional<std::string> imitated_popular(std::string_view name) {
    const std::string_view stem = stem_of(name);
    // Goes through the whole list before any comparison, since a popular package may itself be one
    // edit from another entry.
    for (const std::string_view popular : trust::popular_packages) {
        if (popular == name) return std::nullopt;
    }
    for (const std::string_view popular : trust::popular_packages) {
        if (popular.size() >= trust::min_popular_length && one_edit_apart(name, popular)) {
            return fmt::format("ist einen Buchstaben von {} entfernt", popular);
        }
        // Only a name that lost a suffix gets this far, so plain librewolf is not said to resemble
        // librewolf-bin.
        if (stem.size() < name.size() && stem == stem_of(popular)) return fmt::format("ähnelt {}", popular);
    }
    return std::nullopt;
}

}  // namespace

// Takes the second space-separated field of each line: "extra firefox 1.0-1" gives firefox. Lines
// without a space or with an empty second field are skipped.
std::unordered_set<std::string> read_sync_list(std::string_view output) {
    std::unordered_set<std::string> names;
    while (!output.empty()) {
        const std::size_t end = std::min(output.find('\n'), output.size());
        const std::string_view line = output.substr(0, end);
        output.remove_prefix(std::min(end + 1, output.size()));
        const std::size_t repo_end = line.find(' ');
        if (repo_end == std::string_view::npos) continue;
        const std::string_view rest = line.substr(repo_end + 1);
        const std::string_view name = rest.substr(0, rest.find(' '));
        if (!name.empty()) names.emplace(name);
    }
    return names;
}

// Reads on the first call and keeps the outcome. A failed read, or no reader at all, is kept as an
// empty set and not tried again.
const std::unordered_set<std::string>& RepositoryNames::get() {
    if (!names_) {
        auto read = read_ ? read_() : Result<std::unordered_set<std::string>>(std::unordered_set<std::string>{});
        names_ = read ? std::move(*read) : std::unordered_set<std::string>{};
    }
    return *names_;
}

// True for one character inserted, removed or replaced, or two neighbours swapped; equal names
// give false. The swap makes a the longer, so a removal is read as an insertion.
bool one_edit_apart(std::string_view a, std::string_view b) noexcept {
    if (a == b) return false;
    if (a.size() < b.size()) std::swap(a, b);
    if (a.size() - b.size() > 1) return false;
    std::size_t i = 0;
    while (i < b.size() && a[i] == b[i]) ++i;
    if (a.size() != b.size()) return a.substr(i + 1) == b.substr(i);  // one inserted
    if (a.substr(i + 1) == b.substr(i + 1)) return true;              // one changed
    // Two neighbours swapped: fierfox and firefox part at i = 2, "er" mirrors "re", and "fox"
    // equals "fox". Testing i + 1 first keeps substr(i + 2) within range.
    return i + 1 < a.size() && a[i] == b[i + 1] && a[i + 1] == b[i] && a.substr(i + 2) == b.substr(i + 2);
}

std::vector<Finding> imitation_findings(const NameFacts& facts, const RepositoryList& repository) {
    std::vector<Finding> out;
    const std::string name = text::ascii_lowered(facts.name);
    const std::string_view stem = stem_of(name);
    // The size test comes first, so repository() is not called for a name without such a suffix.
    if (stem.size() < name.size() && repository().contains(std::string(stem))) {
        out.push_back(finding("imitates-repo-package",
                              fmt::format("{} ist {} aus den offiziellen Repositories mit {}", facts.name, stem,
                                          std::string_view(name).substr(stem.size()))));
    }
    // A repository package's imitation says it already.
    if (const auto popular = out.empty() ? imitated_popular(name) : std::nullopt) {
        out.push_back(finding("imitates-popular-package", fmt::format("{} {}", facts.name, *popular)));
    }
    if (facts.info == nullptr) return out;
    if (facts.info->first_submitted) {
        const std::chrono::system_clock::time_point submitted{std::chrono::seconds(*facts.info->first_submitted)};
        // floor, not truncation: a submission time one hour ahead of now gives -1 and is left out,
        // where truncation would give 0.
        const auto days = std::chrono::floor<std::chrono::days>(facts.now - submitted).count();
        if (days >= 0 && days <= trust::new_package_days) {
            out.push_back(finding("newly-submitted", fmt::format("{} wurde vor {} Tagen zum ersten Mal eingereicht",
                                                                 facts.name, days)));
        }
    }
    // Hardly a vote is every niche package; it only adds to another signal.
    if (!out.empty() && facts.info->num_votes < trust::few_votes_below) {
        out.push_back(finding("few-votes", fmt::format("{} hat {} Stimmen", facts.name, facts.info->num_votes)));
    }
    return out;
}

namespace {

trust::CategoryScore* maintainer_of(trust::TrustScore& score) {
    for (trust::CategoryScore& c : score.categories) {
        if (c.name == trust::maintainer_category.name) return &c;
    }
    return nullptr;
}

}  // namespace

void add_name_signals(trust::TrustScore& score, std::vector<Finding> findings) {
    if (findings.empty()) return;
    auto at = score.risks.empty() ? score.warnings.end() : score.warnings.begin();
    trust::CategoryScore* maintainer = maintainer_of(score);
    for (Finding& f : findings) {
        // insert invalidates iterators, so at is taken anew from its result; stepping past the new
        // line keeps the findings' order.
        at = std::next(score.warnings.insert(at, f.message));
        // Stops at zero: a score of 3 with a penalty of 5 loses 3.
        if (maintainer != nullptr) maintainer->score -= std::min(maintainer->score, f.penalty);
        score.findings.push_back(std::move(f));
    }
    if (!score.categories.empty()) score.total = trust::weighted_total(score.categories);
}

bool renew_name_signals(trust::TrustScore& score, std::vector<Finding> findings) {
    const auto is_signal = [](const Finding& f) { return trust::is_name_signal(f.rule); };
    if (findings.empty() && std::none_of(score.findings.begin(), score.findings.end(), is_signal)) return false;
    trust::CategoryScore* maintainer = maintainer_of(score);
    for (const Finding& f : score.findings) {
        if (!is_signal(f)) continue;
        const auto line = std::find(score.warnings.begin(), score.warnings.end(), f.message);
        if (line != score.warnings.end()) score.warnings.erase(line);
        if (maintainer != nullptr) maintainer->score = std::min(maintainer->score + f.penalty, trust::maintainer_score);
    }
    std::erase_if(score.findings, is_signal);
    // Needed here too, because add_name_signals returns early without findings and would leave the
    // total with the old deductions.
    if (!score.categories.empty()) score.total = trust::weighted_total(score.categories);
    add_name_signals(score, std::move(findings));
    return true;
}

void mind_name_signals(ScanResult& result) {
    const auto signals = std::count_if(result.findings.begin(), result.findings.end(),
                                       [](const Finding& f) { return trust::is_name_signal(f.rule); });
    if (signals >= 2 && result.status == trust::ScanStatus::Safe) result.status = trust::ScanStatus::Warning;
}

}  // namespace rezedevi::scan
