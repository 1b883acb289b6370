// velmar-ui-host-demo: shows dialog `id` of a resource pack on the X display and prints every
// command the dialog receives, until OK or Cancel ends it.
//
//   velmar-ui-host-demo --pack VelmarCenter.pack --dialog 100 [--display :1]
//
// Prints "dialog LEFT TOP RIGHT BOTTOM" (its screen rectangle) once it is shown, then
// "command ID CODE" per WM_COMMAND.
#include "platform/ui/dialog_manager.hpp"
#include "platform/ui/host/host.hpp"
#include "platform/ui/render/dialog_snapshot.hpp"
#include "platform/ui/resource_module.hpp"
#include "platform/ui/window_system.hpp"

#include <cstdio>
#include <string>

namespace {

using namespace platform::ui;

WindowProc g_dialog_proc = nullptr;

LResult printingProc(Hwnd hwnd, UINT message, WParam wparam, LParam lparam) {
    if (message == WM_COMMAND) {
        std::printf("command %u %u\n", loWord(wparam), hiWord(wparam));
        std::fflush(stdout);
        if (hiWord(wparam) == BN_CLICKED && (loWord(wparam) == IDOK || loWord(wparam) == IDCANCEL)) {
            system().postQuitMessage(0);
        }
    }
    return system().callWindowProc(g_dialog_proc, hwnd, message, wparam, lparam);
}

int usage() {
    std::fprintf(stderr, "usage: velmar-ui-host-demo --pack file --dialog id [--display name]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string pack_path, display;
    long dialog = -1;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string arg = argv[i];
        if (arg == "--pack") pack_path = argv[i + 1];
        else if (arg == "--dialog") dialog = std::strtol(argv[i + 1], nullptr, 0);
        else if (arg == "--display") display = argv[i + 1];
        else return usage();
    }
    if (argc % 2 == 0 || pack_path.empty() || dialog < 0) return usage();

    auto module = ResourceModule::load(pack_path);
    if (!module) {
        std::fprintf(stderr, "velmar-ui-host-demo: %s\n", module.error().message().c_str());
        return 1;
    }
    auto ui = WindowSystem::create({});
    if (!ui) {
        std::fprintf(stderr, "velmar-ui-host-demo: %s\n", ui.error().message().c_str());
        return 1;
    }
    platform::ui::host::Host::Options options;
    options.display = display;
    auto host = platform::ui::host::Host::create(**ui, options);
    if (!host) {
        std::fprintf(stderr, "velmar-ui-host-demo: %s\n", host.error().message().c_str());
        return 1;
    }
    const Hwnd hwnd = showPackDialog(*module, static_cast<std::uint32_t>(dialog));
    if (!hwnd) {
        std::fprintf(stderr, "velmar-ui-host-demo: no dialog %ld in %s\n", dialog, pack_path.c_str());
        return 1;
    }
    g_dialog_proc = (*ui)->setWindowProc(hwnd, &printingProc);
    (*ui)->setActiveWindow(hwnd);
    (*host)->pump();
    const Rect rect = (*ui)->getWindowRect(hwnd);
    std::printf("dialog %d %d %d %d\n", rect.left, rect.top, rect.right, rect.bottom);
    std::fflush(stdout);

    Msg msg;
    while ((*ui)->getMessage(msg) > 0) {
        if (isDialogMessage(hwnd, msg)) continue;
        (*ui)->dispatchMessage(msg);
    }
    return 0;
}
