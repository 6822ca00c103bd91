/*
 * Runs `pacman -Qm` and turns its output into name and version pairs; the exit status and the
 * encoding are checked before the text reaches the parser, which has no error of its own and
 * passes over lines it cannot use.
 */
#include "scan/listing.hpp"

#include "platform/process.hpp"
#include "text/utf8.hpp"

namespace rezedevi::scan {
namespace {

namespace process = platform::process;

// pacman 6 prints nothing and exits with 1 when no foreign package is
// installed; that silence is an empty listing, not a failure.
bool found_nothing(const process::Output& output) {
    return output.exit_code == 1 && output.out.empty() && output.err.empty();
}

}  // namespace

std::vector<InstalledPackage> parse_installed_packages(std::string_view text) {
    std::vector<InstalledPackage> packages;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const auto fields = text::utf8::split_white_space(text.substr(0, end));
        if (fields.size() >= 2) {
            packages.push_back({std::string(fields[0]), std::string(fields[1])});
        }
        // In "a 1\nb 2" the first break is at 3, so 4 characters go; the last line has no break,
        // and dropping the whole rest ends the loop.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    }
    return packages;
}

Result<std::vector<InstalledPackage>> list_installed_aur_packages(const std::string& pacman) {
    auto output = process::run(pacman, {"-Qm"});
    if (!output) return fail("Konnte pacman nicht ausführen", std::move(output).error());
    // Asked before success(), or a system without foreign packages would be reported as a failed
    // listing.
    if (found_nothing(*output)) return std::vector<InstalledPackage>{};
    if (!output->success()) return fail("pacman -Qm fehlgeschlagen");
    if (!text::utf8::is_valid(output->out)) {
        return fail("Ausgabe von pacman -Qm ist kein gültiges UTF-8");
    }
    return parse_installed_packages(output->out);
}

}  // namespace rezedevi::scan
