// The shape of a dropper that hides in plain sight: a build that runs a
// script its source array fetches, unchecked (SKIP), from a host or a forge
// owner that the package's url= does not name. Pinned patches and icons of
// other owners are common and harmless; running such a file is the rare
// part, and the part that matters.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/model.hpp"
#include "trust/model.hpp"

namespace rezedevi::trust {

// One entry of a source array as makepkg reads it.
struct SourceEntry {
    std::string location;   // the address, without "name::" and a VCS prefix such as "git+"
    std::string file;       // its name in $srcdir: a file, or a VCS checkout's folder
    bool vcs = false;
    bool first = false;     // the first entry of its source array
    bool unchecked = false; // every sums array of its source array says SKIP at its place
};
// A sums array whose value the model cannot tell (`unknown_sums`) checks
// nothing that can be shown: a sum computed by the file itself proves no
// download.
std::vector<SourceEntry> read_sources(const std::vector<std::string>& entries,
                                      const std::vector<const std::vector<std::string>*>& sums,
                                      bool unknown_sums = false);

// Who publishes an address: a forge and its owner (github, gitlab.com,
// codeberg.org with the first path step, or a github.io subdomain), else
// the site (the host's last two labels) with no owner.
struct Publisher {
    std::string site;
    std::string owner;  // lower case; empty off the forges
    friend bool operator==(const Publisher&, const Publisher&) = default;
};
std::optional<Publisher> publisher_of(std::string_view address);

// Whether `url` (the package's url=) names the publisher of `address`.
bool names_publisher(std::optional<std::string_view> url, std::string_view address);

// Finds, along the walk of a PKGBUILD, the files its build runs (as
// RunFileFinder does, with where each is run) and what its top level assigns
// to url, the source arrays and the sums arrays.
class BuildFacts : public shell::RunFileFinder {
public:
    void step(const shell::Step& step) override;

    // After the walk; unset when the file does not tell.
    std::optional<std::string> url() const;
    // pkgbase and every pkgname, as far as known.
    std::vector<std::string> names() const;
    // Every source array's entries, the architecture-specific ones with their
    // own sums.
    std::vector<SourceEntry> sources() const;
    // Where files[i] runs: its offset in the PKGBUILD.
    std::size_t offset_of(std::size_t file) const { return file < offsets_.size() ? offsets_[file] : 0; }

private:
    struct Assigned {
        std::size_t offset = 0;
        std::string name;
        std::vector<std::string> values;
        bool known = true;
        bool append = false;
    };
    std::vector<Assigned> assigned_;  // in the order of their offsets
    std::vector<std::size_t> offsets_;

    std::map<std::string, std::optional<std::vector<std::string>>> values() const;
};

// A finding of rule `borrowed-script` for every file of `facts` that a build
// function runs and that comes unchecked from a publisher url= does not name.
std::vector<Finding> borrowed_scripts(const shell::Program& pkgbuild, const BuildFacts& facts);

}  // namespace rezedevi::trust
