// velmar_ui_copydata_sender WINDOWS_DIR CLASS TITLE DWDATA TEXT
// Has a window of its own, "VelmarTestSender", that answers WM_APP + 5 with 55: the receiver may
// send to it while this process waits in its send.
// Exit codes: 0 sent and answered TRUE, 1 usage, 2 window not found, 3 other answer, 4 no system.
#include "platform/ui/window_system.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

using namespace platform::ui;

namespace {

std::wstring widen(const char* text) {
    std::wstring out;
    for (const char* p = text; *p; ++p) out += static_cast<wchar_t>(static_cast<unsigned char>(*p));
    return out;
}

bool g_called_back = false;

LResult senderProc(Hwnd hwnd, UINT message, WParam wparam, LParam lparam) {
    if (message == WM_APP + 5) {
        g_called_back = true;
        return 55;
    }
    return system().defWindowProc(hwnd, message, wparam, lparam);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6) return 1;
    WindowSystem::Options options;
    options.windows_dir = argv[1];
    auto created = WindowSystem::create(std::move(options));
    if (!created) return 4;
    auto& ui = *created.value();
    ui.registerClass(WindowClass{L"VelmarTestSender", &senderProc});
    const Hwnd own = ui.createWindowEx(0, L"VelmarTestSender", L"", 0, 0, 0, 0, 0, {}, 0);
    if (!own) return 4;
    const Hwnd target = ui.findWindow(widen(argv[2]), widen(argv[3]));
    if (!target) return 2;
    const std::string text = argv[5];
    const CopyDataStruct data{std::strtoull(argv[4], nullptr, 0), static_cast<DWORD>(text.size()), text.data()};
    const LResult answer = ui.sendMessage(target, WM_COPYDATA, own.toWParam(), reinterpret_cast<LParam>(&data));
    ui.postMessage(target, WM_APP + 2, 7, 8);
    std::printf("answer %ld called back %d\n", static_cast<long>(answer), g_called_back ? 1 : 0);
    return answer == 1 ? 0 : 3;
}
