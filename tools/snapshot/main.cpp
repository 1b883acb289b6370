// velmar-snapshot: renders dialog `id` of a resource pack at a DPI into a PNG.
//
//   velmar-snapshot --pack VelmarCenter.pack --dialog 324 [--dpi 144] -o layout-150.png
#include "platform/ui/resource_module.hpp"
#include "platform/ui/render/dialog_snapshot.hpp"
#include "platform/ui/render/renderer.hpp"
#include "platform/ui/window_system.hpp"

#include <cstdio>
#include <string>

namespace {

int usage() {
    std::fprintf(stderr, "usage: velmar-snapshot --pack file --dialog id [--dpi 96] -o out.png\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace platform::ui;
    std::string pack_path, output;
    long dialog = -1;
    long dpi = 96;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string arg = argv[i];
        if (arg == "--pack") pack_path = argv[i + 1];
        else if (arg == "--dialog") dialog = std::strtol(argv[i + 1], nullptr, 0);
        else if (arg == "--dpi") dpi = std::strtol(argv[i + 1], nullptr, 0);
        else if (arg == "-o") output = argv[i + 1];
        else return usage();
    }
    if (argc % 2 == 0 || pack_path.empty() || output.empty() || dialog < 0 || dpi < 48 || dpi > 960) return usage();

    auto module = ResourceModule::load(pack_path);
    if (!module) {
        std::fprintf(stderr, "velmar-snapshot: %s\n", module.error().message().c_str());
        return 1;
    }
    WindowSystem::Options options;
    const int scale = static_cast<int>(dpi);
    options.monitors = {MonitorInfo{Rect{0, 0, mulDiv(1920, scale, 96), mulDiv(1080, scale, 96)},
                                    Rect{0, 0, mulDiv(1920, scale, 96), mulDiv(1040, scale, 96)}, static_cast<unsigned>(dpi), true,
                                    L"DISPLAY1"}};
    auto ui = WindowSystem::create(options);
    if (!ui) {
        std::fprintf(stderr, "velmar-snapshot: %s\n", ui.error().message().c_str());
        return 1;
    }
    const Hwnd hwnd = showPackDialog(*module, static_cast<std::uint32_t>(dialog));
    if (!hwnd) {
        std::fprintf(stderr, "velmar-snapshot: no dialog %ld in %s\n", dialog, pack_path.c_str());
        return 1;
    }
    if (auto written = writePng(renderWindow(hwnd), output); !written) {
        std::fprintf(stderr, "velmar-snapshot: %s\n", written.error().message().c_str());
        return 1;
    }
    return 0;
}
