// The AUR reply decoder on arbitrary bytes. It must never accept what a plain
// JSON parser rejects, what it accepts holds only UTF-8 texts, and what it
// rejects it says in a few hundred bytes.
#include <nlohmann/json.hpp>

#include "aur/client.hpp"
#include "fuzz_support.hpp"
#include "namespaces.hpp"

using namespace rezedevi;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::as_text(data, size);
    const auto reply = decode_rpc_response(text);
    if (!reply) {
        fuzz::require(!reply.error().message().empty(), "error without a message");
        fuzz::check_bounded(reply.error());
        return 0;
    }
    fuzz::require(nlohmann::json::accept(text), "accepted what is not JSON");
    for (const AurPackageInfo& p : reply->results) {
        fuzz::require(utf8::is_valid(p.name) && utf8::is_valid(p.version), "name or version not UTF-8");
        for (const auto* optional : {&p.description, &p.url, &p.url_path, &p.maintainer}) {
            fuzz::require(!*optional || utf8::is_valid(**optional), "optional text not UTF-8");
        }
    }
    return 0;
}
