#include "ioc/cache.hpp"

#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/files.hpp"
#include "platform/strict_json.hpp"

namespace rezedevi::ioc::cache {
namespace {

namespace files = platform::files;
namespace strict_json = platform::strict_json;
using nlohmann::json;
using nlohmann::ordered_json;

ordered_json threat_to_json(const ThreatType& threat) {
    if (threat.kind == ThreatKind::Unknown) return ordered_json::object({{"Unknown", threat.unknown_text}});
    return std::string(to_string(threat.kind));
}

Result<ThreatType> threat_from(const json& v) {
    if (v.is_string()) {
        const auto kind = threat_kind_named(v.get_ref<const std::string&>());
        // Unknown carries a text, so it is never a bare name.
        if (kind && *kind != ThreatKind::Unknown) return ThreatType{*kind};
    } else if (v.is_object() && v.size() == 1 && v.contains("Unknown") && v["Unknown"].is_string()) {
        return ThreatType{ThreatKind::Unknown, v["Unknown"].get<std::string>()};
    }
    return fail("unknown threat_type " + v.dump(-1, ' ', false, json::error_handler_t::replace));
}

Result<Confidence> confidence_from(const std::string& name) {
    if (const auto confidence = confidence_named(name)) return *confidence;
    return fail("unknown confidence " + strict_json::quote_text(name));
}

Result<IocEntry> entry_from(const json& object) {
    const strict_json::Fields f(object);
    IocEntry entry;
    strict_json::FirstError first;
    first.take(entry.package_name, f.text("package_name"));
    first.take(entry.source, f.text("source"));
    first.take(entry.discovered_date, f.text("discovered_date"));
    first.take(entry.description, f.text("description"));
    first.take(entry.threat_type,
               then(f.value("threat_type"), [](const json* v) { return threat_from(*v); }));
    first.take(entry.confidence, then(f.text("confidence"), confidence_from));
    if (first.error) return fail(std::move(*first.error));
    return entry;
}

Result<std::vector<IocEntry>> entries_from(std::string_view text) {
    auto document = strict_json::parse(text);
    if (!document) return fail(std::move(document).error());
    if (!document->is_array()) return fail("the cache is not a JSON array");
    std::vector<IocEntry> entries;
    entries.reserve(document->size());
    for (std::size_t i = 0; i < document->size(); ++i) {
        auto entry = entry_from((*document)[i]);
        if (!entry) return fail(fmt::format("entry {}: {}", i, entry.error().message()));
        entries.push_back(std::move(*entry));
    }
    return entries;
}

}  // namespace

bool is_fresh(const std::filesystem::path& file, std::chrono::system_clock::time_point now) {
    const auto modified = files::modified_time(file);
    return modified && now - *modified < lifetime;
}

std::string to_json(const std::vector<IocEntry>& entries) {
    ordered_json array = ordered_json::array();
    for (const IocEntry& e : entries) {
        ordered_json object = ordered_json::object();
        object["package_name"] = e.package_name;
        object["threat_type"] = threat_to_json(e.threat_type);
        object["source"] = e.source;
        object["discovered_date"] = e.discovered_date;
        object["description"] = e.description;
        object["confidence"] = std::string(to_string(e.confidence));
        array.push_back(std::move(object));
    }
    // Non-ASCII stays UTF-8; text that is not UTF-8 cannot come from a feed
    // (decoded with replacement) and is replaced here rather than thrown on.
    return array.dump(2, ' ', false, ordered_json::error_handler_t::replace);
}

Result<std::vector<IocEntry>> from_json(std::string_view text) {
    auto entries = entries_from(text);
    if (!entries) return fail("Konnte Cache nicht parsen", std::move(entries).error());
    return entries;
}

Result<std::vector<IocEntry>> read(const std::filesystem::path& file) {
    auto text = files::read_utf8(file, max_file_bytes);
    if (!text) return fail("Konnte Cache nicht lesen", std::move(text).error());
    auto entries = entries_from(*text);
    if (!entries) {
        // The file is only a copy of the feeds: deleting it costs one
        // retrieval, which the message says so the user need not guess.
        Error damaged(files::file_error(file, "beschädigt; die Datei zu löschen ist gefahrlos, "
                                              "der nächste Lauf lädt die IOC-Listen neu")
                          .message(),
                      std::move(entries).error());
        return fail("Konnte Cache nicht parsen", std::move(damaged));
    }
    return entries;
}

Status write(const std::filesystem::path& file, const std::vector<IocEntry>& entries) {
    Status written = files::replace_atomically(file, to_json(entries));
    if (!written) return fail("Konnte Cache nicht schreiben", std::move(written).error());
    return {};
}

}  // namespace rezedevi::ioc::cache
