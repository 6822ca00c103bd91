// JSON reading under the rules that every stored file and service reply of
// this program shares: one value, nothing but white space after it, and no
// key repeated within one object (nlohmann's parser alone keeps the last).
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "error.hpp"

namespace rezedevi::strict_json {

// The error message is nlohmann's (with line and column), or names the
// repeated key.
Result<nlohmann::json> parse(std::string_view text);

// A key or text quoted as a JSON string, control characters escaped, for use
// in error messages.
std::string quote_text(std::string_view text);

}  // namespace rezedevi::strict_json
