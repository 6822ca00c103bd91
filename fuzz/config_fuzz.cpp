// The configuration reader on arbitrary bytes: whatever record it accepts,
// the writer writes so that reading it back gives the same record.
#include "app/config.hpp"
#include "fuzz_support.hpp"
#include "namespaces.hpp"

using namespace rezedevi;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto config = parse_config(fuzz::as_text(data, size));
    if (!config) {
        fuzz::require(!config.error().message().empty(), "error without a message");
        fuzz::check_bounded(config.error());
        return 0;
    }
    const auto written = to_toml(*config);
    fuzz::require(written.has_value(), "an accepted record cannot be written");
    const auto back = parse_config(*written);
    fuzz::require(back.has_value(), "the written file cannot be read back");
    fuzz::require(*back == *config, "the file round trip changes the record");
    return 0;
}
