/*
 * Builds the German help pages and usage lines by reading the declarations held in a CLI::App, so
 * the text follows whatever commands and options are declared there. GermanHelp::make_help writes
 * the description and usage line, then collects the entries into sections, measures the widest
 * left column and pads each entry to it. usage_line and takes_value are shared with the
 * command-line parser, which uses them for its error messages.
 */
#include "app/cli_help.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace rezedevi::app::cli {
namespace {

struct Entry {
    std::string left;  // names, e.g. "-l, --list LIST"
    std::string description;
};

struct Section {
    std::string_view heading;
    std::vector<Entry> entries;
};

// CLI11 hides an option whose group is empty, so it must stay out of both the listing and the
// usage line.
bool shown(const CLI::Option* opt) { return !opt->get_group().empty(); }

std::vector<const CLI::Option*> positionals(const CLI::App& app) {
    return app.get_options([](const CLI::Option* o) { return shown(o) && o->get_positional(); });
}

std::vector<const CLI::Option*> options(const CLI::App& app) {
    return app.get_options([](const CLI::Option* o) { return shown(o) && o->nonpositional(); });
}

std::vector<const CLI::App*> commands(const CLI::App& app) {
    // With a filter, get_subcommands goes through the declared subcommands; without one it would
    // return just those selected by a parse.
    return app.get_subcommands([](const CLI::App* sub) { return !sub->get_group().empty(); });
}

std::string names_of(const CLI::Option& opt) {
    std::vector<std::string> names;
    for (const std::string& s : opt.get_snames()) names.push_back("-" + s);
    for (const std::string& l : opt.get_lnames()) names.push_back("--" + l);
    std::string left = fmt::format("{}", fmt::join(names, ", "));
    if (takes_value(opt)) left += " " + opt.get_type_name();
    return left;
}

std::string description_of(const CLI::Option& opt) {
    // A flag's default is never shown. For --list, whose default is captured at declaration, the
    // text ends in "[Standard: all]".
    if (!takes_value(opt) || opt.get_default_str().empty()) return opt.get_description();
    return fmt::format("{} [Standard: {}]", opt.get_description(), opt.get_default_str());
}

std::vector<Section> sections_of(const CLI::App& app) {
    Section subs{"Befehle", {}};
    for (const CLI::App* sub : commands(app)) subs.entries.push_back({sub->get_name(), sub->get_description()});
    Section args{"Argumente", {}};
    for (const CLI::Option* opt : positionals(app)) {
        args.entries.push_back({opt->get_name(true), opt->get_description()});
    }
    Section opts{"Optionen", {}};
    for (const CLI::Option* opt : options(app)) opts.entries.push_back({names_of(*opt), description_of(*opt)});
    // Empty sections are returned too; make_help skips them.
    return {std::move(subs), std::move(args), std::move(opts)};
}

// One column width for the whole page, so that all descriptions line up.
std::size_t left_width(const std::vector<Section>& sections) {
    std::size_t width = 0;
    for (const Section& section : sections) {
        // size() counts bytes, so the columns line up as long as the names on the left are ASCII.
        for (const Entry& e : section.entries) width = std::max(width, e.left.size());
    }
    return width;
}

}  // namespace

// A flag expects no value (CLI11 still gives it a type size of one).
bool takes_value(const CLI::Option& opt) { return opt.get_expected_max() > 0; }

std::string usage_line(const CLI::App& app, std::string_view name) {
    std::string line = fmt::format("Aufruf: {}", name);
    if (!options(app).empty()) line += " [OPTIONEN]";
    if (!commands(app).empty()) line += " BEFEHL";
    for (const CLI::Option* opt : positionals(app)) {
        // "PACKAGE..." for an argument that takes several words.
        const std::string word = opt->get_name(true) + (opt->get_expected_max() > 1 ? "..." : "");
        // Brackets mark optional arguments: diff gives "Aufruf: rezedevi diff [OPTIONEN] PACKAGE
        // [OLD] [NEW]".
        line += opt->get_required() ? fmt::format(" {}", word) : fmt::format(" [{}]", word);
    }
    return line;
}

std::string GermanHelp::make_help(const CLI::App* app, std::string name, CLI::AppFormatMode) const {
    std::string out;
    if (!app->get_description().empty()) out += app->get_description() + "\n\n";
    out += usage_line(*app, name) + "\n";
    const std::vector<Section> sections = sections_of(*app);
    const std::size_t width = left_width(sections);
    for (const Section& section : sections) {
        if (section.entries.empty()) continue;
        out += fmt::format("\n{}:\n", section.heading);
        for (const Entry& e : section.entries) {
            // The inner braces take `width` as the minimum width of `left`, so the argument order
            // matters.
            out += fmt::format("  {:<{}}  {}\n", e.left, width, e.description);
        }
    }
    if (!commands(*app).empty()) out += fmt::format("\nHilfe zu einem Befehl: {} help BEFEHL\n", name);
    return out;
}

}  // namespace rezedevi::app::cli
