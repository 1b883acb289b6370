#pragma once

#include "universe/engine/engine.hpp"
#include "universe/engine/pipe_commands.hpp"
#include "universe/host/config_files.hpp"
#include "universe/transport/peer_link.hpp"
#include "universe/transport/peer_link_engine.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace Velmar::Kvm {

// The engine of MODE_CLIENT: this PC receives input from a server PC over its peer link, serves
// the service pipe and reports its link and focus to the desktop program.
class ClientEngine final : public Engine, public Velmar::Http::PeerLinkEngine {
public:
    // The slot parameter of this PC's own link in PIPE_EVT_DEVICE_STATE.
    static constexpr std::uint8_t kServerLinkSlot = 6;
    static constexpr std::uint8_t kNoPosition = 255;
    // Which link carries the input while it is here.
    static constexpr std::uint8_t kNoFocus = 0, kBluetoothFocus = 1, kNetworkFocus = 2;

    explicit ClientEngine(Velmar::Host::RunContext& context);
    ~ClientEngine();

    int Start();
    void Stop();
    void StartWaits();

    platform::ui::LResult WindowProc(platform::ui::Hwnd hwnd, platform::ui::UINT message, platform::ui::WParam wparam,
                                     platform::ui::LParam lparam);

    // A transport's link bit (2 Bluetooth session, 4 control channel, 8 data channel) went up or
    // down; from any thread. OnLinkState is its job on io context A.
    void PostLinkStateChange(std::uint8_t bit, bool up, std::uint8_t extra);
    void OnLinkState(std::uint8_t bit, bool up, std::uint8_t extra);
    // After the desktop program's hello: server list, link flags and position.
    void ReportClientState();
    // The current server, then the known ones, six bytes each.
    void ReportServerList(std::uint8_t parameter);

    // Frames of this PC to its server on the control channel; false while it is down. Never
    // waits for the link.
    bool SendChannelBytes(core::ByteView bytes);
    bool SendClipboardClaimToServer(std::uint8_t claim, core::ByteView payload);

    std::uint8_t linkFlags() const { return link_flags_.load(); }
    std::uint8_t focus() const { return focus_.load(); }
    std::uint8_t position() const { return position_.load(); }
    // The extra byte of the control channel's last report: this PC's index under its server.
    std::uint8_t controlChannelByte() const { return control_channel_byte_.load(); }

    core::RadioAddress radioAddress() const override { return config_.general.radio; }
    void onHello() override;
    void dispatchPipeCommand(const core::ParsedPipeFrame& frame) override {
        if (!dispatchHostCommand(frame, config_)) DispatchClientPipeCommand(*this, frame);
    }
    void cancelRichTextExchange() override {}
    void onPipeConnectionClosed(bool, bool) override {}
    void onPipeIdle(bool stop_requested) override { finishStopChainAfterPipe(stop_requested); }

    // PeerLinkEngine
    void PostPeerLinkState(std::uint8_t bit, bool up, std::uint8_t extra) override;
    std::shared_ptr<Velmar::Http::InputInjector> CreateInputInjector(
        asio::any_io_executor executor, std::shared_ptr<platform::Event> indicator_event) override;
    void PostFocusIn(std::uint8_t flags, std::uint16_t coordinate, std::function<void()> placed) override;
    void PostFocusOut(bool drag) override;
    void PostSwitchAck() override;
    void PostReleaseInput() override;
    void ClearServerMouseMark() override { server_mouse_mark_.exchange(0); }
    void DeliverClipboardData(std::uint16_t code, core::Bytes&& payload) override;
    void ApplyPeerClipboardFiles(std::uint32_t index, core::Bytes&& payload) override;
    void OnPeerCaVerified(const std::string& peer_id, const std::string& serial) override;

private:
    // Runs the job on io context A unless the engine has stopped by then.
    template <class Job>
    void postJob(Job job);
    void FirstJob();
    // Hands the link the selected server's stored address, as the network tracking does.
    void StartPeerLink();
    void sendPipe(std::uint8_t code, std::uint8_t parameter, const std::uint8_t* data, std::size_t length);
    void EndFocus();

    Velmar::Host::ClientConfig config_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    std::unique_ptr<Velmar::Http::PeerLink> peer_link_;
    std::atomic<std::uint8_t> link_flags_{0};
    std::atomic<std::uint8_t> focus_{kNoFocus};
    std::atomic<std::uint8_t> position_{kNoPosition};
    std::atomic<std::uint8_t> server_mouse_mark_{0};
    std::atomic<std::uint8_t> control_channel_byte_{Velmar::Http::kNoChannelByte};
};

int RunClientEngine(Velmar::Host::RunContext& context);

}  // namespace Velmar::Kvm
