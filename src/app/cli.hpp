// The command line: the eleven subcommands and their arguments, declared to
// CLI11, parsed into a Cli. Each command is one struct with its name, its
// help text and its fields; the parser is built from the list of them, so a
// command cannot be declared and then forgotten. Help, version and usage
// errors are not commands: parsing gives them back as the text and exit
// status the process ends with.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "trust/model.hpp"

namespace rezedevi::app {

namespace cli {

// The status from which on a scan fails the run's gate (exit status 3):
// Warning, Suspicious or Dangerous. Unset: no gate.
using FailOn = std::optional<trust::ScanStatus>;

// How the results are printed: the report, JSON Lines (one object per
// package, then a summary), or one SARIF document (scan --dir only).
enum class Format { Human, Json, Sarif };

struct Scan {
    static constexpr std::string_view name = "scan";
    static constexpr std::string_view about = "Scannt ein einzelnes AUR-Paket";
    std::vector<std::string> packages;  // one or more, scanned in this order
    bool verbose = false;  // adds the risks, category scores and files to the report
    bool json = false;     // adds the JSON status line after each report
    // The build files in this directory instead of the AUR's; it holds a
    // PKGBUILD (checked when parsing). Only with one package.
    std::optional<std::filesystem::path> dir{};
    FailOn fail_on{};
    Format format = Format::Human;
    bool offline = false;  // with dir only: no request at all
    bool no_history = false;  // neither compares with nor adds to the history
    bool operator==(const Scan&) const = default;
};
struct ScanAll {
    static constexpr std::string_view name = "scan-all";
    static constexpr std::string_view about = "Scannt alle installierten AUR-Pakete";
    bool verbose = false;
    FailOn fail_on{};
    Format format = Format::Human;
    bool no_history = false;
    bool operator==(const ScanAll&) const = default;
};
struct History {
    static constexpr std::string_view name = "history";
    static constexpr std::string_view about = "Zeigt die geprüften Versionen eines Pakets";
    std::string package;
    bool operator==(const History&) const = default;
};
// Between two recorded versions; without a newer one, the recorded and the
// AUR's current build files; without either, the last record's and the AUR's.
struct Diff {
    static constexpr std::string_view name = "diff";
    static constexpr std::string_view about = "Zeigt die Änderungen an den Build-Dateien eines Pakets";
    std::string package;
    std::optional<std::string> old_version{};
    std::optional<std::string> new_version{};
    bool operator==(const Diff&) const = default;
};
struct CheckIoc {
    static constexpr std::string_view name = "check-ioc";
    static constexpr std::string_view about = "Prüft gegen aktuelle IOC-Listen (Atomic Arch, etc.)";
    std::string list = "all";  // only shown in the heading; selects nothing
    Format format = Format::Human;
    bool operator==(const CheckIoc&) const = default;
};
struct Allow {
    static constexpr std::string_view name = "allow";
    static constexpr std::string_view about = "Fügt Paket zur Whitelist hinzu";
    std::string package;
    bool operator==(const Allow&) const = default;
};
struct Deny {
    static constexpr std::string_view name = "deny";
    static constexpr std::string_view about = "Entfernt Paket von Whitelist";
    std::string package;
    bool operator==(const Deny&) const = default;
};
struct Config {
    static constexpr std::string_view name = "config";
    static constexpr std::string_view about = "Zeigt Konfiguration";
    bool operator==(const Config&) const = default;
};
struct InstallHook {
    static constexpr std::string_view name = "install-hook";
    static constexpr std::string_view about = "Installiert ALPM-Hook";
    bool operator==(const InstallHook&) const = default;
};
struct RemoveHook {
    static constexpr std::string_view name = "remove-hook";
    static constexpr std::string_view about = "Entfernt ALPM-Hook";
    bool operator==(const RemoveHook&) const = default;
};
struct Cache {
    static constexpr std::string_view name = "cache";
    static constexpr std::string_view about = "Zeigt Cache-Status";
    bool operator==(const Cache&) const = default;
};

}  // namespace cli

// In declaration order, which is also the order of the help listing.
using CliCommand = std::variant<cli::Scan, cli::ScanAll, cli::History, cli::Diff, cli::CheckIoc, cli::Allow,
                                cli::Deny, cli::Config, cli::InstallHook, cli::RemoveHook, cli::Cache>;

struct Cli {
    CliCommand command;
    bool operator==(const Cli&) const = default;
};

namespace cli {

// Help, version or a rejected command line: what to write, and the status.
struct ParserExit {
    int status = 0;   // 0 for help and version, 2 for a usage error
    std::string out;  // for standard output
    std::string err;  // for standard error
    bool operator==(const ParserExit&) const = default;
};

using ParseOutcome = std::variant<Cli, ParserExit>;

// `args` is the whole argument vector; its first element, the program's path,
// is not interpreted.
ParseOutcome parse(std::span<const std::string> args);
ParseOutcome parse(int argc, const char* const* argv);
// The same without the shortcuts parse() takes for the command lines that
// need no parser; for tests, which hold the two to the same outcomes.
ParseOutcome parse_fully(std::span<const std::string> args);

}  // namespace cli
}  // namespace rezedevi::app
