// Code injected through patches: the lines a patch adds become part of the
// program that the package builds and installs, where no build-file rule
// looks. A patch whose added lines fetch something from the network and run
// it (exec(urlopen(…)), eval(get(…)), os.system("curl … | sh")) plants a
// downloader in that program.
#pragma once

#include <string_view>
#include <vector>

#include "trust/judgement.hpp"

namespace rezedevi::trust {

// Whether a file of that name is a patch: .patch or .diff, in any case.
bool is_patch(std::string_view name) noexcept;

// The added lines of a unified diff that fetch and run, each fetch with an
// exec or eval on the same added line or within a few added lines of the
// same hunk; one finding per hunk.
std::vector<Judgement> judge_patch(std::string_view name, std::string_view text);

}  // namespace rezedevi::trust
