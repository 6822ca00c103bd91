#include "scan/aur_source.hpp"

#include <algorithm>
#include <memory>
#include <utility>

namespace rezedevi::scan {
namespace {

// Requests that go together need one session to share its connections.
aur::AurService with_session(aur::AurService service) {
    if (service.session == nullptr) service.session = std::make_shared<platform::http::Session>();
    return service;
}

}  // namespace

AurOnRequest::AurOnRequest(const aur::AurService& service) : service_(with_session(service)) {}

Result<std::optional<aur::AurPackageInfo>> AurOnRequest::info(std::string_view name) {
    aur::PendingInfos query = aur::send_info_query({std::string(name)}, service_);
    // Sent after the query, so that the query has the first connection;
    // waiting to share it would cost the guess a second connection's
    // handshakes after the first's whenever the server does not multiplex.
    if (auto url_path = aur::likely_url_path(name)) {
        guess_.emplace(Guess{*url_path, aur::send_snapshot_request(*url_path, service_, false)});
    }
    return std::move(query.take().front());
}

Result<aur::BuildFiles> AurOnRequest::build_files(const std::string& url_path) {
    std::optional<Guess> guess = std::exchange(guess_, std::nullopt);
    if (guess && guess->url_path == url_path) return guess->files.take();
    guess.reset();  // another snapshot: the guess is dropped unread
    return aur::fetch_build_files(url_path, service_);
}

AurAhead::AurAhead(std::vector<std::string> names, const aur::AurService& service)
    : names_(std::move(names)), service_(with_session(service)) {}

Result<std::optional<aur::AurPackageInfo>> AurAhead::info(std::string_view name) {
    // The sweep asks in listing order, so the name is here or further on.
    const auto at = std::find(names_.begin() + static_cast<std::ptrdiff_t>(position_), names_.end(), name);
    if (at == names_.end()) return aur::fetch_aur_info(name, service_);
    position_ = static_cast<std::size_t>(at - names_.begin());
    std::erase_if(snapshots_, [this](const auto& entry) { return entry.second.last_user < position_; });
    if (!infos_sent_) send_info_queries();
    for (auto query = queries_.begin(); !infos_.contains(*at) && query != queries_.end();) {
        const auto& asked = query->names();
        if (std::find(asked.begin(), asked.end(), *at) == asked.end()) {
            ++query;
            continue;
        }
        take_infos(*query);
        query = queries_.erase(query);
    }
    // Asked for by none of the queries: only a name that came twice in the
    // listing and whose first query is gone could be; asked for alone.
    if (!infos_.contains(*at)) infos_.emplace(*at, aur::fetch_aur_info(*at, service_));
    return infos_.at(*at);
}

Result<aur::BuildFiles> AurAhead::build_files(const std::string& url_path) {
    take_ready_infos();
    send_snapshots();
    auto found = snapshots_.find(url_path);
    if (found == snapshots_.end()) {
        send_snapshot(url_path);
        found = snapshots_.find(url_path);
    }
    Snapshot& snapshot = found->second;
    if (!snapshot.files) snapshot.files = snapshot.download.take();
    // A package of the same base still to come gets its own copy.
    if (snapshot.last_user > position_) return *snapshot.files;
    Result<aur::BuildFiles> files = std::move(*snapshot.files);
    snapshots_.erase(found);
    send_snapshots();  // its place goes to the next one at once
    return files;
}

void AurAhead::send_info_queries() {
    infos_sent_ = true;
    std::vector<std::string> rest;
    for (std::size_t i = position_; i < names_.size(); ++i) {
        if (!infos_.contains(names_[i]) && std::find(rest.begin(), rest.end(), names_[i]) == rest.end()) {
            rest.push_back(names_[i]);
        }
    }
    for (std::size_t sent = 0; sent < rest.size();) {
        std::vector<std::string> batch(rest.begin() + static_cast<std::ptrdiff_t>(sent), rest.end());
        queries_.push_back(aur::send_info_query(std::move(batch), service_));
        sent += queries_.back().names().size();
    }
}

void AurAhead::take_infos(aur::PendingInfos& query) {
    auto outcomes = query.take();
    const auto& names = query.names();
    for (std::size_t i = 0; i < names.size(); ++i) infos_.emplace(names[i], std::move(outcomes[i]));
    // A snapshot already asked for may serve a package of these too.
    for (std::size_t i = position_; i < names_.size(); ++i) {
        const std::optional<std::string> path = url_path_of(names_[i]);
        if (!path) continue;
        if (const auto found = snapshots_.find(*path); found != snapshots_.end()) {
            found->second.last_user = std::max(found->second.last_user, i);
        }
    }
}

// The replies that are in already, without waiting for the others.
void AurAhead::take_ready_infos() {
    for (auto query = queries_.begin(); query != queries_.end();) {
        if (!query->ready()) {
            ++query;
            continue;
        }
        take_infos(*query);
        query = queries_.erase(query);
    }
}

// Tops the downloads up to aur::max_parallel_snapshots held, in listing
// order from the package being scanned on, as far as metadata is in.
void AurAhead::send_snapshots() {
    for (std::size_t i = position_; i < names_.size() && snapshots_.size() < aur::max_parallel_snapshots; ++i) {
        if (!infos_.contains(names_[i])) break;  // the rest of the listing waits for its reply
        const std::optional<std::string> path = url_path_of(names_[i]);
        if (path && !snapshots_.contains(*path)) send_snapshot(*path);
    }
}

void AurAhead::send_snapshot(const std::string& url_path) {
    std::size_t last_user = position_;
    for (std::size_t i = position_; i < names_.size(); ++i) {
        if (url_path_of(names_[i]) == url_path) last_user = i;
    }
    snapshots_.emplace(url_path, Snapshot{aur::send_snapshot_request(url_path, service_), std::nullopt, last_user});
}

std::optional<std::string> AurAhead::url_path_of(const std::string& name) const {
    const auto found = infos_.find(name);
    // No path is known if the metadata is not in yet, its fetch failed, or it came back without a
    // package.
    if (found == infos_.end() || !found->second || !*found->second) return std::nullopt;
    return (*found->second)->url_path;
}

}  // namespace rezedevi::scan
