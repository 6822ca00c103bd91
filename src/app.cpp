/*
 * Takes one command line from its arguments to an exit status. After parsing, run_command sets up
 * console, directories, configuration and scanner, and std::visit picks the run overload for the
 * parsed command. The overloads share a Session of references and hand failures back as a Status,
 * which ends up in report: error text on the error stream, exit status 1. Exceptions take the same
 * way out, while a parser exit brings its own texts and status.
 */
#include "app.hpp"

#include <exception>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "cli.hpp"
#include "config.hpp"
#include "console.hpp"
#include "log.hpp"

namespace rezedevi::app {
namespace {

// What every command works with for one run.
struct Session {
    // The session owns nothing: console and scanner are locals of run_command and the world
    // belongs to its caller, so it must not outlive that call.
    console::Console& console;
    Scanner& scanner;
    const World& world;
};

// The banner goes out before the scan starts and so also precedes an error.
Status run(const cli::Scan& c, Session& s) {
    console::print_scan_banner(s.console, c.package);
    auto result = s.scanner.scan_package(c.package);
    if (!result) return fail(std::move(result).error());
    console::print_scan_result(s.console, *result);
    // Last, so the hook's check script finds it on the final line.
    if (c.json) console::print_scan_json(s.console, *result);
    // An empty Status means success, which the outer run turns into exit status 0.
    return {};
}

// The results are printed together once the whole sweep has returned; if it fails, only the banner
// has been shown.
Status run(const cli::ScanAll&, Session& s) {
    console::print_sweep_banner(s.console);
    auto results = s.scanner.scan_all_installed();
    if (!results) return fail(std::move(results).error());
    console::print_sweep(s.console, *results);
    return {};
}

Status run(const cli::CheckIoc& c, Session& s) {
    return console::run_check_ioc(s.console, s.scanner, c.list);
}

// The confirmation is printed only after the change succeeded; otherwise the scanner's error is
// passed up unchanged.
Status run(const cli::Allow& c, Session& s) {
    if (auto added = s.scanner.add_to_whitelist(c.package); !added) return added;
    console::print_whitelist_added(s.console, c.package);
    return {};
}

Status run(const cli::Deny& c, Session& s) {
    if (auto removed = s.scanner.remove_from_whitelist(c.package); !removed) return removed;
    console::print_whitelist_removed(s.console, c.package);
    return {};
}

// The loaded configuration was moved into the scanner at start-up, so it is shown from there.
Status run(const cli::Config&, Session& s) {
    console::show_config(s.console, s.scanner);
    return {};
}

// Needs only the hook directory, yet start-up has already run, so a configuration that fails to
// load stops this command too.
Status run(const cli::InstallHook&, Session& s) {
    if (auto installed = install_hook(s.world.hook_dir); !installed) return installed;
    console::print_hook_installed(s.console);
    return {};
}

Status run(const cli::RemoveHook&, Session& s) {
    if (auto removed = remove_hook(s.world.hook_dir); !removed) return removed;
    console::print_hook_removed(s.console);
    return {};
}

Status run(const cli::Cache&, Session& s) {
    return console::show_cache_status(s.console, s.scanner);
}

// Start-up after parsing, in its fixed order, then the command.
Status run_command(const Cli& cli, const World& world) {
    console::Console console = console::Console::for_stream(world.out, world.env);

    auto dirs = ProjectDirs::from_environment(world.env, world.database_home);
    if (!dirs) return fail(dirs.error());
    auto config = KirelConfig::load(*dirs);
    if (!config) return fail(config.error());

    // A copy, since the world is const. A cache directory set by the caller wins over the one
    // derived from the project directories.
    ScannerOptions options = world.scanner;
    if (!options.ioc_cache_dir) options.ioc_cache_dir = ioc_cache_dir(*dirs);
    // Moves the configuration away; later code has to go through the scanner.
    auto scanner = Scanner::create(std::move(*config), std::move(options));
    if (!scanner) return fail(std::move(scanner).error());

    Session session{console, *scanner, world};
    // Each command type in the variant needs a run overload returning Status, or this does not
    // compile.
    return std::visit([&](const auto& command) { return run(command, session); }, cli.command);
}

// Writes by length, so a NUL byte does not end the text, and flushes at once to keep output in
// order across the two streams.
void write(std::FILE* stream, std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

// Flushing the output first puts what the command already printed ahead of the error when both
// streams share a terminal.
int report(const Error& error, const World& world) {
    std::fflush(world.out);
    write(world.err, error_report(error));
    return 1;
}

}  // namespace

// A single cause is indented without a number, several are numbered from 0: causes b and c give "
// 0: b" and "    1: c". Message and causes are escaped one by one, so control characters in them
// do not reach the terminal while the report's own line feeds stay.
std::string error_report(const Error& error) {
    std::string out = fmt::format("Error: {}\n", console::escape_controls(error.message()));
    const std::vector<std::string> causes = error.causes();
    if (causes.empty()) return out;
    out += "\nCaused by:\n";
    if (causes.size() == 1) {
        return out + fmt::format("    {}\n", console::escape_controls(causes.front()));
    }
    for (std::size_t i = 0; i < causes.size(); ++i) {
        out += fmt::format("{:>5}: {}\n", i, console::escape_controls(causes[i]));
    }
    return out;
}

int run(std::span<const std::string> args, const World& world) {
    try {
        auto parsed = cli::parse(args);
        if (const auto* exit = std::get_if<cli::ParserExit>(&parsed)) {
            write(world.out, exit->out);
            write(world.err, exit->err);
            return exit->status;
        }
        const Status outcome = run_command(std::get<Cli>(parsed), world);
        return outcome ? 0 : report(outcome.error(), world);
    } catch (const std::exception& e) {
        // Library failures are turned into Errors at their module's edge; this
        // only catches what no module expected (out of memory and the like).
        return report(Error(e.what()), world);
    }
}

// This outer try covers what lies outside the one in run: starting the log and copying the
// arguments. No World exists at that point, so the report uses a default one.
int main(int argc, const char* const* argv) {
    try {
        log::init();
        return run(std::vector<std::string>(argv, argv + argc));
    } catch (const std::exception& e) {
        return report(Error(e.what()), World{});
    }
}

}  // namespace rezedevi::app
