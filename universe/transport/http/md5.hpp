#pragma once

#include "core/bytes.hpp"

#include <string>

namespace Velmar::Http {

// The MD5 digest (RFC 1321) as 32 lower-case hexadecimal digits; empty when hashing fails.
// Digest authentication needs it; it is no protection on its own.
std::string Md5Hex(core::ByteView bytes);

}  // namespace Velmar::Http
