#pragma once

#include "platform/web_client.hpp"
#include "universe/share/drives/peer_drive_ports.hpp"
#include "universe/share/webdav/file_workers.hpp"
#include "universe/share/webdav/lock_table.hpp"
#include "universe/share/webdav/share_engine.hpp"
#include "universe/transport/http/channel_engine.hpp"
#include "universe/transport/http/digest_nonce_registry.hpp"
#include "universe/transport/http/https_engine.hpp"
#include "universe/transport/http/https_settings.hpp"
#include "universe/transport/http/server.hpp"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace Velmar::Kvm {

class ServerEngine;

// What the control channels of client PCs ask of the input router. Every call is made on the
// engine's io context A, where the router runs; the router decides by its own state whether the
// call still applies (a return while input is local changes nothing).
class ChannelRouter {
public:
    virtual ~ChannelRouter() = default;

    // Input comes back from a client PC, entering this screen at this place along the edge.
    virtual void SwitchTargetScreen(std::uint16_t edge_place) = 0;
    virtual void PlaceCursorAndClip(const Velmar::Http::DragReport& report) = 0;
    virtual void ReleaseHeldButtons() = 0;
    virtual void DispatchSwitchToTarget() = 0;
    virtual void CancelDrag() = 0;
    // A client device's drop, byte 1 of the report naming its slot.
    virtual void HandlePeerPointer(const Velmar::Http::DragReport& report) = 0;
    // The lock keys a client PC reports (bit 0 Num, 1 Caps, 2 Scroll Lock).
    virtual void LockKeySync(int slot, std::uint8_t state) = 0;
    // A mouse frame queued with notify left (ok) or could not leave.
    virtual void SwitchManagerResync(bool ok) = 0;
};

// The server engine's HTTPS server and what its client PCs' control and data channels reach in
// the engine: slot states, the client hello, host mapping, clipboard ownership and the kept
// clipboard text, the data relay between client PCs, and the router's jobs. Jobs for the engine
// run on its io context A; a job left queued when the run ended never runs in a later one.
class ServerChannels final : public Velmar::Http::HttpsEngine,
                             public Velmar::Http::ChannelEngine,
                             public Velmar::Http::ShareEngine {
public:
    explicit ServerChannels(ServerEngine& engine);
    ~ServerChannels() override;
    ServerChannels(const ServerChannels&) = delete;
    ServerChannels& operator=(const ServerChannels&) = delete;

    // Changed before Start only.
    Velmar::Http::HttpsSettings& settings() { return settings_; }
    void setRouter(ChannelRouter* router) { router_ = router; }
    void setDriveMounts(PeerDriveMounts* mounts) { mounts_ = mounts; }
    PeerDriveMounts* driveMountsPort() const { return mounts_; }

    // Makes the HTTPS server, which asks client PCs for certificates of this PC's authority; the
    // network monitor has it listen.
    void Start();
    // This PC's own certificate, which the server presents, when it and the authority exist.
    std::optional<std::filesystem::path> CertificatePath() const;
    // Returns once every connection is gone.
    void Stop();
    // The network side's part of a switch: input went to a client PC (away) or came back. Runs
    // on the network strand.
    void PostSwitchJob(bool away);
    // Nothing before Start.
    Velmar::Http::Server* server() { return server_.get(); }
    const std::shared_ptr<Velmar::Http::Server>& sharedServer() const { return server_; }

    // Frames to a client PC's channel of the slot; false when it has none.
    bool SendToSlot(int slot, core::Bytes frame, bool notify = false);
    // The kept clipboard text for a slot still owed it: the text, and the slot is owed no more.
    // Empty when the slot is not owed.
    core::Bytes TakeKeptClipboardText(int slot);
    // Hands the kept text to `send` when the slot is owed it: nothing when it is not, else what
    // `send` returned. A session's slot stays owed until its text went out whole
    // (owed_until_sent); a control channel's is settled by the first try.
    std::optional<bool> SendKeptClipboardText(int slot, bool owed_until_sent,
                                              const std::function<bool(core::ByteView)>& send);

    // HttpsEngine
    core::OperatingMode mode() const override { return core::OperatingMode::MODE_SERVER; }
    std::filesystem::path shareRoot() const override;
    Velmar::Http::PeerIdentity peerIdentity(int slot) const override;
    Velmar::Http::DigestNonceRegistry& digestNonces() override { return nonces_; }
    asio::any_io_executor executor() override;
    void clearLocks() override { locks_.clear(); }
    Velmar::Http::ChannelEngine* channels() override { return this; }

    // The engine as its WebDAV connections see it.
    const Velmar::Http::SharedFolders& sharedFolders() const override;
    std::optional<platform::sessions::Token> consoleUserToken() const override;
    const Velmar::Http::DriveMountRecords& driveMounts() const override;
    bool sharesDrive(std::size_t slot) const override;
    const platform::WebClient* webClient() const override { return web_client_ ? &*web_client_ : nullptr; }
    Velmar::Http::LockTable& locks() const override { return locks_; }
    void postFileWork(std::function<void()> job) const override { file_workers_.post(std::move(job)); }

    // ChannelEngine
    void PostSlotStateChange(int slot, bool isControl, bool connected) override;
    bool holdsConsoleToken() const override;
    void UnmountPeerDrive(int slot) override;
    void OnClientHello(const std::shared_ptr<Velmar::Http::ConnBase>& connection, std::uint8_t index) override;
    void SwitchTargetScreen(std::uint16_t position) override;
    void MapPeerHost(const std::shared_ptr<Velmar::Http::ConnBase>& connection, std::uint16_t port) override;
    void PostLockKeySync(int slot, std::uint8_t state) override;
    void PlaceCursorAndClip(const Velmar::Http::DragReport& report) override;
    void ReleaseHeldButtons() override;
    void DispatchSwitchToTarget() override;
    void CancelDrag() override;
    void HandlePeerPointer(const Velmar::Http::DragReport& report) override;
    bool SendPipeDragData(core::ByteView payload) override;
    bool ForwardPeerDroppedFiles(int slot, core::ByteView payload) override;
    Velmar::Http::ClipboardOwnership& clipboardOwnership() override { return ownership_; }
    void ClearClipboardNotifyList() override;
    // A granted text claim of a client PC: kept for the other devices, the clipboard left alone.
    void StoreClipboardTextAndNotify(core::ByteView text, int slot) override;
    // Text that came from the device of the slot: kept for every other device and, with notify,
    // first written to this PC's clipboard through the engine window.
    void StoreClipboardTextAndNotify(core::ByteView text, int slot, bool notify);
    void ClearKeptClipboardText() override;
    // Clipboard text a Bluetooth device sent: put on this PC's clipboard and owed to every other
    // device, when the slot shares clipboard text and nobody owns the clipboard; dropped otherwise.
    void ApplyBluetoothClipboardText(int slot, core::ByteView text);
    void SendPeerState() override;
    // One whole data frame of the source slot (-1: this PC) for the other client PCs.
    void RelayDataToOtherSlots(int source, core::ByteView frame) override;
    void ApplyPeerClipboardFiles(int slot, core::Bytes&& payload) override;
    void DeliverClipboardData(int slot, std::uint16_t code, core::Bytes&& payload) override;
    void SwitchManagerResync(bool ok) override;

private:
    // Runs the job on io context A unless the channels are gone by then.
    void postEngineJob(std::function<void()> job);
    void routerJob(const char* what, std::function<void(ChannelRouter&)> job);
    void HelloJob(const std::weak_ptr<Velmar::Http::ConnBase>& connection, std::uint8_t index);
    // Under the clipboard mutex: whether a whole data frame of the source goes to the other slots.
    bool mayRelayFrom(int source, core::ByteView frame);

    ServerEngine& engine_;
    Velmar::Http::HttpsSettings settings_;
    Velmar::Http::DigestNonceRegistry nonces_;
    std::shared_ptr<Velmar::Http::Server> server_;
    ChannelRouter* router_ = nullptr;
    PeerDriveMounts* mounts_ = nullptr;
    std::optional<platform::WebClient> web_client_;  // made by Start
    mutable Velmar::Http::LockTable locks_;
    mutable Velmar::Http::FileWorkers file_workers_;
    // Alive as long as the channels: queued jobs hold it weakly.
    std::shared_ptr<int> life_ = std::make_shared<int>(0);

    Velmar::Http::ClipboardOwnership ownership_;
    // The clipboard text kept for the devices, the slots still owed it (bit n = slot n) and the
    // slots the last relayed data went to.
    std::mutex clipboard_mutex_;
    core::Bytes kept_text_;
    std::uint8_t owed_slots_ = 0;
    std::vector<int> last_relay_targets_;
    // Client PCs whose content is still coming in, until the frame that ends it.
    std::uint8_t content_open_ = 0;
};

}  // namespace Velmar::Kvm
