// What changed from one record of a package to the next: the maintainer, the
// build files, and which findings are new.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "history/record.hpp"

namespace rezedevi::history {

struct MaintainerChange {
    std::optional<std::string> from;  // none: it was orphaned
    std::optional<std::string> to;    // none: it is orphaned now

    friend bool operator==(const MaintainerChange&, const MaintainerChange&) = default;
};

struct FileChange {
    enum class Kind { Added, Removed, Changed };
    std::string path;
    Kind kind = Kind::Changed;

    friend bool operator==(const FileChange&, const FileChange&) = default;
};

struct Changes {
    // Only when both records hold an AUR reply's hands: a directory scan of
    // a package the AUR does not know has no maintainer to compare.
    std::optional<MaintainerChange> maintainer{};
    std::vector<FileChange> files{};  // by path, files of both records
    // Positions in the later record's findings. Findings are the same when
    // their rule, their file and the text of the line they are on are the
    // same (lines move when a file changes; a finding without a line, or in a
    // file whose text was not kept, by its excerpt), and they are counted: a
    // second hit of a rule on the same text is new.
    std::vector<std::size_t> new_findings{};

    friend bool operator==(const Changes&, const Changes&) = default;
};

Changes compare(const ScanRecord& before, const ScanRecord& after);

}  // namespace rezedevi::history
