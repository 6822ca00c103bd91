// The iocs.json reader on arbitrary bytes: whatever it accepts, the writer
// writes so that reading it back gives the same entries and writing those
// again the same text; what it rejects it says in a few hundred bytes.
#include "fuzz_support.hpp"
#include "ioc/fetcher.hpp"
#include "namespaces.hpp"

using namespace rezedevi;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto entries = cache::from_json(fuzz::as_text(data, size));
    if (!entries) {
        fuzz::check_bounded(entries.error());
        return 0;
    }
    const std::string written = cache::to_json(*entries);
    const auto back = cache::from_json(written);
    fuzz::require(back.has_value(), "the written cache cannot be read back");
    fuzz::require(*back == *entries, "the cache round trip changes the entries");
    fuzz::require(cache::to_json(*back) == written, "writing the cache is not stable");
    return 0;
}
