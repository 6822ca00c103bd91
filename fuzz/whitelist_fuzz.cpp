// The whitelist reader on arbitrary bytes: whatever set it reads, the writer
// writes so that reading it back gives the same set.
#include "fuzz_support.hpp"
#include "scan/scanner.hpp"
#include "namespaces.hpp"

using namespace rezedevi;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Whitelist names = parse_whitelist(fuzz::as_text(data, size));
    const std::string written = format_whitelist(names);
    fuzz::require(parse_whitelist(written) == names, "the whitelist round trip changes the set");
    fuzz::require(names.empty() == (written == "[]"), "an empty set is not written as []");
    return 0;
}
