#pragma once

#include "core/bytes.hpp"
#include "core/device.hpp"
#include "platform/desktop.hpp"
#include "universe/engine/client_session_jobs.hpp"
#include "universe/transport/rfcomm/client.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace Velmar::Kvm {

class ClientEngine;

// The client engine's Bluetooth session with its selected server: owns the RFCOMM client and
// carries out on the engine what the session's messages ask (the focus, the kept clipboard text,
// the end of the run). The port calls run on io context A; keepText and clearKeptText come from
// the engine window's thread. The engine outlives it.
class ClientBluetooth final : public Velmar::Rfcomm::ClientPort {
public:
    explicit ClientBluetooth(ClientEngine& engine);
    ~ClientBluetooth() override;
    ClientBluetooth(const ClientBluetooth&) = delete;
    ClientBluetooth& operator=(const ClientBluetooth&) = delete;

    Velmar::Rfcomm::Client& client() { return *client_; }
    // The address and certificate exchange that rides on the session.
    ClientSessionJobs& exchange() { return exchange_; }
    // The primary screen's size (SM_CXSCREEN, SM_CYSCREEN); zero without a primary monitor.
    static std::pair<std::uint16_t, std::uint16_t> primaryScreenSize(const platform::Desktop& desktop);

    // The clipboard text that goes to the server when the input leaves this PC.
    void keepText(core::ByteView text);
    void clearKeptText();

    // ClientPort
    bool mayConnect() const override;
    void sessionLinkChanged(bool up) override;
    void reportVersionMismatch() override;
    bool inputHere() const override;
    void applyFocusFlags(std::uint8_t flags) override;
    void takeInput(std::optional<std::uint16_t> coordinate, bool drag_held, bool watch_edge) override;
    void releaseClip() override;
    void leaveInput(bool drag) override;
    bool sendKeptClipboardText(const std::function<bool(core::ByteView)>& send) override;
    void applyServerClipboardText(core::ByteView text) override;
    void returnRefused() override;
    void switchAcknowledged() override;
    void clientFinished() override;

private:
    ClientEngine& engine_;
    ClientSessionJobs exchange_;
    std::shared_ptr<Velmar::Rfcomm::Client> client_;
    std::mutex kept_mutex_;
    core::Bytes kept_text_;
};

}  // namespace Velmar::Kvm
