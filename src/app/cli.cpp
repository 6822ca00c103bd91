#include "app/cli.hpp"

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <CLI/CLI.hpp>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app/cli_help.hpp"
#include "text/ascii.hpp"
#include "text/escape.hpp"
#include "text/utf8.hpp"

namespace rezedevi::app::cli {
namespace {

constexpr const char* program = "rezedevi";
constexpr const char* about = "👻 Trust-Scoring + IOC-Scanner für Arch Linux AUR-Pakete";
constexpr const char* version = "rezedevi 0.1.0";
constexpr const char* help_text = "Zeigt diese Hilfe";
constexpr int usage_status = 2;

struct Values {
    std::vector<std::string> packages;
    std::string package;
    bool verbose = false;
    bool json = false;
    bool offline = false;
    std::optional<std::string> dir;
    std::optional<std::string> fail_on;
    std::optional<std::string> format;
    bool no_history = false;
    std::optional<std::string> old_version;
    std::optional<std::string> new_version;
    std::string list = "all";
    std::string help_topic;
};

struct Level {
    std::string_view word;
    trust::ScanStatus status;
};
constexpr std::array<Level, 3> fail_on_levels = {{
    {"warning", trust::ScanStatus::Warning},
    {"suspicious", trust::ScanStatus::Suspicious},
    {"dangerous", trust::ScanStatus::Dangerous},
}};

struct FormatWord {
    std::string_view word;
    Format format;
};
constexpr std::array<FormatWord, 3> format_words = {{
    {"human", Format::Human},
    {"json", Format::Json},
    {"sarif", Format::Sarif},
}};

template <class Command>
using Tag = std::type_identity<Command>;

// Calls `each` with a Tag of every command, in declaration order.
template <class Each, std::size_t... I>
void for_each_command(Each&& each, std::index_sequence<I...>) {
    (each(Tag<std::variant_alternative_t<I, CliCommand>>{}), ...);
}
template <class Each>
void for_each_command(Each&& each) {
    for_each_command(each, std::make_index_sequence<std::variant_size_v<CliCommand>>{});
}

// The declarations bind to `values`, so both live in one object that stays put.
class Parser {
public:
    Parser() {
        // Subcommands take the formatter and the help flag over from their
        // parent when they are added, so both are set first.
        app_.formatter(std::make_shared<GermanHelp>());
        app_.set_help_flag("-h,--help", help_text);
        app_.set_version_flag("-V,--version", version, "Zeigt die Version");
        app_.require_subcommand(1);
        for_each_command([this]<class Command>(Tag<Command> tag) {
            declare(*app_.add_subcommand(std::string(Command::name), std::string(Command::about)), tag);
        });
        app_.add_subcommand("help", "Zeigt die Hilfe des Programms oder eines Befehls")
            ->add_option("BEFEHL", values_.help_topic, "Befehl, dessen Hilfe gezeigt wird");
    }
    Parser(const Parser&) = delete;
    Parser& operator=(const Parser&) = delete;

    CLI::App& app() { return app_; }
    const Values& values() const { return values_; }

    // The subcommand the parse selected, or nullptr.
    const CLI::App* selected() const {
        const auto chosen = app_.get_subcommands();
        return chosen.empty() ? nullptr : chosen.front();
    }

    // Help of the top level or of one subcommand, from declarations that no
    // parse has touched (CLI11 would otherwise show the selected subcommand's).
    std::string help_of(const CLI::App* sub) const {
        return sub == nullptr ? app_.help() : sub->help(program);
    }

    // How the top level or a subcommand is called, e.g. "rezedevi scan".
    static std::string name_of(const CLI::App* sub) {
        return sub == nullptr ? program : fmt::format("{} {}", program, sub->get_name());
    }

    std::string usage_of(const CLI::App* sub) const {
        return usage_line(sub == nullptr ? app_ : *sub, name_of(sub));
    }

private:
    // Each command's arguments; a command without its overload does not compile.
    void declare(CLI::App& sub, Tag<Scan>) {
        sub.add_option("PACKAGE", values_.packages, "Paketname")->required();
        add_verbose(sub);
        sub.add_flag("--json", values_.json, "Gibt nach dem Bericht die JSON-Statuszeile aus");
        sub.add_option("--dir", values_.dir, "Bewertet die Build-Dateien in DIR statt der des AUR")
            ->type_name("DIR");
        sub.add_flag("--offline", values_.offline,
                     "Mit --dir: ohne Netz, IOC-Liste aus dem Cache, ohne AUR-Daten");
        add_fail_on(sub);
        add_format(sub, "Ausgabe: human, json oder mit --dir sarif");
        add_no_history(sub);
    }
    void declare(CLI::App& sub, Tag<ScanAll>) {
        add_verbose(sub);
        add_fail_on(sub);
        add_format(sub, "Ausgabe: human oder json");
        add_no_history(sub);
    }
    void declare(CLI::App& sub, Tag<History>) { add_package(sub); }
    void declare(CLI::App& sub, Tag<Diff>) {
        add_package(sub);
        sub.add_option("OLD", values_.old_version, "Geprüfte Version (Standard: die zuletzt geprüfte)");
        sub.add_option("NEW", values_.new_version, "Geprüfte Version (Standard: der Stand im AUR)");
    }
    void declare(CLI::App& sub, Tag<CheckIoc>) {
        sub.add_option("-l,--list", values_.list, "Spezifische Liste prüfen (atomicarch, all)")
            ->type_name("LIST")
            ->capture_default_str();
        add_format(sub, "Ausgabe: human oder json");
    }
    void declare(CLI::App& sub, Tag<Allow>) { add_package(sub); }
    void declare(CLI::App& sub, Tag<Deny>) { add_package(sub); }
    void declare(CLI::App&, Tag<Config>) {}
    void declare(CLI::App&, Tag<InstallHook>) {}
    void declare(CLI::App&, Tag<RemoveHook>) {}
    void declare(CLI::App&, Tag<Cache>) {}

    void add_package(CLI::App& sub) {
        sub.add_option("PACKAGE", values_.package, "Paketname")->required();
    }
    void add_verbose(CLI::App& sub) {
        sub.add_flag("-v,--verbose", values_.verbose, "Zeigt detaillierte Analyse");
    }
    void add_fail_on(CLI::App& sub) {
        sub.add_option("--fail-on", values_.fail_on,
                       "Status 3 ab LEVEL (warning, suspicious, dangerous) oder Fehler")
            ->type_name("LEVEL");
    }
    void add_no_history(CLI::App& sub) {
        sub.add_flag("--no-history", values_.no_history, "Ohne Vergleich mit dem Verlauf und ohne Eintrag darin");
    }
    void add_format(CLI::App& sub, std::string description) {
        sub.add_option("--format", values_.format, std::move(description))->type_name("FORMAT");
    }

    CLI::App app_{about, program};
    Values values_;
};

// "Fehler: …", the usage line and where to read more. `message` holds no
// outside text unescaped.
ParserExit usage_error(const Parser& parser, const CLI::App* sub, std::string_view message) {
    return {usage_status, "",
            fmt::format("Fehler: {}\n{}\nMehr dazu: {} --help\n", message, parser.usage_of(sub),
                        Parser::name_of(sub))};
}

// Words of the command line, shown as the user wrote them but harmless for
// the terminal.
std::string shown(std::string_view word) { return fmt::format("'{}'", text::escape_controls(word)); }

// A similar name for a mistyped subcommand: same letters in another case, or
// the beginning of a name.
std::string suggestion(const CLI::App& app, std::string_view word) {
    for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; })) {
        const std::string& name = sub->get_name();
        if (text::equal_ignoring_ascii_case(name, word) || (word.size() >= 2 && name.starts_with(word))) {
            return fmt::format("\n  Tipp: Gemeint ist wohl '{}'", name);
        }
    }
    return {};
}

ParserExit unknown_subcommand(Parser& parser, std::string_view word) {
    return usage_error(parser, nullptr,
                       fmt::format("Unbekannter Befehl {}{}", shown(word), suggestion(parser.app(), word)));
}

// CLI11 collects extra words per subcommand; show them in the order the user
// wrote them. Pieces CLI11 cut from a word ("-=x" of "-v=x") come last.
std::vector<std::string> in_command_line_order(std::vector<std::string> extras,
                                               std::span<const std::string> args) {
    std::vector<std::string> ordered;
    for (const std::string& arg : args) {
        const auto found = std::find(extras.begin(), extras.end(), arg);
        if (found == extras.end()) continue;
        ordered.push_back(arg);
        extras.erase(found);
    }
    ordered.insert(ordered.end(), extras.begin(), extras.end());
    return ordered;
}

ParserExit unexpected(Parser& parser, const CLI::App* sub, const std::vector<std::string>& extras) {
    std::vector<std::string> words;
    for (const std::string& extra : extras) words.push_back(shown(extra));
    const char* lead = extras.size() == 1 ? "Unerwartetes Argument" : "Unerwartete Argumente";
    return usage_error(parser, sub, fmt::format("{}: {}", lead, fmt::join(words, " ")));
}

// The word by which the user named `opt`, alone ("--list") or with its value
// attached ("--list=x", "-lx"), or nullptr.
const std::string* naming_word(const CLI::Option& opt, std::span<const std::string> words) {
    for (const std::string& word : words) {
        if (word == "--") break;
        for (const std::string& l : opt.get_lnames()) {
            const std::string name = "--" + l;
            if (word == name || word.starts_with(name + "=")) return &word;
        }
        for (const std::string& s : opt.get_snames()) {
            if (word.starts_with("-" + s) && !word.starts_with("--")) return &word;
        }
    }
    return nullptr;
}

// "--list", or "-l" for an option without a long name.
std::string display_name(const CLI::Option& opt) {
    return opt.get_lnames().empty() ? "-" + opt.get_snames().front() : "--" + opt.get_lnames().front();
}

std::optional<std::string> missing_argument(const CLI::App& sub) {
    for (const CLI::Option* opt : sub.get_options()) {
        if (opt->get_required() && opt->count() == 0) {
            return fmt::format("{} fehlt ({})", opt->get_description(), opt->get_name(true));
        }
    }
    return std::nullopt;
}

// An option given without its value or twice, or a flag given a value it
// cannot read ("--json=xyz").
std::optional<std::string> misused_option(const CLI::App& sub, const CLI::ParseError& error,
                                          std::span<const std::string> words) {
    const bool mismatch = dynamic_cast<const CLI::ArgumentMismatch*>(&error) != nullptr;
    const bool conversion = dynamic_cast<const CLI::ConversionError*>(&error) != nullptr;
    for (const CLI::Option* opt : sub.get_options()) {
        const std::string* word = opt->nonpositional() ? naming_word(*opt, words) : nullptr;
        if (word == nullptr) continue;
        const std::string name = display_name(*opt);
        if (mismatch && takes_value(*opt)) {
            if (opt->count() > 1) return fmt::format("{} darf nur einmal stehen", name);
            return fmt::format("{} braucht einen Wert ({})", name, opt->get_type_name());
        }
        const auto equals = word->find('=');
        if (conversion && !takes_value(*opt) && equals != std::string::npos) {
            return fmt::format("Ungültiger Wert für {}: {}", name, shown(word->substr(equals + 1)));
        }
    }
    return std::nullopt;
}

// What CLI11 found wrong, said from the parse's state rather than from
// CLI11's English text, whose wording changes between its versions.
std::string what_is_wrong(const CLI::App* sub, const CLI::ParseError& error,
                          std::span<const std::string> words) {
    if (sub == nullptr) return "Befehl fehlt";
    if (dynamic_cast<const CLI::RequiredError*>(&error) != nullptr) {
        if (auto missing = missing_argument(*sub)) return *std::move(missing);
    }
    if (auto misused = misused_option(*sub, error, words)) return *std::move(misused);
    // Not reachable with the declarations above; CLI11's own words, quoted.
    return fmt::format("Befehlszeile nicht verstanden ({})", text::escape_controls(error.what()));
}

// CLI11 checks requirements before it complains about extra words, so a
// misspelt subcommand would read "A subcommand is required" and scan --version
// "PACKAGE is required". The extra words are the better message.
ParserExit rejected(Parser& parser, const CLI::ParseError& error,
                    std::span<const std::string> args) {
    const CLI::App* sub = parser.selected();
    const std::vector<std::string> extras =
        in_command_line_order(parser.app().remaining(true), args);
    if (extras.empty()) return usage_error(parser, sub, what_is_wrong(sub, error, args));
    if (sub == nullptr && !extras.front().starts_with('-')) {
        return unknown_subcommand(parser, extras.front());
    }
    return unexpected(parser, sub, extras);
}

ParseOutcome help_command(const Values& values) {
    Parser fresh;
    if (values.help_topic.empty()) return ParserExit{0, fresh.help_of(nullptr), ""};
    const auto named = fresh.app().get_subcommands(
        [&](const CLI::App* sub) { return sub->get_name() == values.help_topic; });
    if (named.empty()) return unknown_subcommand(fresh, values.help_topic);
    return ParserExit{0, fresh.help_of(named.front()), ""};
}

// The level a --fail-on word names; nullopt for an unknown word.
std::optional<trust::ScanStatus> level_named(std::string_view word) {
    for (const Level& level : fail_on_levels) {
        if (level.word == word) return level.status;
    }
    return std::nullopt;
}

std::optional<Format> format_named(std::string_view word) {
    for (const FormatWord& f : format_words) {
        if (f.word == word) return f.format;
    }
    return std::nullopt;
}

// The directory of --dir: one that holds a PKGBUILD (a regular file: a link
// does not count, as in a snapshot). Whatever keeps a path from being
// looked at (no right to) is left to the scan, which reports it with the
// operating system's words.
std::optional<std::string> invalid_dir(const std::string& dir) {
    namespace fs = std::filesystem;
    std::error_code unknown;
    const fs::file_type type = dir.empty() ? fs::file_type::not_found : fs::status(dir, unknown).type();
    if (type == fs::file_type::none) return std::nullopt;
    if (type != fs::file_type::directory) return fmt::format("Kein Verzeichnis: {}", shown(dir));
    const fs::file_type pkgbuild = fs::symlink_status(fs::path(dir) / "PKGBUILD", unknown).type();
    if (pkgbuild == fs::file_type::none || pkgbuild == fs::file_type::regular) return std::nullopt;
    return fmt::format("Kein PKGBUILD in {}", shown(dir));
}

// What the words of --fail-on and --format name, and which options of scan
// go together: --dir scans one package, --offline and SARIF need --dir, and
// the status line of --json belongs to the report.
std::optional<std::string> invalid_value(std::string_view command, const Values& v) {
    if (v.fail_on && !level_named(*v.fail_on)) {
        return fmt::format("Ungültiger Wert für --fail-on: {} (warning, suspicious, dangerous)",
                           shown(*v.fail_on));
    }
    const std::optional<Format> format = v.format ? format_named(*v.format) : Format::Human;
    const bool sarif_allowed = command == Scan::name && v.dir;
    if (!format || (*format == Format::Sarif && command != Scan::name)) {
        return fmt::format("Ungültiger Wert für --format: {} ({})", shown(v.format.value_or("")),
                           command == Scan::name ? "human, json, sarif" : "human, json");
    }
    if (*format == Format::Sarif && !sarif_allowed) return "--format sarif gibt es nur mit --dir";
    if (v.json && *format != Format::Human) {
        return "--json gehört zum Bericht: mit --format stehen die Daten schon in der Ausgabe";
    }
    if (v.offline && !v.dir) return "--offline gibt es nur mit --dir";
    if (v.dir && v.packages.size() > 1) return "Mit --dir wird genau ein Paket geprüft";
    return v.dir ? invalid_dir(*v.dir) : std::nullopt;
}

FailOn fail_on_of(const Values& v) { return v.fail_on ? level_named(*v.fail_on) : std::nullopt; }
Format format_of(const Values& v) { return v.format ? format_named(*v.format).value_or(Format::Human) : Format::Human; }

// Each command from the parsed values; a command without its overload does
// not compile.
CliCommand make(Tag<Scan>, const Values& v) {
    return Scan{v.packages,
                v.verbose,
                v.json,
                v.dir ? std::optional<std::filesystem::path>(*v.dir) : std::nullopt,
                fail_on_of(v),
                format_of(v),
                v.offline,
                v.no_history};
}
CliCommand make(Tag<ScanAll>, const Values& v) {
    return ScanAll{v.verbose, fail_on_of(v), format_of(v), v.no_history};
}
CliCommand make(Tag<History>, const Values& v) { return History{v.package}; }
CliCommand make(Tag<Diff>, const Values& v) { return Diff{v.package, v.old_version, v.new_version}; }
CliCommand make(Tag<CheckIoc>, const Values& v) { return CheckIoc{v.list, format_of(v)}; }
CliCommand make(Tag<Allow>, const Values& v) { return Allow{v.package}; }
CliCommand make(Tag<Deny>, const Values& v) { return Deny{v.package}; }
CliCommand make(Tag<Config>, const Values&) { return Config{}; }
CliCommand make(Tag<InstallHook>, const Values&) { return InstallHook{}; }
CliCommand make(Tag<RemoveHook>, const Values&) { return RemoveHook{}; }
CliCommand make(Tag<Cache>, const Values&) { return Cache{}; }

// The command named `name`; nullopt only for a name that no command has,
// which CLI11 does not let through.
std::optional<CliCommand> command_of(std::string_view name, const Values& v) {
    std::optional<CliCommand> command;
    for_each_command([&]<class Command>(Tag<Command> tag) {
        if (name == Command::name) command = make(tag, v);
    });
    return command;
}

// "-l=VALUE" means "-l VALUE", as "--list=VALUE" means "--list VALUE"; CLI11
// alone would keep the "=" as the value's first character. Only check-ioc
// has a short option with a value, and words after "--" are no options.
std::vector<std::string> with_short_option_values_split(std::span<const std::string> words) {
    const auto command = std::find_if(words.begin(), words.end(),
                                      [](const std::string& w) { return !w.starts_with('-'); });
    if (command == words.end() || *command != CheckIoc::name) return {words.begin(), words.end()};
    std::vector<std::string> out(words.begin(), command + 1);
    bool options_ended = false;
    for (auto word = command + 1; word != words.end(); ++word) {
        if (!options_ended && word->starts_with("-l=")) {
            out.emplace_back("-l");
            out.push_back(word->substr(3));
        } else {
            out.push_back(*word);
        }
        options_ended = options_ended || *word == "--";
    }
    return out;
}

// `--version` and `config` alone, which scripts and users start a process
// for most often, are answered without building the parser of every
// command: its set-up is half of such a run.
std::optional<ParseOutcome> shortcut(std::span<const std::string> args) {
    if (args.size() != 2) return std::nullopt;
    if (args[1] == "--version" || args[1] == "-V") return ParserExit{0, fmt::format("{}\n", version), ""};
    if (args[1] == Config::name) return Cli{Config{}};
    return std::nullopt;
}

}  // namespace

ParseOutcome parse(std::span<const std::string> args) {
    if (auto outcome = shortcut(args)) return *std::move(outcome);
    return parse_fully(args);
}

ParseOutcome parse_fully(std::span<const std::string> args) {
    Parser parser;
    if (args.size() <= 1) return ParserExit{usage_status, "", parser.help_of(nullptr)};

    // Arguments are texts: package names end up in URLs, log lines and argv.
    for (const std::string& arg : args.subspan(1)) {
        if (!text::utf8::is_valid(arg)) {
            return usage_error(parser, nullptr, "Ungültiges UTF-8 in den Argumenten");
        }
    }

    const std::vector<std::string> words = with_short_option_values_split(args.subspan(1));
    // CLI11 takes the arguments in reverse order.
    std::vector<std::string> reversed(words.rbegin(), words.rend());
    try {
        parser.app().parse(reversed);
    } catch (const CLI::CallForHelp&) {
        return ParserExit{0, parser.app().help(), ""};
    } catch (const CLI::CallForVersion& e) {
        return ParserExit{0, fmt::format("{}\n", e.what()), ""};
    } catch (const CLI::ParseError& e) {
        return rejected(parser, e, words);
    }

    const std::string name = parser.selected()->get_name();
    if (name == "help") return help_command(parser.values());
    if (auto invalid = invalid_value(name, parser.values())) {
        return usage_error(parser, parser.selected(), *invalid);
    }
    auto command = command_of(name, parser.values());
    if (!command) return unknown_subcommand(parser, name);
    return Cli{*std::move(command)};
}

ParseOutcome parse(int argc, const char* const* argv) {
    std::vector<std::string> args(argv, argv + argc);
    return parse(args);
}

}  // namespace rezedevi::app::cli
