// history_bench: what the history store costs a scan, and how big it grows.
//
//   history_bench [--corpus DIR] [--packages N] [--days D] [--runs R] [--keep DIR]
//
// Growth: N packages of the corpus (200) swept once a day for D days (365)
// with the store's clock set to each day, every package updated on days of
// its own (its PKGBUILD's pkgver and a checksum changed), on average once a
// month; then the store's size, and the size when every package changes
// every day (ten records each, the most the store keeps).
//
// Cost: in that year's store, a scan's work with the history, each run on a
// fresh connection as each run of the program has: open the store, read the
// package's last record, record the scan and close (unchanged: the record's time
// moves; updated: a record is added and the oldest beyond ten go). Median and
// 90th percentile of R runs against the target of 2 ms; and the same as the
// first scan of a new process, which loads SQLite too (the median of 30
// processes, each timing itself).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "aur/build_files.hpp"
#include "history/database.hpp"
#include "history/store.hpp"
#include "needs.hpp"
#include "platform/process.hpp"
#include "platform/sha256.hpp"
#include "scan/recording.hpp"
#include "trust/scorer.hpp"

namespace {

namespace fs = std::filesystem;
namespace history = rezedevi::history;
namespace scan = rezedevi::scan;
using Clock = std::chrono::steady_clock;

struct Package {
    std::string name;
    rezedevi::aur::BuildFiles files;
    rezedevi::aur::AurPackageInfo info;
    std::size_t updates = 0;
    double update_chance = 0;  // a day
};

[[noreturn]] void die(const std::string& message) {
    std::fprintf(stderr, "history_bench: %s\n", message.c_str());
    std::exit(1);
}

template <class T>
T must(rezedevi::Result<T> result) {
    if (!result) die(result.error().message());
    return std::move(*result);
}

void must(const rezedevi::Status& status) {
    if (!status) die(status.error().message());
}

std::vector<Package> corpus_packages(const fs::path& corpus, std::size_t count, std::mt19937& random) {
    std::vector<fs::path> folders;
    for (const auto& entry : fs::directory_iterator(corpus / "pkgbuilds")) {
        if (fs::is_regular_file(entry.path() / "PKGBUILD")) folders.push_back(entry.path());
    }
    std::sort(folders.begin(), folders.end());
    std::vector<Package> packages;
    const std::size_t step = std::max<std::size_t>(1, folders.size() / count);
    // A month between updates on average, some packages far more often.
    std::exponential_distribution<double> rate(30.0);
    for (std::size_t i = 0; i < folders.size() && packages.size() < count; i += step) {
        auto files = rezedevi::aur::read_build_directory(folders[i]);
        if (!files) continue;
        Package p;
        p.name = folders[i].filename().string();
        p.files = std::move(*files);
        p.info = {.name = p.name, .version = "1.0-1", .url = "https://github.com/example/" + p.name,
                  .url_path = "/cgit/aur.git/snapshot/" + p.name + ".tar.gz", .maintainer = "someone",
                  .package_base = p.name};
        p.update_chance = std::min(1.0, rate(random));
        packages.push_back(std::move(p));
    }
    return packages;
}

// A new release: its version, and a changed line in place of the first
// pkgver= line (a new checksum goes with it in life).
void update(Package& p) {
    ++p.updates;
    p.info.version = fmt::format("1.{}-1", p.updates);
    std::string& text = p.files.pkgbuild;
    const std::size_t at = text.find("\npkgver=");
    const std::string line = fmt::format("\npkgver=1.{} # sha256 {:064x}", p.updates, p.updates * 2654435761u);
    if (at == std::string::npos) {
        text += line;
    } else {
        text.replace(at, std::min(text.find('\n', at + 1), text.size()) - at, line);
    }
}

history::ScanRecord record_of(const Package& p, const rezedevi::trust::TrustScorer& scorer) {
    std::vector<rezedevi::trust::ScriptFile> others;
    for (const auto& f : p.files.others) others.push_back({f.name, f.text});
    const rezedevi::trust::TrustScore score = scorer.calculate(p.files.pkgbuild, p.info.url, others);
    history::ScanRecord r = must(scan::start_record({p.name, history::Origin::Aur, &p.info, p.info.url}, &p.files));
    scan::keep_score(r, score);
    r.status = std::string(rezedevi::trust::to_string(rezedevi::trust::classify_status(0, score)));
    r.score = score.total;
    return r;
}

std::uintmax_t file_bytes(const fs::path& file) {
    std::error_code absent;
    const auto bytes = fs::file_size(file, absent);
    return absent ? 0 : bytes;
}

std::int64_t single(history::Database& db, const char* sql) {
    auto query = must(db.statement(sql));
    if (!must(query.step())) return 0;
    return query.integer(0);
}

struct Grown {
    std::uintmax_t bytes = 0;
    std::int64_t records = 0, texts = 0;
    double seconds = 0;
};

// Every package recorded once a day; `every_day` updates all of them daily.
Grown grow(const fs::path& state, std::vector<Package> packages, int days, bool every_day,
           const rezedevi::trust::TrustScorer& scorer, std::mt19937 random) {
    history::TimePoint today = history::TimePoint(std::chrono::hours(24 * 20454));  // 2026-01-01
    history::StoreOptions options;
    options.clock = [&today] { return today; };
    std::uniform_real_distribution<double> roll(0, 1);
    std::vector<history::ScanRecord> current;
    for (const Package& p : packages) current.push_back(record_of(p, scorer));
    const auto start = Clock::now();
    for (int day = 0; day < days; ++day, today += std::chrono::hours(24)) {
        history::Store store = must(history::Store::open(state, options));  // one sweep, one run
        for (std::size_t i = 0; i < packages.size(); ++i) {
            if (day > 0 && (every_day || roll(random) < packages[i].update_chance)) {
                update(packages[i]);
                current[i] = record_of(packages[i], scorer);
            }
            (void)must(store.last_with_files(packages[i].name));
            must(store.record(current[i]));
        }
    }
    Grown g;
    g.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const fs::path file = state / history::store_file_name;
    history::Database db = must(history::Database::open(file, SQLITE_OPEN_READWRITE, std::chrono::seconds(1)));
    g.records = single(db, "SELECT count(*) FROM scans");
    g.texts = single(db, "SELECT count(*) FROM contents");
    g.bytes = file_bytes(file);
    return g;
}

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<std::size_t>(p * static_cast<double>(values.size())))];
}

// Open, read the last record, record, close: on a fresh connection each
// time.
std::vector<double> scan_costs(const fs::path& state, std::vector<Package>& packages, int runs, bool updated,
                               const rezedevi::trust::TrustScorer& scorer) {
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        Package& p = packages[static_cast<std::size_t>(i) % packages.size()];
        if (updated) update(p);
        const history::ScanRecord now = record_of(p, scorer);  // the scan's own work, not timed
        const auto start = Clock::now();
        {
            history::Store store = must(history::Store::open(state));
            (void)must(store.last_with_files(p.name));
            must(store.record(now));
        }
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    return ms;
}

// One sweep of unchanged packages in one process, as scan-all makes it: the
// scoring that a sweep without the history does for each package, against
// the history's work that replaces it (digests, the last record, its score,
// the record). Milliseconds for the whole sweep.
struct SweepCost {
    double scoring = 0, history = 0;
};

SweepCost sweep_cost(const fs::path& state, const std::vector<Package>& packages,
                     const rezedevi::trust::TrustScorer& scorer) {
    {
        // The sweep before, which left these files recorded.
        history::Store store = must(history::Store::open(state));
        for (const Package& p : packages) must(store.record(record_of(p, scorer)));
    }
    SweepCost cost;
    auto start = Clock::now();
    for (const Package& p : packages) (void)record_of(p, scorer);
    cost.scoring = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    start = Clock::now();
    {
        history::Store store = must(history::Store::open(state));
        std::vector<history::ScanRecord> records;  // written together, as a sweep writes them
        for (const Package& p : packages) {
            history::ScanRecord now =
                must(scan::start_record({p.name, history::Origin::Aur, &p.info, p.info.url}, &p.files));
            const auto last = must(store.last_with_files(
                p.name, [&now](const history::RecordedFile& f) { return scan::changed_text(f, now.files); }));
            if (!last) die("no record of " + p.name);
            const auto score = scan::recorded_score(*last, now);
            if (!score) die("the record of " + p.name + " is not used again");
            scan::keep_recorded_score(now, *last);
            now.status = last->status;
            now.score = last->score;
            records.push_back(std::move(now));
        }
        must(store.record(records));
    }
    cost.history = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    return cost;
}

// A new process's first scan: it loads SQLite, opens the store, reads and
// records, and prints the milliseconds that took.
int first_scan_of_a_process(const fs::path& state, const std::string& name) {
    history::ScanRecord r;
    r.name = name;
    r.status = "Safe";
    r.rule_set = "bench";
    const auto start = Clock::now();
    {
        history::Store store = must(history::Store::open(state));
        (void)must(store.last_with_files(name));
        must(store.record(r));
    }
    std::printf("%.6f\n", std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    return 0;
}

std::vector<double> first_scan_costs(const std::string& self, const fs::path& state,
                                     const std::vector<Package>& packages) {
    std::vector<double> ms;
    for (std::size_t i = 0; i < 30; ++i) {
        const auto out = must(rezedevi::platform::process::run(
            self, {"--first-scan-of", state.string(), "--name", packages[i % packages.size()].name}));
        if (!out.success()) die("the measuring child failed: " + out.err);
        ms.push_back(std::stod(out.out));
    }
    return ms;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"What the history store costs a scan, and how big it grows"};
    std::string corpus = REZEDEVI_CORPUS_DIR;
    std::size_t count = 200;
    int days = 365;
    int runs = 400;
    app.add_option("--corpus", corpus, "the corpus directory");
    app.add_option("--packages", count, "packages swept");
    app.add_option("--days", days, "days of daily sweeps");
    app.add_option("--runs", runs, "measured scans");
    std::string keep;
    app.add_option("--keep", keep, "leaves the year's store in this directory");
    std::string first_scan_of, name;
    app.add_option("--first-scan-of", first_scan_of)->group("");
    app.add_option("--name", name)->group("");
    CLI11_PARSE(app, argc, argv);
    if (!first_scan_of.empty()) return first_scan_of_a_process(first_scan_of, name);

    // As for a test: without the corpus a skip that says why, under CI=true
    // a failure.
    if (!fs::is_directory(fs::path(corpus) / "pkgbuilds")) {
        const bool required = rezedevi::testing::dependencies_required();
        std::printf("%s: history_bench: no corpus at %s (give --corpus)\n", required ? "FAILED" : "SKIPPED",
                    corpus.c_str());
        return required ? 1 : rezedevi::testing::skipped_status;
    }
    const fs::path scratch = fs::temp_directory_path() / fmt::format("rezedevi-history-bench-{}", ::getpid());
    fs::create_directories(scratch);

    std::mt19937 random(2026);
    const auto scorer = must(rezedevi::trust::TrustScorer::create());
    std::vector<Package> packages = corpus_packages(corpus, count, random);
    if (packages.empty()) die("no packages in " + corpus);
    double mean_updates = 0;
    for (const Package& p : packages) mean_updates += p.update_chance * (days - 1);
    mean_updates /= static_cast<double>(packages.size());

    const Grown year = grow(scratch / "year", packages, days, false, scorer, random);
    const Grown ceiling = grow(scratch / "ceiling", packages, 15, true, scorer, random);
    std::printf("growth: %zu packages, one sweep a day for %d days, %.1f updates a package on average\n",
                packages.size(), days, mean_updates);
    std::printf("  store after the year     %8.2f MB  (%lld records, %lld file texts; %.1f KB a package; "
                "%.1f s for %d sweeps)\n",
                static_cast<double>(year.bytes) / 1e6, static_cast<long long>(year.records),
                static_cast<long long>(year.texts), static_cast<double>(year.bytes) / 1e3 / packages.size(),
                year.seconds, days);
    std::printf("  every package every day  %8.2f MB  (%lld records: the most the store keeps)\n",
                static_cast<double>(ceiling.bytes) / 1e6, static_cast<long long>(ceiling.records));

    std::vector<Package> measured = packages;
    const auto unchanged = scan_costs(scratch / "year", measured, runs, false, scorer);
    const auto updated = scan_costs(scratch / "year", measured, runs, true, scorer);
    std::printf("cost of one scan for the store (open, last record, record, close), %d runs each, target < 2 ms\n",
                runs);
    std::printf("  build files unchanged    median %6.3f ms  p90 %6.3f ms\n", percentile(unchanged, 0.5),
                percentile(unchanged, 0.9));
    std::printf("  build files updated      median %6.3f ms  p90 %6.3f ms\n", percentile(updated, 0.5),
                percentile(updated, 0.9));
    std::vector<SweepCost> sweeps;
    for (int i = 0; i < 5; ++i) sweeps.push_back(sweep_cost(scratch / "year", measured, scorer));
    std::sort(sweeps.begin(), sweeps.end(), [](const SweepCost& a, const SweepCost& b) { return a.history < b.history; });
    const SweepCost& median = sweeps[sweeps.size() / 2];
    std::printf("a sweep of the %zu packages unchanged, in one process (median of 5)\n", packages.size());
    std::printf("  scoring them                 %8.2f ms  (what a sweep without the history does)\n", median.scoring);
    std::printf("  the history's work instead   %8.2f ms  (digests, last records, their scores, records)\n",
                median.history);
    const auto first = first_scan_costs(fs::canonical("/proc/self/exe").string(), scratch / "year", packages);
    std::printf("  a new process's first    median %6.3f ms  p90 %6.3f ms  (SQLite loaded too)\n",
                percentile(first, 0.5), percentile(first, 0.9));
    if (!keep.empty()) {
        fs::create_directories(keep);
        for (const auto& entry : fs::directory_iterator(scratch / "year")) {
            fs::copy(entry.path(), fs::path(keep) / entry.path().filename(), fs::copy_options::overwrite_existing);
        }
    }
    fs::remove_all(scratch);
    return 0;
}
