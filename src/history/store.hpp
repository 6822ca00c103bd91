// The store of past scans: one SQLite file, history.sqlite3 in the state
// directory, shared by every run of the user (the hook's runs use root's).
//
// Invariants:
//   * every change is one transaction, so a run killed at any point leaves
//     each record whole or absent; the journal is SQLite's write-ahead log,
//     synced at checkpoints (a crash of the process loses nothing that was
//     committed; only a crash of the machine may lose the last commits);
//   * concurrent runs take turns for the write lock, each waiting at most
//     the busy timeout;
//   * the file and its companions (-wal, -shm, -journal) are regular files
//     of mode 0600 in the state directory (0700 when made here): a link is
//     never followed out of it;
//   * a file that is not this program's store (corrupt, foreign, a link) is
//     moved aside under a name that says so, and a new store begins; a store
//     of a newer schema is left alone and not used;
//   * values are bound as parameters, never written into the SQL.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "history/database.hpp"
#include "history/record.hpp"
#include "platform/files.hpp"

namespace rezedevi::history {

inline constexpr std::string_view store_file_name = "history.sqlite3";
// Records kept per package; the oldest go first.
inline constexpr std::size_t kept_records = 10;
// File content kept per record; files beyond it keep their digest only.
inline constexpr std::uint64_t max_content_bytes = platform::files::mebibyte;

struct StoreOptions {
    // How long a run waits for another's write lock before it gives up.
    std::chrono::milliseconds busy_timeout = std::chrono::seconds(3);
    std::function<TimePoint()> clock = [] { return std::chrono::system_clock::now(); };
    // Called inside each write transaction before it commits (tests: a run
    // stopped there).
    std::function<void()> before_commit{};
};

class Store {
public:
    // The store in `state_dir`, made (with the directory) when it is not
    // there.
    static Result<Store> open(const std::filesystem::path& state_dir, StoreOptions options = {});
    // The store if there is one; nothing is made.
    static Result<std::optional<Store>> open_existing(const std::filesystem::path& state_dir,
                                                      StoreOptions options = {});

    // Adds `record` with the clock's time, or, when the package's last
    // record holds the same state, moves that one's last check; then keeps
    // the package's last kept_records. Its files' content is kept up to
    // max_content_bytes, in their order.
    Status record(const ScanRecord& record);
    // The same for each of `records`, in one transaction.
    Status record(std::span<const ScanRecord> records);

    // Which files' texts a reading wants; the others come with their digest
    // alone.
    using WantedTexts = std::function<bool(const RecordedFile&)>;
    static bool every_text(const RecordedFile&) { return true; }

    // The package's last record that holds build files, with its files,
    // findings and details.
    Result<std::optional<ScanRecord>> last_with_files(std::string_view name,
                                                      const WantedTexts& wanted = every_text);
    // The last record of that version, in full.
    Result<std::optional<ScanRecord>> last_of_version(std::string_view name, std::string_view version);
    // Every record of the package, newest first, without files, findings
    // or details.
    Result<std::vector<ScanRecord>> records(std::string_view name);

    const std::filesystem::path& file() const { return db_.file(); }

    // Whether the last failure found the file corrupt.
    bool corrupt() const { return is_corruption(db_.failure_code()); }
    // Moves a store found corrupt in use aside, with the warning of a corrupt
    // file at the start, so that the next run begins a new one. The store is
    // of no use afterwards.
    Status set_aside();

private:
    struct FileIdentity {
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
    };
    Store(Database db, StoreOptions options, FileIdentity identity)
        : db_(std::move(db)), options_(std::move(options)), identity_(identity) {}
    static Result<std::optional<Store>> open(const std::filesystem::path& state_dir, StoreOptions options,
                                             bool create);

    Result<bool> merge_into_last(const ScanRecord& record, std::int64_t now);
    Status insert(const ScanRecord& record, std::int64_t now);
    Status insert_files(std::int64_t id, const std::vector<RecordedFile>& files);
    Status insert_findings(std::int64_t id, const std::vector<RecordedFinding>& findings);
    Status prune(std::string_view name);
    Result<std::optional<ScanRecord>> full(Result<Statement> query, const WantedTexts& wanted);
    Status read_files(ScanRecord& record, const WantedTexts& wanted);
    Status read_findings(ScanRecord& record);

    Database db_;
    StoreOptions options_;
    FileIdentity identity_;
};

}  // namespace rezedevi::history
