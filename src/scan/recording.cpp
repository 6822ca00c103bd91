/*
 * Turns a scan into a history record, and a stored record back into a score. start_record digests
 * the build files; recorded_score compares that digest with the last record's and, on a match,
 * rebuilds the trust score from the stored JSON details and findings. The score then goes into the
 * new record through keep_score or keep_recorded_score. Once the result is assembled, mark_changes
 * compares the two records and adds the change of maintainer to the result. keep_outcome has to
 * follow it, because mark_changes can raise the status that keep_outcome stores.
 */
#include "scan/recording.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/sha256.hpp"
#include "scan/code_change.hpp"
#include "trust/constants.hpp"
#include "trust/rule_set.hpp"

namespace rezedevi::scan {
namespace {

using history::RecordedFile;
using history::RecordedFinding;
using history::ScanRecord;
using nlohmann::json;
using trust::RiskCategory;
using trust::RiskKind;

// Serves both as the number of RiskKind values and as the number of variant alternatives. A
// RiskKind is cast to a variant index and back, so the enumerators must stand in the order of the
// alternatives.
constexpr std::size_t risk_kinds = std::variant_size_v<RiskCategory::Kind>;

// PKGBUILD comes first, then the other files as they stand in `files`; snapshot_digest hashes them
// in this order. One digest that fails discards the whole list, so a record does not hold half a
// snapshot.
Result<std::vector<RecordedFile>> digested(const aur::BuildFiles& files) {
    std::vector<RecordedFile> out;
    out.reserve(1 + files.others.size());
    const auto add = [&out](std::string_view path, const std::string& text) -> Status {
        auto digest = platform::sha256_hex(text);
        if (!digest) return fail(std::move(digest).error());
        out.push_back({std::string(path), std::move(*digest), text});
        return {};
    };
    if (Status done = add("PKGBUILD", files.pkgbuild); !done) return fail(std::move(done).error());
    for (const aur::BuildFile& file : files.others) {
        if (Status done = add(file.name, file.text); !done) return fail(std::move(done).error());
    }
    return out;
}

// Over each file's path and digest, in their order: the same build files
// give the same digest however the snapshot holding them was packed.
Result<std::string> snapshot_digest(const std::vector<RecordedFile>& files) {
    // The NUL ends the path and the line break ends the digest, so a file name that itself holds a
    // line break cannot blur where one entry stops. The same files in another order give another
    // digest, and recorded_score then finds no match.
    std::string listing;
    for (const RecordedFile& f : files) {
        listing += f.path;
        listing += '\0';
        listing += f.sha256;
        listing += '\n';
    }
    return platform::sha256_hex(listing);
}

// The reply's own package base wins. Without one the base is read out of the snapshot's URL path,
// and a path that yields none leaves the field unset instead of failing the record.
std::optional<std::string> pkgbase_of(const aur::AurPackageInfo& info) {
    if (info.package_base) return info.package_base;
    if (!info.url_path) return std::nullopt;
    auto base = aur::snapshot_pkgbase(*info.url_path);
    return base ? std::optional(std::move(*base)) : std::nullopt;
}

// The inverse of trust::kind_name, found by trying each kind in turn. A name that no kind bears
// gives nullopt, and the callers then treat the record as unreadable.
std::optional<RiskKind> kind_named(std::string_view name) {
    for (std::size_t i = 0; i < risk_kinds; ++i) {
        if (trust::kind_name(static_cast<RiskKind>(i)) == name) return static_cast<RiskKind>(i);
    }
    return std::nullopt;
}

// A context missing from this list cannot be read back: finding_of would refuse the finding,
// recorded_score the whole record, and the files would be scored anew.
std::optional<trust::HitContext> context_named(std::string_view name) {
    for (const auto context : {trust::HitContext::Code, trust::HitContext::Comment, trust::HitContext::Data}) {
        if (trust::to_string(context) == name) return context;
    }
    return std::nullopt;
}

// A finding without a risk is stored with an empty kind name, which finding_of reads back as no
// risk.
RecordedFinding recorded(const trust::Finding& f) {
    return {f.rule,
            f.risk ? std::string(trust::kind_name(*f.risk)) : std::string(),
            f.message,
            f.file,
            static_cast<std::int64_t>(f.line),
            f.excerpt,
            f.penalty,
            std::string(trust::to_string(f.context))};
}

// The numbers are stored signed, so negative ones are refused before the casts: a penalty of -1
// would otherwise become 4294967295. An empty risk name means no risk, but a name that is not
// empty and not known makes the finding unreadable.
std::optional<trust::Finding> finding_of(const RecordedFinding& f) {
    const auto context = context_named(f.context);
    const auto risk = kind_named(f.risk);
    if (!context || (!f.risk.empty() && !risk) || f.line < 0 || f.penalty < 0) return std::nullopt;
    return trust::Finding{.rule = f.rule,
                          .risk = risk,
                          .message = f.message,
                          .file = f.file,
                          .line = static_cast<std::size_t>(f.line),
                          .excerpt = f.excerpt,
                          .penalty = static_cast<std::uint32_t>(f.penalty),
                          .context = *context};
}

// An orphan takeover keeps its two names in separate fields, because its alternative is rebuilt
// from both; the other kinds are rebuilt from their text alone. The keys must match those that
// risk_of_kind reads.
json risk_json(const RiskCategory& risk) {
    if (const auto* takeover = std::get_if<RiskCategory::OrphanTakeover>(&risk.kind)) {
        return {{"kind", risk.kind_name()},
                {"original", takeover->original},
                {"new_maintainer", takeover->new_maintainer}};
    }
    return {{"kind", risk.kind_name()}, {"text", risk.text()}};
}

// Finds the alternative for a kind known only at run time by counting up at compile time: kind 2
// passes through I = 0 and 1 and is built at I = 2. A kind past the last alternative gives
// nullopt. A missing or mistyped field throws, which score_from_details catches.
template <std::size_t I = 0>
std::optional<RiskCategory> risk_of_kind(std::size_t kind, const json& j) {
    if constexpr (I == risk_kinds) {
        return std::nullopt;
    } else {
        if (kind != I) return risk_of_kind<I + 1>(kind, j);
        using Alternative = std::variant_alternative_t<I, RiskCategory::Kind>;
        if constexpr (std::is_same_v<Alternative, RiskCategory::OrphanTakeover>) {
            return RiskCategory{Alternative{j.at("original").get<std::string>(),
                                            j.at("new_maintainer").get<std::string>()}};
        } else {
            return RiskCategory{Alternative{j.at("text").get<std::string>()}};
        }
    }
}

// Leaves out the findings and the total, which the record keeps in fields of its own;
// recorded_score puts them back.
std::string details_of(const trust::TrustScore& score) {
    json categories = json::array();
    for (const trust::CategoryScore& c : score.categories) {
        categories.push_back(
            {{"name", c.name}, {"description", c.description}, {"score", c.score}, {"weight", c.weight}});
    }
    json risks = json::array();
    for (const RiskCategory& risk : score.risks) risks.push_back(risk_json(risk));
    return json{{"warnings", score.warnings}, {"categories", categories}, {"risks", risks}}.dump();
}

// The details written by details_of; nullopt for anything else (a record
// of another version of the program, or one changed by hand).
std::optional<trust::TrustScore> score_from_details(const std::string& details) {
    // at() and get() throw on a missing key or a wrong type, so one handler covers text that is
    // not JSON and JSON of another shape alike.
    try {
        const json j = json::parse(details);
        trust::TrustScore score;
        score.warnings = j.at("warnings").get<std::vector<std::string>>();
        for (const json& c : j.at("categories")) {
            score.categories.push_back({c.at("name").get<std::string>(), c.at("description").get<std::string>(),
                                        c.at("score").get<std::uint32_t>(), c.at("weight").get<float>()});
        }
        for (const json& r : j.at("risks")) {
            const auto kind = kind_named(r.at("kind").get<std::string>());
            if (!kind) return std::nullopt;
            auto risk = risk_of_kind(static_cast<std::size_t>(*kind), r);
            if (!risk) return std::nullopt;
            score.risks.push_back(std::move(*risk));
        }
        return score;
    } catch (const json::exception&) {
        return std::nullopt;
    }
}

// The positions of the warnings and of the risks that come of the findings
// at `positions`, each taken once. A finding that did not count has neither.
struct Marks {
    // Positions in the result's warnings and risks, ascending once marks_of returns them.
    std::vector<std::size_t> warnings, risks;
};

Marks marks_of(const ScanResult& result, const std::vector<std::size_t>& positions) {
    // The IOC lines stand at the end of the warnings, one for each match, and come of no finding.
    // With 5 warnings and 2 matches the search covers positions 0 to 2.
    const std::size_t trust_warnings = result.warnings.size() - result.ioc_matches.size();
    std::vector<bool> warning_taken(trust_warnings), risk_taken(result.risks.size());
    // Marks the first position not yet taken whose text is the same. Two findings with equal
    // messages thus mark two lines instead of the same one twice; when no line fits, nothing is
    // marked.
    const auto take = [](std::vector<bool>& taken, std::vector<std::size_t>& marks, auto&& same) {
        for (std::size_t i = 0; i < taken.size(); ++i) {
            if (taken[i] || !same(i)) continue;
            taken[i] = true;
            marks.push_back(i);
            return;
        }
    };
    Marks marks;
    for (const std::size_t position : positions) {
        const trust::Finding& finding = result.findings.at(position);
        if (!finding.counted()) continue;
        if (finding.risk) {
            take(risk_taken, marks.risks, [&](std::size_t r) { return result.risks[r].text() == finding.message; });
        } else {
            take(warning_taken, marks.warnings, [&](std::size_t w) { return result.warnings[w] == finding.message; });
        }
    }
    // The findings need not stand in the order of their lines, as name signals may head the
    // warnings while their findings come last.
    std::sort(marks.warnings.begin(), marks.warnings.end());
    std::sort(marks.risks.begin(), marks.risks.end());
    return marks;
}

// Everything after `at` moves one on, and `at` is new.
void mark_inserted(std::vector<std::size_t>& marks, std::size_t at) {
    // With marks {0, 2} and `at` 0 the old marks become {1, 3} and the result is {0, 1, 3}. The
    // new mark goes to the front, so the list stays sorted only if `at` lies before the others;
    // both callers pass 0.
    for (std::size_t& m : marks) m += m >= at ? 1 : 0;
    marks.insert(marks.begin(), at);
}

// The line heads the warnings (and the risk the risks); its finding comes
// after the analyses'.
void warn_of_maintainer(ScanResult& result, const history::MaintainerChange& change, ScanChanges& c) {
    const std::string from = maintainer_text(change.from), to = maintainer_text(change.to);
    std::string message = fmt::format("{}: Maintainer gewechselt von {} zu {}", result.package, from, to);
    std::optional<RiskKind> risk;
    // With changed code the change of maintainer counts as a risk as well as a warning, and both
    // names go into the risk so that details can be rebuilt from them.
    if (c.code_changed) {
        message += ", und dieselbe Änderung ändert ausführbaren Code";
        risk = RiskKind::OrphanTakeover;
        result.risks.insert(result.risks.begin(), RiskCategory{RiskCategory::OrphanTakeover{from, to}});
        mark_inserted(c.new_risks, 0);
    }
    const std::string_view rule =
        c.code_changed ? trust::heuristic::orphan_takeover : trust::heuristic::maintainer_changed;
    // Taken before the push below, the size is the position that the new finding is about to get.
    c.changes.new_findings.push_back(result.findings.size());
    result.findings.push_back({.rule = std::string(rule), .risk = risk, .message = message});
    // The finding above copied the message, so it can be moved away here.
    result.warnings.insert(result.warnings.begin(), std::move(message));
    mark_inserted(c.new_warnings, 0);

    // Classified again because the number of risks may have grown. The score itself stays, so a
    // result that still comes out Safe is lifted to Warning by hand.
    result.status = trust::classify_status(result.ioc_matches.size(), result.risks.size(), result.score);
    if (result.status == ScanStatus::Safe) result.status = ScanStatus::Warning;
}

}  // namespace

std::string maintainer_text(const std::optional<std::string>& maintainer) {
    return maintainer.value_or("(verwaist)");
}

Result<ScanRecord> start_record(const Subject& subject, const aur::BuildFiles* files) {
    ScanRecord record;
    record.name = std::string(subject.name);
    record.origin = subject.origin;
    record.source_url = subject.source_url;
    record.rule_set = trust::rule_set_version();
    if (subject.info != nullptr) {
        const aur::AurPackageInfo& info = *subject.info;
        record.pkgbase = pkgbase_of(info);
        record.version = info.version;
        record.hands = history::Hands{info.maintainer, info.co_maintainers, info.submitter};
    }
    // Without build files the snapshot digest stays unset, and recorded_score will not match such
    // a record.
    if (files == nullptr) return record;
    auto digests = digested(*files);
    if (!digests) return fail(std::move(digests).error());
    record.files = std::move(*digests);
    auto snapshot = snapshot_digest(record.files);
    if (!snapshot) return fail(std::move(snapshot).error());
    record.snapshot_sha256 = std::move(*snapshot);
    return record;
}

std::optional<trust::TrustScore> recorded_score(const ScanRecord& last, const ScanRecord& now) {
    // Two unset digests would compare equal, so this scan must have one before they are compared.
    // The rule set and the source URL count too, since the same files can score differently under
    // either.
    if (!now.snapshot_sha256 || last.snapshot_sha256 != now.snapshot_sha256 || last.rule_set != now.rule_set ||
        last.source_url != now.source_url) {
        return std::nullopt;
    }
    auto score = score_from_details(last.details);
    if (!score) return std::nullopt;
    // One finding that cannot be read discards the whole score, because a score with a gap in its
    // findings would hide what its total was made of.
    for (const RecordedFinding& f : last.findings) {
        auto finding = finding_of(f);
        if (!finding) return std::nullopt;
        score->findings.push_back(std::move(*finding));
    }
    score->total = last.score;
    return score;
}

void keep_score(ScanRecord& record, const trust::TrustScore& score) {
    record.details = details_of(score);
    record.findings.clear();
    for (const trust::Finding& f : score.findings) record.findings.push_back(recorded(f));
}

void keep_recorded_score(ScanRecord& record, const ScanRecord& last) {
    record.details = last.details;
    record.findings = last.findings;
}

bool changed_text(const RecordedFile& before, const std::vector<RecordedFile>& now) {
    const auto same_path = [&before](const RecordedFile& f) { return f.path == before.path; };
    const auto after = std::find_if(now.begin(), now.end(), same_path);
    return after != now.end() && after->sha256 != before.sha256;
}

// The score stored here is the total that a later recorded_score starts from.
void keep_outcome(ScanRecord& record, const ScanResult& result) {
    record.status = std::string(trust::to_string(result.status));
    record.score = result.score;
}

void mark_changes(ScanResult& result, const ScanRecord& last, const ScanRecord& now) {
    ScanChanges c;
    c.since_version = last.version;
    c.since = last.last_scanned;
    c.changes = history::compare(last, now);
    c.code_changed = changes_code(last.files, now.files);
    // The comparison's positions hold for the result as well: the record's findings were copied
    // from the score in the same order, and whatever the result gained since stands after them.
    // The marks are taken before warn_of_maintainer puts its lines in front, which then shifts
    // them.
    Marks marks = marks_of(result, c.changes.new_findings);
    c.new_warnings = std::move(marks.warnings);
    c.new_risks = std::move(marks.risks);
    if (c.changes.maintainer) warn_of_maintainer(result, *c.changes.maintainer, c);
    result.changes = std::move(c);
}

}  // namespace rezedevi::scan
