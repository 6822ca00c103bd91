/*
 * Produces one SARIF 2.1.0 document for a run, written only when finished is called. Until then
 * banners and error reports go to diagnostics_, so out_ holds nothing but the document. finished
 * hands result_ and error_ to sarif_document as pointers, null where there is none. There rules_of
 * numbers the rules first, and result_of then refers to them by those numbers.
 */
#include "app/sarif_printer.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "text/escape.hpp"
#include "trust/constants.hpp"

namespace rezedevi::app {
namespace {

constexpr std::string_view sarif_schema =
    "https://docs.oasis-open.org/sarif/sarif/v2.1.0/errata01/os/schemas/sarif-schema-2.1.0.json";
// Results name this base in uriBaseId and the run defines it in originalUriBaseIds; the two must
// match for a viewer to resolve the paths.
constexpr std::string_view base_id = "PKGDIR";

Json text_of(std::string_view outside) { return {{"text", text::escape_controls(outside)}}; }

// What a rule looks for, where the rule table says it in one line.
std::optional<std::string_view> rule_description(std::string_view id) {
    for (const trust::Rule& rule : trust::rules) {
        if (rule.id == id) return rule.description;
    }
    return std::nullopt;
}

// Each rule once, in the order of the findings, and every result's index
// into them.
Json rules_of(const std::vector<trust::Finding>& findings, std::vector<std::size_t>& index) {
    // Findings with the rules A, B, A give the list [A, B] and the indexes 0, 1, 0. The indexes
    // are appended, so the caller must pass an empty vector.
    std::vector<std::string_view> ids;
    Json rules = Json::array();
    for (const trust::Finding& f : findings) {
        auto at = std::find(ids.begin(), ids.end(), f.rule);
        if (at == ids.end()) {
            ids.push_back(f.rule);
            Json rule = {{"id", f.rule}};
            if (auto description = rule_description(f.rule)) rule["shortDescription"] = text_of(*description);
            rules.push_back(std::move(rule));
            // push_back may have moved the elements and invalidated `at`, so it is taken anew.
            at = ids.end() - 1;
        }
        index.push_back(static_cast<std::size_t>(at - ids.begin()));
    }
    return rules;
}

// The order of the tests matters: a finding that does not count is a note even if it has a risk,
// and a counted risk is an error whatever its penalty.
std::string_view level_of(const trust::Finding& f) {
    if (!f.counted()) return "note";
    if (f.risk) return "error";
    return f.penalty > 0 ? "warning" : "note";
}

Json result_of(const trust::Finding& f, std::size_t rule_index) {
    // A finding about no file (the upstream URL) is about the PKGBUILD's url=.
    Json physical = {{"artifactLocation",
                      {{"uri", uri_path(f.file.empty() ? "PKGBUILD" : f.file)}, {"uriBaseId", base_id}}}};
    // SARIF counts lines from 1, so a finding without a line gets no region.
    if (f.line > 0) physical["region"] = {{"startLine", f.line}};
    Json result = {
        {"ruleId", f.rule},
        {"ruleIndex", rule_index},
        {"level", level_of(f)},
        {"message", text_of(f.message)},
        {"locations", Json::array({{{"physicalLocation", std::move(physical)}}})},
    };
    // A finding that does not count is still listed, but marked as suppressed with its context as
    // the reason.
    if (!f.counted()) {
        result["suppressions"] = Json::array(
            {{{"kind", "inSource"}, {"justification", fmt::format("im Skript nur {}", trust::to_string(f.context))}}});
    }
    return result;
}

Json invocation(const Error* error) {
    if (error == nullptr) return {{"executionSuccessful", true}};
    return {{"executionSuccessful", false},
            {"toolExecutionNotifications",
             Json::array({{{"level", "error"}, {"message", text_of(error->message())}}})}};
}

std::string directory_uri(const std::filesystem::path& dir) {
    std::string path = std::filesystem::absolute(dir).lexically_normal().string();
    if (!path.ends_with('/')) path += '/';
    return "file://" + uri_path(path);
}

}  // namespace

// Percent-encodes byte by byte and keeps the slash as separator: "a b" becomes "a%20b" and "ü" in
// UTF-8 "%C3%BC". The conversion to unsigned char keeps bytes above 127 from being formatted as
// negative numbers.
std::string uri_path(std::string_view path) {
    std::string out;
    for (const char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        const bool unreserved = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                                (byte >= '0' && byte <= '9') || c == '-' || c == '.' || c == '_' || c == '~' ||
                                c == '/';
        out += unreserved ? std::string(1, c) : fmt::format("%{:02X}", byte);
    }
    return out;
}

Json sarif_document(const scan::ScanResult* result, const Error* error, const std::filesystem::path& dir) {
    std::vector<std::size_t> index;
    // A named vector of the same type lets the conditional below yield a reference, so the
    // findings are not copied.
    static const std::vector<trust::Finding> none;
    const std::vector<trust::Finding>& findings = result != nullptr ? result->findings : none;
    // rules_of has to run before the results are built, because it fills `index` with one entry
    // per finding.
    Json driver = {{"name", "rezedevi"},
                   {"version", "0.1.0"},
                   {"informationUri", "https://github.com/rezedevi/rezedevi"},
                   {"rules", rules_of(findings, index)}};
    Json results = Json::array();
    for (std::size_t i = 0; i < findings.size(); ++i) results.push_back(result_of(findings[i], index[i]));
    Json run = {{"tool", {{"driver", std::move(driver)}}},
                {"originalUriBaseIds", {{base_id, {{"uri", directory_uri(dir)}}}}},
                {"invocations", Json::array({invocation(error)})},
                {"results", std::move(results)}};
    return {{"$schema", sarif_schema}, {"version", "2.1.0"}, {"runs", Json::array({std::move(run)})}};
}

void SarifPrinter::scan_started(std::string_view package) { console::print_scan_banner(diagnostics_, package); }

void SarifPrinter::scan_failed(std::string_view, const Error& error) {
    diagnostics_.write(console::error_report(error));
    // Kept for the document, where it marks the invocation as unsuccessful; a later failure would
    // replace it.
    error_ = error;
}

void SarifPrinter::finished(const RunSummary&) {
    const Json document =
        sarif_document(result_ ? &*result_ : nullptr, error_ ? &*error_ : nullptr, dir_);
    out_.write(document.dump(2, ' ', false, Json::error_handler_t::replace) + "\n");
}

}  // namespace rezedevi::app
