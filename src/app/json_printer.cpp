/*
 * Builds the JSON objects for packages and for the run, and writes each as one line to out_. The
 * three builders of package objects start from empty_package, which fixes the members and their
 * order, and then overwrite what they know. Because the JSON type keeps insertion order,
 * overwriting leaves a member in its place. The printer holds no results between calls, so the
 * lines appear in the order of the calls, and finished has to come last for the summary to close
 * the output.
 */
#include "app/json_printer.hpp"

#include <algorithm>
#include <ctime>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "text/escape.hpp"
#include "trust/model.hpp"

namespace rezedevi::app {
namespace {

using scan::ScanResult;
using trust::ScanStatus;

// Text from outside, as every printer shows it.
Json text(std::string_view outside) { return text::escape_controls(outside); }

// Null means there is no value; an empty string that is present stays an empty string.
Json optional_text(const std::optional<std::string>& outside) {
    return outside ? text(*outside) : Json(nullptr);
}

// "2026-01-02T03:04:05Z"
std::string utc_time(std::chrono::system_clock::time_point time) {
    const std::time_t t = std::chrono::system_clock::to_time_t(time);
    std::tm utc{};
    ::gmtime_r(&t, &utc);
    char buffer[32];
    // strftime returns the number of characters written without the terminating null, which is the
    // length the string needs. With a four-digit year that is 20, well within the buffer.
    return std::string(buffer, std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &utc));
}

Json texts(const std::vector<std::string>& outside) {
    // Set to an array explicitly, since a default Json is null and an empty list would otherwise
    // be written as null instead of [].
    Json list = Json::array();
    for (const std::string& t : outside) list.push_back(text(t));
    return list;
}

// fmt prints the shortest decimal that reads back as the same float, and stod turns that into the
// nearest double. A float 0.4 widened directly would appear as 0.4000000059604645.
Json categories(const std::vector<trust::CategoryScore>& scores) {
    Json list = Json::array();
    for (const trust::CategoryScore& c : scores) {
        // The weight as written in the table (0.4), not its float's double.
        list.push_back({{"name", c.name}, {"score", c.score}, {"weight", std::stod(fmt::format("{}", c.weight))}});
    }
    return list;
}

// `fresh`: whether the finding is new since the package's last record;
// null without a record to compare with.
Json finding(const trust::Finding& f, Json fresh) {
    return {
        {"rule", f.rule},
        {"kind", f.risk ? Json(trust::kind_name(*f.risk)) : Json(nullptr)},
        {"message", text(f.message)},
        {"file", f.file.empty() ? Json(nullptr) : text(f.file)},
        {"line", f.line == 0 ? Json(nullptr) : Json(f.line)},
        {"excerpt", text(f.excerpt)},
        {"penalty", f.penalty},
        {"counted", f.counted()},
        {"why", f.counted() ? Json(nullptr) : Json(trust::to_string(f.context))},
        {"new", std::move(fresh)},
    };
}

// new_findings holds positions in `all`, so both must come from the same result, with the findings
// in unchanged order. With three findings and the positions {2}, "new" is false, false, true;
// without changes it is null for each.
Json findings(const std::vector<trust::Finding>& all, const std::optional<scan::ScanChanges>& changes) {
    Json list = Json::array();
    for (std::size_t i = 0; i < all.size(); ++i) {
        Json fresh = nullptr;
        if (changes) {
            const std::vector<std::size_t>& positions = changes->changes.new_findings;
            fresh = std::find(positions.begin(), positions.end(), i) != positions.end();
        }
        list.push_back(finding(all[i], std::move(fresh)));
    }
    return list;
}

// Changed leaves the switch for the final return, which also gives a value outside the enumerators
// a name.
std::string_view change_name(history::FileChange::Kind kind) {
    switch (kind) {
        case history::FileChange::Kind::Added: return "added";
        case history::FileChange::Kind::Removed: return "removed";
        case history::FileChange::Kind::Changed: break;
    }
    return "changed";
}

// What changed since the package's last record: the record's version and
// last check, a change of maintainer, whether code that runs changed, and
// the files.
Json changes_of(const scan::ScanChanges& c) {
    Json files = Json::array();
    for (const history::FileChange& f : c.changes.files) {
        files.push_back({{"path", text(f.path)}, {"change", change_name(f.kind)}});
    }
    // Stays null if the maintainer is the same. If it changed, "from" or "to" can still be null on
    // its own, where that side has no maintainer.
    Json maintainer = nullptr;
    if (c.changes.maintainer) {
        maintainer = {{"from", optional_text(c.changes.maintainer->from)},
                      {"to", optional_text(c.changes.maintainer->to)}};
    }
    return {
        {"since", {{"version", optional_text(c.since_version)}, {"checked", utc_time(c.since)}}},
        {"maintainer", std::move(maintainer)},
        {"code_changed", c.code_changed},
        {"files", std::move(files)},
    };
}

Json risks(const std::vector<trust::RiskCategory>& all) {
    Json list = Json::array();
    for (const trust::RiskCategory& r : all) list.push_back({{"kind", r.kind_name()}, {"text", text(r.text())}});
    return list;
}

Json iocs(const std::vector<ioc::IocEntry>& entries) {
    Json list = Json::array();
    for (const ioc::IocEntry& e : entries) {
        list.push_back({
            {"threat", text(ioc::to_string(e.threat_type))},
            {"description", text(e.description.str())},
            {"confidence", ioc::to_string(e.confidence)},
            {"source", text(e.source.str())},
            {"discovered", text(e.discovered_date.str())},
        });
    }
    return list;
}

Json error_of(const scan::ScanError& error) {
    return {{"message", text(error.message)}, {"causes", texts(error.causes)}};
}

// Every member of a package object with its value for a package that has
// nothing to show; each kind of object fills in what it has.
Json empty_package(std::string_view package) {
    // A member added only in one of the builders would be absent from the other kinds of package
    // object and would land at the end of the line, so each one needs its entry here. Lists start
    // as empty arrays, so a consumer can iterate over them without testing for null.
    return {
        {"type", "package"},       {"schema", json_schema_version},
        {"package", text(package)}, {"pkgbase", nullptr},
        {"version", nullptr},      {"maintainer", nullptr},
        {"status", nullptr},       {"score", nullptr},
        {"categories", Json::array()}, {"findings", Json::array()},
        {"risks", Json::array()},  {"warnings", Json::array()},
        {"iocs", Json::array()},   {"unreachable_feeds", Json::array()},
        {"files", Json::array()},  {"changes", nullptr},
        {"error", nullptr},
    };
}

}  // namespace

Json package_object(const ScanResult& r) {
    Json object = empty_package(r.package);
    object["pkgbase"] = optional_text(r.pkgbase);
    object["version"] = optional_text(r.version);
    object["maintainer"] = optional_text(r.maintainer);
    object["status"] = trust::to_string(r.status);
    // A result that carries an error gets null whatever number its score holds, so that the number
    // is not read as a rating.
    object["score"] = r.error ? Json(nullptr) : Json(r.score);
    object["categories"] = categories(r.categories);
    object["findings"] = findings(r.findings, r.changes);
    object["risks"] = risks(r.risks);
    object["warnings"] = texts(r.warnings);
    object["iocs"] = iocs(r.iocs);
    object["unreachable_feeds"] = texts(r.unreachable_feeds);
    object["files"] = texts(r.files);
    // Without changes or an error, the null from empty_package stays.
    if (r.changes) object["changes"] = changes_of(*r.changes);
    if (r.error) object["error"] = error_of(*r.error);
    return object;
}

Json failed_package_object(std::string_view package, const Error& error) {
    Json object = empty_package(package);
    object["status"] = trust::to_string(ScanStatus::Unknown);
    // scan_error brings the Error into the same form of message and causes that a result carries,
    // so both kinds of failure look alike to a consumer.
    object["error"] = error_of(scan::scan_error(error));
    return object;
}

// A package without entries keeps a null status, because being on no list is not the outcome of a
// scan. The unreachable feeds are repeated in each package's object, so a line can be judged
// without the others.
Json installed_object(const InstalledIocs& installed, const std::vector<std::string>& unreachable_feeds) {
    Json object = empty_package(installed.package.name);
    object["version"] = text(installed.package.version);
    if (!installed.entries.empty()) object["status"] = trust::to_string(ScanStatus::IOCDetected);
    object["iocs"] = iocs(installed.entries);
    object["unreachable_feeds"] = texts(unreachable_feeds);
    return object;
}

Json summary_object(const RunSummary& summary) {
    Json statuses = Json::object();
    // The position in the array is the numeric value of the status, so the array's size and the
    // enumeration must change together. Statuses with a count of zero are written too.
    for (std::size_t i = 0; i < summary.statuses.size(); ++i) {
        statuses[std::string(trust::to_string(static_cast<ScanStatus>(i)))] = summary.statuses[i];
    }
    return {
        {"type", "summary"},
        {"schema", json_schema_version},
        {"packages", summary.packages},
        {"statuses", std::move(statuses)},
        {"settings",
         {{"block_install_on_ioc", summary.settings.block_install_on_ioc},
          {"block_install_on_critical", summary.settings.block_install_on_critical}}},
    };
}

std::string json_line(const Json& object) {
    // The texts are valid UTF-8 without control characters by now; strict
    // encoding would only turn a fault into a crash.
    return object.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

void JsonPrinter::scan_started(std::string_view package) { console::print_scan_banner(diagnostics_, package); }

void JsonPrinter::sweep_started() { console::print_sweep_banner(diagnostics_); }

void JsonPrinter::scanned(const ScanResult& result) { out_.write(json_line(package_object(result))); }

// The failure is reported twice: as readable text on the diagnostics, and as a package line, so
// that the package is not absent from the data.
void JsonPrinter::scan_failed(std::string_view package, const Error& error) {
    diagnostics_.write(console::error_report(error));
    out_.write(json_line(failed_package_object(package, error)));
}

void JsonPrinter::ioc_check_started(std::string_view list) { console::print_ioc_check_heading(diagnostics_, list); }

void JsonPrinter::ioc_checked(std::span<const InstalledIocs> packages,
                              const std::vector<std::string>& unreachable_feeds) {
    // Packages that no entry names get a line as well; with no packages at all nothing is written
    // here.
    for (const InstalledIocs& installed : packages) {
        out_.write(json_line(installed_object(installed, unreachable_feeds)));
    }
}

void JsonPrinter::finished(const RunSummary& summary) { out_.write(json_line(summary_object(summary))); }

}  // namespace rezedevi::app
