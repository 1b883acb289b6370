#pragma once

#include "core/bytes.hpp"

#include <cstdint>
#include <optional>

namespace Velmar::Clipboard {

// The desktop program's clipboard file list as a peer reads it: every path turned into its path
// on this PC's share. Called on the engine's network strand.
class ShareFileLists {
public:
    virtual ~ShareFileLists() = default;

    // The list block for the peer link's current server (server_index: its place among the
    // known servers); nothing when the block is not for that server or cannot be translated.
    virtual std::optional<core::Bytes> ToShareFileList(core::ByteView block, std::uint8_t server_index) = 0;
};

}  // namespace Velmar::Clipboard
