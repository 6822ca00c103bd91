// Which rules a score was made by. A score recorded for a set of build files
// is used again for the same files only while the rule set is the same, so
// whatever changes what a scan of the same files finds or scores must change
// rule_set_version(): the tables and numbers of constants.hpp do so by
// themselves, everything else (the analyses' code) by raising the revision.
#pragma once

#include <cstdint>
#include <string>

namespace rezedevi::trust {

// Raise with every change outside constants.hpp that changes a finding, a
// warning, a risk or a score of the same build files.
inline constexpr std::uint32_t rule_set_revision = 7;

// "<revision>-<16 hex digits of a digest of constants.hpp's values>".
const std::string& rule_set_version();

}  // namespace rezedevi::trust
