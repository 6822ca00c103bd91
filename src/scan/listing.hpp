// The installed foreign packages, as `pacman -Qm` lists them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"

namespace rezedevi::scan {

struct InstalledPackage {
    std::string name;
    std::string version;
    bool operator==(const InstalledPackage&) const = default;
};

// The lines of `pacman -Qm` (UTF-8) in order: each line split at runs of white
// space, its first two fields the name and the version; shorter lines are
// skipped.
std::vector<InstalledPackage> parse_installed_packages(std::string_view text);

// The installed foreign packages in pacman's order. `pacman` is looked up
// through PATH unless it holds a slash.
Result<std::vector<InstalledPackage>> list_installed_aur_packages(
    const std::string& pacman = "pacman");

}  // namespace rezedevi::scan
