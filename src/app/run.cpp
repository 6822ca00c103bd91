#include "app/run.hpp"

#include <exception>
#include <new>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "app/cli.hpp"
#include "app/commands.hpp"
#include "app/config.hpp"
#include "app/console.hpp"
#include "platform/dirs.hpp"
#include "platform/log.hpp"
#include "platform/terminal.hpp"
#include "text/escape.hpp"

namespace rezedevi::app {
namespace {

constexpr int error_status = 1;
constexpr int gate_status = 3;

// Start-up after parsing, in its fixed order, then the command. Log lines
// share standard output with the report, or go to standard error where
// standard output holds data; either way they are coloured where the report
// would be.
Result<Outcome> start_and_run(const Cli& cli, const World& world) {
    console::Console console = console::Console::for_stream(world.out, world.env);
    console::Console diagnostics = console::Console::for_stream(world.err, world.env);
    std::FILE* log = output_format(cli.command) == cli::Format::Human ? world.out : world.err;
    world.log_to(log, console::styling_active(world.env, platform::terminal::is_terminal(log)));

    auto dirs = platform::ProjectDirs::from_environment(world.env, world.database_home);
    if (!dirs) return fail(std::move(dirs).error());
    auto config = Config::load(*dirs);
    if (!config) return fail(std::move(config).error());

    scan::ScannerOptions options = world.scanner;
    if (!options.ioc_cache_dir) options.ioc_cache_dir = scan::ioc_cache_dir(*dirs);
    if (!options.state_dir) options.state_dir = dirs->state_dir;
    auto scanner = scan::Scanner::create(std::move(options));
    if (!scanner) return fail(std::move(scanner).error());

    Session session{console,        diagnostics,
                    *scanner,       *config,
                    world.hook_dir, platform::terminal::is_terminal(world.err),
                    world.scanner.pacman};
    return run_command(cli.command, session);
}

void write(std::FILE* stream, std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

int report(const Error& error, const World& world, int status = error_status) {
    // Buffered regular output is pushed out first, so that the error text follows it when both
    // streams end in the same terminal.
    std::fflush(world.out);
    write(world.err, error_report(error));
    return status;
}

// By the time it is caught, unwinding has freed what the failed step held,
// so the report itself can still be made.
constexpr std::string_view out_of_memory = "Nicht genug Arbeitsspeicher";

}  // namespace

int run(std::span<const std::string> args, const World& world) {
    // Whatever ends a command, the status of its failure is the same: under
    // --fail-on a package that could not be checked does not pass.
    int failure_status = error_status;
    try {
        auto parsed = cli::parse(args);
        if (const auto* exit = std::get_if<cli::ParserExit>(&parsed)) {
            write(world.out, exit->out);
            write(world.err, exit->err);
            return exit->status;
        }
        const Cli& cli = std::get<Cli>(parsed);
        if (has_gate(cli.command)) failure_status = gate_status;
        const Result<Outcome> outcome = start_and_run(cli, world);
        if (!outcome) return report(outcome.error(), world, failure_status);
        // A package that could not be scanned has had its error report.
        if (outcome->scan_failed) return failure_status;
        return outcome->gate == Gate::Failed ? gate_status : 0;
    } catch (const std::bad_alloc&) {
        return report(Error(std::string(out_of_memory)), world, failure_status);
    } catch (const std::exception& e) {
        // Library failures are turned into Errors at their module's edge; this
        // only catches what no module expected.
        return report(Error(e.what()), world, failure_status);
    }
}

int main(int argc, const char* const* argv) {
    try {
        platform::log::init();
        // run has handlers of its own; those below serve what is thrown before it starts, such as
        // while the arguments are copied into strings. A default World then supplies the streams.
        return run(std::vector<std::string>(argv, argv + argc));
    } catch (const std::bad_alloc&) {
        return report(Error(std::string(out_of_memory)), World{});
    } catch (const std::exception& e) {
        return report(Error(e.what()), World{});
    }
}

}  // namespace rezedevi::app
