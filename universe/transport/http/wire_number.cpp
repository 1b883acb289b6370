#include "universe/transport/http/wire_number.hpp"

#include <limits>

namespace Velmar::Http {
namespace {

int digitValue(char c, int base) {
    int value = -1;
    if (c >= '0' && c <= '9') value = c - '0';
    else if (c >= 'a' && c <= 'f') value = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') value = c - 'A' + 10;
    return value < base ? value : -1;
}

std::optional<std::int64_t> parse(std::string_view digits, int base) {
    if (digits.empty()) return std::nullopt;
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    std::int64_t value = 0;
    for (char c : digits) {
        const int digit = digitValue(c, base);
        if (digit < 0) return std::nullopt;
        if (value > (kMax - digit) / base) return std::nullopt;
        value = value * base + digit;
    }
    return value;
}

}  // namespace

std::optional<std::int64_t> parseDecimalInt64(std::string_view digits) { return parse(digits, 10); }
std::optional<std::int64_t> parseHexInt64(std::string_view digits) { return parse(digits, 16); }

}  // namespace Velmar::Http
