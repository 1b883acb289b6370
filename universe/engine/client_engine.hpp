#pragma once

#include "universe/engine/engine.hpp"
#include "universe/engine/pipe_commands.hpp"
#include "universe/host/config_files.hpp"

namespace Velmar::Kvm {

// The engine of MODE_CLIENT: this PC receives input from a server PC. So far it holds its
// configuration and serves the service pipe; its peer link and input injection come later.
class ClientEngine final : public Engine {
public:
    explicit ClientEngine(Velmar::Host::RunContext& context);

    int Start();
    void Stop();
    void StartWaits();

    platform::ui::LResult WindowProc(platform::ui::Hwnd hwnd, platform::ui::UINT message, platform::ui::WParam wparam,
                                     platform::ui::LParam lparam);

    core::RadioAddress radioAddress() const override { return config_.general.radio; }
    void onHello() override {}
    void dispatchPipeCommand(const core::ParsedPipeFrame& frame) override {
        if (!dispatchHostCommand(frame, config_)) DispatchClientPipeCommand(*this, frame);
    }
    void cancelRichTextExchange() override {}
    void onPipeConnectionClosed(bool, bool) override {}
    void onPipeIdle(bool stop_requested) override { finishStopChainAfterPipe(stop_requested); }

private:
    void FirstJob();

    Velmar::Host::ClientConfig config_;
};

int RunClientEngine(Velmar::Host::RunContext& context);

}  // namespace Velmar::Kvm
