// Whether an update changes code that runs: a function body, top-level code,
// an install file or a file the build runs, not only the version and the
// checksums.
//
// Until the build files are read as bash reads them, the reading is
// conservative: every changed line of the PKGBUILD counts, except whole
// assignments of pkgver, pkgrel and epoch to a plain word and of the
// checksum arrays to plain words; every other build file that comes, goes or
// changes counts whole, as does a file whose earlier text was not kept.
#pragma once

#include <span>

#include "history/record.hpp"

namespace rezedevi::scan {

bool changes_code(std::span<const history::RecordedFile> before, std::span<const history::RecordedFile> after);

}  // namespace rezedevi::scan
