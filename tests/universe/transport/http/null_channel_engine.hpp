#pragma once

#include "universe/transport/http/channel_engine.hpp"

namespace tests {

// A channel engine on which every operation does nothing: no console token, no pipe to take drag
// data, no drive to forward dropped files to. Tests and benchmarks override the few they watch.
class NullChannelEngine : public Velmar::Http::ChannelEngine {
public:
    void PostSlotStateChange(int, bool, bool) override {}
    bool holdsConsoleToken() const override { return false; }
    void UnmountPeerDrive(int) override {}
    void OnClientHello(const std::shared_ptr<Velmar::Http::ConnBase>&, std::uint8_t) override {}
    void SwitchTargetScreen(std::uint16_t) override {}
    void MapPeerHost(const std::shared_ptr<Velmar::Http::ConnBase>&, std::uint16_t) override {}
    void PostLockKeySync(int, std::uint8_t) override {}
    void PlaceCursorAndClip(const Velmar::Http::DragReport&) override {}
    void ReleaseHeldButtons() override {}
    void DispatchSwitchToTarget() override {}
    void CancelDrag() override {}
    void HandlePeerPointer(const Velmar::Http::DragReport&) override {}
    bool SendPipeDragData(core::ByteView) override { return false; }
    bool ForwardPeerDroppedFiles(int, core::ByteView) override { return false; }
    Velmar::Http::ClipboardOwnership& clipboardOwnership() override { return ownership; }
    void ClearClipboardNotifyList() override {}
    void StoreClipboardTextAndNotify(core::ByteView, int) override {}
    void ClearKeptClipboardText() override {}
    void SendPeerState() override {}
    void RelayDataToOtherSlots(int, core::ByteView) override {}
    void ApplyPeerClipboardFiles(int, core::Bytes&&) override {}
    void DeliverClipboardData(int, std::uint16_t, core::Bytes&&) override {}
    void SwitchManagerResync(bool) override {}

    Velmar::Http::ClipboardOwnership ownership;
};

}  // namespace tests
