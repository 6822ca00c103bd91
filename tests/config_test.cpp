/*
 * Tests how the program picks its directories, turns a Config into TOML text and back, and loads
 * the config file from disk or creates it on the first run. The directory tests pass fake lookups
 * in place of the process environment and the user database. The text tests start from
 * default_text(), change it with small edit helpers and hand the result to parse_config. The load
 * tests work below a temporary home and compare file content, modification time and log lines.
 * Line numbers in the expected errors follow from the layout of default_text(), so moving a line
 * there means adjusting them too.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <map>

#include <fmt/format.h>

#include "app/config.hpp"
#include "scan/scanner.hpp"
#include "platform/endpoints.hpp"
#include "test_support.hpp"
#include "namespaces.hpp"

namespace rezedevi {
namespace {
namespace fs = std::filesystem;

// The returned lookup owns the map, so it stays valid after the caller's temporary is gone. A name
// that is not in the map gives nullopt, while a name mapped to "" gives an empty string, which
// lets the tests tell an unset variable from an empty one.
environment::Lookup env_of(std::map<std::string, std::string> vars) {
    return [vars = std::move(vars)](const char* name) -> std::optional<std::string> {
        const auto it = vars.find(name);
        if (it == vars.end()) return std::nullopt;
        return it->second;
    };
}

// Stands in for the home directory from the user database and gives the same answer on each call;
// nullopt means the database has none.
environment::HomeLookup database_home(std::optional<std::string> home) {
    return [home] { return home; };
}

// Builds the directories from HOME alone: no XDG variable is set and the database gives nothing.
// The result is dereferenced unchecked, so home must not be empty; an empty HOME with no database
// entry yields an error instead.
ProjectDirs dirs_below(const fs::path& home) {
    return *ProjectDirs::from_environment(env_of({{"HOME", home.string()}}),
                                          database_home(std::nullopt));
}

// Each case pairs an environment and a database answer with the four expected directories. The
// first sets both HOME=/h and database /db, which shows that HOME wins. The third gives XDG values
// that are relative, empty or start with "~", and each falls back to its default below /h. The
// last two show that an empty HOME and an unset one both lead to /db.
TEST(ProjectDirs, XdgVariablesCountOnlyWhenAbsoluteAndHomeFallsBackToTheUserDatabase) {
    struct Case {
        std::map<std::string, std::string> env;
        std::optional<std::string> database;
        std::string config, cache, data, state;
    };
    const std::vector<Case> cases = {
        {{{"HOME", "/h"}},
         "/db",
         "/h/.config/rezedevi",
         "/h/.cache/rezedevi",
         "/h/.local/share/rezedevi",
         "/h/.local/state/rezedevi"},
        {{{"HOME", "/h"},
          {"XDG_CONFIG_HOME", "/x/c"},
          {"XDG_CACHE_HOME", "/x/k"},
          {"XDG_DATA_HOME", "/x/d"},
          {"XDG_STATE_HOME", "/x/s"}},
         std::nullopt,
         "/x/c/rezedevi",
         "/x/k/rezedevi",
         "/x/d/rezedevi",
         "/x/s/rezedevi"},
        {{{"HOME", "/h"},
          {"XDG_CONFIG_HOME", "relative"},
          {"XDG_CACHE_HOME", ""},
          {"XDG_DATA_HOME", "~/d"},
          {"XDG_STATE_HOME", "s"}},
         std::nullopt,
         "/h/.config/rezedevi",
         "/h/.cache/rezedevi",
         "/h/.local/share/rezedevi",
         "/h/.local/state/rezedevi"},
        {{{"HOME", ""}},
         "/db",
         "/db/.config/rezedevi",
         "/db/.cache/rezedevi",
         "/db/.local/share/rezedevi",
         "/db/.local/state/rezedevi"},
        {{}, "/db", "/db/.config/rezedevi", "/db/.cache/rezedevi", "/db/.local/share/rezedevi",
         "/db/.local/state/rezedevi"},
    };
    for (const auto& c : cases) {
        const auto dirs = ProjectDirs::from_environment(env_of(c.env), database_home(c.database));
        // ASSERT rather than EXPECT, because the lines below dereference dirs; a failure ends the
        // test before that happens.
        ASSERT_TRUE(dirs) << ::testing::PrintToString(c.env);
        EXPECT_EQ(dirs->config_dir, c.config);
        EXPECT_EQ(dirs->cache_dir, c.cache);
        EXPECT_EQ(dirs->data_dir, c.data);
        EXPECT_EQ(dirs->state_dir, c.state);
    }
    // The scanner appends its own "rezedevi" to the cache directory, which already ends in that
    // name, so the doubled component is the expected path.
    EXPECT_EQ(scan::ioc_cache_dir(dirs_below("/h")), "/h/.cache/rezedevi/rezedevi");
}

TEST(ProjectDirs, WithoutAnyHomeTheDirectoriesCannotBeDetermined) {
    // Absolute XDG variables do not stand in for a missing home directory.
    for (const auto& database : {std::optional<std::string>(), std::optional<std::string>("")}) {
        // Runs once with no database entry and once with an empty one; both count as having no
        // home, just as the empty HOME does.
        const auto dirs = ProjectDirs::from_environment(
            env_of({{"HOME", ""}, {"XDG_CONFIG_HOME", "/x"}, {"XDG_CACHE_HOME", "/y"}}),
            database_home(database));
        ASSERT_FALSE(dirs);
        EXPECT_EQ(dirs.error().message(), "Konnte Projekt-Verzeichnisse nicht ermitteln");
    }
}

std::string default_text() {
    return fmt::format(
        "config_path = \"/h/.config/rezedevi/config.toml\"\n"
        "cache_dir = \"/h/.cache/rezedevi\"\n"
        "data_dir = \"/h/.local/share/rezedevi\"\n"
        "auto_check_iocs = true\n"
        "auto_check_pkgbuild = true\n"
        "ioc_cache_ttl_minutes = 60\n"
        "warning_threshold = 60\n"
        "critical_threshold = 30\n"
        "block_install_on_critical = false\n"
        "block_install_on_ioc = true\n"
        "notify_desktop = true\n"
        "whitelisted_packages = []\n"
        "\n[[ioc_sources]]\nname = \"Atomic Arch Gist\"\nurl = \"{}\"\nsource_type = "
        "\"TextList\"\nenabled = true\n"
        "\n[[ioc_sources]]\nname = \"AUR Community Blocklist\"\nurl = \"{}\"\nsource_type = "
        "\"TextList\"\nenabled = true\n"
        "\n[[ioc_sources]]\nname = \"Arch Security Advisories\"\nurl = \"{}\"\nsource_type = "
        "\"JsonApi\"\nenabled = true\n",
        endpoints::gist_feed_url, endpoints::blocklist_feed_url, endpoints::advisories_url);
}

// Comparing the whole text pins key order, spacing and blank lines, not just the values. Reading
// it back then shows that writer and reader agree on each field.
TEST(ConfigFile, TheDefaultsAreWrittenInRecordOrderAndReadBackUnchanged) {
    const Config defaults = Config::defaults(dirs_below("/h"));
    const auto text = to_toml(defaults);
    ASSERT_TRUE(text) << text.error().message();
    EXPECT_EQ(*text, default_text());
    const auto back = parse_config(*text);
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(*back, defaults);
}

TEST(ConfigFile, ValuesAreWrittenByTomlRulesAndSurviveTheRoundTrip) {
    Config config = Config::defaults(dirs_below("/h"));
    // Quote, backslash and tab each need escaping in a basic TOML string, so a writer that copied
    // them raw would break the parse or change the path.
    config.config_path = "/h/\"quoted\" \\ tab\t.toml";
    config.whitelisted_packages = {"yay", "paru", "ünï"};
    config.ioc_sources = {
        {"Nüme \"x\"", "https://e.invalid/a?b=c", SourceType::GitHubRelease, false}};
    // The largest signed 64-bit value, 2^63 - 1, which is also the largest integer the reader
    // takes for this field.
    config.ioc_cache_ttl_minutes = 9223372036854775807u;
    // 2^32 - 1, the upper limit the reader accepts for a threshold.
    config.warning_threshold = 4294967295u;
    const auto text = to_toml(config);
    ASSERT_TRUE(text) << text.error().message();
    const auto back = parse_config(*text);
    ASSERT_TRUE(back) << back.error().message() << "\n" << *text;
    EXPECT_EQ(*back, config);

    // No feed at all: the list must still be written, as the reader needs it.
    Config no_feeds = config;
    no_feeds.ioc_sources.clear();
    const auto no_feeds_back = parse_config(*to_toml(no_feeds));
    ASSERT_TRUE(no_feeds_back) << no_feeds_back.error().message() << "\n" << *to_toml(no_feeds);
    EXPECT_EQ(*no_feeds_back, no_feeds);

    Config one = config;
    // Pins the layout of a non-empty list, with a space inside each bracket, whereas an empty list
    // is written as []. The newlines in the search string make it match a complete line.
    one.whitelisted_packages = {"yay"};
    EXPECT_NE(to_toml(one)->find("\nwhitelisted_packages = [ \"yay\" ]\n"), std::string::npos)
        << *to_toml(one);
}

TEST(ConfigFile, PathsThatAreNotUtf8CannotBeWritten) {
    Config config = Config::defaults(dirs_below("/h"));
    // The byte 0xFF never occurs in UTF-8. A POSIX path may hold it, but a TOML file must be
    // UTF-8, so writing reports an error rather than altering the path.
    config.data_dir = "/h/\xFF";
    const auto text = to_toml(config);
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().message(), "path contains invalid UTF-8 characters");
}

// One edit of the default file and what reading it gives: an error containing
// `error`, or a record that passes `check`.
struct ReadCase {
    std::string name;
    // Receives the complete default text and returns the text to parse, so edits can be nested to
    // make several changes.
    std::function<std::string(std::string)> edit;
    // Empty means the read must succeed. Otherwise it is matched as a substring, so a case can
    // leave out the parts of a message it does not care about.
    std::string error;
    // Runs only after a successful read. It may stay null, and the loop tests for that because
    // calling an empty std::function throws.
    std::function<void(const Config&)> check = nullptr;
};

// Changes the first occurrence only: replacing "TextList" touches the first feed and leaves the
// second as it is. A search text that is not found fails the test, so a case cannot pass on
// unedited input after the default text changes.
std::function<std::string(std::string)> replace(std::string from, std::string to) {
    return [from, to](std::string text) {
        const std::size_t at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        // Calling replace with npos would throw std::out_of_range, so the text is returned
        // unedited once the failure is recorded.
        if (at != std::string::npos) text.replace(at, from.size(), to);
        return text;
    };
}

// Removes the first line holding the key, so for "url" the first feed is the one that loses it.
std::function<std::string(std::string)> drop_line(std::string key) {
    return [key](std::string text) {
        const std::size_t at = text.find(key + " = ");
        EXPECT_NE(at, std::string::npos) << key;
        if (at != std::string::npos) text.erase(at, text.find('\n', at) - at + 1);
        return text;
    };
}

// New top-level keys have to go in front: appended to the end, they would belong to the last
// [[ioc_sources]] table.
std::function<std::string(std::string)> prepend(std::string lines) {
    return [lines](std::string text) { return lines + text; };
}

std::string without_sources(std::string text) {
    return text.substr(0, text.find("\n[[ioc_sources]]"));
}

TEST(ConfigFile, ReadingRules) {
    const std::string variants = "expected one of `Gist`, `JsonApi`, `TextList`, `GitHubRelease`";
    const std::vector<ReadCase> cases = {
        {"unchanged", [](std::string t) { return t; }, "",
         [](const Config& c) { EXPECT_EQ(c, Config::defaults(dirs_below("/h"))); }},
        {"empty file", [](std::string) { return std::string(); }, "missing field `config_path`"},
        {"one key missing", drop_line("notify_desktop"), "missing field `notify_desktop`"},
        {"first missing in record order",
         [](std::string t) { return drop_line("config_path")(drop_line("notify_desktop")(t)); },
         "missing field `config_path`"},
        {"no whitelist", drop_line("whitelisted_packages"), "missing field `whitelisted_packages`"},
        {"no feeds at all", without_sources, "missing field `ioc_sources`"},
        {"feed without url", drop_line("url"),
         "missing field `url` for key `ioc_sources[0]` at line 14, column 1"},
        {"empty feed list", [](std::string t) { return "ioc_sources = []\n" + without_sources(t); },
         "", [](const Config& c) { EXPECT_TRUE(c.ioc_sources.empty()); }},
        {"inline feed tables",
         [](std::string t) {
             return "ioc_sources = [{name = \"n\", url = \"u\", source_type = \"Gist\", enabled = "
                    "false}]\n" +
                    without_sources(t);
         },
         "",
         [](const Config& c) {
             EXPECT_EQ(c.ioc_sources,
                       (std::vector<IocSource>{{"n", "u", SourceType::Gist, false}}));
         }},
        {"unknown variant", replace("\"JsonApi\"", "\"Json\""),
         "unknown variant `Json`, " + variants},
        {"variant names match with case", replace("\"TextList\"", "\"textlist\""),
         "unknown variant `textlist`"},
        {"every variant name",
         [](std::string t) {
             // The inner replace runs first and turns only the first TextList into Gist. The
             // second feed keeps TextList and the third changes from JsonApi to GitHubRelease, so
             // three feeds cover three variants; JsonApi is covered by the unchanged file.
             return replace("\"JsonApi\"",
                            "\"GitHubRelease\"")(replace("\"TextList\"", "\"Gist\"")(t));
         },
         "",
         [](const Config& c) {
             EXPECT_EQ(c.ioc_sources[0].source_type, SourceType::Gist);
             EXPECT_EQ(c.ioc_sources[1].source_type, SourceType::TextList);
             EXPECT_EQ(c.ioc_sources[2].source_type, SourceType::GitHubRelease);
         }},
        {"variant not a string", replace("\"JsonApi\"", "2"),
         "invalid type: integer, expected a string for key `ioc_sources[2].source_type`"},
        {"negative ttl", replace("ioc_cache_ttl_minutes = 60", "ioc_cache_ttl_minutes = -1"),
         "invalid value: integer `-1`, expected an integer from 0 to 9223372036854775807 for key "
         "`ioc_cache_ttl_minutes` at line 6, column 25"},
        {"largest ttl",
         replace("ioc_cache_ttl_minutes = 60", "ioc_cache_ttl_minutes = 9223372036854775807"), "",
         [](const Config& c) { EXPECT_EQ(c.ioc_cache_ttl_minutes, 9223372036854775807u); }},
        {"ttl beyond TOML integers",
         replace("ioc_cache_ttl_minutes = 60", "ioc_cache_ttl_minutes = 9223372036854775808"),
         "TOML parse error at line 6, column"},
        {"threshold above 32 bits",
         replace("warning_threshold = 60", "warning_threshold = 4294967296"),
         "expected an integer from 0 to 4294967295 for key `warning_threshold`"},
        {"largest threshold", replace("critical_threshold = 30", "critical_threshold = 4294967295"),
         "", [](const Config& c) { EXPECT_EQ(c.critical_threshold, 4294967295u); }},
        {"negative threshold", replace("critical_threshold = 30", "critical_threshold = -1"),
         "for key `critical_threshold`"},
        {"float threshold", replace("warning_threshold = 60", "warning_threshold = 60.0"),
         "invalid type: float, expected an integer for key `warning_threshold` at line 7, column "
         "21"},
        {"path not a string", replace("data_dir = \"/h/.local/share/rezedevi\"", "data_dir = 5"),
         "invalid type: integer, expected a string for key `data_dir` at line 3, column 12"},
        {"boolean as text", replace("auto_check_iocs = true", "auto_check_iocs = \"yes\""),
         "expected a boolean for key `auto_check_iocs`"},
        {"feeds not tables",
         [](std::string t) { return "ioc_sources = [1]\n" + without_sources(t); },
         "invalid type: integer, expected a table for key `ioc_sources[0]`"},
        {"feeds not an array",
         [](std::string t) { return "ioc_sources = \"x\"\n" + without_sources(t); },
         "expected an array of tables for key `ioc_sources`"},
        {"unknown keys and tables are ignored",
         [](std::string t) {
             // Puts unknown content in each kind of place: top-level keys, one of them a date, a
             // key inside the first feed, and a separate table after the last feed. The record
             // must still equal the defaults.
             return replace("enabled = true\n", "enabled = true\nmirror = [1, 2]\n")(
                 prepend("colour = \"blue\"\nwhen = 1979-05-27\n")(t) + "\n[extra]\nx = {y = 1}\n");
         },
         "", [](const Config& c) { EXPECT_EQ(c, Config::defaults(dirs_below("/h"))); }},
        {"whitelist duplicates collapse",
         replace("whitelisted_packages = []", "whitelisted_packages = [\"b\", \"a\", \"b\"]"), "",
         [](const Config& c) {
             // The field is a set, so "b", "a", "b" is read as two entries and their order in the
             // file is lost.
             EXPECT_EQ(c.whitelisted_packages, (std::set<std::string>{"a", "b"}));
         }},
        {"whitelist entry not a string",
         replace("whitelisted_packages = []", "whitelisted_packages = [\"a\", 1]"),
         "invalid type: integer, expected a string for key `whitelisted_packages[1]`"},
        {"whitelist not an array",
         replace("whitelisted_packages = []", "whitelisted_packages = \"a\""),
         "expected an array of strings for key `whitelisted_packages`"},
        {"edited config_path is kept",
         replace("config_path = \"/h/.config/rezedevi/config.toml\"",
                 "config_path = \"/elsewhere.toml\""),
         "", [](const Config& c) { EXPECT_EQ(c.config_path, "/elsewhere.toml"); }},
        {"syntax error", replace("auto_check_pkgbuild = true", "auto_check_pkgbuild = tru"),
         "TOML parse error at line 5, column"},
        {"duplicate key", prepend("notify_desktop = false\n"),
         "TOML parse error at line 12, column"},
    };
    // An ASSERT that fails here leaves the whole test, so the cases after it do not run; the trace
    // names the case that stopped it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case edits a fresh copy of the default text, so no edit carries over to the next.
        const std::string text = c.edit(default_text());
        const auto read = parse_config(text);
        if (c.error.empty()) {
            ASSERT_TRUE(read) << read.error().message();
            if (c.check) c.check(*read);
        } else {
            ASSERT_FALSE(read);
            EXPECT_NE(read.error().message().find(c.error), std::string::npos)
                << read.error().message();
        }
    }
}

// ------------------------------------------------------------ loading and saving

struct FileState {
    std::string content;
    // Kept next to the content because a rewrite with identical bytes would show only in the time,
    // which is compared down to nanoseconds.
    struct timespec modified;
};

// Uses EXPECT because gtest's ASSERT macros cannot be used in a function that returns a value.
// Reading the file after stat does not disturb the result, as a read leaves the modification time
// alone.
FileState state_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return {testing::read_file(path), st.st_mtim};
}

void expect_unchanged(const FileState& before, const fs::path& path) {
    const FileState after = state_of(path);
    EXPECT_EQ(after.content, before.content);
    EXPECT_EQ(after.modified.tv_sec, before.modified.tv_sec);
    EXPECT_EQ(after.modified.tv_nsec, before.modified.tv_nsec);
}

TEST(ConfigLoad, TheFirstRunWritesTheDefaultsAndSaysSo) {
    testing::TempDir home;
    const ProjectDirs dirs = dirs_below(home.path());
    const fs::path file = home / ".config/rezedevi/config.toml";
    // Has to exist before the load, so that both log lines of the first run are captured.
    testing::LogCapture log;

    const auto config = Config::load(dirs);
    ASSERT_TRUE(config) << config.error().message();
    EXPECT_EQ(*config, Config::defaults(dirs));
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{
                  "INFO rezedevi::config: Erstelle Standard-Konfiguration...",
                  "INFO rezedevi::config: Konfiguration gespeichert: " + file.string()}));
    // Reads the file from disk again, since the returned config alone would not show that the
    // right values were saved.
    EXPECT_EQ(*parse_config(testing::read_file(file)), Config::defaults(dirs));
    // Written through a temporary file that is gone afterwards.
    EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()),
              1);
}

TEST(ConfigLoad, AnExistingFileIsReadFromTheDefaultPlaceAndNeverRewritten) {
    testing::TempDir home;
    const ProjectDirs dirs = dirs_below(home.path());
    // This first load creates the file that the rest of the test edits.
    ASSERT_TRUE(Config::load(dirs));
    const fs::path file = home / ".config/rezedevi/config.toml";
    std::string text = testing::read_file(file);
    // config_path is the first line, so its length is the distance to the first newline; the
    // newline itself stays.
    text.replace(text.find("config_path = "), text.find('\n') - text.find("config_path = "),
                 "config_path = \"/moved/config.toml\"");
    // 22 is the length of "auto_check_iocs = true".
    text.replace(text.find("auto_check_iocs = true"), 22, "auto_check_iocs = false");
    testing::write_file(file, text);
    const FileState before = state_of(file);

    // Created after the first load, so the messages about writing the defaults are not among the
    // captured lines.
    testing::LogCapture log;
    const auto config = Config::load(dirs);
    ASSERT_TRUE(config) << config.error().message();
    // The value in the file is reported as it stands but does not redirect the load: the log still
    // names the default place, and nothing appears at /moved.
    EXPECT_EQ(config->config_path, "/moved/config.toml");
    EXPECT_FALSE(config->auto_check_iocs);
    EXPECT_EQ(log.lines(), std::vector<std::string>{
                               "INFO rezedevi::config: Lade Konfiguration von: " + file.string()});
    expect_unchanged(before, file);
    EXPECT_FALSE(fs::exists("/moved/config.toml"));
}

// The message and every cause, one per line.
std::string chain(const Error& e) {
    std::string text = e.message();
    // Joining everything into one string lets a single comparison check the text, number and order
    // of the causes.
    for (const std::string& cause : e.causes()) text += "\n" + cause;
    return text;
}

// Starts with ". " because it is appended directly to the part that names the fault, as in
// "`notify_desktop` fehlt" followed by this text.
constexpr std::string_view way_out =
    ". Korrigiere die Datei und prüfe sie mit `rezedevi config`, oder lösche sie, um die "
    "Standardwerte zurückzubekommen";

// Each error says which file, where in it and what to do, the reader's own
// text below; the file is never touched.
TEST(ConfigLoad, ErrorsNameTheFileTheKeyTheLineAndTheWayOut) {
    testing::TempDir home;
    const ProjectDirs dirs = dirs_below(home.path());
    const fs::path file = home / ".config/rezedevi/config.toml";
    ASSERT_TRUE(Config::load(dirs));
    // Taken from the file that Load wrote, not from default_text(), because its paths lie below
    // the temporary home. The line layout is the same, so the line numbers carry over.
    const std::string defaults = testing::read_file(file);
    const std::string named = "Konfiguration " + file.string() + ": ";
    const testing::LogCapture quiet;
    const struct {
        const char* name;
        std::string content;
        // The message is compared in full, the cause only by its beginning, which leaves the
        // parser's own wording after "column" open. A missing key has no line of its own: for a
        // feed the message gives the line where its table starts, and for a top-level key it gives
        // none.
        std::string message, cause;
    } cases[] = {
        {"a key missing", drop_line("notify_desktop")(defaults),
         named + "`notify_desktop` fehlt" + std::string(way_out), "missing field `notify_desktop`"},
        {"a feed's key missing", drop_line("url")(defaults),
         named + "`ioc_sources[0].url` fehlt (in der Tabelle ab Zeile 14)" + std::string(way_out),
         "missing field `url` for key `ioc_sources[0]` at line 14, column 1"},
        {"an unknown variant", replace("\"JsonApi\"", "\"Json\"")(defaults),
         named + "ungültiger Wert für `ioc_sources[2].source_type` in Zeile 29" + std::string(way_out),
         "unknown variant `Json`, expected one of `Gist`, `JsonApi`, `TextList`, `GitHubRelease` for "
         "key `ioc_sources[2].source_type` at line 29, column 15"},
        {"a value out of range",
         replace("warning_threshold = 60", "warning_threshold = 4294967296")(defaults),
         named + "ungültiger Wert für `warning_threshold` in Zeile 7" + std::string(way_out),
         "invalid value: integer `4294967296`, expected an integer from 0 to 4294967295 for key "
         "`warning_threshold` at line 7, column 21"},
        {"a syntax error", replace("auto_check_pkgbuild = true", "auto_check_pkgbuild = tru")(defaults),
         named + "Syntaxfehler in Zeile 5" + std::string(way_out), "TOML parse error at line 5, column"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::write_file(file, c.content);
        // Taken after the case's content is written, so a later difference can only come from the
        // load.
        const FileState before = state_of(file);
        const auto config = Config::load(dirs);
        ASSERT_FALSE(config);
        EXPECT_EQ(config.error().message(), c.message);
        ASSERT_EQ(config.error().causes().size(), 1u);
        EXPECT_TRUE(config.error().causes()[0].starts_with(c.cause)) << config.error().causes()[0];
        expect_unchanged(before, file);
    }
}

TEST(ConfigLoad, AFileThatCannotBeReadFailsTheLoadNamingItAndStaysAsItIs) {
    // Each case is refused for one reason. In the first, 0xC3 opens a two-byte UTF-8 sequence, but
    // a quote follows instead of the second byte. The third is a single valid TOML comment of 1 +
    // 1048576 + 1 = 1048578 bytes, two more than 1 MiB, so only its size counts against it.
    const struct {
        const char* name;
        std::function<void(const fs::path&)> make;
        std::string detail;
    } cases[] = {
        {"not UTF-8", [](const fs::path& f) { testing::write_file(f, "auto_check_iocs = \"caf\xC3\"\n"); },
         ": kein gültiges UTF-8"},
        {"a directory", [](const fs::path& f) { fs::create_directory(f); },
         ": keine reguläre Datei, sondern ein Verzeichnis"},
        {"larger than 1 MiB",
         [](const fs::path& f) { testing::write_file(f, "#" + std::string(1 << 20, 'x') + "\n"); },
         ": größer als 1 MiB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempDir home;
        const fs::path file = home / ".config/rezedevi/config.toml";
        // Creates the parent only; make then puts a file or a directory at the config path itself.
        fs::create_directories(file.parent_path());
        c.make(file);
        const auto config = Config::load(dirs_below(home.path()));
        ASSERT_FALSE(config);
        EXPECT_EQ(chain(config.error()), "Konnte Konfiguration nicht lesen\n" + file.string() + c.detail);
    }
}

// XDG_CONFIG_HOME is absolute and therefore used, but it names a regular file. Creating "rezedevi"
// below it fails with ENOTDIR, which is error 20 on Linux.
TEST(ConfigLoad, ADirectoryThatCannotBeCreatedFailsTheFirstRun) {
    testing::TempDir root;
    testing::write_file(root / "file", "");
    const ProjectDirs dirs = *ProjectDirs::from_environment(
        env_of({{"HOME", root.path().string()}, {"XDG_CONFIG_HOME", (root / "file").string()}}),
        database_home(std::nullopt));
    testing::LogCapture log;
    const auto config = Config::load(dirs);
    ASSERT_FALSE(config);
    EXPECT_EQ(chain(config.error()), "Konnte Konfiguration nicht speichern\n" +
                                         (root / "file" / "rezedevi").string() +
                                         ": Not a directory (os error 20)");
    // The line announcing the defaults comes before the save and the one confirming it comes
    // after, so a failed save leaves just the first.
    EXPECT_EQ(log.lines(), std::vector<std::string>{
                               "INFO rezedevi::config: Erstelle Standard-Konfiguration..."});
    EXPECT_EQ(testing::read_file(root / "file"), "");
}

TEST(ConfigLoad, AHomeThatIsNotUtf8FailsTheFirstRunWithoutAFile) {
    testing::TempDir root;
    // The invalid byte ends up in every default path below this home, so the first run fails when
    // the defaults are turned into text, with the same message as to_toml gives.
    const fs::path home = root / "h\xFF";
    const auto config = Config::load(dirs_below(home));
    ASSERT_FALSE(config);
    EXPECT_EQ(config.error().message(), "path contains invalid UTF-8 characters");
    EXPECT_FALSE(fs::exists(home / ".config/rezedevi/config.toml"));
}

}  // namespace
}  // namespace rezedevi
