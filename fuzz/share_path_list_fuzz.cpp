// Feeds arbitrary bytes as a peer's list of share paths to both receivers' rules, and as a block
// of the desktop program to the reader. Traps when a path the receiver keeps holds an empty, "."
// or ".." name, or when one of its own files is taken outside the folder it shares.
#include "universe/share/clipboard/share_paths.hpp"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

bool leavesItsPlace(const std::string& path) {
    const std::string wrapped = path + "\\";
    return wrapped.find("\\\\") != std::string::npos || wrapped.find("\\.\\") != std::string::npos ||
           wrapped.find("\\..\\") != std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const core::ByteView bytes(data, size);
    const auto shared = [](const std::string& path) { return path.starts_with("C:\\Shared\\"); };
    const Velmar::Clipboard::ShareReceiver receivers[] = {
        {true, {{'Y', "velmar00112233445501"}, {'X', "velmar00112233445502"}}, {}, shared},
        {false, {{'Z', "velmar0a1b2c3d4e5f0a"}}, "velmar00112233445501", shared},
    };
    for (const auto& receiver : receivers) {
        const auto local = Velmar::Clipboard::FromSharePathList(bytes, receiver);
        if (!local) continue;
        for (const auto& path : *local) {
            if (path.size() < 4 || path[1] != ':' || path[2] != '\\' || leavesItsPlace(path.substr(3))) __builtin_trap();
            const bool on_drive = path[0] == 'X' || path[0] == 'Y' || path[0] == 'Z';
            if (!on_drive && !shared(path)) __builtin_trap();
        }
        (void)Velmar::Clipboard::LocalFileListRecord(*local, 1u << 24);
    }
    if (const auto block = Velmar::Clipboard::ReadFileListBlock(bytes)) {
        const Velmar::Clipboard::ShareSender sender{true, {}, [](char) { return std::string("velmar00112233445501"); }};
        (void)Velmar::Clipboard::ToSharePathList(*block, sender);
    }
    return 0;
}
