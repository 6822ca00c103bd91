#include "app.hpp"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <string_view>

#include <fmt/format.h>

#include "cli.hpp"
#include "config.hpp"
#include "console.hpp"
#include "hook.hpp"
#include "log.hpp"
#include "platform/files.hpp"

namespace rezedevi::app {
namespace {

// What every command works with for one run.
struct Session {
    console::Console& console;
    KirelConfig config;
    std::filesystem::path ioc_cache_dir;
};

Status not_available(std::string_view command) {
    return fail(fmt::format("Der Befehl `{}` ist in dieser Version noch nicht verfügbar", command));
}

Status run(const cli::Config&, Session& s) {
    console::show_config(s.console, s.config.config_path, s.ioc_cache_dir);
    return {};
}

Status run(const cli::Scan& c, Session&) { return not_available(c.name); }
Status run(const cli::ScanAll& c, Session&) { return not_available(c.name); }
Status run(const cli::CheckIoc& c, Session&) { return not_available(c.name); }
Status run(const cli::Allow& c, Session&) { return not_available(c.name); }
Status run(const cli::Deny& c, Session&) { return not_available(c.name); }
Status run(const cli::InstallHook&, Session& s) {
    if (auto installed = install_hook(); !installed) return installed;
    console::print_hook_installed(s.console);
    return {};
}

Status run(const cli::RemoveHook&, Session& s) {
    if (auto removed = remove_hook(); !removed) return removed;
    console::print_hook_removed(s.console);
    return {};
}
Status run(const cli::Cache& c, Session&) { return not_available(c.name); }

// Start-up after parsing, in its fixed order, then the command.
Status run_command(const Cli& cli) {
    console::Console console = console::Console::for_stdout();

    auto dirs = ProjectDirs::from_environment();
    if (!dirs) return fail(dirs.error());
    auto config = KirelConfig::load(*dirs);
    if (!config) return fail(config.error());

    // The Scanner is built here from the loaded configuration; it owns the
    // configuration and the IOC cache directory for the rest of the run, and
    // creating that directory is the first thing its construction does.
    Session session{console, std::move(*config), ioc_cache_dir(*dirs)};
    if (auto made = files::create_directories(session.ioc_cache_dir); !made) return made;

    return std::visit([&](const auto& command) { return run(command, session); }, cli.command);
}

void write(std::FILE* stream, std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

int report(const Error& error) {
    std::fflush(stdout);
    write(stderr, error_report(error));
    return 1;
}

}  // namespace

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

int main(int argc, const char* const* argv) {
    try {
        log::init();
        auto parsed = cli::parse(argc, argv);
        if (const auto* exit = std::get_if<cli::ParserExit>(&parsed)) {
            write(stdout, exit->out);
            write(stderr, exit->err);
            return exit->status;
        }
        const Status outcome = run_command(std::get<Cli>(parsed));
        return outcome ? 0 : report(outcome.error());
    } catch (const std::exception& e) {
        // Library failures are turned into Errors at their module's edge; this
        // only catches what no module expected (out of memory and the like).
        return report(Error(e.what()));
    }
}

}  // namespace rezedevi::app
