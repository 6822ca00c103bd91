/*
 * Lists the installed foreign packages, scans them one by one and keeps a whitelist in a JSON
 * file. A scan looks up the IOC entries for the name, asks the AUR, and scores the PKGBUILD if it
 * can be had, otherwise pacman's description. Both ways end in assemble, which joins score and IOC
 * lines into one ScanResult. create sets up directory, fetcher, scorer and whitelist in advance,
 * so a pattern error shows before the first scan. The whitelist operations work on the set in
 * memory and then write it out; no scan here consults it.
 */
#include "scanner.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "log.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "platform/terminal.hpp"
#include "platform/utf8.hpp"

namespace rezedevi {
namespace fs = std::filesystem;
namespace {

// pacman 6 prints nothing and exits with 1 when no foreign package is
// installed; that silence is an empty listing, not a failure.
bool found_nothing(const process::Output& output) {
    // An exit code of 1 with any text on either stream does not count as silence and goes on to
    // the check for success.
    return output.exit_code == 1 && output.out.empty() && output.err.empty();
}

}  // namespace

std::vector<InstalledPackage> parse_installed_packages(std::string_view text) {
    std::vector<InstalledPackage> packages;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const auto fields = utf8::split_white_space(text.substr(0, end));
        // "foo 1.0-1" has two fields and is kept; an empty line has none and a lone name one, and
        // both are skipped. Fields after the second are ignored.
        if (fields.size() >= 2) {
            packages.push_back({std::string(fields[0]), std::string(fields[1])});
        }
        // After the last line there may be no break: `end` is then npos, and end + 1 would wrap to
        // 0, remove nothing and loop forever. Dropping the whole rest ends the loop instead.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    }
    return packages;
}

Result<std::vector<InstalledPackage>> list_installed_aur_packages(const std::string& pacman) {
    const auto output = process::run(pacman, {"-Qm"});
    if (!output) return fail("Konnte pacman nicht ausführen", output.error());
    // Has to come before the check for success, which would turn this exit code of 1 into an
    // error.
    if (found_nothing(*output)) return std::vector<InstalledPackage>{};
    if (!output->success()) return fail("pacman -Qm fehlgeschlagen");
    // One invalid byte refuses the whole listing, so names that reach the scans and the whitelist
    // file from here are UTF-8.
    if (!utf8::is_valid(output->out)) {
        return fail("Ausgabe von pacman -Qm ist kein gültiges UTF-8");
    }
    return parse_installed_packages(output->out);
}

Whitelist parse_whitelist(std::string_view text) {
    // With exceptions off, malformed text gives a discarded value. That is not an array either, so
    // broken JSON and JSON of another shape both end as the empty set on the next line.
    const auto json = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (!json.is_array()) return {};
    Whitelist names;
    for (const auto& element : json) {
        // One element of another type voids the list: ["a", 1] gives the empty set, not {a}.
        // Duplicates simply merge in the set.
        if (!element.is_string()) return {};
        names.insert(element.get<std::string>());
    }
    return names;
}

std::string format_whitelist(const Whitelist& names) {
    if (names.empty()) return "[]";
    std::string text = "[";
    for (const auto& name : names) {
        // True from the second name on, as `text` is just the bracket before the first. {a, b} is
        // written as four lines: the bracket, "a" with a comma, "b" without one, and the closing
        // bracket.
        if (text.size() > 1) text += ',';
        text += "\n  ";
        // Names are UTF-8 (the command line and the reader only let such
        // through); replacing instead of throwing keeps the writer total.
        text += nlohmann::json(name).dump(-1, ' ', /*ensure_ascii=*/false,
                                          nlohmann::json::error_handler_t::replace);
    }
    text += "\n]";
    return text;
}

Result<Whitelist> read_whitelist_file(const fs::path& ioc_cache_dir) {
    const fs::path path = ioc_cache_dir / whitelist_file_name;
    struct stat metadata {};
    // A file that cannot be looked up counts as an empty list, which covers the first run, when
    // there is none yet. Once it is found, failing to read it is an error, so that a later save
    // does not start from an empty set.
    if (::stat(path.c_str(), &metadata) != 0) return Whitelist{};
    const auto text = files::read_utf8(path);
    if (!text) return fail(text.error());
    return parse_whitelist(*text);
}

Status write_whitelist_file(const fs::path& ioc_cache_dir, const Whitelist& names) {
    return files::replace_atomically(ioc_cache_dir / whitelist_file_name, format_whitelist(names));
}

// ---------------------------------------------------------------------------
// The Scanner

namespace {

spdlog::logger& logger() { return log::target("scanner"); }

// Log lines share the terminal with the report: names and messages that came
// from outside are shown with their control characters escaped.
std::string shown(std::string_view text) { return terminal::escape_controls(text); }

std::vector<std::string> ioc_lines(const std::vector<IocEntry>& matches,
                                   std::string (*line)(const IocEntry&)) {
    std::vector<std::string> lines;
    lines.reserve(matches.size());
    for (const IocEntry& entry : matches) lines.push_back(line(entry));
    return lines;
}

ScanResult assemble(std::string_view name, TrustScore score, std::vector<std::string> ioc_matches) {
    ScanResult result;
    result.package = std::string(name);
    // Needs the complete score and the number of matches, so it comes before the moves that empty
    // their parts.
    result.status = classify_status(ioc_matches.size(), score);
    result.score = score.total;
    result.warnings = std::move(score.warnings);
    // The IOC lines are copied here since they are kept twice: at the end of the warnings and,
    // moved on the next line, as ioc_matches.
    result.warnings.insert(result.warnings.end(), ioc_matches.begin(), ioc_matches.end());
    result.ioc_matches = std::move(ioc_matches);
    return result;
}

// Fails when the environment yields no project directories; create asks for it only if the options
// set no directory.
Result<std::filesystem::path> default_ioc_cache_dir() {
    auto dirs = ProjectDirs::from_environment();
    if (!dirs) return fail(std::move(dirs).error());
    return ioc_cache_dir(*dirs);
}

}  // namespace

std::string long_ioc_line(const IocEntry& entry) {
    return fmt::format("{}: {} ({})", display_text(entry.threat_type), entry.description,
                       variant_name(entry.confidence));
}

std::string short_ioc_line(const IocEntry& entry) {
    return fmt::format("{}: {}", display_text(entry.threat_type), entry.description);
}

// Gives the sweep an entry even for a package it could not judge: the reason is its one warning,
// and the status Unknown goes with the placeholder score of 0.
ScanResult failed_scan_result(std::string package, const Error& error) {
    ScanResult result;
    result.package = std::move(package);
    result.warnings.push_back(fmt::format("Scan fehlgeschlagen: {}", error.message()));
    result.score = 0;
    result.status = ScanStatus::Unknown;
    return result;
}

// Of the options just `aur` and `pacman` are kept; the directory and the `ioc` part have served
// their purpose in create.
Scanner::Scanner(KirelConfig config, IocFetcher ioc_fetcher, TrustScorer trust_scorer,
                 fs::path ioc_cache_dir, Whitelist whitelist, ScannerOptions options)
    : config_(std::move(config)),
      ioc_fetcher_(std::move(ioc_fetcher)),
      trust_scorer_(std::move(trust_scorer)),
      ioc_cache_dir_(std::move(ioc_cache_dir)),
      whitelist_(std::move(whitelist)),
      aur_(std::move(options.aur)),
      pacman_(std::move(options.pacman)) {}

Result<Scanner> Scanner::create(KirelConfig config, ScannerOptions options) {
    auto dir =
        options.ioc_cache_dir ? Result<fs::path>(*options.ioc_cache_dir) : default_ioc_cache_dir();
    if (!dir) return fail(std::move(dir).error());
    // Made before the fetcher and the whitelist reader, which are both handed this directory.
    if (auto made = files::create_directories(*dir); !made) return fail(std::move(made).error());
    auto fetcher = IocFetcher::create(*dir, options.ioc);
    if (!fetcher) return fail(std::move(fetcher).error());
    auto scorer = TrustScorer::create();
    if (!scorer) return fail(std::move(scorer).error());
    auto whitelist = read_whitelist_file(*dir);
    if (!whitelist) return fail(std::move(whitelist).error());
    // `*dir` is moved only now, after its last use by the whitelist reader.
    return Scanner(std::move(config), std::move(*fetcher), std::move(*scorer), std::move(*dir),
                   std::move(*whitelist), std::move(options));
}

// Errors from the IOC feeds or from the AUR query end the scan. An unknown name, an entry without
// a path and a failed PKGBUILD download do not: these three go on to pacman with the matches
// already found.
Result<ScanResult> Scanner::scan_package(std::string_view name) {
    logger().info("Scanne Paket: {}", shown(name));
    auto iocs = ioc_fetcher_.fetch_all();
    if (!iocs) return fail(std::move(iocs).error());
    const std::vector<IocEntry> matches = find_matching_iocs(name, *iocs);

    auto info = fetch_aur_info(name, aur_);
    if (!info) return fail(std::move(info).error());
    // The order matters: the first test makes sure there is an entry before the second looks into
    // it.
    if (*info && (*info)->url_path) {
        auto pkgbuild = fetch_pkgbuild(*(*info)->url_path, aur_);
        if (pkgbuild) {
            TrustScore score = trust_scorer_.calculate(*pkgbuild, (*info)->url);
            return assemble(name, std::move(score), ioc_lines(matches, long_ioc_line));
        }
        // The reason for falling back goes to the log; the result itself shows it just through the
        // short form of its IOC lines.
        logger().warn("Konnte PKGBUILD nicht holen: {}", shown(pkgbuild.error().message()));
    }
    return scan_with_pacman(name, matches);
}

Result<ScanResult> Scanner::scan_with_pacman(std::string_view name,
                                             const std::vector<IocEntry>& matches) const {
    // "--" keeps a name that begins with "-" from being read as an option.
    const auto output = process::run(pacman_, {"-Qi", "--", std::string(name)});
    if (!output) return fail("Konnte pacman nicht ausführen", output.error());
    // Whatever pacman printed is judged, even nothing after an error exit.
    TrustScore score = TrustScorer::score_package_origin(utf8::decode_lossy(output->out));
    // The short form leaves out the confidence, and marks a result that rests on pacman's
    // description.
    return assemble(name, std::move(score), ioc_lines(matches, short_ioc_line));
}

Result<std::vector<ScanResult>> Scanner::scan_all_installed() {
    logger().info("Scanne alle installierten AUR-Pakete...");
    auto packages = installed_packages();
    if (!packages) return fail(std::move(packages).error());
    std::vector<ScanResult> results;
    results.reserve(packages->size());
    // Not const, so that a failed package's name can be moved into its result once the log line
    // has used it.
    for (InstalledPackage& package : *packages) {
        auto scanned = scan_package(package.name);
        if (scanned) {
            results.push_back(std::move(*scanned));
            // Skips the failure branch below, so each package adds exactly one result.
            continue;
        }
        logger().warn("Fehler beim Scannen von {}: {}", shown(package.name),
                      shown(scanned.error().message()));
        results.push_back(failed_scan_result(std::move(package.name), scanned.error()));
    }
    // Lowest score first. Scores 55, 0, 55 become 0, 55, 55, and the stable sort leaves the two
    // 55s in the order pacman listed them.
    std::stable_sort(results.begin(), results.end(),
                     [](const ScanResult& a, const ScanResult& b) { return a.score < b.score; });
    return results;
}

Result<std::vector<InstalledPackage>> Scanner::installed_packages() const {
    return list_installed_aur_packages(pacman_);
}

Status Scanner::add_to_whitelist(const std::string& name) {
    // The set changes before the write, so a failed save returns its error with the name still in
    // memory, and the success line is not logged.
    whitelist_.insert(name);
    if (auto saved = save_whitelist(); !saved) return saved;
    logger().info("{} zur Whitelist hinzugefügt", shown(name));
    return {};
}

Status Scanner::remove_from_whitelist(const std::string& name) {
    // Erasing an unknown name is no error: the save and the log line follow as for a known one.
    whitelist_.erase(name);
    // Written also when the name was not there: the file then holds the set
    // as this run knows it.
    if (auto saved = save_whitelist(); !saved) return saved;
    logger().info("{} von Whitelist entfernt", shown(name));
    return {};
}

// Replaces the file as a whole with this run's set, so an emptied set is written as "[]" and the
// file stays.
Status Scanner::save_whitelist() const { return write_whitelist_file(ioc_cache_dir_, whitelist_); }

}  // namespace rezedevi
