#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

// Numbers a peer writes into a head (lengths, chunk sizes, range bounds). Only digits are
// accepted (no sign, no white space, no prefix), and a value that does not fit is refused rather
// than wrapped or clamped, so a peer can never make a length smaller or larger than it wrote.
namespace Velmar::Http {

std::optional<std::int64_t> parseDecimalInt64(std::string_view digits);
std::optional<std::int64_t> parseHexInt64(std::string_view digits);

}  // namespace Velmar::Http
