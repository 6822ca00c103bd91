/*
 * Builds a fake package service, feeds and pacman, and hands out scanner options that point at
 * them. The constructor writes a shell script as pacman, registers the HTTP routes and then starts
 * the server. From then on handlers look up canned replies in maps that the setters fill, so a
 * test can change an answer between two scans. Handlers and test code run on different threads and
 * share those maps, the counters and the request log under one mutex. The pacman side shares plain
 * files in the bin directory instead.
 */
#include "scanner_world.hpp"
#include "namespaces.hpp"

#include <sys/stat.h>

#include <fstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

namespace rezedevi::testing {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// An info reply as the AUR's RPC v5 gives it.
std::string envelope(const nlohmann::json& results) {
    // The count comes from the array itself, so it agrees with the records: an empty array gives a
    // resultcount of 0.
    return nlohmann::json({{"resultcount", results.size()},
                           {"results", results},
                           {"type", "multiinfo"},
                           {"version", 5}})
        .dump();
}

}  // namespace

std::string info_reply(const std::string& name, const std::optional<std::string>& url_path,
                       const std::optional<std::string>& url) {
    nlohmann::json package = {{"Name", name},
                              {"PackageBase", name},
                              {"Version", "1.0-1"},
                              {"NumVotes", 12},
                              {"Popularity", 0.5},
                              {"Maintainer", "someone"}};
    if (url_path) package["URLPath"] = *url_path;
    if (url) package["URL"] = *url;
    return envelope(nlohmann::json::array({package}));
}

std::string snapshot_path(const std::string& name) {
    return "/cgit/aur.git/snapshot/" + name + ".tar.gz";
}

// Read from the source tree on each call, so the checkout must still be there when the tests run.
std::string clean_pkgbuild() {
    return read_file(fs::path(REZEDEVI_SOURCE_DIR) / "tests/fixtures/pkgbuilds/hello-tool/PKGBUILD");
}

namespace {

// Answers from its own directory: pacman-info/<name> for -Qi, foreign and
// foreign-status for -Qm.
std::string pacman_script(const fs::path& dir) {
    // The directory stands in single quotes, so blanks and dollar signs in it stay literal. For
    // -Qi the name is $3, because "--" is $2. With -Qm the text is printed whatever the exit
    // status is, and the status is 0 while no status file exists.
    return "#!/bin/sh\n"
           "d='" +
           dir.string() +
           "'\n"
           "for a in \"$@\"; do printf '[%s]' \"$a\"; done >> \"$d/calls\"\n"
           "echo >> \"$d/calls\"\n"
           "case \"$1\" in\n"
           "-Qm) [ -f \"$d/foreign\" ] && cat \"$d/foreign\"\n"
           "     exit \"$(cat \"$d/foreign-status\" 2>/dev/null || echo 0)\" ;;\n"
           "-Sl) [ -f \"$d/sync\" ] && cat \"$d/sync\"\n"
           "     exit 0 ;;\n"
           "-Qi) if [ -f \"$d/pacman-info/$3\" ]; then cat \"$d/pacman-info/$3\"; exit 0; fi\n"
           "     echo \"error: package '$3' was not found\" >&2; exit 1 ;;\n"
           "esac\n"
           "exit 2\n";
}

}  // namespace

ScanWorld::ScanWorld() : bin_(dir_ / "bin") {
    fs::create_directories(bin_ / "pacman-info");
    write_file(bin_ / "pacman", pacman_script(bin_));
    ::chmod((bin_ / "pacman").c_str(), 0755);
    // Replaces PATH as a whole: the fake pacman is found first, and the system directories stay
    // because the script needs cat.
    path_.emplace("PATH", bin_.string() + ":/usr/bin:/bin");

    // Returns a copy made under the lock, so the handler can send it while a setter replaces the
    // stored reply.
    const auto reply_of = [this](const std::map<std::string, CannedReply>& replies,
                                 const std::string& key, CannedReply otherwise) {
        std::lock_guard lock(mutex_);
        const auto it = replies.find(key);
        return it == replies.end() ? otherwise : it->second;
    };
    // Requests over one kept-alive connection share a client port, so the size of the port set
    // gives the number of connections.
    const auto record = [this](const httplib::Request& req) {
        std::lock_guard lock(mutex_);
        targets_.push_back(req.target);
        client_ports_.insert(req.remote_port);
    };
    auto& http = server_.server();
    http.Get("/rpc/v5/info", [=, this](const httplib::Request& req, httplib::Response& res) {
        record(req);
        {
            // A unique_lock, because wait_for must release the mutex for other handlers to count
            // their requests. With a hold of 2, the first query counts 1 and waits; the second
            // counts 2, wakes the first and passes at once. With both holds at 0 nothing waits.
            std::unique_lock lock(mutex_);
            ++info_queries_;
            info_arrived_.notify_all();
            if (!info_arrived_.wait_for(lock, std::chrono::seconds(30), [this] {
                    return info_queries_ >= info_hold_ && snapshot_requests_ >= snapshot_hold_;
                })) {
                held_in_vain_ = true;
            }
        }
        // The lock is gone by here, and has to be: info_for() takes the same mutex, which is not
        // recursive.
        std::vector<std::string> names;
        for (std::size_t i = 0; i < req.get_param_value_count("arg[]"); ++i) {
            names.push_back(req.get_param_value("arg[]", i));
        }
        send(res, info_for(names));
    });
    http.Get(R"(/cgit/aur\.git/snapshot/([^/]+)\.tar\.gz)",
             [=, this](const httplib::Request& req, httplib::Response& res) {
                 record(req);
                 {
                     // Counted after record(), so an info reply released by this request goes out
                     // when its target is already in the log.
                     std::lock_guard lock(mutex_);
                     ++snapshot_requests_;
                 }
                 info_arrived_.notify_all();
                 const std::string pkgbase = req.matches[1];
                 const CannedReply reply =
                     reply_of(snapshots_, pkgbase, {.status = 404, .body = "Not found"});
                 bool stalled = false;
                 {
                     std::lock_guard lock(mutex_);
                     stalled = stalled_.contains(pkgbase);
                 }
                 if (!stalled) return send(res, reply);
                 // The full size is announced but only half is written: of 1000 bytes the client
                 // gets 500. Returning false then ends the transfer as failed. The body is
                 // captured by value because the local reply is gone when the provider runs.
                 res.set_content_provider(
                     reply.body.size(), "application/gzip",
                     [this, body = reply.body](std::size_t, std::size_t, httplib::DataSink& sink) {
                         sink.write(body.data(), body.size() / 2);
                         server_.hold();
                         return false;
                     });
             });
    // The handlers keep pointers to the members and copy the reply at each request, so a feed set
    // after the server started is still served.
    for (auto [path, feed] : {std::pair{"/gist", &gist_}, std::pair{"/blocklist", &blocklist_}}) {
        http.Get(path, [=, this](const httplib::Request& req, httplib::Response& res) {
            record(req);
            CannedReply reply;
            {
                std::lock_guard lock(mutex_);
                reply = *feed;
            }
            send(res, reply);
        });
    }
    // Handlers are tried in the order they were registered, so this one must come last or it would
    // swallow the routes above.
    http.Get(".*", [=](const httplib::Request& req, httplib::Response& res) {
        record(req);
        send(res, {.status = 404, .body = "Not found"});
    });
    // A sweep scores a batch of packages before it downloads the next over
    // the same connections; on a loaded machine that can take a second.
    server_.keep_idle_connections(std::chrono::seconds(30));
    server_.start();
}

CannedReply ScanWorld::info_for(const std::vector<std::string>& names) const {
    std::lock_guard lock(mutex_);
    const CannedReply none{.body = envelope(nlohmann::json::array())};
    // A single name gets its reply untouched, so faults such as another status or a broken body
    // reach the client as set.
    if (names.size() == 1) {
        const auto it = info_.find(names.front());
        return it == info_.end() ? none : it->second;
    }
    // Several names: the records the replies of the single names hold, in an
    // order of the service's own (here: backwards), as the AUR answers. A
    // reply that holds no records (a fault, another status, no JSON) answers
    // the whole query.
    nlohmann::json results = nlohmann::json::array();
    for (const std::string& name : names) {
        const auto it = info_.find(name);
        if (it == info_.end()) continue;
        const CannedReply& reply = it->second;
        // With exceptions turned off, bad JSON gives a discarded value, which is no object and so
        // fails the test below.
        const auto parsed = nlohmann::json::parse(reply.body, nullptr, false);
        const bool records = reply.status == 200 && !reply.truncated && parsed.is_object() &&
                             parsed.contains("results") && parsed["results"].is_array();
        // The first such reply in query order wins, and records gathered before it are dropped.
        if (!records) return reply;
        if (parsed.value("resultcount", 0) == 0) continue;  // "no result" gives none
        // Inserting at the front turns the order round: a query for a and b, with one record each,
        // answers b, a.
        for (const auto& record : parsed["results"]) results.insert(results.begin(), record);
    }
    return {.body = envelope(results)};
}

void ScanWorld::add_aur_package(const std::string& name, const std::string& pkgbuild,
                                const std::optional<std::string>& url,
                                const std::vector<TarEntry>& other_files) {
    set_info(name, {.body = info_reply(name, snapshot_path(name), url)});
    set_snapshot(name, {.body = make_snapshot(name, pkgbuild, other_files)});
}

// The count runs from construction, and start_afresh() does not reset it: after three queries a
// hold of 2 lets the next reply pass at once.
void ScanWorld::hold_info_replies_until(std::size_t queries) {
    std::lock_guard lock(mutex_);
    info_hold_ = queries;
}

void ScanWorld::hold_info_replies_until_snapshot_requests(std::size_t requests) {
    std::lock_guard lock(mutex_);
    snapshot_hold_ = requests;
}

bool ScanWorld::info_replies_held_in_vain() const {
    std::lock_guard lock(mutex_);
    return held_in_vain_;
}

// Reply and snapshot are replaced under separate locks, so call this between scans, or one may see
// the new version with the old files.
void ScanWorld::publish(const std::string& name, const AurRelease& release) {
    const nlohmann::json package = {
        {"Name", name},       {"Version", release.version},   {"NumVotes", 1},
        {"Popularity", 0},    {"Maintainer", release.maintainer}, {"CoMaintainers", {"helper"}},
        {"Submitter", "founder"}, {"PackageBase", name},        {"URL", release.url},
        {"URLPath", snapshot_path(name)}};
    set_info(name, {.body = envelope(nlohmann::json::array({package}))});
    set_snapshot(name, {.body = make_snapshot(name, release.pkgbuild, release.files)});
}

void ScanWorld::set_info(const std::string& name, CannedReply reply) {
    std::lock_guard lock(mutex_);
    info_[name] = std::move(reply);
}

void ScanWorld::set_snapshot(const std::string& pkgbase, CannedReply reply) {
    std::lock_guard lock(mutex_);
    snapshots_[pkgbase] = std::move(reply);
}

void ScanWorld::stall_snapshot(const std::string& pkgbase) {
    std::lock_guard lock(mutex_);
    stalled_.insert(pkgbase);
}

void ScanWorld::set_gist(CannedReply reply) {
    std::lock_guard lock(mutex_);
    gist_ = std::move(reply);
}

void ScanWorld::set_blocklist(CannedReply reply) {
    std::lock_guard lock(mutex_);
    blocklist_ = std::move(reply);
}

void ScanWorld::set_pacman_info(const std::string& name, const std::string& text) {
    write_file(bin_ / "pacman-info" / name, text);
}

void ScanWorld::set_pacman_sync(const std::string& text) { write_file(bin_ / "sync", text); }

void ScanWorld::set_pacman_foreign(const std::string& text, int status) {
    write_file(bin_ / "foreign", text);
    write_file(bin_ / "foreign-status", std::to_string(status));
}

std::vector<std::string> ScanWorld::targets() const {
    std::lock_guard lock(mutex_);
    return targets_;
}

std::size_t ScanWorld::connections() const {
    std::lock_guard lock(mutex_);
    return client_ports_.size();
}

// Canned replies, stalls, holds and their counters stay. Removing a path that does not exist is no
// error, so this also works before the first scan.
void ScanWorld::start_afresh() {
    {
        std::lock_guard lock(mutex_);
        targets_.clear();
        client_ports_.clear();
    }
    fs::remove(bin_ / "calls");
    fs::remove(ioc_cache_dir() / "iocs.json");
    fs::remove_all(state_dir());
}

// Without a calls file the stream fails to open and the result is empty.
std::vector<std::string> ScanWorld::pacman_calls() const {
    std::vector<std::string> calls;
    std::ifstream in(bin_ / "calls");
    for (std::string line; std::getline(in, line);) calls.push_back(line);
    return calls;
}

ScannerOptions ScanWorld::options() const {
    ScannerOptions options;
    options.ioc_cache_dir = ioc_cache_dir();
    options.state_dir = state_dir();
    options.ioc.addresses = {{"atomic_arch_gist", server_.url("/gist")},
                             {"community_blocklist", server_.url("/blocklist")}};
    options.ioc.time_limit = ample_time_limit;
    options.aur = {.base_url = server_.url(""), .time_limit = ample_time_limit};
    return options;
}

// A failed creation becomes an exception with its message. The scanner works with this world's
// server and directories, so the world must outlive its use.
Scanner ScanWorld::scanner() const {
    auto scanner = Scanner::create(options());
    if (!scanner) throw std::runtime_error(scanner.error().message());
    return std::move(*scanner);
}

}  // namespace rezedevi::testing
