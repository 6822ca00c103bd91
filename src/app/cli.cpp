#include "app/cli.hpp"

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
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
    std::string package;
    bool verbose = false;
    bool json = false;
    std::optional<std::string> dir;
    std::optional<std::string> fail_on;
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

        auto* scan = app_.add_subcommand(std::string(Scan::name), "Scannt ein einzelnes AUR-Paket");
        add_package(*scan);
        add_verbose(*scan);
        scan->add_flag("--json", values_.json, "Gibt nach dem Bericht die JSON-Statuszeile aus");
        scan->add_option("--dir", values_.dir, "Bewertet die Build-Dateien in DIR statt der des AUR")
            ->type_name("DIR");
        add_fail_on(*scan);

        auto* scan_all =
            app_.add_subcommand(std::string(ScanAll::name), "Scannt alle installierten AUR-Pakete");
        add_verbose(*scan_all);
        add_fail_on(*scan_all);

        app_.add_subcommand(std::string(CheckIoc::name),
                            "Prüft gegen aktuelle IOC-Listen (Atomic Arch, etc.)")
            ->add_option("-l,--list", values_.list, "Spezifische Liste prüfen (atomicarch, all)")
            ->type_name("LIST")
            ->capture_default_str();

        add_package(
            *app_.add_subcommand(std::string(Allow::name), "Fügt Paket zur Whitelist hinzu"));
        add_package(*app_.add_subcommand(std::string(Deny::name), "Entfernt Paket von Whitelist"));
        app_.add_subcommand(std::string(Config::name), "Zeigt Konfiguration");
        app_.add_subcommand(std::string(InstallHook::name), "Installiert ALPM-Hook");
        app_.add_subcommand(std::string(RemoveHook::name), "Entfernt ALPM-Hook");
        app_.add_subcommand(std::string(Cache::name), "Zeigt Cache-Status");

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

// What is wrong with the values CLI11 accepted as text: a --fail-on word
// that names no level, and a --dir that names no directory or one without a
// PKGBUILD (a regular file: a link does not count, as in a snapshot).
// Whatever keeps a path from being looked at (no right to) is left to the
// scan, which reports it with the operating system's words.
std::optional<std::string> invalid_value(const Values& v) {
    namespace fs = std::filesystem;
    if (v.fail_on && !level_named(*v.fail_on)) {
        return fmt::format("Ungültiger Wert für --fail-on: {} (warning, suspicious, dangerous)",
                           shown(*v.fail_on));
    }
    if (!v.dir) return std::nullopt;
    std::error_code unknown;
    const fs::file_type dir =
        v.dir->empty() ? fs::file_type::not_found : fs::status(*v.dir, unknown).type();
    if (dir == fs::file_type::none) return std::nullopt;
    if (dir != fs::file_type::directory) return fmt::format("Kein Verzeichnis: {}", shown(*v.dir));
    const fs::file_type pkgbuild =
        fs::symlink_status(fs::path(*v.dir) / "PKGBUILD", unknown).type();
    if (pkgbuild == fs::file_type::none || pkgbuild == fs::file_type::regular) return std::nullopt;
    return fmt::format("Kein PKGBUILD in {}", shown(*v.dir));
}

CliCommand command_of(std::string_view name, const Values& v) {
    const FailOn fail_on = v.fail_on ? level_named(*v.fail_on) : std::nullopt;
    if (name == Scan::name) {
        return Scan{v.package, v.verbose, v.json,
                    v.dir ? std::optional<std::filesystem::path>(*v.dir) : std::nullopt, fail_on};
    }
    if (name == ScanAll::name) return ScanAll{v.verbose, fail_on};
    if (name == CheckIoc::name) return CheckIoc{v.list};
    if (name == Allow::name) return Allow{v.package};
    if (name == Deny::name) return Deny{v.package};
    if (name == Config::name) return Config{};
    if (name == InstallHook::name) return InstallHook{};
    if (name == RemoveHook::name) return RemoveHook{};
    return Cache{};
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

}  // namespace

ParseOutcome parse(std::span<const std::string> args) {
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
    if (auto invalid = invalid_value(parser.values())) {
        return usage_error(parser, parser.selected(), *invalid);
    }
    return Cli{command_of(name, parser.values())};
}

ParseOutcome parse(int argc, const char* const* argv) {
    std::vector<std::string> args(argv, argv + argc);
    return parse(args);
}

}  // namespace rezedevi::app::cli
