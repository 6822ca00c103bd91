#include "scanner.hpp"

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "platform/files.hpp"
#include "platform/process.hpp"
#include "platform/utf8.hpp"

namespace rezedevi {
namespace fs = std::filesystem;
namespace {

std::vector<InstalledPackage> parse_listing(std::string_view text) {
    std::vector<InstalledPackage> packages;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const auto fields = utf8::split_white_space(text.substr(0, end));
        if (fields.size() >= 2) {
            packages.push_back({std::string(fields[0]), std::string(fields[1])});
        }
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    }
    return packages;
}

// pacman 6 prints nothing and exits with 1 when no foreign package is
// installed; that silence is an empty listing, not a failure.
bool found_nothing(const process::Output& output) {
    return output.exit_code == 1 && output.out.empty() && output.err.empty();
}

}  // namespace

Result<std::vector<InstalledPackage>> list_installed_aur_packages(const std::string& pacman) {
    const auto output = process::run(pacman, {"-Qm"});
    if (!output) return fail("Konnte pacman nicht ausführen", output.error());
    if (found_nothing(*output)) return std::vector<InstalledPackage>{};
    if (!output->success()) return fail("pacman -Qm fehlgeschlagen");
    if (!utf8::is_valid(output->out)) {
        return fail("Ausgabe von pacman -Qm ist kein gültiges UTF-8");
    }
    return parse_listing(output->out);
}

Whitelist parse_whitelist(std::string_view text) {
    const auto json = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (!json.is_array()) return {};
    Whitelist names;
    for (const auto& element : json) {
        if (!element.is_string()) return {};
        names.insert(element.get<std::string>());
    }
    return names;
}

std::string format_whitelist(const Whitelist& names) {
    if (names.empty()) return "[]";
    std::string text = "[";
    for (const auto& name : names) {
        if (text.size() > 1) text += ',';
        text += "\n  ";
        // Names are UTF-8 (the command line and the reader only let such
        // through); replacing instead of throwing keeps the writer total.
        text += nlohmann::json(name).dump(-1, ' ', /*ensure_ascii=*/false,
                                          nlohmann::json::error_handler_t::replace);
    }
    text += "\n]";
    return text;
}

Result<Whitelist> read_whitelist_file(const fs::path& ioc_cache_dir) {
    const fs::path path = ioc_cache_dir / whitelist_file_name;
    struct stat metadata {};
    if (::stat(path.c_str(), &metadata) != 0) return Whitelist{};
    const auto text = files::read_utf8(path);
    if (!text) return fail(text.error());
    return parse_whitelist(*text);
}

Status write_whitelist_file(const fs::path& ioc_cache_dir, const Whitelist& names) {
    return files::replace_atomically(ioc_cache_dir / whitelist_file_name, format_whitelist(names));
}

}  // namespace rezedevi
