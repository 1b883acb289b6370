#pragma once

#include "core/bytes.hpp"

#include <plist/plist.h>

#include <cstdint>
#include <memory>
#include <optional>

namespace Velmar::Http::Receiver {

struct PlistFree {
    void operator()(plist_t node) const { plist_free(node); }
};
// A property-list tree that libplist allocated, freed with it.
using PlistNode = std::unique_ptr<void, PlistFree>;

// Containers nested deeper than this (the root dictionary counts as one) are refused before
// libplist sees them: its reader recurses once per level, so a deep enough list overflows the
// stack. Senders nest three or four levels.
inline constexpr int kMaxPlistDepth = 16;

// The root dictionary of a binary property list; null when the bytes are none, the root is no
// dictionary, or containers nest deeper than kMaxPlistDepth.
PlistNode readBinaryDictionary(core::ByteView bytes);
// The binary form; empty when libplist cannot write it.
core::Bytes writeBinary(plist_t node);
// A dictionary's unsigned integer, absent when it is missing or of another type.
std::optional<std::uint64_t> unsignedItem(plist_t dictionary, const char* key);
// A dictionary's array, null when it is missing or of another type.
plist_t arrayItem(plist_t dictionary, const char* key);

}  // namespace Velmar::Http::Receiver
