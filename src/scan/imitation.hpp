// Names that imitate, as scanners of other ecosystems look for typosquatting:
// a repository package's name with -bin, -patch, -fix or -update, or one
// edit away from a package that many install; and what the AUR record adds,
// a package submitted days ago with hardly a vote. Each is a warning that
// names what it imitates, never a risk alone; beside a risk it heads the
// warnings, as it explains who is behind it.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "aur/reply.hpp"
#include "error.hpp"
#include "scan/result.hpp"
#include "trust/model.hpp"

namespace rezedevi::scan {

// The names of `pacman -Sl` ("<repo> <name> <version> [installed]" per line).
std::unordered_set<std::string> read_sync_list(std::string_view output);

// The repository's package names, read when a scan first needs them and
// then kept for the run; a list that cannot be read is empty (and said once
// by the reader).
class RepositoryNames {
public:
    using Reader = std::function<Result<std::unordered_set<std::string>>()>;
    explicit RepositoryNames(Reader read) : read_(std::move(read)) {}
    const std::unordered_set<std::string>& get();
    bool read() const noexcept { return names_.has_value(); }

private:
    Reader read_;
    std::optional<std::unordered_set<std::string>> names_;
};

// Whether `a` becomes `b` by one insertion, deletion, substitution or swap
// of two neighbours.
bool one_edit_apart(std::string_view a, std::string_view b) noexcept;

struct NameFacts {
    std::string_view name;
    const aur::AurPackageInfo* info = nullptr;  // none offline or for a name the AUR does not know
    std::chrono::system_clock::time_point now{};
};

// The findings of the name and the record, in the order of the rule table.
// `repository` is asked only for a name with one of the suffixes.
using RepositoryList = std::function<const std::unordered_set<std::string>&()>;
std::vector<trust::Finding> imitation_findings(const NameFacts& facts, const RepositoryList& repository);

// Adds them to a trust score: penalties off the maintainer category and the
// total anew, the warnings after the score's (before them beside a risk),
// the findings at the end.
void add_name_signals(trust::TrustScore& score, std::vector<trust::Finding> findings);
// The same for a score recorded by an earlier scan, whose signals of that
// day give way to these. False when neither had any: the score stands as
// recorded.
bool renew_name_signals(trust::TrustScore& score, std::vector<trust::Finding> findings);
// Two signals together make a package at least Warning. One alone is a
// line and its points: many a -bin package of a repository's program is
// what it says, and many a new package is.
void mind_name_signals(ScanResult& result);

}  // namespace rezedevi::scan
