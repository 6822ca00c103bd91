// The gist feed's line parser on arbitrary bytes, decoded with replacement as
// a fetched feed is.
#include "feed_checks.hpp"
#include "namespaces.hpp"

using namespace rezedevi;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text = utf8::decode_lossy(fuzz::as_text(data, size));
    const std::vector<IocEntry> entries = feed::parse_gist(text, fuzz::fixed_clock()).entries;
    for (const IocEntry& e : entries) {
        fuzz::require(e.confidence == Confidence::Critical, "gist entry not critical");
        fuzz::require(e.threat_type.kind == ThreatKind::MaliciousBuildScript, "gist entry of another kind");
        // Names from a JSON array may hold anything; only plain lines are
        // checked. The two descriptions tell them apart, so a new text must
        // show up here rather than switch the check off unseen.
        const bool from_line = e.description == "Atomic Arch Supply Chain Attack";
        fuzz::require(from_line || e.description == "Atomic Arch Supply Chain Attack - kompromittiertes AUR-Paket",
                      "gist entry with an unknown description");
        if (from_line) fuzz::check_line_name(e.package_name);
    }
    fuzz::check_cached_unchanged(entries);
    return 0;
}
