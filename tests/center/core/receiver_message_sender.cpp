// velmar_receiver_message_sender WINDOWS_DIR MESSAGE WPARAM LPARAM
// Another program of the user: finds the desktop program's hidden main window and sends it a
// message with the given numbers, then prints the answer.
// Exit codes: 0 sent, 1 usage, 2 window not found, 4 no window system.
#include "center/core/messages.hpp"
#include "platform/ui/window_system.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

using namespace platform::ui;

int main(int argc, char** argv) {
    if (argc != 5) return 1;
    WindowSystem::Options options;
    options.windows_dir = argv[1];
    auto created = WindowSystem::create(std::move(options));
    if (!created) return 4;
    auto& ui = *created.value();
    const Hwnd target = ui.findWindow(std::wstring(Velmar::Center::kMainWindowClass),
                                      std::wstring(Velmar::Center::kMainWindowTitle));
    if (!target) return 2;
    const auto message = static_cast<UINT>(std::strtoul(argv[2], nullptr, 0));
    const LResult answer = ui.sendMessage(target, message, std::strtoull(argv[3], nullptr, 0),
                                          static_cast<LParam>(std::strtoll(argv[4], nullptr, 0)));
    std::printf("answer %ld\n", static_cast<long>(answer));
    return 0;
}
