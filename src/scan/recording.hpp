// A scan as the history store keeps it, and what the store tells a scan: the
// score recorded for the same build files, and what changed since the
// package's last record (a change of maintainer, with an update that changes
// code that runs an orphan takeover).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "aur/client.hpp"
#include "error.hpp"
#include "history/record.hpp"
#include "scan/result.hpp"
#include "trust/model.hpp"

namespace rezedevi::scan {

// What a scan knows of the package it records.
struct Subject {
    std::string_view name;
    history::Origin origin = history::Origin::Aur;
    const aur::AurPackageInfo* info = nullptr;  // the AUR's reply, when it knows the package
    std::optional<std::string> source_url{};
};

// The record of this scan before it is scored: the build files (none on
// pacman's description) with their digests and text, the snapshot's digest,
// who holds the package, its version and the rule set. Fails only when the
// files cannot be digested.
Result<history::ScanRecord> start_record(const Subject& subject, const aur::BuildFiles* files);

// The trust score `last` recorded, when it was made of the same build files
// by the same rules for the same source URL; nullopt otherwise, and when
// the record cannot be read back.
std::optional<trust::TrustScore> recorded_score(const history::ScanRecord& last,
                                                const history::ScanRecord& now);

// The trust score's findings and the rest of it (warnings, categories,
// risks) into the record, before the score is taken apart for the result.
void keep_score(history::ScanRecord& record, const trust::TrustScore& score);
// The same for the score recorded in `last`, as recorded_score gave it.
void keep_recorded_score(history::ScanRecord& record, const history::ScanRecord& last);

// Whether the text of a file of the last record is needed to compare it with
// this scan's files: only a file that is there still and changed is read.
bool changed_text(const history::RecordedFile& before, const std::vector<history::RecordedFile>& now);

// The result's status and score into the record.
void keep_outcome(history::ScanRecord& record, const ScanResult& result);

// The result compared with the package's last record: its changes, and for
// a new maintainer a warning, with an update that changes code that runs
// the risk OrphanTakeover (status Dangerous at least), else status Warning
// at least.
void mark_changes(ScanResult& result, const history::ScanRecord& last, const history::ScanRecord& now);

// How a maintainer is named in a message: the name, or "(verwaist)".
std::string maintainer_text(const std::optional<std::string>& maintainer);

}  // namespace rezedevi::scan
