#pragma once

#include "core/bytes.hpp"
#include "core/result.hpp"
#include "platform/ui/types.hpp"

#include <cstddef>
#include <string>
#include <vector>

namespace platform::ui {

// The DROPFILES block of CF_HDROP (shlobj.h): u32 offset of the file list, POINT pt (two i32),
// u32 fNC, u32 fWide, then the paths, each ending in a NUL, and one more NUL after the last;
// UTF-16LE when fWide is set, else one byte a character.
struct DropFiles {
    Point pt;
    bool non_client = false;
    std::vector<std::wstring> paths;
    friend bool operator==(const DropFiles&, const DropFiles&) = default;
};

inline constexpr std::size_t kDropFilesOffsetOffset = 0;
inline constexpr std::size_t kDropFilesPointOffset = 4;
inline constexpr std::size_t kDropFilesNonClientOffset = 12;
inline constexpr std::size_t kDropFilesWideOffset = 16;
inline constexpr std::size_t kDropFilesHeaderSize = 20;
static_assert(kDropFilesWideOffset + 4 == kDropFilesHeaderSize);

// Writes the wide form, the list right after the header.
core::Bytes writeDropFiles(const DropFiles& files);
// Reads either form (ANSI bytes are taken one by one as characters). A list that runs past the
// block without its closing NUL, or a header that points outside it, is an error.
core::Result<DropFiles> readDropFiles(core::ByteView block);

}  // namespace platform::ui
