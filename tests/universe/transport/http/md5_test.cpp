#include "universe/transport/http/md5.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

core::ByteView inputBytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(Md5Test, AgreesWithOpenSslTool) {
    // Expected digests from: printf '%s' "$input" | openssl dgst -md5 -r
    // (the 100000-byte input: head -c 100000 /dev/zero | tr '\0' x | openssl dgst -md5 -r).
    struct Case {
        std::string input;
        std::string_view digest;
    };
    const Case cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
        {std::string(100000, 'x'), "d5816f35916d1d9482fb0f1ec201101d"},
        {"Mufasa:testrealm@host.com:Circle Of Life", "939e7578ed9e3c518a452acee763bce9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input.substr(0, 40));
        EXPECT_EQ(Velmar::Http::Md5Hex(inputBytes(c.input)), c.digest);
    }
}

}  // namespace
