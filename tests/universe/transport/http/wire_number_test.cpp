#include "universe/transport/http/wire_number.hpp"

#include <gtest/gtest.h>

namespace {

using Velmar::Http::parseDecimalInt64;
using Velmar::Http::parseHexInt64;

TEST(WireNumberTest, ReadsDigitsOnlyAndRefusesOverflow) {
    struct Case {
        std::string_view text;
        std::optional<std::int64_t> decimal;
        std::optional<std::int64_t> hex;
    };
    const Case cases[] = {
        {"0", 0, 0},
        {"007", 7, 7},
        {"10", 10, 16},
        {"9223372036854775807", INT64_MAX, std::nullopt},
        {"9223372036854775808", std::nullopt, std::nullopt},
        {"99999999999999999999999", std::nullopt, std::nullopt},
        {"7fffffffffffffff", std::nullopt, INT64_MAX},
        {"8000000000000000", 8000000000000000, std::nullopt},
        {"ffffffffffffffffff", std::nullopt, std::nullopt},
        {"00000000000000000000000001", 1, 1},
        {"aB", std::nullopt, 0xAB},
        {"", std::nullopt, std::nullopt},
        {"+5", std::nullopt, std::nullopt},
        {"-1", std::nullopt, std::nullopt},
        {"0x10", std::nullopt, std::nullopt},
        {" 5", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parseDecimalInt64(c.text), c.decimal);
        EXPECT_EQ(parseHexInt64(c.text), c.hex);
    }
}

}  // namespace
