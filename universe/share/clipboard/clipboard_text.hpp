#pragma once

#include "core/bytes.hpp"

#include <cstddef>

// Clipboard text between the clipboard's forms (CF_UNICODETEXT, CF_TEXT) and the peers' form:
// UTF-8 without carriage returns.
namespace Velmar::Clipboard {

// The kept copy that travels in single control and session messages on every switch.
inline constexpr std::size_t kKeptTextUnits = 1023;

// The text of a CF_UNICODETEXT block for the peers: every code unit when the block's last one is
// not 0 (a block written without its terminator), else up to the first 0; carriage returns left
// out.
core::Bytes peerTextFromUnicode(core::ByteView block);
// The same for CF_TEXT, whose 8-bit text goes without conversion.
core::Bytes peerTextFromAnsi(core::ByteView block);

// The kept copy: the first 1023 code units other than carriage returns, cut before a surrogate
// pair that would not fit whole, as UTF-8.
core::Bytes keptTextFromUnicode(core::ByteView block);
// The first 1023 bytes other than carriage returns of CF_TEXT.
core::Bytes keptTextFromAnsi(core::ByteView block);

// A CF_UNICODETEXT block (with its terminator) of exactly the received UTF-8 bytes: a carriage
// return before every line feed that has none.
core::Bytes unicodeBlockFromPeerText(core::ByteView utf8);

}  // namespace Velmar::Clipboard
