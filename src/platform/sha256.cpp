/*
 * Computes SHA-256 through two libcrypto functions looked up at run time. The first call to
 * sha256_hex loads them through load_once, and later calls reuse that table or get the same load
 * error again.
 */
#include "platform/sha256.hpp"

#include <openssl/evp.h>

#include <fmt/format.h>

#include "platform/shared_library.hpp"

#ifndef REZEDEVI_LIBCRYPTO_SONAME
// OpenSSL 3 and its successors keep this name.
#define REZEDEVI_LIBCRYPTO_SONAME "libcrypto.so.3"
#endif

namespace rezedevi::platform {
namespace {

struct CryptoLibrary {
    // decltype takes the exact signatures from the OpenSSL header without creating a link-time
    // reference to the functions.
    decltype(&::EVP_sha256) sha256;
    decltype(&::EVP_Digest) digest;
};

Result<CryptoLibrary> load() {
    SharedLibrary library("libcrypto", REZEDEVI_LIBCRYPTO_SONAME);
    CryptoLibrary crypto{};
    library.resolve("EVP_sha256", crypto.sha256);
    library.resolve("EVP_Digest", crypto.digest);
    if (auto loaded = library.finish(); !loaded) return fail(std::move(loaded).error());
    return crypto;
}

}  // namespace

Result<std::string> sha256_hex(std::string_view bytes) {
    auto crypto = load_once<CryptoLibrary>(load);
    if (!crypto) return fail(std::move(crypto).error());
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if ((*crypto)->digest(bytes.data(), bytes.size(), digest, &size, (*crypto)->sha256(), nullptr) != 1) {
        return fail("SHA-256 fehlgeschlagen");
    }
    std::string hex;
    hex.reserve(2 * size);
    // Two digits per byte with a leading zero, so 0x0a becomes "0a" and 32 bytes give 64
    // characters.
    for (unsigned int i = 0; i < size; ++i) fmt::format_to(std::back_inserter(hex), "{:02x}", digest[i]);
    return hex;
}

}  // namespace rezedevi::platform
