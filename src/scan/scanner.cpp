/*
 * Runs a scan from the IOC lookup to the stored record. scan_package and scan_directory gather
 * build files and IOC matches for score_build_files, which reuses the score recorded for the same
 * files or calculates one; a name the AUR does not know goes to scan_installed and is judged by
 * pacman's description. Both paths call remember, assemble and record in that order. The history
 * is optional to a scan: its first failure switches it off and scanning goes on. The scorer, the
 * store and the repository names are set up on first need and shared by later scans, and a sweep
 * collects its records in pending_ to write them together.
 */
#include "scan/scanner.hpp"

#include <algorithm>
#include <functional>
#include <memory>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "platform/archive.hpp"
#include "platform/dirs.hpp"
#include "platform/files.hpp"
#include "platform/http.hpp"
#include "platform/log.hpp"
#include "platform/process.hpp"
#include "scan/aur_source.hpp"
#include "scan/recording.hpp"
#include "shell/model.hpp"
#include "text/escape.hpp"
#include "text/utf8.hpp"
#include "trust/heuristics.hpp"

namespace rezedevi::scan {
namespace fs = std::filesystem;
namespace process = platform::process;

namespace {

using ioc::IocEntry;
using trust::TrustScore;
using trust::TrustScorer;

spdlog::logger& logger() { return platform::log::target("scanner"); }
spdlog::logger& history_logger() { return platform::log::target("history"); }

// Log lines share the terminal with the report: names and messages that came
// from outside are shown with their control characters escaped.
std::string shown(std::string_view text) { return text::escape_controls(text); }

// One line for each match, in the order of the matches. Later steps rely on the count to find
// where the IOC lines begin in the warnings.
std::vector<std::string> ioc_lines(const std::vector<IocEntry>& matches,
                                   std::string (*line)(const IocEntry&)) {
    std::vector<std::string> lines;
    lines.reserve(matches.size());
    for (const IocEntry& entry : matches) lines.push_back(line(entry));
    return lines;
}

// The status is worked out first, while the score is still whole; the moves below then take it
// apart. The IOC lines go in behind the trust warnings, and code that adds a warning afterwards
// has to keep them last.
ScanResult assemble(std::string_view name, TrustScore score, const IocCheck& check,
                    std::string (*ioc_line)(const IocEntry&)) {
    std::vector<std::string> ioc_matches = ioc_lines(check.matches, ioc_line);
    ScanResult result;
    result.package = std::string(name);
    result.status = trust::classify_status(ioc_matches.size(), score);
    result.score = score.total;
    result.warnings = std::move(score.warnings);
    result.warnings.insert(result.warnings.end(), ioc_matches.begin(), ioc_matches.end());
    result.ioc_matches = std::move(ioc_matches);
    result.categories = std::move(score.categories);
    result.risks = std::move(score.risks);
    result.findings = std::move(score.findings);
    result.iocs = check.matches;
    result.unreachable_feeds = check.unreachable_feeds;
    return result;
}

// Takes the package base as the reply gives it, without the fallback to the URL path that the
// record uses.
ScanResult with_metadata(ScanResult result, const aur::AurPackageInfo& info) {
    result.pkgbase = info.package_base;
    result.version = info.version;
    result.maintainer = info.maintainer;
    return result;
}

// Work handed to the session for the time its requests wait for the network,
// withdrawn when the scope ends.
class WhileWaiting {
public:
    // A null session makes the whole object do nothing, which is how an offline scan uses it.
    WhileWaiting(platform::http::Session* session, std::vector<std::function<void()>> pieces)
        : session_(session) {
        if (session_ != nullptr) session_->while_waiting(std::move(pieces));
    }
    // A copy would withdraw the work at the end of its own scope, while the first object still
    // counted on it.
    WhileWaiting(const WhileWaiting&) = delete;
    WhileWaiting& operator=(const WhileWaiting&) = delete;
    // The empty list replaces pieces that have not run yet. They hold a pointer to the scanner and
    // must not be called once the scan is over.
    ~WhileWaiting() {
        if (session_ != nullptr) session_->while_waiting({});
    }

private:
    platform::http::Session* session_;
};

IocCheck ioc_check(std::string_view name, ioc::IocList iocs) {
    return {ioc::find_matching_iocs(name, iocs.entries), std::move(iocs.unreachable)};
}

Result<std::filesystem::path> default_ioc_cache_dir() {
    auto dirs = platform::ProjectDirs::from_environment();
    if (!dirs) return fail(std::move(dirs).error());
    return ioc_cache_dir(*dirs);
}

// A failure here does not stop the construction of a Scanner: the constructor keeps the Result,
// and store() reports it when the history is first needed.
Result<std::filesystem::path> default_state_dir() {
    auto dirs = platform::ProjectDirs::from_environment();
    if (!dirs) return fail(std::move(dirs).error());
    return dirs->state_dir;
}

// The repository packages' names from `pacman -Sl`; a pacman that cannot
// tell leaves the list empty, which the scan says once.
RepositoryNames::Reader sync_list_reader(std::string pacman) {
    // The lambda owns its copy of the command, as it runs long after the constructor. A failed
    // call gives an empty set and not an error, so the sweep goes on and the name check has just
    // its known packages to compare with.
    return [pacman = std::move(pacman)]() -> Result<std::unordered_set<std::string>> {
        auto output = process::run(pacman, {"-Sl"});
        if (!output || !output->success()) {
            logger().warn("Konnte die Paketliste von pacman nicht lesen: Namen werden nur mit bekannten Paketen "
                          "verglichen");
            return std::unordered_set<std::string>{};
        }
        return read_sync_list(output->out);
    };
}

}  // namespace

// Holds the IOC cache and the whitelist file side by side.
fs::path ioc_cache_dir(const platform::ProjectDirs& dirs) { return dirs.cache_dir / "rezedevi"; }

// sync_list_reader is given the member pacman_, since options.pacman has been moved from by then;
// pacman_ must therefore be declared before repository_. Nothing here can fail: a state directory
// that could not be determined is stored as a failed Result.
Scanner::Scanner(ioc::IocFetcher ioc_fetcher, fs::path ioc_cache_dir, Whitelist whitelist,
                 ScannerOptions options)
    : ioc_fetcher_(std::move(ioc_fetcher)),
      ioc_cache_dir_(std::move(ioc_cache_dir)),
      whitelist_(std::move(whitelist)),
      aur_(std::move(options.aur)),
      pacman_(std::move(options.pacman)),
      clock_(std::move(options.clock)),
      repository_(sync_list_reader(pacman_)),
      state_dir_(options.state_dir ? Result<fs::path>(*options.state_dir) : default_state_dir()),
      store_options_(std::move(options.history)) {}

// Does the steps that can fail before the constructor runs. The directory must exist before the
// fetcher and the whitelist use it.
Result<Scanner> Scanner::create(ScannerOptions options) {
    auto dir =
        options.ioc_cache_dir ? Result<fs::path>(*options.ioc_cache_dir) : default_ioc_cache_dir();
    if (!dir) return fail(std::move(dir).error());
    if (auto made = platform::files::create_directories(*dir); !made) return fail(std::move(made).error());
    // One session for every request of the run: the feeds' and the AUR's.
    auto session = std::make_shared<platform::http::Session>();
    // A session the caller has set is kept. Both must be filled in before the options are passed
    // on. Work is handed to the AUR's session alone, so it can also use the waits for the feeds
    // only when the two share one.
    if (!options.ioc.session) options.ioc.session = session;
    if (!options.aur.session) options.aur.session = session;
    auto fetcher = ioc::IocFetcher::create(*dir, options.ioc);
    if (!fetcher) return fail(std::move(fetcher).error());
    auto whitelist = read_whitelist_file(*dir);
    if (!whitelist) return fail(std::move(whitelist).error());
    return Scanner(std::move(*fetcher), std::move(*dir), std::move(*whitelist), std::move(options));
}

// Failures are left for the steps that need them to report.
std::vector<std::function<void()>> Scanner::preparations() {
    // The scorer and the store are kept in members, so the step that needs them later finds them
    // ready. The lambdas hold `this` and must not outlive the scanner; WhileWaiting withdraws
    // them.
    return {[this] { (void)trust_scorer(); }, [] { (void)platform::archive::load_reader(); },
            [this] { (void)store(); }};
}

// The pointer leads into the member, so it holds as long as the scanner is neither moved nor
// destroyed. A failure leaves the member empty, and the next call tries again.
Result<const TrustScorer*> Scanner::trust_scorer() {
    if (!trust_scorer_) {
        auto scorer = TrustScorer::create();
        if (!scorer) return fail(std::move(scorer).error());
        trust_scorer_.emplace(std::move(*scorer));
    }
    return &*trust_scorer_;
}

namespace {

// A package directory's files that its build runs from where no snapshot
// has files (src/, .git/, pkg/), and the held files that run but were read
// only in part, read whole; and for each of src/ and pkg/ that holds files
// left unread, a line that says so.
Status add_files_that_run(const fs::path& dir, aur::BuildFiles& files, std::vector<std::string>& unchecked) {
    // The parsed PKGBUILD tells which paths matter: the files it installs and those it runs. The
    // two lists are joined, so a path may be wanted twice.
    const shell::Program program(files.pkgbuild, shell::FileKind::Pkgbuild);
    const trust::FilesThatRun runs = trust::files_that_run(program);
    std::vector<std::string> wanted = runs.installed;
    for (const auto& [path, how] : runs.run) wanted.push_back(path);
    // Names of the files held so far, partial ones included. Files added below join it, so that
    // holds_files_besides counts just those that were not read.
    std::set<std::string> read;
    for (const aur::BuildFile& f : files.others) read.insert(f.name);
    for (const std::string& path : wanted) {
        // Searched anew for each path, because push_back below may invalidate an earlier iterator
        // and a path wanted twice is found here the second time. A file held whole needs no second
        // read.
        const auto present = std::find_if(files.others.begin(), files.others.end(),
                                          [&](const aur::BuildFile& f) { return f.name == path; });
        if (present != files.others.end() && !present->partial) continue;
        auto file = aur::read_package_file(dir, path);
        if (!file) return fail(std::move(file).error());
        // A path that yields no file is passed over without an error.
        if (!*file) continue;
        if (present != files.others.end()) {
            // Replaces the partial text in place, so the file keeps its position and its other
            // fields.
            present->text = std::move((*file)->text);
            present->partial = false;
        } else {
            files.others.push_back(std::move(**file));
            read.insert(path);
        }
    }
    // Runs after the files above were read: a script in src/ that was read does not by itself
    // bring up the line, another file beside it does.
    for (const std::string_view sub : {"src", "pkg"}) {
        if (aur::holds_files_besides(dir, sub, read)) unchecked.push_back(std::string(sub) + "/");
    }
    return {};
}

}  // namespace

Result<ScanResult> Scanner::scan_package(std::string_view name) {
    AurOnRequest aur(aur_);
    return scan_package(name, aur);
}

Result<ScanResult> Scanner::scan_package(std::string_view name, AurSource& aur) {
    logger().info("Scanne Paket: {}", shown(name));
    // Must be a named variable: a temporary would be destroyed at the end of this line and
    // withdraw the work before the first request.
    const WhileWaiting prepare(aur_.session.get(), preparations());
    auto iocs = ioc_fetcher_.fetch_all();
    if (!iocs) return fail(std::move(iocs).error());
    const IocCheck check = ioc_check(name, std::move(*iocs));

    auto info = aur.info(name);
    // A failed request ends the scan. Only a reply that does not know the name leads to pacman, so
    // a broken connection is not mistaken for a package outside the AUR.
    if (!info) return fail(std::move(info).error());
    if (!*info) return scan_installed(name, check);
    auto files = download_build_files(**info, aur);
    if (!files) return fail(std::move(files).error());
    // The source URL comes from the AUR's reply here, while scan_directory takes the one that the
    // PKGBUILD declares.
    auto scored = score_build_files({name, history::Origin::Aur, &**info, (*info)->url}, *files, check);
    if (!scored) return fail(std::move(scored).error());
    return with_metadata(std::move(*scored), **info);
}

Result<ScanResult> Scanner::scan_directory(std::string_view name, const fs::path& dir, DirectoryScan how) {
    logger().info("Scanne Paket: {}", shown(name));
    // No snapshot to read here: the patterns alone are worth the wait.
    const WhileWaiting prepare(how.offline ? nullptr : aur_.session.get(), {[this] { (void)trust_scorer(); }});
    auto files = aur::read_build_directory(dir);
    if (!files) return fail(std::move(files).error());
    std::vector<std::string> unchecked;
    // Has to come before the scoring, so that the scorer sees these files in full and the snapshot
    // digest covers them.
    if (auto ok = add_files_that_run(dir, *files, unchecked); !ok) return fail(std::move(ok).error());
    const std::optional<std::string> url = trust::declared_url(files->pkgbuild);
    if (how.offline) {
        // Offline there is no AUR reply, so the subject carries no info and the result gets no
        // package base, version or maintainer.
        auto check = offline_iocs(name, how.require_iocs);
        if (!check) return fail(std::move(check).error());
        return score_build_files({name, history::Origin::Directory, nullptr, url}, *files, *check, unchecked);
    }
    auto iocs = ioc_fetcher_.fetch_all();
    if (!iocs) return fail(std::move(iocs).error());
    const IocCheck check = ioc_check(name, std::move(*iocs));

    auto info = aur::fetch_aur_info(name, aur_);
    if (!info) return fail(std::move(info).error());
    // Points into `info`, which has to live until the scoring is done. A name the AUR does not
    // know is no failure here: the directory's files are scored all the same, without a record to
    // go with them.
    const aur::AurPackageInfo* known = *info ? &**info : nullptr;
    auto scored = score_build_files({name, history::Origin::Directory, known, url}, *files, check, unchecked);
    if (!scored || !*info) return scored;
    return with_metadata(std::move(*scored), **info);
}

Result<IocCheck> Scanner::offline_iocs(std::string_view name, bool required) const {
    auto cached = ioc_fetcher_.read_cache();
    if (!cached) return fail(std::move(cached).error());
    // No cache is a different case from one that cannot be read, which has failed above. It is an
    // error if the caller requires the list; otherwise the scan goes on with an empty check and a
    // warning in the log.
    if (!*cached) {
        if (required) {
            return fail("Keine IOC-Liste im Cache: offline lässt sich das Paket nicht prüfen",
                        Error(fmt::format("{} fehlt; ein Lauf mit Netz legt sie an",
                                          platform::files::display(ioc_fetcher_.cache_file()))));
        }
        logger().warn("Keine IOC-Liste im Cache: offline entfällt der IOC-Abgleich");
        return IocCheck{};
    }
    logger().info("{} IOCs aus Cache geladen (offline, Stand vor {})", (*cached)->entries.size(),
                  ioc::age_text((*cached)->age));
    // Cached entries are used whatever their age, which is just logged. No feed was asked, so none
    // is listed as unreachable.
    return IocCheck{ioc::find_matching_iocs(name, (*cached)->entries), {}};
}

Result<aur::BuildFiles> Scanner::download_build_files(const aur::AurPackageInfo& info, AurSource& aur) {
    // The URL path is what the build files are fetched by, so a reply without one cannot be
    // scanned.
    if (!info.url_path) {
        return fail(fmt::format("Konnte PKGBUILD nicht laden: die AUR-Antwort für {} nennt keinen URLPath",
                                info.name));
    }
    return aur.build_files(*info.url_path);
}

Result<ScanResult> Scanner::score_build_files(const Subject& subject, const aur::BuildFiles& files,
                                              const IocCheck& check, const std::vector<std::string>& unchecked) {
    // Comes before the scoring, since the last record may make it unnecessary. remember sets
    // `last` only together with `now`, so wherever a recorded score was found both can be
    // dereferenced.
    Memory memory = remember(subject, &files);
    std::optional<TrustScore> score;
    if (memory.last) score = recorded_score(*memory.last, *memory.now);
    // Worked out on every scan, also when the score is reused: these signals depend on the AUR's
    // reply and the current time, which can change while the files stay the same. The repository
    // list is passed as a function so that pacman is asked only if a name calls for it.
    std::vector<trust::Finding> signals = imitation_findings(
        {subject.name, subject.info, clock_()},
        [this]() -> const std::unordered_set<std::string>& { return repository_.get(); });
    if (score) {
        // The name's signals of the recorded day give way to today's.
        if (renew_name_signals(*score, std::move(signals))) {
            keep_score(*memory.now, *score);
        } else {
            // No signals then and none now, so the stored details and findings are carried over as
            // they are.
            keep_recorded_score(*memory.now, *memory.last);
        }
    } else {
        auto scorer = trust_scorer();
        if (!scorer) return fail(std::move(scorer).error());
        std::vector<trust::ScriptFile> others;
        others.reserve(files.others.size());
        for (const aur::BuildFile& file : files.others) others.push_back({file.name, file.text, file.held});
        score = (*scorer)->calculate(files.pkgbuild, subject.source_url, others);
        add_name_signals(*score, std::move(signals));
        // The score has to be kept before assemble moves it apart, and after the name signals were
        // added, so that the next scan can renew them.
        if (memory.now) keep_score(*memory.now, *score);
    }
    ScanResult result = assemble(subject.name, std::move(*score), check, long_ioc_line);
    // Needs the assembled result, because it may raise the status that assemble worked out.
    mind_name_signals(result);
    for (const std::string& sub : unchecked) {
        // The build may run what lies there; the scan did not read it.
        std::string line = fmt::format("{} enthält Dateien, die nicht geprüft wurden", sub);
        // Added to the result after the score was kept, so the record does not contain these
        // findings. Standing at the end, they leave the positions of the recorded ones as they
        // were.
        result.findings.push_back({.rule = std::string(trust::heuristic::unchecked_files), .message = line,
                                   .file = sub});
        // Goes in just before the IOC lines: with 4 warnings of which 1 is an IOC line, the new
        // one lands at position 3.
        result.warnings.insert(result.warnings.end() - static_cast<std::ptrdiff_t>(result.ioc_matches.size()),
                               std::move(line));
    }
    result.files = files.names();
    // Comes last because the positions of new warnings are computed inside and would be off if a
    // line were inserted afterwards.
    record(memory, result);
    return result;
}

Result<ScanResult> Scanner::scan_installed(std::string_view name, const IocCheck& check) {
    // "--" keeps a name that begins with "-" from being read as an option.
    auto output = process::run(pacman_, {"-Qi", "--", std::string(name)});
    if (!output) return fail("Konnte pacman nicht ausführen", std::move(output).error());
    // Neither the AUR nor pacman knows it: there is nothing to judge, and a
    // score of an empty description would pass for a verdict.
    if (!output->success()) {
        return fail(fmt::format("Paket {} nicht gefunden: weder im AUR noch installiert", name));
    }
    // The output is decoded lossily, so bytes that are not valid UTF-8 do not stop the scan. The
    // score rests on the description alone, as there are no build files to read.
    TrustScore score = TrustScorer::score_package_origin(text::utf8::decode_lossy(output->out));
    Memory memory = remember({name, history::Origin::PackageManager}, nullptr);
    if (memory.now) keep_score(*memory.now, score);
    ScanResult result = assemble(name, std::move(score), check, short_ioc_line);
    record(memory, result);
    return result;
}

// The last record is looked up only for build files: pacman's description
// has nothing to compare.
Scanner::Memory Scanner::remember(const Subject& subject, const aur::BuildFiles* files) {
    // Without a store the Memory stays empty, and the later steps then skip the history without
    // further checks.
    history::Store* store = this->store();
    if (store == nullptr) return {};
    auto now = start_record(subject, files);
    if (!now) {
        // history_failed destroys the store that `store` points to, so the function must return
        // without touching it again.
        history_failed(now.error());
        return {};
    }
    Memory memory{std::move(*now)};
    if (files == nullptr) return memory;
    // The callback decides for which files of the old record the text is loaded, and it compares
    // them with the digests of this scan. That is why the new record is built first.
    auto last = store->last_with_files(subject.name, [&memory](const history::RecordedFile& before) {
        return changed_text(before, memory.now->files);
    });
    if (!last) {
        history_failed(last.error());
        return {};
    }
    // Stays unset when the store has no earlier record with build files; the result then carries
    // no changes.
    memory.last = std::move(*last);
    return memory;
}

// The changes are marked first because they can raise the status that keep_outcome copies. In a
// sweep the record joins pending_ and is written at the end; otherwise it is written at once. A
// failed write costs the history but not the result.
void Scanner::record(Memory& memory, ScanResult& result) {
    if (!memory.now) return;
    if (memory.last) mark_changes(result, *memory.last, *memory.now);
    keep_outcome(*memory.now, result);
    if (pending_) {
        pending_->push_back(std::move(*memory.now));
        return;
    }
    history::Store* store = this->store();
    if (store == nullptr) return;
    if (Status recorded = store->record(*memory.now); !recorded) history_failed(recorded.error());
}

void Scanner::write_pending_records() {
    // pending_ must be set when this is called. It is reset before the writing, so that later
    // scans store their records directly again.
    std::vector<history::ScanRecord> records = std::move(*pending_);
    pending_.reset();
    // With nothing to write the store is not even opened.
    history::Store* store = records.empty() ? nullptr : this->store();
    if (store == nullptr) return;
    if (Status recorded = store->record(records); !recorded) history_failed(recorded.error());
}

// Null means that the history is off or has just failed, and history_failed has then dealt with
// the error; callers simply go on without it. The pointer leads into store_ and is void once
// history_failed resets that member.
history::Store* Scanner::store() {
    if (history_off_) return nullptr;
    if (store_) return &*store_;
    if (!state_dir_) {
        history_failed(state_dir_.error());
        return nullptr;
    }
    auto opened = history::Store::open(*state_dir_, store_options_);
    if (!opened) {
        history_failed(opened.error());
        return nullptr;
    }
    store_.emplace(std::move(*opened));
    return &*store_;
}

// A corrupt store is moved aside, which says so in a line of its own.
void Scanner::history_failed(const Error& error) {
    if (history_off_) return;
    // Stays set even if a corrupt store could be moved aside, so the scans that follow do without
    // the history. The check above keeps a second failure from being logged.
    history_off_ = true;
    // store_ is empty when opening was what failed; then there is nothing to move aside and the
    // warning below is given.
    if (store_ && store_->corrupt()) {
        if (store_->set_aside()) {
            store_.reset();
            return;
        }
    }
    store_.reset();
    history_logger().warn("Verlauf nicht verfügbar: {} (der Scan geht ohne ihn weiter)", shown(error.message()));
}

// For callers that want the history itself: errors go back to them, and the switch that turns the
// history off for scans is neither read nor set. A null pointer means that there is no store yet,
// which the callers answer with an empty result.
Result<history::Store*> Scanner::store_for_reading() {
    if (store_) return &*store_;
    if (!state_dir_) return fail(state_dir_.error());
    auto opened = history::Store::open_existing(*state_dir_, store_options_);
    if (!opened) return fail(std::move(opened).error());
    if (!*opened) return nullptr;
    store_.emplace(std::move(**opened));
    return &*store_;
}

Result<std::vector<history::ScanRecord>> Scanner::history_of(std::string_view name) {
    auto store = store_for_reading();
    if (!store) return fail(std::move(store).error());
    if (*store == nullptr) return std::vector<history::ScanRecord>{};
    return (*store)->records(name);
}

Result<std::optional<history::ScanRecord>> Scanner::recorded(std::string_view name,
                                                             std::optional<std::string_view> version) {
    auto store = store_for_reading();
    if (!store) return fail(std::move(store).error());
    if (*store == nullptr) return std::optional<history::ScanRecord>();
    // Without a version the latest record with build files is taken. Unlike remember, this call
    // passes no filter for the files' texts.
    return version ? (*store)->last_of_version(name, *version) : (*store)->last_with_files(name);
}

Result<CurrentFiles> Scanner::current_build_files(std::string_view name) {
    auto info = aur::fetch_aur_info(name, aur_);
    if (!info) return fail(std::move(info).error());
    // There is no fallback to pacman here, because its description holds no build files to return.
    if (!*info) return fail(fmt::format("Paket {} ist nicht im AUR", name));
    AurOnRequest aur(aur_);
    auto files = download_build_files(**info, aur);
    if (!files) return fail(std::move(files).error());
    // `info` is moved out only now, as the download above still read its URL path.
    return CurrentFiles{std::move(**info), std::move(*files)};
}

namespace {

// A sweep asks ahead and guesses nothing; a single scan guesses its snapshot.
std::unique_ptr<AurSource> source_for(std::vector<std::string> names, const aur::AurService& service) {
    // Exactly one name takes this branch; an empty list goes to AurAhead like a longer one.
    if (names.size() == 1) return std::make_unique<AurOnRequest>(service);
    return std::make_unique<AurAhead>(std::move(names), service);
}

}  // namespace

// The batch keeps a reference to the scanner, which must stay in place and outlive it. Its scans
// share one AUR source that was told all the names beforehand.
Scanner::Batch::Batch(Scanner& scanner, std::vector<std::string> names)
    : scanner_(scanner), aur_(source_for(std::move(names), scanner.aur_)) {}
Scanner::Batch::Batch(Batch&&) noexcept = default;
Scanner::Batch::~Batch() = default;

Result<ScanResult> Scanner::Batch::scan(std::string_view name) { return scanner_.scan_package(name, *aur_); }

Scanner::Batch Scanner::scans_of(std::vector<std::string> names) { return Batch(*this, std::move(names)); }

Result<std::vector<ScanResult>> Scanner::scan_all_installed(const BeforeScan& before_each) {
    logger().info("Scanne alle installierten AUR-Pakete...");
    auto packages = installed_packages();
    if (!packages) return fail(std::move(packages).error());
    std::vector<std::string> names;
    names.reserve(packages->size());
    // Copied, because the loop below still needs the packages' own names.
    for (const InstalledPackage& package : *packages) names.push_back(package.name);
    Batch batch = scans_of(std::move(names));
    std::vector<ScanResult> results;
    results.reserve(packages->size());
    // One transaction for the sweep's records: its scans do not read them.
    pending_.emplace();
    for (InstalledPackage& package : *packages) {
        if (before_each) before_each(results.size(), packages->size(), package.name);
        auto scanned = batch.scan(package.name);
        if (scanned) {
            results.push_back(std::move(*scanned));
            continue;
        }
        logger().warn("Fehler beim Scannen von {}: {}", shown(package.name),
                      shown(scanned.error().message()));
        results.push_back(failed_scan_result(std::move(package.name), scanned.error()));
    }
    // Must be reached on each way out of the loop: while pending_ is set, records are only
    // collected, and a return before this line would leave them unwritten.
    write_pending_records();
    // Lowest score first, so failed scans with their score of 0 come at the top. Equal scores keep
    // pacman's order because the sort is stable.
    std::stable_sort(results.begin(), results.end(),
                     [](const ScanResult& a, const ScanResult& b) { return a.score < b.score; });
    return results;
}

Result<std::vector<InstalledPackage>> Scanner::installed_packages() const {
    return list_installed_aur_packages(pacman_);
}

// Each change is applied to this run's set first (it keeps the change when
// the file cannot be written) and then to the file as it is now, under its
// lock; the set then holds what the file holds, concurrent runs' changes too.
Status Scanner::add_to_whitelist(const std::string& name) {
    const auto add = [&name](Whitelist& names) { names.insert(name); };
    add(whitelist_);
    auto saved = change_whitelist_file(ioc_cache_dir_, add);
    if (!saved) return fail(std::move(saved).error());
    // Replaced only after the file was written; on failure the set keeps this run's change.
    whitelist_ = std::move(*saved);
    logger().info("{} zur Whitelist hinzugefügt", shown(name));
    return {};
}

Status Scanner::remove_from_whitelist(const std::string& name) {
    // Written also when the name was not there.
    const auto remove = [&name](Whitelist& names) { names.erase(name); };
    remove(whitelist_);
    auto saved = change_whitelist_file(ioc_cache_dir_, remove);
    if (!saved) return fail(std::move(saved).error());
    whitelist_ = std::move(*saved);
    logger().info("{} von Whitelist entfernt", shown(name));
    return {};
}

Status Scanner::save_whitelist() const {
    // Puts this run's names in place of the file's instead of merging the two, unlike the changes
    // of single names above.
    auto saved = change_whitelist_file(ioc_cache_dir_, [this](Whitelist& names) { names = whitelist_; });
    if (!saved) return fail(std::move(saved).error());
    return {};
}

}  // namespace rezedevi::scan
