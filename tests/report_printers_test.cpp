/*
 * Feeds hand-built scan records to the program's output code and compares what comes out with
 * fixed expectations. The human and JSON printers get the same records through one helper that
 * calls them in the order of a scan: started, then scanned or failed for each package, then
 * finished with the summary. Those printers write into captured consoles, so standard output and
 * standard error are checked separately. The gate's refusal text, the sweep progress line and the
 * SARIF document are built directly, without a printer. Several records carry line feeds, escape
 * bytes or spaces, to pin how each format renders them harmless to its own structure.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/human_printer.hpp"
#include "app/json_printer.hpp"
#include "app/sarif_printer.hpp"
#include "console_capture.hpp"
#include "test_support.hpp"
#include "namespaces.hpp"

namespace rezedevi {
namespace {
using testing::Captured;
using Risk = RiskCategory;

// What one printer makes of the records of a scan: standard output and
// standard error.
struct Printed {
    std::string out, err;
};

// Make receives the two consoles and returns a unique_ptr to a concrete printer, which converts to
// the base pointer held here. The summary is counted by this helper, not by the printer, so every
// record must be counted before finished() gets it.
template <class Make>
Printed printed(Make make, const std::vector<ScanResult>& results, const std::vector<std::string>& failed = {}) {
    // Declared before the printer, and so destroyed after it: the consoles it was given outlive
    // it.
    Captured out(false), err(false);
    std::unique_ptr<app::Printer> printer = make(out.console(), err.console());
    RunSummary summary;
    // Successful records go first and failures after them, so the expected output of a case that
    // had both would have to keep that order.
    for (const ScanResult& r : results) {
        printer->scan_started(r.package);
        printer->scanned(r);
        summary.count(r.status);
    }
    for (const std::string& name : failed) {
        printer->scan_started(name);
        printer->scan_failed(name, Error("Paket " + name + " nicht gefunden", Error("HTTP 404")));
        summary.count(ScanStatus::Unknown);
    }
    printer->finished(summary);
    // The texts are read while the printer still lives, so anything it wrote only in its
    // destructor would not be in them.
    return {out.text(), err.text()};
}

// The printer gets both consoles because a failed scan splits its output: the banner goes to
// standard output, the error and its cause to standard error.
Printed human(const std::vector<ScanResult>& results, const std::vector<std::string>& failed = {}) {
    return printed([](console::Console& out, console::Console& err) {
        return std::make_unique<app::HumanPrinter>(out, err);
    }, results, failed);
}

Printed json(const std::vector<ScanResult>& results, const std::vector<std::string>& failed = {}) {
    return printed([](console::Console& out, console::Console& err) {
        return std::make_unique<app::JsonPrinter>(out, err);
    }, results, failed);
}

// A package with one finding of each sort: one with a risk, one that only costs points, and one
// inside a comment that does not count. The line feed in the warning and the escape byte in the
// maintainer are real characters here; the expected outputs hold them as a visible \n and \x1b.
// Other tests take this record and alter their own copy.
ScanResult dangerous() {
    ScanResult r{"piper", {"Potentiell gefährlicher Befehl erkannt: nc -e\nsh"}, {}, 56, ScanStatus::Dangerous};
    // Risks must be set before the findings, which copy their message from risks[0]; the second
    // finding likewise copies warnings[0].
    r.risks = {Risk{Risk::RemoteCodeExecution{"Download und direktes Ausführen (Kontext: ...curl x | sh...)"}}};
    r.categories = {make_category(shell_category, 0), make_category(source_category, 100)};
    r.files = {"PKGBUILD", "piper.install"};
    // Only the comment context keeps the third finding from counting: the JSON gives it "counted"
    // false and "why" comment. A penalty of 0 alone does not do that, as the takeover finding in
    // taken_over() shows, which counts without costing points.
    r.findings = {
        {.rule = "download-to-shell", .risk = RiskKind::RemoteCodeExecution, .message = r.risks[0].text(),
         .file = "PKGBUILD", .line = 22, .excerpt = "curl x | sh", .penalty = 100},
        {.rule = "relay-tool", .message = r.warnings[0], .file = "piper.install", .line = 3,
         .excerpt = "nc -e\nsh", .penalty = 10},
        {.rule = "ebpf", .message = "eBPF Code erkannt: # bcc", .file = "PKGBUILD", .line = 2,
         .excerpt = "# bcc", .context = HitContext::Comment},
    };
    r.pkgbase = "piper";
    r.version = "1.0-1";
    r.maintainer = "mallory\x1b[8m";
    return r;
}

// The feed's description holds a line feed followed by text that looks like a verdict of 100/100.
// If a printer passed the line feed through, the report would show a second, forged verdict line
// for the package.
ScanResult listed_by_a_feed() {
    const ioc::IocEntry entry{"evil", ThreatType{ThreatKind::Backdoor}, "atomic_arch_gist", "2026-01-02",
                              "x\n🟢 evil (100/100) - SICHER", Confidence::Critical};
    ScanResult r{"evil", {}, {long_ioc_line(entry)}, 70, ScanStatus::IOCDetected};
    // The same line stands in both lists, which is why the report shows it twice, once as a
    // warning and once as an IOC match.
    r.warnings = r.ioc_matches;
    r.iocs = {entry};
    return r;
}

// The same records through both printers: the human report byte for byte
// as it has always been, the JSON one line per package with every member.
ScanResult lacking_a_feed() {
    // A missing feed changes neither score nor status: the package stays Safe at 96. The report
    // shows the feed as "Community Blocklist", the JSON keeps the raw identifier.
    ScanResult result{"yay", {}, {}, 96, ScanStatus::Safe};
    result.unreachable_feeds = {"community_blocklist"};
    return result;
}

// An update by a new maintainer with an install file, as the comparison
// with the package's last record leaves it.
ScanResult taken_over() {
    // Used as a warning and as a finding's message, so one variable keeps the two texts equal.
    const std::string takeover =
        "hello: Maintainer gewechselt von alice zu mallory, und dieselbe Änderung ändert ausführbaren Code";
    ScanResult r{"hello", {takeover, "Systemd-Service Manipulation: systemctl enable x.service"}, {}, 82,
                 ScanStatus::Dangerous};
    r.risks = {Risk{Risk::OrphanTakeover{"alice", "mallory"}}};
    r.files = {"PKGBUILD", "hello.install"};
    // The order differs from that of the warnings: the takeover is finding 1 but warning 0. The
    // takeover finding has neither file nor line, which the JSON renders as null for both.
    r.findings = {{.rule = "systemd-service", .message = r.warnings[1], .file = "PKGBUILD", .line = 9,
                   .excerpt = "systemctl enable x.service", .penalty = 35},
                  {.rule = "orphan-takeover", .risk = RiskKind::OrphanTakeover, .message = takeover}};
    // The new_ members hold indices into this record's own lists, so reordering findings, warnings
    // or risks means changing them too. Here new_findings {1}, new_warnings {0} and new_risks {0}
    // all point at the takeover. It gets the 🆕 mark in the report and "new" true in the JSON,
    // while the systemd finding gets false; in a record without changes "new" is null. The time
    // 1767323045 is 2026-01-02T03:04:05Z.
    r.changes = ScanChanges{.since_version = "1.0-1",
                            .since = std::chrono::system_clock::time_point(std::chrono::seconds(1767323045)),
                            .changes = {.maintainer = MaintainerChange{"alice", "mallory"},
                                        .files = {{"PKGBUILD", FileChange::Kind::Changed},
                                                  {"hello.install", FileChange::Kind::Added}},
                                        .new_findings = {1}},
                            .code_changed = true,
                            .new_warnings = {0},
                            .new_risks = {0}};
    return r;
}

// A change to the wording, spacing or order of the human report fails here and has to be made in
// the expected strings as well, whereas the JSON lines are compared as parsed objects.
TEST(ReportPrinters, TheSameRecordsRenderedAsTheReportAndAsJsonLines) {
    // The C library keeps its own copy of the zone, so the variable takes effect for certain only
    // after tzset(). The comparison time is shortly after three in the morning UTC, and as local
    // time in a zone four hours further west it would fall on the day before, 2026-01-01.
    const testing::ScopedEnv utc("TZ", "UTC");
    ::tzset();
    // Each case fills either results or failed, not both. A new member in the JSON output must be
    // added to every object below, since they are compared whole.
    const struct Case {
        const char* name;
        std::vector<ScanResult> results;
        std::vector<std::string> failed;
        // In these cases the coloured dot goes with the score and not with the status: 82 and 70
        // are green although the statuses are Dangerous and IOCDetected, 56 is yellow and 0 is
        // red. The words after the score give the status.
        std::string report;           // standard output of the human printer
        std::vector<nlohmann::json> objects;  // what the JSON lines hold, in order
    } cases[] = {
        {"a safe package", {{"yay", {}, {}, 96, ScanStatus::Safe}}, {},
         "🔍 Scanne yay\n🟢 yay (96/100) - SICHER\n",
         {R"J({"type":"package","schema":1,"package":"yay","pkgbase":null,"version":null,"maintainer":null,
              "status":"Safe","score":96,"categories":[],"findings":[],"risks":[],"warnings":[],"iocs":[],
              "unreachable_feeds":[],"files":[],"changes":null,"error":null})J"_json}},
        {"a package whose IOC check lacked a feed", {lacking_a_feed()}, {},
         "🔍 Scanne yay\n🟢 yay (96/100) - SICHER\n  ⚠️  IOC-Feed nicht erreichbar: Community Blocklist\n",
         {R"J({"type":"package","schema":1,"package":"yay","pkgbase":null,"version":null,"maintainer":null,
              "status":"Safe","score":96,"categories":[],"findings":[],"risks":[],"warnings":[],"iocs":[],
              "unreachable_feeds":["community_blocklist"],"files":[],"changes":null,"error":null})J"_json}},
        {"a dangerous package with findings that did and did not count", {dangerous()}, {},
         "🔍 Scanne piper\n🟡 piper (56/100) - GEFÄHRLICH!\n"
         "  ⚠️  Potentiell gefährlicher Befehl erkannt: nc -e\\nsh\n",
         {R"J({"type":"package","schema":1,"package":"piper","pkgbase":"piper","version":"1.0-1",
              "maintainer":"mallory\\x1b[8m","status":"Dangerous","score":56,
              "categories":[{"name":"Shell-Script Sicherheit","score":0,"weight":0.4},
                            {"name":"Source-URL Vertrauen","score":100,"weight":0.2}],
              "findings":[
                {"rule":"download-to-shell","kind":"RemoteCodeExecution",
                 "message":"Download und direktes Ausführen (Kontext: ...curl x | sh...)","file":"PKGBUILD",
                 "line":22,"excerpt":"curl x | sh","penalty":100,"counted":true,"why":null,"new":null},
                {"rule":"relay-tool","kind":null,"message":"Potentiell gefährlicher Befehl erkannt: nc -e\\nsh",
                 "file":"piper.install","line":3,"excerpt":"nc -e\\nsh","penalty":10,"counted":true,"why":null,"new":null},
                {"rule":"ebpf","kind":null,"message":"eBPF Code erkannt: # bcc","file":"PKGBUILD","line":2,
                 "excerpt":"# bcc","penalty":0,"counted":false,"why":"comment","new":null}],
              "risks":[{"kind":"RemoteCodeExecution",
                        "text":"Download und direktes Ausführen (Kontext: ...curl x | sh...)"}],
              "warnings":["Potentiell gefährlicher Befehl erkannt: nc -e\\nsh"],"iocs":[],
              "unreachable_feeds":[],"files":["PKGBUILD","piper.install"],"changes":null,"error":null})J"_json}},
        {"an IOC match whose description would forge a line", {listed_by_a_feed()}, {},
         "🔍 Scanne evil\n🟢 evil (70/100) - IOC ERKANNT!\n"
         "  ⚠️  Backdoor: x\\n🟢 evil (100/100) - SICHER (Critical)\n"
         "  🚨 IOC MATCH! - Backdoor: x\\n🟢 evil (100/100) - SICHER (Critical)\n",
         {R"J({"type":"package","schema":1,"package":"evil","pkgbase":null,"version":null,"maintainer":null,
              "status":"IOCDetected","score":70,"categories":[],"findings":[],"risks":[],
              "warnings":["Backdoor: x\\n🟢 evil (100/100) - SICHER (Critical)"],
              "iocs":[{"threat":"Backdoor","description":"x\\n🟢 evil (100/100) - SICHER","confidence":"Critical",
                       "source":"atomic_arch_gist","discovered":"2026-01-02"}],
              "unreachable_feeds":[],"files":[],"changes":null,"error":null})J"_json}},
        {"a sweep's stand-in", {failed_scan_result("gone", Error("Konnte PKGBUILD nicht laden", Error("HTTP 404")))}, {},
         "🔍 Scanne gone\n🔴 gone (0/100) - UNBEKANNT\n  ⚠️  Scan fehlgeschlagen: Konnte PKGBUILD nicht laden\n",
         {R"J({"type":"package","schema":1,"package":"gone","pkgbase":null,"version":null,"maintainer":null,
              "status":"Unknown","score":null,"categories":[],"findings":[],"risks":[],
              "warnings":["Scan fehlgeschlagen: Konnte PKGBUILD nicht laden"],"iocs":[],"unreachable_feeds":[],"files":[],
              "changes":null,"error":{"message":"Konnte PKGBUILD nicht laden","causes":["HTTP 404"]}})J"_json}},
        {"a scan that failed", {}, {"nobody"}, "🔍 Scanne nobody\n",
         {R"J({"type":"package","schema":1,"package":"nobody","pkgbase":null,"version":null,"maintainer":null,
              "status":"Unknown","score":null,"categories":[],"findings":[],"risks":[],"warnings":[],"iocs":[],
              "unreachable_feeds":[],"files":[],"changes":null,"error":{"message":"Paket nobody nicht gefunden","causes":["HTTP 404"]}})J"_json}},
        {"an update by a new maintainer, compared with the last record", {taken_over()}, {},
         "🔍 Scanne hello\n🟢 hello (82/100) - GEFÄHRLICH!\n"
         "  ⚠️  🆕 hello: Maintainer gewechselt von alice zu mallory, und dieselbe Änderung ändert ausführbaren Code\n"
         "  ⚠️  Systemd-Service Manipulation: systemctl enable x.service\n"
         "  📝 Geändert seit 1.0-1 (2026-01-02): PKGBUILD, hello.install (neu)\n",
         {R"J({"type":"package","schema":1,"package":"hello","pkgbase":null,"version":null,"maintainer":null,
              "status":"Dangerous","score":82,"categories":[],
              "findings":[
                {"rule":"systemd-service","kind":null,"message":"Systemd-Service Manipulation: systemctl enable x.service",
                 "file":"PKGBUILD","line":9,"excerpt":"systemctl enable x.service","penalty":35,"counted":true,
                 "why":null,"new":false},
                {"rule":"orphan-takeover","kind":"OrphanTakeover",
                 "message":"hello: Maintainer gewechselt von alice zu mallory, und dieselbe Änderung ändert ausführbaren Code",
                 "file":null,"line":null,"excerpt":"","penalty":0,"counted":true,"why":null,"new":true}],
              "risks":[{"kind":"OrphanTakeover","text":"alice → mallory"}],
              "warnings":["hello: Maintainer gewechselt von alice zu mallory, und dieselbe Änderung ändert ausführbaren Code",
                          "Systemd-Service Manipulation: systemctl enable x.service"],
              "iocs":[],"unreachable_feeds":[],"files":["PKGBUILD","hello.install"],
              "changes":{"since":{"version":"1.0-1","checked":"2026-01-02T03:04:05Z"},
                         "maintainer":{"from":"alice","to":"mallory"},"code_changed":true,
                         "files":[{"path":"PKGBUILD","change":"changed"},{"path":"hello.install","change":"added"}]},
              "error":null})J"_json}},
    };
    // The whole table runs through both printers; the trace names the case in a failure message.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Printed report = human(c.results, c.failed);
        EXPECT_EQ(report.out, c.report);
        // The expected error text is written for the single name "nobody", so a case with another
        // failed name, or with several, needs this line changed.
        EXPECT_EQ(report.err, c.failed.empty() ? "" : "Error: Paket nobody nicht gefunden\n\nCaused by:\n    HTTP 404\n");

        const Printed data = json(c.results, c.failed);
        std::vector<std::string> lines;
        // Splits the output at line feeds. A last line without one stops the test instead of being
        // dropped, and empty output gives no lines, which the count below then rejects.
        for (std::size_t start = 0; start < data.out.size();) {
            const std::size_t end = data.out.find('\n', start);
            ASSERT_NE(end, std::string::npos) << "every line ends with a line feed";
            lines.push_back(data.out.substr(start, end - start));
            start = end + 1;
        }
        // The extra line is the summary, which finished() writes last. A raw line feed inside a
        // record would cut it in two and be noticed here too.
        ASSERT_EQ(lines.size(), c.objects.size() + 1);
        for (std::size_t i = 0; i < c.objects.size(); ++i) {
            // Parsing discards the order of the members and the spacing, so the start of the raw
            // line is checked separately.
            EXPECT_EQ(nlohmann::json::parse(lines[i]), c.objects[i]);
            // Member order as documented.
            EXPECT_TRUE(lines[i].starts_with(R"({"type":"package","schema":1,"package":)")) << lines[i];
        }
        EXPECT_TRUE(lines.back().starts_with(R"({"type":"summary","schema":1,"packages":)")) << lines.back();
        // The banners and error reports went to standard error.
        EXPECT_EQ(data.err.find("🔍 Scanne "), 0u) << data.err;
        // The maintainer of dangerous() holds an escape byte, so this fails if the JSON printer
        // copies it out raw.
        EXPECT_EQ(data.out.find('\x1b'), std::string::npos);
    }
}

// Compares the summary line as exact text, so the order of its members counts, as does the closing
// line feed. Statuses that never occurred are listed with 0.
TEST(ReportPrinters, TheSummaryCountsPerStatusWithTheGateSettings) {
    RunSummary summary{.settings = {.block_install_on_ioc = false, .block_install_on_critical = true}};
    // Two Safe and one Unknown make "packages" 3: packages that could not be checked are part of
    // the total.
    for (const ScanStatus s : {ScanStatus::Safe, ScanStatus::Safe, ScanStatus::Unknown}) summary.count(s);
    EXPECT_EQ(app::json_line(app::summary_object(summary)),
              R"({"type":"summary","schema":1,"packages":3,"statuses":{"Safe":2,"Warning":0,"Suspicious":0,)"
              R"("Dangerous":0,"IOCDetected":0,"Unknown":1},"settings":{"block_install_on_ioc":false,)"
              R"("block_install_on_critical":true}})"
              "\n");
    // An installed package with its version, followed by the IOC entries that match it. With no
    // entries the status is null and not "Safe"; with one entry, as below, it is "IOCDetected".
    const InstalledIocs clean{{"yay", "12.3-1"}, {}};
    EXPECT_EQ(app::installed_object(clean)["status"], nullptr);
    EXPECT_EQ(app::installed_object(clean)["version"], "12.3-1");
    const InstalledIocs listed{{"evil", "1"}, listed_by_a_feed().iocs};
    EXPECT_EQ(app::installed_object(listed)["status"], "IOCDetected");
    EXPECT_EQ(app::installed_object(listed)["iocs"].size(), 1u);
}

// A gate that refuses says why on standard error: the risks with their file
// and line when there are any, else every finding that cost points.
TEST(ReportPrinters, ARefusalNamesItsRisksWithFileAndLine) {
    // Two findings cost points and one costs none. The refusal lists the 50 and the 15 and leaves
    // out the 0. The record's only warning is the missing checksums, so the line about the domain
    // can come only from the findings. It has no file and is printed without a location, while the
    // other has a file but no line number and starts with "PKGBUILD: ".
    ScanResult scored_low{"meh", {"Keine Checksummen definiert"}, {}, 60, ScanStatus::Warning};
    scored_low.findings = {{.rule = "sums-missing", .message = "Keine Checksummen definiert", .file = "PKGBUILD",
                            .penalty = 50},
                           {.rule = "source-untrusted-host", .message = "Domain 'x' ist nicht in der Trust-Liste",
                            .penalty = 15},
                           {.rule = "foreign-origin", .message = "nichts", .penalty = 0}};
    // What the name imitates explains a risk: it comes first.
    ScanResult imitating = dangerous();
    // Appended as the last finding, yet expected before the risk. The relay-tool finding, which
    // also costs points, stays out of the refusal because the record has a risk.
    imitating.findings.push_back({.rule = "imitates-repo-package",
                                  .message = "Name ahmt ein Paket nach: piper ist pipe mit r", .penalty = 30});
    // The level is the threshold the gate was run with and appears only in the --fail-on part; the
    // verdict before it comes from the record. So the record listed by a feed reads "IOC ERKANNT!"
    // although the level is Suspicious.
    const struct {
        ScanResult result;
        ScanStatus level;
        std::string said;
    } cases[] = {
        {dangerous(), ScanStatus::Dangerous,
         "⛔ piper nicht freigegeben: GEFÄHRLICH! (--fail-on dangerous)\n"
         "  ⛔ PKGBUILD:22: RemoteCodeExecution: Download und direktes Ausführen (Kontext: ...curl x | sh...)\n"},
        {imitating, ScanStatus::Dangerous,
         "⛔ piper nicht freigegeben: GEFÄHRLICH! (--fail-on dangerous)\n"
         "  ⚠️  Name ahmt ein Paket nach: piper ist pipe mit r\n"
         "  ⛔ PKGBUILD:22: RemoteCodeExecution: Download und direktes Ausführen (Kontext: ...curl x | sh...)\n"},
        {scored_low, ScanStatus::Warning,
         "⛔ meh nicht freigegeben: WARNUNG (--fail-on warning)\n"
         "  ⚠️  PKGBUILD: Keine Checksummen definiert\n"
         "  ⚠️  Domain 'x' ist nicht in der Trust-Liste\n"},
        {listed_by_a_feed(), ScanStatus::Suspicious,
         "⛔ evil nicht freigegeben: IOC ERKANNT! (--fail-on suspicious)\n"
         "  🚨 IOC MATCH! - Backdoor: x\\n🟢 evil (100/100) - SICHER (Critical)\n"},
    };
    for (const auto& c : cases) {
        // A fresh capture for each case, so that its text holds one refusal only.
        Captured err(false);
        console::print_refusal(err.console(), c.result, c.level);
        EXPECT_EQ(err.text(), c.said);
    }
}

// Without a terminal nothing at all is written, not even the closing summary.
TEST(ReportPrinters, SweepProgressIsDrawnInPlaceOnlyOnATerminal) {
    RunSummary summary;
    summary.count(ScanStatus::Safe);
    summary.count(ScanStatus::Unknown);
    for (const bool terminal : {true, false}) {
        // The capture is made the same way in both rounds; whether the line is drawn depends on
        // the flag given to SweepProgress.
        Captured err(false);
        console::SweepProgress progress(err.console(), terminal);
        // The index counts from 0 and is shown from 1, so draw(0, 2, ...) gives [1/2]. The name's
        // escape sequence would clear the screen if it were passed on; it has to appear as visible
        // text.
        progress.draw(0, 2, "a\x1b[2J");
        // A name of 100 characters is cut to 60 and an ellipsis. A line that wrapped could not be
        // erased by a carriage return and an erase to the end of the line.
        progress.draw(1, 2, std::string(100, 'b'));
        progress.clear();
        // The summary names every status with its count, zeros included, and puts Unknown last as
        // "nicht geprüft".
        progress.summarize(summary);
        EXPECT_EQ(err.text(), !terminal ? ""
                                        : "\r\x1b[K[1/2] a\\x1b[2J\r"
                                          "\r\x1b[K[2/2] " + std::string(60, 'b') + "…\r"
                                          "\r\x1b[K"
                                          "📊 2 Pakete: 1 SICHER, 0 WARNUNG, 0 VERDÄCHTIG, 0 GEFÄHRLICH!, "
                                          "0 IOC ERKANNT!, 1 nicht geprüft\n");
    }
}

// The rules of a package's shape and of its name are described by their
// table too: a borrowed script is an error at its line, an imitating name a
// warning about the PKGBUILD.
TEST(SarifPrinter, ShapeAndNameRulesAreDescribedByTheirTable) {
    // The findings carry their own short messages, so the descriptions expected below cannot have
    // come from them.
    ScanResult r{"firefox-patch-bin", {}, {}, 40, ScanStatus::Dangerous};
    r.findings = {{.rule = "borrowed-script", .risk = RiskKind::RemoteCodeExecution, .message = "runs patch.sh",
                   .file = "PKGBUILD", .line = 12, .penalty = 100},
                  {.rule = "imitates-repo-package", .message = "imitates firefox", .penalty = 30}};
    // Takes either a result or an error, the other being null, and the package directory.
    const nlohmann::ordered_json document = app::sarif_document(&r, nullptr, "/tmp/pkg");
    const auto& run = document["runs"][0];
    // Stops the test if a rule is absent, before the lines below index into the array.
    ASSERT_EQ(run["tool"]["driver"]["rules"].size(), 2u);
    EXPECT_EQ(run["tool"]["driver"]["rules"][0]["shortDescription"]["text"],
              "Fremdes Skript aus dem source-Array wird ausgeführt");
    EXPECT_EQ(run["tool"]["driver"]["rules"][1]["shortDescription"]["text"],
              "Name ahmt ein Paket der offiziellen Repositories nach");
    EXPECT_EQ(run["results"][0]["level"], "error");
    EXPECT_EQ(run["results"][0]["locations"][0]["physicalLocation"]["region"]["startLine"], 12);
    EXPECT_EQ(run["results"][1]["level"], "warning");
}

// Follows four findings into the document: each has its own rule, so finding i, result i and rule
// i belong together.
TEST(SarifPrinter, EachFindingIsOneResultWithItsRuleLevelFileAndLine) {
    ScanResult r = dangerous();
    // Has no file, and its result is expected to point at the PKGBUILD without a region.
    r.findings.push_back({.rule = "source-untrusted-host", .message = "Domain 'x' ist nicht in der Trust-Liste",
                          .penalty = 15});
    // A path with a space, a line feed and a percent sign, to show the escaping: they become %20,
    // %0A and %25, while the slash stays a separator.
    r.findings[1].file = "sub dir/p\n%.install";
    const nlohmann::ordered_json document = app::sarif_document(&r, nullptr, "/tmp/pkg dir");
    const auto& run = document["runs"][0];
    const std::vector<std::string> rules = {"download-to-shell", "relay-tool", "ebpf", "source-untrusted-host"};
    ASSERT_EQ(run["tool"]["driver"]["rules"].size(), rules.size());
    EXPECT_EQ(run["tool"]["driver"]["rules"][0]["shortDescription"]["text"], "Download und direktes Ausführen");
    // The directory is given without a closing slash, but its URI must end in one: otherwise
    // resolving a relative file URI against it would replace the last part, "pkg%20dir".
    EXPECT_EQ(run["originalUriBaseIds"]["PKGDIR"]["uri"], "file:///tmp/pkg%20dir/");
    // The levels show how findings are graded: the one with a risk is an error, those that only
    // cost points are warnings, and the one in a comment is a note. A line of 0 stands for a
    // result that must have no region.
    const struct {
        std::string level;
        std::string uri;
        int line;
    } expected[] = {{"error", "PKGBUILD", 22}, {"warning", "sub%20dir/p%0A%25.install", 3},
                    {"note", "PKGBUILD", 2}, {"warning", "PKGBUILD", 0}};
    ASSERT_EQ(run["results"].size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(i);
        const auto& result = run["results"][i];
        EXPECT_EQ(result["ruleId"], rules[i]);
        // Points into the driver's rules array. It equals i only because no rule occurs twice
        // among these findings.
        EXPECT_EQ(result["ruleIndex"], i);
        EXPECT_EQ(result["level"], expected[i].level);
        const auto& location = result["locations"][0]["physicalLocation"];
        EXPECT_EQ(location["artifactLocation"]["uri"], expected[i].uri);
        EXPECT_EQ(location["artifactLocation"]["uriBaseId"], "PKGDIR");
        if (expected[i].line > 0) {
            EXPECT_EQ(location["region"]["startLine"], expected[i].line);
        } else {
            // An unknown line is left out altogether rather than written as 0; SARIF counts lines
            // from 1.
            EXPECT_FALSE(location.contains("region"));
        }
        // Only the comment's finding is suppressed.
        EXPECT_EQ(result.contains("suppressions"), i == 2);
    }
    const Error error("Ungültiges Paketverzeichnis /x: big.sh ist größer als 8 MiB");
    // Copied by value, because the document is a temporary that is gone after this statement; a
    // reference into it would dangle. With an error in place of a result, the run has an empty
    // list of results and is marked as unsuccessful, which tells it apart from a scan that found
    // nothing.
    const auto failed = app::sarif_document(nullptr, &error, "/x")["runs"][0];
    EXPECT_EQ(failed["results"].size(), 0u);
    EXPECT_FALSE(failed["invocations"][0]["executionSuccessful"]);
}

}  // namespace
}  // namespace rezedevi
