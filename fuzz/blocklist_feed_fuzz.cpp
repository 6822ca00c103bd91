// The community blocklist's line parser on arbitrary bytes, decoded with
// replacement as a fetched feed is.
#include "feed_checks.hpp"
#include "namespaces.hpp"

using namespace rezedevi;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text = utf8::decode_lossy(fuzz::as_text(data, size));
    const std::vector<IocEntry> entries = feed::parse_blocklist(text, fuzz::fixed_clock()).entries;
    for (const IocEntry& e : entries) {
        fuzz::check_line_name(e.package_name);
        fuzz::require(e.threat_type == ThreatType{ThreatKind::Unknown, "community_reported"},
                      "blocklist entry of another kind");
    }
    fuzz::check_cached_unchanged(entries);
    return 0;
}
