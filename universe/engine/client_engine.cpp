#include "universe/engine/client_engine.hpp"

#include "platform/ui/messages.hpp"
#include "platform/ui/window_system.hpp"

#include <asio/dispatch.hpp>

namespace Velmar::Kvm {

ClientEngine::ClientEngine(Velmar::Host::RunContext& context) : Engine(context, core::OperatingMode::MODE_CLIENT) {}

int ClientEngine::Start() {
    if (context_.config_files->ReadClientConfig(config_) != 0) return -1;
    createPipeServer();
    if (!StartClipboardListener()) return -1;
    asio::dispatch(contextA(), [this] { FirstJob(); });
    return 0;
}

void ClientEngine::FirstJob() {
    if (restartForChangedRadio(config_.general.radio)) return;
    pipe_server_->StartServicePipe();
}

void ClientEngine::StartWaits() {
    startEndOfRunWaits([this](bool quit) { stopWaitsCommon(quit); });
}

void ClientEngine::Stop() {
    closeEngineWindow();
    joinEngineWindowThread();
    pipe_server_.reset();
    config_.main_file.close();
    config_.peer_file.close();
}

platform::ui::LResult ClientEngine::WindowProc(platform::ui::Hwnd hwnd, platform::ui::UINT message,
                                               platform::ui::WParam wparam, platform::ui::LParam lparam) {
    using namespace platform::ui;
    if (message == WM_DESTROY) {
        system().postQuitMessage(0);
        return 0;
    }
    return system().defWindowProc(hwnd, message, wparam, lparam);
}

int RunClientEngine(Velmar::Host::RunContext& context) { return RunEngine<ClientEngine>(context); }

}  // namespace Velmar::Kvm
