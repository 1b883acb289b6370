#include "universe/engine/server_channels.hpp"

#include "core/control_frame.hpp"
#include "core/data_frame.hpp"
#include "core/log.hpp"
#include "core/peer_host_name.hpp"
#include "universe/engine/device_slot_image.hpp"
#include "universe/engine/server_engine.hpp"
#include "universe/host/certificates/certificate_files.hpp"
#include "universe/share/webdav/connection.hpp"
#include "universe/transport/http/conn_base.hpp"

#include "platform/trust_store.hpp"
#include "platform/ui/messages.hpp"
#include "platform/ui/window_system.hpp"

#include <asio/post.hpp>

#include <new>

namespace Velmar::Kvm {
namespace {

constexpr const char* kServerChannelsArea = "channels";
constexpr int kControl = static_cast<int>(Velmar::Http::ChannelKind::control);
constexpr int kData = static_cast<int>(Velmar::Http::ChannelKind::data);

constexpr std::uint8_t kDriveSharingBit = 0x04;


Velmar::Http::PeerIdentity identityOf(std::uint64_t word) {
    Velmar::Http::PeerIdentity identity;
    core::storeLe48(identity.address.data(), word & 0xFFFF'FFFF'FFFFULL);
    identity.index = static_cast<std::uint8_t>(word >> 48);
    return identity;
}

}  // namespace

ServerChannels::ServerChannels(ServerEngine& engine) : engine_(engine) {}

ServerChannels::~ServerChannels() { Stop(); }

void ServerChannels::Start() {
    if (const auto folders = Velmar::Host::certificateFolders(*engine_.context().root))
        settings_.client_ca_path = folders->ca / "ca.crt";
    const platform::Root& root = *engine_.context().root;
    Velmar::Http::clearBodyFolder(Velmar::Http::defaultBodyFolder(root));
    // A server PC reads its clients' shares with the pair the clients' servers accept from it.
    web_client_.emplace(platform::WebClient::Settings{root.hostsFile(), platform::TrustStore::forRoot(root).dir(),
                                                      settings_.client_mode_credential.user,
                                                      settings_.client_mode_credential.password,
                                                      Velmar::Http::defaultBodyFolder(root)});
    server_ = Velmar::Http::Server::create(
        *this, settings_, {1 << 20, Velmar::Http::defaultBodyFolder(root)},
        [this](Velmar::Http::ConnectionContext context, Velmar::Http::ConnBase::TlsStream stream) {
            return std::make_shared<Velmar::Http::Connection>(std::move(context), std::move(stream), *this);
        });
}

std::optional<std::filesystem::path> ServerChannels::CertificatePath() const {
    const auto folders = Velmar::Host::certificateFolders(*engine_.context().root);
    if (!folders) {
        core::log::warn(kServerChannelsArea, "no certificate folder: {}", folders.error().message());
        return std::nullopt;
    }
    const auto radio = engine_.config().general.radio;
    const auto own = folders->cert / (Velmar::Host::deviceText(radio, Velmar::Host::kOwnCertificateIndex) + ".pem");
    std::error_code error;
    if (!std::filesystem::is_regular_file(own, error) || !std::filesystem::is_regular_file(folders->ca / "ca.crt", error)) {
        core::log::warn(kServerChannelsArea, "no certificate of this PC yet; the HTTPS server does not listen");
        return std::nullopt;
    }
    return own;
}

void ServerChannels::Stop() {
    if (server_) server_->Stop();
}

void ServerChannels::PostSwitchJob(bool away) {
    asio::post(executor(), [this, life = std::weak_ptr<int>(life_), away] {
        if (!life.lock() || !server_) return;
        // The io threads carry the client's input frames: they must not wait behind other work.
        server_->SetIoThreadPriority(away ? platform::os::ThreadPriority::timeCritical
                                          : platform::os::ThreadPriority::normal);
    });
}

std::filesystem::path ServerChannels::shareRoot() const { return engine_.context().home; }

const Velmar::Http::SharedFolders& ServerChannels::sharedFolders() const { return engine_.sharedFolders(); }

std::optional<platform::sessions::Token> ServerChannels::consoleUserToken() const { return engine_.consoleUserToken(); }

const Velmar::Http::DriveMountRecords& ServerChannels::driveMounts() const { return engine_.driveMounts(); }

bool ServerChannels::sharesDrive(std::size_t slot) const {
    return slot < core::kDeviceSlotCount && (engine_.config().slots[slot].sharing_policy.load() & kDriveSharingBit);
}

Velmar::Http::PeerIdentity ServerChannels::peerIdentity(int slot) const {
    if (!core::validSlot(slot)) return {};
    return identityOf(engine_.config().identity[static_cast<std::size_t>(slot)].load());
}

asio::any_io_executor ServerChannels::executor() { return engine_.strand(Engine::kNetworkStrand); }

void ServerChannels::postEngineJob(std::function<void()> job) {
    asio::post(engine_.contextA(), [life = std::weak_ptr<int>(life_), job = std::move(job)] {
        if (life.lock()) job();
    });
}

void ServerChannels::routerJob(const char* what, std::function<void(ChannelRouter&)> job) {
    postEngineJob([this, what, job = std::move(job)] {
        if (router_) return job(*router_);
        core::log::info(kServerChannelsArea, "{} from a client PC: no input router to take it", what);
    });
}

bool ServerChannels::SendToSlot(int slot, core::Bytes frame, bool notify) {
    if (!server_ || !core::validSlot(slot)) return false;
    return server_->registry().SendToSlot(slot, kControl, std::move(frame), notify);
}

void ServerChannels::PostSlotStateChange(int slot, bool isControl, bool connected) {
    if (!core::validSlot(slot)) return;
    if (!isControl && !connected) {
        std::lock_guard lock(clipboard_mutex_);
        content_open_ = static_cast<std::uint8_t>(content_open_ & ~(1u << slot));
    }
    postEngineJob([this, slot, isControl, connected] {
        engine_.OnPeerLinkStateChanged(static_cast<core::DeviceSlot>(slot), isControl, connected);
    });
}

bool ServerChannels::holdsConsoleToken() const { return engine_.hasConsoleUserToken(); }

void ServerChannels::UnmountPeerDrive(int slot) {
    if (mounts_) return mounts_->UnmountPeerDrive(slot);
    core::log::info(kServerChannelsArea, "slot {}: no drive mounting to unmount its share", slot);
}

void ServerChannels::OnClientHello(const std::shared_ptr<Velmar::Http::ConnBase>& connection, std::uint8_t index) {
    // Held weakly: a job still queued when the run ends must not keep the connection, whose end
    // the server's stop waits for.
    postEngineJob([this, weak = std::weak_ptr<Velmar::Http::ConnBase>(connection), index] { HelloJob(weak, index); });
}

void ServerChannels::HelloJob(const std::weak_ptr<Velmar::Http::ConnBase>& weak, std::uint8_t index) {
    const auto connection = weak.lock();
    if (!connection) return;
    const int slot = connection->slot();
    if (!core::validSlot(slot)) return connection->PostClose();
    auto& config = engine_.config_;
    auto& state = config.slots[static_cast<std::size_t>(slot)];
    if (!state.present) {
        core::log::info(kServerChannelsArea, "hello for the empty slot {}; channel closed", slot);
        return connection->PostClose();
    }
    if (state.host_name_index == index) return;
    core::log::info(kServerChannelsArea, "slot {} announces index {}; its record is rewritten and it connects again", slot, index);
    state.host_name_index = index;
    config.identity[static_cast<std::size_t>(slot)].exchange(Velmar::Host::SlotIdentityWord(state.address, index));
    const auto record = MakeDeviceSlotRecord(state);
    // The connection closes once the record is written: the client's next one carries the host
    // name of the new identity.
    asio::post(engine_.strand(Engine::kFileStrand), [&config, slot, record, weak] {
        if (Velmar::Host::WriteDeviceSlotRecord(config.peer_file, static_cast<core::DeviceSlot>(slot), record) != 0)
            core::log::warn(kServerChannelsArea, "slot {} record not written", slot);
        if (const auto connection = weak.lock()) connection->PostClose();
    });
}

void ServerChannels::MapPeerHost(const std::shared_ptr<Velmar::Http::ConnBase>& connection, std::uint16_t port) {
    const auto allowed = [this] { return engine_.config().operation_enabled.load() && !engine_.stopping(); };
    if (!allowed()) return;
    const auto address = connection->remoteAddress();
    if (!address) return;
    const int slot = connection->slot();
    const auto identity = peerIdentity(slot);
    if (!mounts_) {
        core::log::info(kServerChannelsArea, "slot {} asks to map {}: no drive mounting yet", slot, core::FormatPeerHostName(identity.address, identity.index));
        return;
    }
    const auto mount = [this, allowed, port, identity, slot] {
        if (allowed()) mounts_->RequestPeerDriveMount(port, identity.address, identity.index, slot);
    };
    if (mounts_->SetHostsEntry(core::FormatPeerHostName(identity.address, identity.index), address->to_string())) return connection->ArmHostMapping(mount);
    mount();
}

void ServerChannels::SwitchTargetScreen(std::uint16_t position) {
    routerJob("a return", [position](ChannelRouter& router) { router.SwitchTargetScreen(position); });
}

void ServerChannels::PostLockKeySync(int slot, std::uint8_t state) {
    routerJob("lock keys", [slot, state](ChannelRouter& router) { router.LockKeySync(slot, state); });
}

void ServerChannels::PlaceCursorAndClip(const Velmar::Http::DragReport& report) {
    routerJob("a drag report", [report](ChannelRouter& router) { router.PlaceCursorAndClip(report); });
}

void ServerChannels::ReleaseHeldButtons() {
    routerJob("a button release", [](ChannelRouter& router) { router.ReleaseHeldButtons(); });
}

void ServerChannels::DispatchSwitchToTarget() {
    routerJob("a drag end", [](ChannelRouter& router) { router.DispatchSwitchToTarget(); });
}

void ServerChannels::CancelDrag() {
    routerJob("a drag cancel", [](ChannelRouter& router) { router.CancelDrag(); });
}

void ServerChannels::HandlePeerPointer(const Velmar::Http::DragReport& report) {
    routerJob("a drop", [report](ChannelRouter& router) { router.HandlePeerPointer(report); });
}

void ServerChannels::SwitchManagerResync(bool ok) {
    routerJob("a paced frame's end", [ok](ChannelRouter& router) { router.SwitchManagerResync(ok); });
}

bool ServerChannels::SendPipeDragData(core::ByteView payload) {
    return engine_.pipe_server_ &&
           engine_.pipe_server_->SendPipeFrame(core::PipeEvent::PIPE_EVT_DRAG_DATA, 0, payload.data(), payload.size());
}

bool ServerChannels::ForwardPeerDroppedFiles(int, core::ByteView payload) {
    return engine_.ForwardPeerDroppedFiles(payload, {});
}

void ServerChannels::ClearClipboardNotifyList() {
    std::lock_guard lock(clipboard_mutex_);
    last_relay_targets_.clear();
}

void ServerChannels::StoreClipboardTextAndNotify(core::ByteView text, int slot) {
    StoreClipboardTextAndNotify(text, slot, false);
}

void ServerChannels::StoreClipboardTextAndNotify(core::ByteView text, int slot, bool notify) {
    if (text.empty()) return;
    std::lock_guard lock(clipboard_mutex_);
    // The window must not take the clipboard mutex while it handles this: the text is on this
    // PC's clipboard before any device is owed it.
    if (const auto window = engine_.engineWindow(); notify && window) {
        platform::ui::CopyDataStruct record;
        record.dwData = core::kNewContentCode | core::DATA_MSG_TEXT;
        record.cbData = static_cast<platform::ui::DWORD>(text.size());
        record.lpData = text.data();
        platform::ui::system().sendMessage(window, platform::ui::WM_COPYDATA, 0,
                                           reinterpret_cast<platform::ui::LParam>(&record));
    }
    // Without memory for the copy the devices keep being owed the text they were owed.
    core::Bytes copy;
    try {
        copy.assign(text.begin(), text.end());
    } catch (const std::bad_alloc&) {
        core::log::warn(kServerChannelsArea, "no memory to keep {} bytes of clipboard text", text.size());
        return;
    }
    kept_text_ = std::move(copy);
    const std::uint8_t source = slot >= 0 && slot < 8 ? static_cast<std::uint8_t>(1u << slot) : 0;
    owed_slots_ = static_cast<std::uint8_t>(0xFF & ~source);
}

void ServerChannels::ApplyBluetoothClipboardText(int slot, core::ByteView text) {
    if (!core::validSlot(slot) || text.empty() || !engine_.config().slots[static_cast<std::size_t>(slot)].clipboard_allowed)
        return;
    int owner = Velmar::Http::ClipboardOwnership::kNobody;
    if (!ownership_.owner.compare_exchange_strong(owner, slot)) return;
    StoreClipboardTextAndNotify(text, slot, true);
    ownership_.owner.exchange(Velmar::Http::ClipboardOwnership::kNobody);
}

void ServerChannels::ClearKeptClipboardText() {
    std::lock_guard lock(clipboard_mutex_);
    kept_text_.clear();
    owed_slots_ = 0;
}

core::Bytes ServerChannels::TakeKeptClipboardText(int slot) {
    core::Bytes taken;
    SendKeptClipboardText(slot, false, [&taken](core::ByteView text) {
        taken.assign(text.begin(), text.end());
        return true;
    });
    return taken;
}

std::optional<bool> ServerChannels::SendKeptClipboardText(int slot, bool owed_until_sent,
                                                          const std::function<bool(core::ByteView)>& send) {
    std::lock_guard lock(clipboard_mutex_);
    if (!core::validSlot(slot)) return std::nullopt;
    const auto bit = static_cast<std::uint8_t>(1u << slot);
    if (!(owed_slots_ & bit) || kept_text_.empty()) return std::nullopt;
    const bool sent = send(kept_text_);
    if (sent || !owed_until_sent) owed_slots_ = static_cast<std::uint8_t>(owed_slots_ & ~bit);
    return sent;
}

void ServerChannels::SendPeerState() {
    std::lock_guard lock(clipboard_mutex_);
    for (const int slot : last_relay_targets_)
        if (core::validSlot(slot)) SendToSlot(slot, core::encodeControlFrame(core::CTRL_MSG_CLIPBOARD_CHANGED));
}

bool ServerChannels::mayRelayFrom(int source, core::ByteView frame) {
    if (source < 0) return true;  // the server's own content
    if (!core::validSlot(source) || frame.size() < core::DataFrame::kHeaderSize) return false;
    // A client PC's content goes on while it owns the clipboard and, once it let go, up to the frame
    // that ends the content: the release comes over the control channel and may overtake the last
    // frames. A new owner cuts the rest off.
    const auto bit = static_cast<std::uint8_t>(1u << source);
    const int owner = ownership_.owner.load();
    if (owner != source && !(owner == Velmar::Http::ClipboardOwnership::kNobody && (content_open_ & bit))) {
        content_open_ = static_cast<std::uint8_t>(content_open_ & ~bit);
        return false;
    }
    if (core::dataDelivery(frame[core::DataFrame::kTypeOffset]) == core::DataDelivery::nextContent)
        content_open_ = static_cast<std::uint8_t>(content_open_ & ~bit);
    else
        content_open_ = static_cast<std::uint8_t>(content_open_ | bit);
    return true;
}

void ServerChannels::RelayDataToOtherSlots(int source, core::ByteView frame) {
    if (frame.empty() || !server_) return;
    std::lock_guard lock(clipboard_mutex_);
    if (!mayRelayFrom(source, frame)) return;
    const std::uint8_t data_linked = engine_.data_link_slots_.load();
    const int kind = ownership_.kind.load();
    std::vector<int> targets;
    for (const int slot : engine_.config().position_slot) {
        if (slot == source || !core::validSlot(slot) || !(data_linked & (1u << slot))) continue;
        const std::uint8_t policy = engine_.config().slots[static_cast<std::size_t>(slot)].sharing_policy.load() & 0x03;
        if (policy == 0 || (policy == 1 && kind != 2)) targets.push_back(slot);
    }
    // One copy for them all; the last target takes it over.
    core::Bytes bytes(frame.begin(), frame.end());
    for (std::size_t i = 0; i < targets.size(); ++i) {
        const int slot = targets[i];
        owed_slots_ = static_cast<std::uint8_t>(owed_slots_ & ~(1u << slot));
        server_->registry().SendToSlot(slot, kData, i + 1 == targets.size() ? std::move(bytes) : bytes, false);
    }
    last_relay_targets_ = std::move(targets);
}

void ServerChannels::ApplyPeerClipboardFiles(int, core::Bytes&& payload) { engine_.ApplySharePathList(payload, {}); }

void ServerChannels::DeliverClipboardData(int, std::uint16_t code, core::Bytes&& payload) {
    engine_.clipboard().deliver(engine_.engineWindow(), code, std::move(payload));
}

}  // namespace Velmar::Kvm
