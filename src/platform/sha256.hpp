// SHA-256 from OpenSSL's libcrypto, opened on the first digest. libcurl links
// the same library, so a run that has made a request has it mapped already
// and opening it costs a lookup; one that has not pays for libcrypto alone.
#pragma once

#include <string>
#include <string_view>

#include "error.hpp"

namespace rezedevi::platform {

// The digest of `bytes` as 64 lower-case hexadecimal digits. Fails only when
// libcrypto cannot be loaded ("Konnte libcrypto nicht laden").
Result<std::string> sha256_hex(std::string_view bytes);

}  // namespace rezedevi::platform
