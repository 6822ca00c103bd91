// What the store keeps of one scan, in plain texts and numbers: the folders
// above give them their meaning (scan/ writes and reads them), so a stored
// record never depends on the types of the code that made it.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace rezedevi::history {

using TimePoint = std::chrono::system_clock::time_point;

// Where the scanned build files came from.
enum class Origin : std::uint8_t {
    Aur,             // the AUR's snapshot
    Directory,       // a package directory (scan --dir)
    PackageManager,  // none: pacman's description of the installed package
};

// Who holds the package by the AUR's reply.
struct Hands {
    std::optional<std::string> maintainer{};  // none: orphaned
    std::vector<std::string> co_maintainers{};
    std::optional<std::string> submitter{};

    friend bool operator==(const Hands&, const Hands&) = default;
};

struct RecordedFile {
    std::string path;    // "PKGBUILD", or relative to the package folder
    std::string sha256;  // of the text that was scored
    // None when the scan's content cap left it out; the digest still tells
    // whether it changed.
    std::optional<std::string> content{};

    friend bool operator==(const RecordedFile&, const RecordedFile&) = default;
};

// One finding of the trust score, field by field.
struct RecordedFinding {
    std::string rule;
    std::string risk{};  // the risk kind's name; empty when it is no risk
    std::string message{};
    std::string file{};
    std::int64_t line = 0;
    std::string excerpt{};
    std::int64_t penalty = 0;
    std::string context{};

    friend bool operator==(const RecordedFinding&, const RecordedFinding&) = default;
};

struct ScanRecord {
    std::int64_t id = 0;  // given by the store
    std::string name;
    // A scan that finds the package as its last record left it adds no
    // record: it moves that record's last check and counts one more.
    TimePoint first_scanned{};
    TimePoint last_scanned{};
    std::int64_t scans = 1;
    Origin origin = Origin::Aur;
    std::optional<std::string> pkgbase{};
    std::optional<std::string> version{};
    std::optional<Hands> hands{};  // none without an AUR reply
    std::optional<std::string> source_url{};
    // Over the build files' paths and digests; none on pacman's description.
    std::optional<std::string> snapshot_sha256{};
    std::string status;  // as the status line names it, e.g. "Safe"
    std::uint32_t score = 0;
    std::string rule_set;  // the version of the rules that scored it
    // How the score was made, as the scanner wrote it; the store keeps it as
    // it is.
    std::string details{};
    std::vector<RecordedFile> files{};        // PKGBUILD first, as scanned
    std::vector<RecordedFinding> findings{};  // in the score's order

    friend bool operator==(const ScanRecord&, const ScanRecord&) = default;
};

}  // namespace rezedevi::history
