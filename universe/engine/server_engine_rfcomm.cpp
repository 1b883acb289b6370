#include "universe/engine/server_engine.hpp"

#include "universe/engine/hid/bluetooth_radio.hpp"
#include "universe/engine/hid/hid_profile_calls.hpp"

#include "core/filter_driver_codes.hpp"
#include "core/log.hpp"
#include "platform/bluetooth.hpp"

#include <asio/post.hpp>

// The server engine's side of the devices' RFCOMM sessions and of the server that accepts them.
namespace Velmar::Kvm {
namespace {

constexpr const char* kServerEngineRfcommArea = "engine";
constexpr const char* kHidServiceClassId = "{00001124-0000-1000-8000-00805F9B34FB}";

}  // namespace

bool ServerEngine::SendRfcommMessage(int slot, core::ByteView frame) {
    return rfcomm_server_ && rfcomm_server_->SendRfcommMessage(slot, frame);
}

void ServerEngine::closeSlotSession(int slot) {
    if (rfcomm_server_) rfcomm_server_->CloseSlotSession(slot);
}

std::uint8_t ServerEngine::helloFocusFlags(int slot) const {
    const auto& state = config_.slots[static_cast<std::size_t>(slot)];
    core::SessionFocus focus;
    focus.position = state.position.load();
    focus.mouse_mode = state.mouse_mode;
    focus.return_at_edge = true;
    focus.clipboard = state.clipboard_allowed;
    return core::sessionFocusFlags(focus);
}

bool ServerEngine::holdsInput(int slot) const {
    return router_ && router_->targetIsBluetooth() && router_->currentTargetSlot() == slot;
}

void ServerEngine::setSessionLinked(int slot, bool linked) {
    OnRfcommSessionState(static_cast<core::DeviceSlot>(slot), linked);
    if (!linked) asio::post(strand(kNetworkStrand), [this, slot] { StopSmartDeviceShare(slot); });
}

void ServerEngine::refreshHidService(const core::RadioAddress& address) {
    if (context_.bluetooth == nullptr) return;
    // The lookup blocks on the radio; io context A must not wait for it.
    asio::post(context_.context_b->get_executor(), [bluetooth = context_.bluetooth, address] {
        (void)bluetooth->sdpHasClass(address, kHidServiceClassId);
    });
}

void ServerEngine::storeClientHello(int slot, const core::ClientHello& hello, bool first) {
    const auto device_slot = static_cast<core::DeviceSlot>(slot);
    auto& state = config_.slots[device_slot];
    const bool portrait = hello.width < hello.height;
    const bool info_changed = state.width != hello.width || state.height != hello.height || state.portrait != portrait;
    state.device_type = hello.kind;
    state.attribute1 = hello.version;
    state.attribute2 = hello.sub_version;
    state.keyboard_layout = hello.korean_layout;
    state.width = hello.width;
    state.height = hello.height;
    state.portrait = portrait;
    state.hello_received = true;
    if (hello.kind == core::ClientHello::kSmartDevice) state.host_name_index = 0;
    pipe_commands_->postSlotRecordWrite(device_slot);
    if (info_changed) {
        std::array<std::uint8_t, 6> info{};
        core::storeLe16(info.data(), hello.width);
        core::storeLe16(info.data() + 2, hello.height);
        info[4] = portrait ? 1 : 0;
        info[5] = hello.kind;
        sendPipeEvent(core::PipeEvent::PIPE_EVT_DEVICE_INFO, device_slot, info);
    }
    if (hello.kind != core::ClientHello::kSmartDevice) return;
    if (first) certificates_->PostDeviceCertificateBundle(slot, state.address);
    SendReceiverAddress(slot);
}

bool ServerEngine::returnToServer(int, std::uint16_t place) {
    if (!router_ || !hid_output_->translator().IsTargetInputIdle()) return false;
    router_->SwitchTargetScreen(place);
    return true;
}

void ServerEngine::addressMessage(int slot, std::uint8_t type, core::ByteView payload) {
    switch (type) {
    case core::BT_MSG_SHARE_STOPPED:
        asio::post(strand(kNetworkStrand), [this, slot] { StopSmartDeviceShare(slot); });
        break;
    case core::BT_MSG_ADDRESS_TO_SERVER:
        if (const auto record = core::readPeerAddressRecord(payload))
            asio::post(strand(kNetworkStrand), [this, slot, record = *record] { OnAddressToServer(slot, record); });
        break;
    case core::BT_MSG_RECORD_TO_SERVER: {
        std::array<std::uint8_t, 2 * core::PeerAddressRecord::kSize> copy{};
        if (payload.size() != copy.size()) break;
        std::copy(payload.begin(), payload.end(), copy.begin());
        asio::post(strand(kNetworkStrand), [this, slot, copy] { OnRecordToServer(slot, copy); });
        break;
    }
    default:
        break;
    }
}

void ServerEngine::certificateRequest(int slot, const core::RadioAddress& address, std::uint8_t type, std::uint8_t index) {
    if (type == core::BT_MSG_CERT_CHANGED) certificates_->PostCaCertificate(slot);
    else certificates_->PostIssuedCertificate(slot, address, index);
}

void ServerEngine::clipboardFromDevice(int slot, core::ByteView text) {
    channels_->ApplyBluetoothClipboardText(slot, text);
}

bool ServerEngine::radioReady() const { return config_.operation_enabled.load() && radio_present_; }

// The devices reconnect afresh once the USB filter knows them and the profile driver carries
// the emulation's report descriptor; without a Bluetooth stack there is nothing to listen on.
// The emulation's records go up only while the stored flag says they are not: once they stand, a
// listen retried every few seconds leaves them alone.
bool ServerEngine::prepareListen() {
    if (!rfcomm_service_) return false;
    if (config_.hotkeys.hid_emulation_registered == 0 && !SetBluetoothHidEmulation(config_, false)) return false;
    (void)rfcomm_service_->ConfigureUsbFilterDevices(true, true);
    return ConfigureHidProfileDriver(*context_.bluetooth, contextA(), true);
}

bool ServerEngine::registerService(std::uint32_t channel) {
    if (rfcomm_service_->RegisterRfcommService(static_cast<std::uint8_t>(channel))) return true;
    ConfigureHidProfileDriver(*context_.bluetooth, contextA(), false);
    return false;
}

void ServerEngine::unregisterService() {
    if (rfcomm_service_) rfcomm_service_->UnregisterRfcommService();
}

// What the USB filter makes of the ping is the driver's business; without it the call fails and
// is ignored, as every failed call to it is.
void ServerEngine::keepAlive() { (void)SendUsbFilterControl(contextA(), core::IOCTL_USBFILTER_PING); }

// A device that said hello runs a session program of its own: it connects first and its HID link
// is asked for then (the RFCOMM server's accept). The others get theirs with the listener.
void ServerEngine::startHidChannels() {
    for (const int slot : config_.position_slot) {
        if (slot < 0 || slot >= core::kDeviceSlotCount) continue;
        if (config_.slots[static_cast<std::size_t>(slot)].device_type != 0) continue;
        if ((hid_linked_slots_ & (1u << slot)) != 0) continue;
        hid_output_->ConnectDeviceUnlessBusy(slot);
    }
}

void ServerEngine::disconnectDevice(const core::RadioAddress& address) {
    if (context_.bluetooth == nullptr) return;
    if (auto cut = context_.bluetooth->disconnectDevice(address); !cut)
        core::log::info(kServerEngineRfcommArea, "{} not disconnected: {}", core::addressText(address),
                        cut.error().message());
}

std::optional<Velmar::Rfcomm::ServerEnginePort::SlotMatch> ServerEngine::slotOfDevice(
    const core::RadioAddress& address) const {
    for (int slot = 0; slot < core::kDeviceSlotCount; ++slot) {
        const auto& state = config_.slots[static_cast<std::size_t>(slot)];
        if (!state.present || state.address != address) continue;
        SlotMatch match;
        match.slot = slot;
        match.target_index = state.position.load() < core::kPositionCount ? hid_output_->channelOfSlot(slot) : -1;
        match.hid_connected = (hid_linked_slots_ & (1u << slot)) != 0;
        return match;
    }
    return std::nullopt;
}

void ServerEngine::resetHidChannels(bool final) {
    // Once the last channel is idle for good the filter ports stop, and with a router the stop
    // goes on once both of them have closed.
    if (final) {
        hid_output_->ShutDown();
        return;
    }
    for (int index = 0; index < ServerHidOutput::kChannelCount; ++index) hid_output_->channel(index).Reset(false);
}

// The server listens only with a Bluetooth stack (prepareListen), so the stack is there.
bool ServerEngine::incomingConnections() const { return context_.bluetooth->connectable(); }

void ServerEngine::enableIncomingConnections(bool enable) {
    if (auto set = context_.bluetooth->enableIncomingConnections(enable); !set)
        core::log::warn(kServerEngineRfcommArea, "incoming connections not switched: {}", set.error().message());
}

}  // namespace Velmar::Kvm
