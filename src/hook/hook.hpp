// The ALPM hook: the hook file and check-script texts (the files the
// package installs, src/hook/), and writing them into and deleting them from
// the package manager's hook directory, for an installation from source.
// Neither operation uses the configuration or the network.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "error.hpp"

namespace rezedevi::hook {

inline constexpr std::string_view alpm_hook_directory = "/usr/share/libalpm/hooks";
inline constexpr std::string_view hook_file_name = "rezedevi-pre-install.hook";
inline constexpr std::string_view check_script_name = "rezedevi-check.sh";

// Fixed texts. They name the production paths of the script and the program
// whatever directory they are written to.
std::string_view hook_file_text();
std::string_view check_script_text();

// What install_hook found: no package's hook (it wrote both files), or the
// package whose hook is there already (it wrote nothing).
struct Installed {
    std::optional<std::string> owner{};
};

// Writes the hook file (bits of a new file, or those it already has) and then
// the check script (0755). A hook file already written stays when the script
// fails. Every error names the file in its cause; a missing hook directory
// is named as such. A hook file that a package owns (`pacman -Qqo`) is left
// as it is.
Result<Installed> install_hook(const std::filesystem::path& hook_dir = alpm_hook_directory,
                               const std::string& pacman = "pacman");

// Deletes both files; a missing file is a warning, not an error. A deletion
// refused for want of rights is "Konnte ALPM Hook nicht entfernen
// (Root-Rechte nötig)" (or "Konnte Hook-Script ..."), the file named in the
// cause.
Status remove_hook(const std::filesystem::path& hook_dir = alpm_hook_directory);

}  // namespace rezedevi::hook
