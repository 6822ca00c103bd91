// The iocs.json reader on arbitrary bytes, of either layout: whatever it
// accepts, the writer writes (in the current layout) so that reading it back
// gives the same feeds and entries and writing those again the same text;
// what it rejects it says in a few hundred bytes.
#include "fuzz_support.hpp"
#include "ioc/fetcher.hpp"
#include "namespaces.hpp"

using namespace rezedevi;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto contents = cache::from_json(fuzz::as_text(data, size));
    if (!contents) {
        fuzz::check_bounded(contents.error());
        return 0;
    }
    const std::string written = cache::to_json(*contents);
    const auto back = cache::from_json(written);
    fuzz::require(back.has_value(), "the written cache cannot be read back");
    contents->earlier_layout = false;
    fuzz::require(*back == *contents, "the cache round trip changes the feeds or the entries");
    fuzz::require(cache::to_json(*back) == written, "writing the cache is not stable");
    return 0;
}
