#include "app/cli.hpp"

#include <algorithm>
#include <memory>
#include <vector>

#include <CLI/CLI.hpp>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "text/ascii.hpp"
#include "text/utf8.hpp"

namespace rezedevi::app::cli {
namespace {

constexpr const char* program = "rezedevi";
constexpr const char* about = "👻 Trust-Scoring + IOC-Scanner für Arch Linux AUR-Pakete";
constexpr const char* version = "rezedevi 0.1.0";
constexpr int usage_status = 2;

struct Values {
    std::string package;
    bool verbose = false;
    bool json = false;
    std::string list = "all";
    std::string help_topic;
};

// The declarations bind to `values`, so both live in one object that stays put.
class Parser {
public:
    Parser() {
        app_.set_version_flag("-V,--version", version);
        app_.require_subcommand(1);

        auto* scan = app_.add_subcommand(std::string(Scan::name), "Scannt ein einzelnes AUR-Paket");
        add_package(*scan);
        add_verbose(*scan);
        scan->add_flag("--json", values_.json);

        add_verbose(*app_.add_subcommand(std::string(ScanAll::name),
                                         "Scannt alle installierten AUR-Pakete"));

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

        app_.add_subcommand("help", "Print this message or the help of the given subcommand")
            ->add_option("COMMAND", values_.help_topic, "The subcommand whose help to show")
            ->type_name("");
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

    std::string usage_of(const CLI::App* sub) const {
        const CLI::App& app = sub == nullptr ? app_ : *sub;
        const std::string name =
            sub == nullptr ? program : fmt::format("{} {}", program, sub->get_name());
        return CLI::Formatter().make_usage(&app, name);
    }

private:
    void add_package(CLI::App& sub) {
        sub.add_option("PACKAGE", values_.package, "Paketname")->required()->type_name("");
    }
    void add_verbose(CLI::App& sub) {
        sub.add_flag("-v,--verbose", values_.verbose, "Zeigt detaillierte Analyse");
    }

    CLI::App app_{about, program};
    Values values_;
};

ParserExit usage_error(const Parser& parser, const CLI::App* sub, std::string_view message) {
    return {usage_status, "",
            fmt::format("{}\n{}Run with --help for more information.\n", message,
                        parser.usage_of(sub))};
}

// A similar name for a mistyped subcommand: same letters in another case, or
// the beginning of a name.
std::string suggestion(const CLI::App& app, std::string_view word) {
    for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; })) {
        const std::string& name = sub->get_name();
        if (text::equal_ignoring_ascii_case(name, word) || (word.size() >= 2 && name.starts_with(word))) {
            return fmt::format("\n  tip: a similar subcommand exists: '{}'", name);
        }
    }
    return {};
}

ParserExit unknown_subcommand(Parser& parser, std::string_view word) {
    return usage_error(
        parser, nullptr,
        fmt::format("unrecognized subcommand '{}'{}", word, suggestion(parser.app(), word)));
}

// CLI11 collects extra words per subcommand; show them as the user wrote them.
std::vector<std::string> in_command_line_order(std::vector<std::string> extras,
                                               std::span<const std::string> args) {
    std::vector<std::string> ordered;
    for (const std::string& arg : args) {
        const auto found = std::find(extras.begin(), extras.end(), arg);
        if (found == extras.end()) continue;
        ordered.push_back(arg);
        extras.erase(found);
    }
    return ordered;
}

// CLI11 checks requirements before it complains about extra words, so a
// misspelt subcommand would read "A subcommand is required" and scan --version
// "PACKAGE is required". The extra words are the better message.
ParserExit rejected(Parser& parser, const CLI::ParseError& error,
                    std::span<const std::string> args) {
    const CLI::App* sub = parser.selected();
    const std::vector<std::string> extras =
        in_command_line_order(parser.app().remaining(true), args);
    if (extras.empty()) return usage_error(parser, sub, error.what());
    if (sub == nullptr && !extras.front().starts_with('-')) {
        return unknown_subcommand(parser, extras.front());
    }
    const char* lead = extras.size() == 1 ? "The following argument was not expected:"
                                          : "The following arguments were not expected:";
    return usage_error(parser, sub, fmt::format("{} {}", lead, fmt::join(extras, " ")));
}

ParseOutcome help_command(const Values& values) {
    Parser fresh;
    if (values.help_topic.empty()) return ParserExit{0, fresh.help_of(nullptr), ""};
    const auto named = fresh.app().get_subcommands(
        [&](const CLI::App* sub) { return sub->get_name() == values.help_topic; });
    if (named.empty()) return unknown_subcommand(fresh, values.help_topic);
    return ParserExit{0, fresh.help_of(named.front()), ""};
}

CliCommand command_of(std::string_view name, const Values& v) {
    if (name == Scan::name) return Scan{v.package, v.verbose, v.json};
    if (name == ScanAll::name) return ScanAll{v.verbose};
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
            return usage_error(parser, nullptr,
                               "invalid UTF-8 was detected in one or more arguments");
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
    return Cli{command_of(name, parser.values())};
}

ParseOutcome parse(int argc, const char* const* argv) {
    std::vector<std::string> args(argv, argv + argc);
    return parse(args);
}

}  // namespace rezedevi::app::cli
