#include "platform/ui/drop_files.hpp"

#include "core/utf16.hpp"
#include "platform/ui/wide_text.hpp"

#include <system_error>

namespace platform::ui {

core::Bytes writeDropFiles(const DropFiles& files) {
    core::Bytes block(kDropFilesHeaderSize, 0);
    core::storeLe32(block.data() + kDropFilesOffsetOffset, static_cast<std::uint32_t>(kDropFilesHeaderSize));
    core::storeLe32(block.data() + kDropFilesPointOffset, static_cast<std::uint32_t>(files.pt.x));
    core::storeLe32(block.data() + kDropFilesPointOffset + 4, static_cast<std::uint32_t>(files.pt.y));
    core::storeLe32(block.data() + kDropFilesNonClientOffset, files.non_client ? 1 : 0);
    core::storeLe32(block.data() + kDropFilesWideOffset, 1);
    for (const auto& path : files.paths) {
        const core::Bytes units = core::utf8ToUtf16Le(narrow(path));
        block.insert(block.end(), units.begin(), units.end());
        block.insert(block.end(), {0, 0});
    }
    // The list's closing NUL; an empty list still has the NUL of its (absent) first path.
    if (files.paths.empty()) block.insert(block.end(), {0, 0});
    block.insert(block.end(), {0, 0});
    return block;
}

core::Result<DropFiles> readDropFiles(core::ByteView block) {
    if (block.size() < kDropFilesHeaderSize) return core::makeError(std::errc::message_size, "DROPFILES header");
    DropFiles files;
    const std::uint32_t offset = core::loadLe32(block.data() + kDropFilesOffsetOffset);
    files.pt = Point{static_cast<std::int32_t>(core::loadLe32(block.data() + kDropFilesPointOffset)),
                     static_cast<std::int32_t>(core::loadLe32(block.data() + kDropFilesPointOffset + 4))};
    files.non_client = core::loadLe32(block.data() + kDropFilesNonClientOffset) != 0;
    const bool wide = core::loadLe32(block.data() + kDropFilesWideOffset) != 0;
    if (offset < kDropFilesHeaderSize || offset > block.size()) {
        return core::makeError(std::errc::bad_message, "DROPFILES list offset");
    }
    const std::size_t unit = wide ? 2 : 1;
    core::Bytes current;  // the path's code units as they are stored
    for (std::size_t at = offset; at + unit <= block.size(); at += unit) {
        const bool nul = block[at] == 0 && (!wide || block[at + 1] == 0);
        if (!nul) {
            current.insert(current.end(), block.begin() + static_cast<std::ptrdiff_t>(at),
                           block.begin() + static_cast<std::ptrdiff_t>(at + unit));
            continue;
        }
        if (current.empty()) return files;  // the closing NUL
        if (wide) {
            files.paths.push_back(widen(core::utf16LeToUtf8(current)));
        } else {
            files.paths.emplace_back(current.begin(), current.end());
        }
        current.clear();
    }
    return core::makeError(std::errc::bad_message, "DROPFILES list without its closing NUL");
}

}  // namespace platform::ui
