// The commands that read the history: `history` and `diff`.
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "app/commands.hpp"
#include "app/console_history.hpp"
#include "history/compare.hpp"
#include "scan/recording.hpp"

namespace rezedevi::app {
namespace {

using history::FileChange;
using history::RecordedFile;
using history::ScanRecord;

// A record without a version shows a dash in its place, and the time of the last check is in local
// time, as in "1.2-1 (geprüft 2026-01-02 03:04)".
std::string recorded_label(const ScanRecord& record) {
    return fmt::format("{} (geprüft {})", record.version.value_or("–"),
                       console::local_time_text(record.last_scanned, "%Y-%m-%d %H:%M"));
}

// The scanner answers on two levels: a failure, or an optional that is empty when nothing matches.
// Both become an error here, so a caller that gets a value has a record.
Result<ScanRecord> recorded_version(scan::Scanner& scanner, const std::string& package,
                                    const std::optional<std::string>& version) {
    auto found = scanner.recorded(package, version ? std::optional<std::string_view>(*version) : std::nullopt);
    if (!found) return fail(std::move(found).error());
    if (*found) return std::move(**found);
    // The message names the version only if one was asked for, so a mistyped version reads
    // differently from a package without any history.
    if (version) return fail(fmt::format("Keine geprüfte Version {} von {} im Verlauf", *version, package));
    return fail(fmt::format("Kein Verlauf für {}", package));
}

// The AUR's build files now, as a record without a time.
Result<std::pair<ScanRecord, std::string>> current_side(scan::Scanner& scanner, const std::string& package) {
    auto current = scanner.current_build_files(package);
    if (!current) return fail(std::move(current).error());
    auto record = scan::start_record({package, history::Origin::Aur, &current->info, current->info.url},
                                     &current->files);
    if (!record) return fail(std::move(record).error());
    return std::pair(std::move(*record), fmt::format("{} (AUR, aktuell)", current->info.version));
}

// Gives a pointer into the record's own list, valid as long as the record is neither changed nor
// destroyed, or null when this side has no such file.
const RecordedFile* file_named(const ScanRecord& record, const std::string& path) {
    for (const RecordedFile& f : record.files) {
        if (f.path == path) return &f;
    }
    return nullptr;
}

// The hunks' lines point into the records' texts.
std::vector<console::FileDiff> file_diffs(const ScanRecord& from, const ScanRecord& to) {
    // Stands in for the text of a side without the file. It is static because the hunks keep
    // pointing at it after this function has returned.
    static const std::string nothing;
    std::vector<console::FileDiff> diffs;
    for (const FileChange& change : history::compare(from, to).files) {
        const RecordedFile* old_file = file_named(from, change.path);
        const RecordedFile* new_file = file_named(to, change.path);
        // Three cases are kept apart: a null pointer means the file is not on this side, an empty
        // optional that it was recorded without its text, and otherwise the text is there.
        const std::optional<std::string>* old_text = old_file ? &old_file->content : nullptr;
        const std::optional<std::string>* new_text = new_file ? &new_file->content : nullptr;
        console::FileDiff diff{change.path, change.kind};
        // An absent file does not count as missing text: an added file is compared with the empty
        // string, so all its lines appear as added. Only a recorded file without content prevents
        // the comparison.
        diff.text_missing = (old_text && !*old_text) || (new_text && !*new_text);
        if (!diff.text_missing) {
            diff.hunks = text::unified_diff(old_text ? **old_text : nothing, new_text ? **new_text : nothing);
        }
        diffs.push_back(std::move(diff));
    }
    return diffs;
}

}  // namespace

Status show_history(console::Console& console, scan::Scanner& scanner, std::string_view package) {
    auto records = scanner.history_of(package);
    if (!records) return fail(std::move(records).error());
    console::print_history(console, package, *records);
    return {};
}

Status show_diff(console::Console& console, scan::Scanner& scanner, const cli::Diff& diff) {
    // The recorded side comes first, so a package without a matching record fails before the AUR
    // is asked for anything.
    auto from = recorded_version(scanner, diff.package, diff.old_version);
    if (!from) return fail(std::move(from).error());
    std::optional<ScanRecord> to;
    std::string to_label;
    if (diff.new_version) {
        auto recorded = recorded_version(scanner, diff.package, diff.new_version);
        if (!recorded) return fail(std::move(recorded).error());
        // The label is made before the record is moved away in the next step, because it reads the
        // record's version.
        to_label = recorded_label(*recorded);
        to = std::move(*recorded);
    } else {
        auto current = current_side(scanner, diff.package);
        if (!current) return fail(std::move(current).error());
        to = std::move(current->first);
        to_label = std::move(current->second);
    }
    // Both branches above have filled `to` or returned, so it can be dereferenced. The two records
    // must stay alive until printing ends, since the hunks refer to their texts.
    console::print_diff(console, {diff.package, recorded_label(*from), to_label, file_diffs(*from, *to)});
    return {};
}

}  // namespace rezedevi::app
