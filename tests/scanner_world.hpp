// The world a scan talks to, faked for tests: one loopback server playing the
// AUR web service (info query and git snapshots) and both IOC feeds, a fake
// pacman in a temporary directory put first on PATH, and temporary IOC cache
// and state directories. Every request and every pacman call is recorded.
#pragma once

#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "http_test_server.hpp"
#include "scan/scanner.hpp"
#include "snapshot_writer.hpp"
#include "test_support.hpp"
#include "namespaces.hpp"

namespace rezedevi::testing {

// An info reply with one package; `url_path` and `url` left out when unset.
std::string info_reply(const std::string& name, const std::optional<std::string>& url_path,
                       const std::optional<std::string>& url = std::nullopt);

// "/cgit/aur.git/snapshot/<name>.tar.gz", as the AUR gives URLPath.
std::string snapshot_path(const std::string& name);

// A benign PKGBUILD from a trusted host with a checksum: 96, Safe, no warnings.
std::string clean_pkgbuild();

// A release of an AUR package as its info reply and snapshot tell it: who
// holds it (co-maintainer "helper", submitter "founder"), its version, its
// build files and its upstream URL.
struct AurRelease {
    std::string maintainer = "alice";
    std::string version = "1.2.3-1";
    std::string pkgbuild = clean_pkgbuild();
    std::vector<TarEntry> files{};
    std::string url = "https://github.com/example/hello-tool";
};

class ScanWorld {
public:
    ScanWorld();
    ScanWorld(const ScanWorld&) = delete;
    ScanWorld& operator=(const ScanWorld&) = delete;

    // A package the AUR knows, whose snapshot holds that PKGBUILD and
    // `other_files` (paths relative to the package folder).
    void add_aur_package(const std::string& name, const std::string& pkgbuild,
                         const std::optional<std::string>& url = std::nullopt,
                         const std::vector<TarEntry>& other_files = {});
    // The same, from now on with this release's reply and files.
    void publish(const std::string& name, const AurRelease& release = {});
    // Replies for the info query of `name` and the snapshot of `pkgbase`.
    // Unknown names get an empty result, unknown snapshots a 404. A query
    // for several names gets the records of their replies together, as the
    // AUR answers it.
    void set_info(const std::string& name, CannedReply reply);
    void set_snapshot(const std::string& pkgbase, CannedReply reply);
    // From now on the snapshot of `pkgbase` sends half of its body, then
    // nothing until the world goes away.
    void stall_snapshot(const std::string& pkgbase);
    // From now on no info reply goes out before `queries` info queries have
    // come in; after 30 s of waiting one goes out anyway, and
    // info_replies_held_in_vain() tells so.
    void hold_info_replies_until(std::size_t queries);
    // The same until `requests` snapshot requests have come in.
    void hold_info_replies_until_snapshot_requests(std::size_t requests);
    bool info_replies_held_in_vain() const;
    void set_gist(CannedReply reply);
    void set_blocklist(CannedReply reply);

    // What `pacman -Qi -- NAME` prints; without it pacman says on standard
    // error that the package was not found and exits with 1.
    void set_pacman_info(const std::string& name, const std::string& text);
    // What `pacman -Sl` prints (nothing without it).
    void set_pacman_sync(const std::string& text);
    // What `pacman -Qm` prints and its exit status.
    void set_pacman_foreign(const std::string& text, int status = 0);

    // Request targets in arrival order, e.g. "/rpc/v5/info?arg[]=yay".
    std::vector<std::string> targets() const;
    // How many connections the requests came over.
    std::size_t connections() const;
    // Forgets the requests and pacman calls so far, the IOC cache and the
    // history.
    void start_afresh();
    // One entry per pacman run, its arguments in brackets: "[-Qi][--][yay]".
    std::vector<std::string> pacman_calls() const;

    std::filesystem::path ioc_cache_dir() const { return dir_ / "cache"; }
    std::filesystem::path state_dir() const { return dir_ / "state"; }
    const TempDir& dir() const { return dir_; }
    // The fake endpoints, the cache directory and the default pacman (PATH).
    ScannerOptions options() const;
    Scanner scanner() const;

private:
    CannedReply info_for(const std::vector<std::string>& names) const;

    TempDir dir_;
    std::filesystem::path bin_;
    std::optional<ScopedEnv> path_;
    mutable std::mutex mutex_;
    std::map<std::string, CannedReply> info_, snapshots_;
    std::set<std::string> stalled_;
    CannedReply gist_, blocklist_;
    std::vector<std::string> targets_;
    std::set<int> client_ports_;
    std::condition_variable info_arrived_;
    std::size_t info_queries_ = 0, info_hold_ = 0;
    std::size_t snapshot_requests_ = 0, snapshot_hold_ = 0;
    bool held_in_vain_ = false;
    // Last, so that it goes first: a request that comes in after the scan
    // that sent it (a guess dropped unread) still finds what it records to.
    LoopbackServer server_;
};

}  // namespace rezedevi::testing
