#pragma once

#include "core/bytes.hpp"

#include <string>
#include <string_view>

// Windows keeps text as UTF-16LE; these are the one pair of conversions the system uses.
namespace core {

// UTF-8 to UTF-16LE code units (no terminator added). Invalid UTF-8 sequences become U+FFFD.
Bytes utf8ToUtf16Le(std::string_view utf8);
// UTF-16LE to UTF-8, stopping at the first NUL code unit or the end; lone surrogates become U+FFFD.
std::string utf16LeToUtf8(ByteView utf16);
// Appends the UTF-8 form of one code point.
void appendUtf8(std::string& out, char32_t cp);

}  // namespace core
