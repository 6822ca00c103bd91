/*
 * Compares sha256_hex with fixed lowercase digests for three short inputs.
 */
#include <gtest/gtest.h>

#include "platform/sha256.hpp"
#include "namespaces.hpp"

namespace rezedevi {
namespace {

TEST(PlatformSha256, KnownDigests) {
    EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // The explicit length 2 keeps NUL and x; without it the string would be empty.
    EXPECT_EQ(sha256_hex(std::string("\0x", 2)), "3c7e9bc930dc93f01fa69985ef242d9f9e861f3c5355aa24ce5ef4b4b8a70ccb");
}

}  // namespace
}  // namespace rezedevi
