/*
 * Gets package metadata and build files, either by one request per call or ahead of need, with the
 * results kept in maps. In the second case info must come before build_files for each package: it
 * moves position_, which decides what is fetched next and which snapshots can go. Snapshot
 * fetching finds the coming packages through the metadata already in.
 */
#include "scan/aur_source.hpp"

#include <algorithm>
#include <utility>

namespace rezedevi::scan {

Result<std::optional<aur::AurPackageInfo>> AurOnRequest::info(std::string_view name) {
    return aur::fetch_aur_info(name, service_);
}

Result<aur::BuildFiles> AurOnRequest::build_files(const std::string& url_path) {
    return aur::fetch_build_files(url_path, service_);
}

AurAhead::AurAhead(std::vector<std::string> names, const aur::AurService& service)
    : names_(std::move(names)), service_(service) {}

Result<std::optional<aur::AurPackageInfo>> AurAhead::info(std::string_view name) {
    // The sweep asks in listing order, so the name is here or further on.
    const auto at = std::find(names_.begin() + static_cast<std::ptrdiff_t>(position_), names_.end(), name);
    // A name that is not in the rest of the listing is fetched alone and leaves position_ where it
    // was.
    if (at == names_.end()) return aur::fetch_aur_info(name, service_);
    position_ = static_cast<std::size_t>(at - names_.begin());
    std::erase_if(snapshots_, [this](const auto& entry) { return entry.second.last_user < position_; });
    if (!infos_.contains(*at)) fetch_infos_from(position_);
    // Failed outcomes are stored as well, so asking again returns the same failure without a new
    // request.
    return infos_.at(*at);
}

Result<aur::BuildFiles> AurAhead::build_files(const std::string& url_path) {
    auto found = snapshots_.find(url_path);
    if (found == snapshots_.end()) {
        fetch_snapshots_from(position_, url_path);
        found = snapshots_.find(url_path);
    }
    // A package of the same base still to come gets its own copy.
    if (found->second.last_user > position_) return found->second.files;
    // No later package needs this snapshot, so its files are moved out instead of copied.
    Result<aur::BuildFiles> files = std::move(found->second.files);
    snapshots_.erase(found);
    return files;
}

void AurAhead::fetch_infos_from(std::size_t position) {
    std::vector<std::string> batch;
    for (std::size_t i = position; i < names_.size() && batch.size() < aur::max_names_per_info_query; ++i) {
        const std::string& name = names_[i];
        if (!infos_.contains(name) && std::find(batch.begin(), batch.end(), name) == batch.end()) {
            batch.push_back(name);
        }
    }
    // Must leave at least the first name, which info() looks up straight afterwards.
    batch.resize(aur::names_in_one_info_query(service_.base_url, batch));
    auto outcomes = aur::fetch_aur_infos(batch, service_);
    for (std::size_t i = 0; i < batch.size(); ++i) infos_.emplace(std::move(batch[i]), std::move(outcomes[i]));
}

void AurAhead::fetch_snapshots_from(std::size_t position, const std::string& url_path) {
    // The requested path goes first, so build_files finds it in the map whatever else joins the
    // group.
    std::vector<std::string> group{url_path};
    for (std::size_t i = position + 1; i < names_.size() && group.size() < aur::max_parallel_snapshots; ++i) {
        const std::optional<std::string> path = url_path_of(names_[i]);
        if (path && !snapshots_.contains(*path) && std::find(group.begin(), group.end(), *path) == group.end()) {
            group.push_back(*path);
        }
    }
    auto outcomes = aur::fetch_all_build_files(group, service_);
    // The last name of the listing that uses each snapshot, in one pass.
    std::vector<std::size_t> last_user(group.size(), position);
    // Later users overwrite earlier ones. If positions 4, 5 and 6 use paths A, B and A, A ends up
    // with 6: the call at 4 copies it and the call at 6 moves it out.
    for (std::size_t i = position; i < names_.size(); ++i) {
        const std::optional<std::string> path = url_path_of(names_[i]);
        const auto found = path ? std::find(group.begin(), group.end(), *path) : group.end();
        if (found != group.end()) last_user[static_cast<std::size_t>(found - group.begin())] = i;
    }
    for (std::size_t k = 0; k < group.size(); ++k) {
        snapshots_.emplace(std::move(group[k]), Snapshot{std::move(outcomes[k]), last_user[k]});
    }
}

std::optional<std::string> AurAhead::url_path_of(const std::string& name) const {
    const auto found = infos_.find(name);
    // No path is known if the metadata is not in yet, its fetch failed, or it came back without a
    // package.
    if (found == infos_.end() || !found->second || !*found->second) return std::nullopt;
    return (*found->second)->url_path;
}

}  // namespace rezedevi::scan
