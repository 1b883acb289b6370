#include "universe/engine/server_engine.hpp"

#include "core/log.hpp"
#include "core/peer_host_name.hpp"
#include "platform/ui/messages.hpp"
#include "platform/ui/window_system.hpp"
#include "universe/engine/hid/bluetooth_radio.hpp"
#include "universe/engine/korean_layout.hpp"
#include "universe/host/certificates/certificate_authority.hpp"
#include "universe/transport/network/firewall_rules.hpp"

#include <asio/dispatch.hpp>
#include <asio/post.hpp>

namespace Velmar::Kvm {
ServerEngine::ServerEngine(Velmar::Host::RunContext& context, std::optional<RouterOutputs> router_outputs)
    : Engine(context, core::OperatingMode::MODE_SERVER),
      channels_(std::make_unique<ServerChannels>(*this)),
      pipe_commands_(std::make_unique<ServerPipeCommands>(*this)),
      certificates_(std::make_unique<ServerCertificates>(*this)),
      helper_strand_(context.context_b->get_executor()) {
    channels_->setRouter(this);
    pipe_commands_->setInputJobs(&input_jobs_);
    ServerHidOutput::Options hid;
    hid.channel.executor = contextA();
    hid.find_local_radio = context_.find_local_radio;
    hid.radio_class = [this] {
        if (context_.bluetooth == nullptr) return std::uint32_t{0};
        for (const auto& radio : context_.bluetooth->radios())
            if (radio.address == config_.general.radio) return radio.class_of_device;
        return std::uint32_t{0};
    };
    hid.channel_state = [this](int slot, bool up) { OnHidChannelState(static_cast<core::DeviceSlot>(slot), up); };
    hid.channels_shut_down = [this] {
        if (router_) router_->Stop();
        else onInputPortsClosed();
    };
    hid.sessions = this;
    hid.send_kept_clipboard = [this](int slot, bool owed_until_sent, const std::function<bool(core::ByteView)>& send) {
        return channels_->SendKeptClipboardText(slot, owed_until_sent, send);
    };
    hid_output_ = std::make_unique<ServerHidOutput>(*this, *this, std::move(hid));
    router_outputs_ = router_outputs.value_or(RouterOutputs{hid_output_.get(), this});
    PairingPort::Options pairing;
    pairing.executor = contextA();
    pairing_port_ = PairingPort::create(*this, std::move(pairing));
}

ServerEngine::~ServerEngine() = default;

int ServerEngine::Start() {
    platform::os::setLoadDriverPrivilege(true);
    if (context_.config_files->ReadServerConfig(config_) != 0) return -1;
    createPipeServer();
    helper_channel_ =
        Velmar::Host::PipeChannel::create(*this, helper_strand_, *context_.root, context_.helper_pipe_name, {});
    korean_layout_ = CheckKoreanKeyboardLayout(platform::Registry(context_.root->registryDir()));
    StartInputRouter();
    channels_->Start();
    // A server PC mounts its clients' shares with the pair a client PC accepts.
    auto& drives = StartPeerDrives(channels_->settings().client_mode_credential,
                                   [this](int slot) { return channels_->sharesDrive(static_cast<std::size_t>(slot)); });
    if (!channels_->driveMountsPort()) channels_->setDriveMounts(&drives);
    if (!window_services_.drives) window_services_.drives = &drives;
    monitor_ = std::make_unique<Velmar::Http::ServerNetworkMonitor>(
        *this, strand(kNetworkStrand), channels_->sharedServer(), context_.net_info, context_.firewall);
    if (context_.bluetooth != nullptr)
        rfcomm_service_ = std::make_unique<RfcommService>(
            config_, RfcommService::Options{context_.bluetooth, contextA(), platform::os::computerName});
    rfcomm_server_ = Velmar::Rfcomm::Server::create(*this, {.executor = contextA(), .root = *context_.root});
    if (!StartClipboardListener()) return -1;
    // The desktop program's mirroring receiver starts only while both of its rules exist.
    if (context_.firewall) Velmar::Http::ReplaceMirroringFirewallRules(*context_.firewall);
    asio::dispatch(contextA(), [this] { FirstJob(); });
    return 0;
}

void ServerEngine::FirstJob() {
    if (restartForChangedRadio(config_.general.radio)) return;
    radio_present_ = !core::isZero(context_.find_local_radio ? context_.find_local_radio() : core::RadioAddress{});
    if (radio_present_) {
        SweepUnpairedDevices(true);
        rfcomm_server_->Start();
    }
    monitor_->PostConstruct(config_.position_slot);
    monitor_->PostAddressJob();
    pipe_server_->StartServicePipe();
    helper_channel_->Start();
}

void ServerEngine::StartWaits() {
    startEndOfRunWaits([this](bool quit) { StopWaits(quit); });
}

void ServerEngine::StopWaits(bool quit) { stopWaitsCommon(quit); }

void ServerEngine::BeginFinalStop() {
    if (helper_channel_) helper_channel_->Stop();
    else Engine::BeginFinalStop();
}

void ServerEngine::Stop() {
    closeEngineWindow();
    joinEngineWindowThread();
    // The io threads have ended: nothing else runs on the network strand now.
    if (monitor_) monitor_->StopListening();
    while (!android_mounts_.empty()) StopSmartDeviceShare(android_mounts_.begin()->first);
    channels_->Stop();
    if (context_.firewall) Velmar::Http::RemoveMirroringFirewallRules(*context_.firewall);
    // Its filter ports closed before the run ended.
    hid_output_->attachRouter(nullptr);
    router_.reset();
    rfcomm_server_.reset();
    helper_channel_.reset();
    pipe_server_.reset();
    config_.main_file.close();
    config_.peer_file.close();
    platform::os::setLoadDriverPrivilege(false);
}

std::uint8_t ServerEngine::positionsOf(std::uint8_t slot_mask) const {
    std::uint8_t positions = 0;
    for (int p = 0; p < core::kPositionCount; ++p) {
        const int slot = config_.position_slot[static_cast<std::size_t>(p)];
        if (slot >= 0 && (slot_mask & (1u << slot))) positions |= static_cast<std::uint8_t>(1u << p);
    }
    return positions;
}

std::uint8_t ServerEngine::deviceState(core::DeviceSlot slot) const {
    const std::uint8_t bit = static_cast<std::uint8_t>(1u << slot);
    std::uint8_t state = 0;
    if (hid_linked_slots_ & bit) state |= kHidLinked;
    if (session_linked_slots_.load() & bit) state |= kSessionLinked;
    if (control_linked_slots_ & bit) state |= kControlLinked;
    if (data_link_slots_.load() & bit) state |= kDataLinked;
    return state;
}

void ServerEngine::SendDeviceState(core::DeviceSlot slot) {
    const std::uint8_t state = deviceState(slot);
    if (pipe_server_) pipe_server_->SendPipeFrame(core::PipeEvent::PIPE_EVT_DEVICE_STATE, slot, &state, 1);
}

void ServerEngine::onHello() {
    asio::post(contextA(), [this] { ReportDeviceStates(); });
}

void ServerEngine::ReportDeviceStates() {
    if (driver_install_.files_missing != 0) SendInstallProblem(1);
    else if (driver_install_.settings_repaired != 0) SendInstallProblem(0);
    for (core::DeviceSlot slot = 0; slot < core::kDeviceSlotCount; ++slot)
        if (config_.slots[slot].present) SendDeviceState(slot);
    pipe_server_->SendPipeFrame(core::PipeEvent::PIPE_EVT_TARGET_CHANGED, activePosition(), nullptr, 0);
}

void ServerEngine::OnHidChannelState(core::DeviceSlot slot, bool up) {
    if (slot >= core::kDeviceSlotCount) return;
    const auto bit = static_cast<std::uint8_t>(1u << slot);
    hid_linked_slots_ = up ? static_cast<std::uint8_t>(hid_linked_slots_ | bit)
                           : static_cast<std::uint8_t>(hid_linked_slots_ & ~bit);
    const std::uint8_t before = clientPositions();
    hid_linked_positions_ = positionsOf(hid_linked_slots_);
    followClientPositions(before);
    UpdateEdgeMask();
    if (router_) router_->CheckIdle();
    SendDeviceState(slot);
}

void ServerEngine::OnPeerLinkStateChanged(core::DeviceSlot slot, bool is_control, bool up) {
    if (slot >= core::kDeviceSlotCount) return;
    const auto bit = static_cast<std::uint8_t>(1u << slot);
    if (!is_control) {
        if (up) data_link_slots_.fetch_or(bit);
        else data_link_slots_.fetch_and(static_cast<std::uint8_t>(~bit));
    } else {
        control_linked_slots_ = up ? static_cast<std::uint8_t>(control_linked_slots_ | bit)
                                   : static_cast<std::uint8_t>(control_linked_slots_ & ~bit);
        const std::uint8_t before = clientPositions();
        control_linked_positions_ = positionsOf(control_linked_slots_);
        followClientPositions(before);
    }
    UpdateEdgeMask();
    UpdateDragEdgeMask();
    if (router_) router_->CheckIdle();
    SendDeviceState(slot);
}

void ServerEngine::attachFilterPorts(std::shared_ptr<KeyboardFilterPort> keyboard_port,
                                     std::shared_ptr<MouseFilterPort> mouse_port) {
    keyboard_port_ = std::move(keyboard_port);
    mouse_port_ = std::move(mouse_port);
}

void ServerEngine::StartInputRouter() {
    InputRouter::Options options;
    options.executor = contextA();
    if (context_.drag_wait) options.drag = options.incoming_drag = *context_.drag_wait;
    router_ = InputRouter::create(*this, *router_outputs_.hid, *this, router_outputs_.rfcomm, std::move(options));
    hid_output_->attachRouter(router_.get());
    attachFilterPorts(router_->keyboardPort(), router_->mousePort());
    // The window thread starts later in Start and reads these from then on.
    if (!window_services_.raw_input) window_services_.raw_input = router_.get();
    if (!window_services_.media_keys) window_services_.media_keys = router_outputs_.hid;
}

bool ServerEngine::sendPipeEvent(std::uint8_t code, std::uint8_t parameter, core::ByteView payload) {
    return pipe_server_ && pipe_server_->SendPipeFrame(code, parameter, payload.data(), payload.size());
}

void ServerEngine::onPipeConnectionClosed(bool rich_text_was_outstanding, bool) {
    asio::post(contextA(), [this] { input_jobs_.EndMultimediaRepeat(); });
    // The rich formats never come: the clients that got part of the content drop it.
    if (rich_text_was_outstanding) channels_->SendPeerState();
}

void ServerEngine::onPipeIdle(bool stop_requested) {
    // No wizard is left to hear how a pairing step ends.
    pairing_port_->PostStop(PairingPort::kResultPipeClosed);
    if (stop_requested) asio::post(contextA(), [port = pairing_port_] { port->Stop(true); });
}

void ServerEngine::OnPairingPortFinalClose() {
    // The network monitor stops next and then the RFCOMM server, whose end shuts the HID report
    // channels down (resetHidChannels).
    monitor_->PostAddressJob2(true);
}

std::optional<platform::BluetoothDeviceInfo> ServerEngine::pairedHost(const core::RadioAddress& host) {
    if (context_.bluetooth == nullptr || FindConfiguredRadio() < 1) return std::nullopt;
    return context_.bluetooth->deviceInfo(host);
}

void ServerEngine::TakeNewSlot(int slot, const core::RadioAddress& host) {
    const auto device_slot = static_cast<core::DeviceSlot>(slot);
    Velmar::Host::SetServerSlotAddress(config_, strand(kFileStrand), device_slot, host);
    PostNewSlot(device_slot);
}

void ServerEngine::PostNewSlot(core::DeviceSlot slot) {
    asio::post(strand(kNetworkStrand), [this, slot] {
        core::PeerAddressBlock record;
        record.option = 1;
        config_.slot_data[slot] = record;
        asio::post(strand(kFileStrand), [this, slot, record] {
            if (Velmar::Host::WriteDeviceSlotData(config_.peer_file, slot, record) != 0)
                core::log::warn("engine", "the address record of the new slot {} was not written", slot);
            const std::uint8_t written_by_pairing = 1;
            if (pipe_server_) pipe_server_->SendPipeFrame(core::PipeEvent::PIPE_EVT_SLOT_CHANGED, slot, &written_by_pairing, 1);
            if (rfcomm_service_) rfcomm_service_->PostDeviceTableRefresh();
        });
    });
}

void ServerEngine::sendPairingState(std::uint8_t active, std::uint8_t result) {
    sendPipeEvent(core::PipeEvent::PIPE_EVT_PAIRING_STATE, active, core::ByteView(&result, 1));
}

void ServerEngine::onChannelActivity() {
    asio::post(contextA(), [this] {
        if (mouse_port_) mouse_port_->NotifyMouseFilterActivity();
    });
}

void ServerEngine::onChannelInput(const core::ChannelInput& input) {
    asio::post(contextA(), [this, input] { HandleChannelInput(input); });
}

void ServerEngine::onChannelIdle(bool stopping) {
    // A helper gone while a volume key repeats would leave it repeating on the client PC.
    asio::post(contextA(), [this] { helper_media_keys_.End(); });
    if (stopping && pipe_server_) pipe_server_->StopServicePipe();
}

void ServerEngine::HandleChannelInput(const core::ChannelInput& input) {
    if (mouse_port_) mouse_port_->NotifyMouseFilterActivity();
    if (!router_) return;
    const bool away = router_->activePosition() != 255;
    if (const auto* key = std::get_if<core::KEYBOARD_INPUT_DATA>(&input)) {
        if (away) router_->HandleKeyRecord(*key);
    } else if (const auto* mouse = std::get_if<core::MOUSE_INPUT_DATA>(&input)) {
        router_->HandleRawMouseRecord(*mouse);
    } else if (const auto* media = std::get_if<core::ChannelMediaKey>(&input); media && away) {
        if (router_->targetIsBluetooth()) router_outputs_.hid->SendMultimediaKey(media->code, media->pressed);
        else helper_media_keys_.Send(*router_outputs_.hid, media->code, media->pressed);
    }
}

void ServerEngine::SendHelperTarget(std::uint8_t position) {
    if (helper_channel_) helper_channel_->SendTarget(position);
}

void ServerEngine::onInputPortsClosed() {
    closeEngineWindow();
    setEngineFinished();
}

bool ServerEngine::SendControlToSlot(int slot, core::ByteView frame) { return sendToSlot(slot, frame, false); }

bool ServerEngine::SendUrgentToSlot(int slot, core::ByteView frame) { return sendToSlot(slot, frame, true); }

bool ServerEngine::sendToSlot(int slot, core::ByteView frame, bool notify) {
    if (mouse_port_) mouse_port_->NotifyMouseFilterActivity();
    return channels_->SendToSlot(slot, core::Bytes(frame.begin(), frame.end()), notify);
}

void ServerEngine::TellNetworkMonitor(bool away) { channels_->PostSwitchJob(away); }

void ServerEngine::SwitchTargetScreen(std::uint16_t edge_place) {
    if (router_) router_->SwitchTargetScreen(edge_place);
}

void ServerEngine::PlaceCursorAndClip(const Velmar::Http::DragReport& report) {
    if (!router_) return;
    if (auto parsed = core::parseDragReport(report)) router_->PlaceCursorAndClip(*parsed);
}

void ServerEngine::ReleaseHeldButtons() {
    if (router_) router_->ReleaseHeldButtons();
}

void ServerEngine::DispatchSwitchToTarget() {
    if (router_) router_->EndIncomingDrag();
}

void ServerEngine::CancelDrag() {
    if (router_) router_->CancelDrag();
}

void ServerEngine::HandlePeerPointer(const Velmar::Http::DragReport& report) {
    if (!router_) return;
    if (auto parsed = core::parseDragReport(report)) router_->OnClientDragReport(*parsed);
}

void ServerEngine::LockKeySync(int slot, std::uint8_t state) {
    if (router_) router_->PostLockKeySync(slot, state, false);
}

void ServerEngine::SwitchManagerResync(bool ok) {
    if (router_) router_->SwitchManagerResync(ok);
}

void ServerEngine::followClientPositions(std::uint8_t before) {
    const std::uint8_t now = clientPositions();
    if (before != 0 && now == 0) {
        if (mouse_port_) mouse_port_->Stop(false);
        if (keyboard_port_) keyboard_port_->HideOverlay();
    } else if (before == 0 && now != 0 && mouse_port_) {
        mouse_port_->Start();
    }
}

void ServerEngine::OnRfcommSessionState(core::DeviceSlot slot, bool up) {
    if (slot >= core::kDeviceSlotCount) return;
    const auto bit = static_cast<std::uint8_t>(1u << slot);
    if (up) session_linked_slots_.fetch_or(bit);
    else session_linked_slots_.fetch_and(static_cast<std::uint8_t>(~bit));
    SendDeviceState(slot);
}

bool ServerEngine::UpdateEdgeMask() {
    std::uint8_t mask = 0;
    for (int p = 0; p < core::kPositionCount; ++p) {
        const int slot = config_.position_slot[static_cast<std::size_t>(p)];
        if (slot >= 0 && config_.slots[static_cast<std::size_t>(slot)].return_at_edge)
            mask |= static_cast<std::uint8_t>(1u << p);
    }
    if (mask != 0) mask &= static_cast<std::uint8_t>(hid_linked_positions_ | control_linked_positions_);
    const bool changed = mask != edge_poll_mask_;
    edge_poll_mask_ = mask;
    return changed;
}

void ServerEngine::UpdateDragEdgeMask() {
    std::uint8_t mask = 0;
    for (int p = 0; p < core::kPositionCount; ++p) {
        const int slot = config_.position_slot[static_cast<std::size_t>(p)];
        if (slot >= 0 && (config_.slots[static_cast<std::size_t>(slot)].sharing_policy.load() & 0x03) == 0)
            mask |= static_cast<std::uint8_t>(1u << p);
    }
    if (mask != 0) mask &= control_linked_positions_;
    drag_edge_mask_ = mask;
}

void ServerEngine::SweepUnpairedDevices(bool start_flag) {
    if (!radio_present_ || context_.bluetooth == nullptr || context_.services == nullptr ||
        !IsBluetoothServiceRunning(*context_.services))
        return;
    bool cleared = false;
    for (core::DeviceSlot slot = 0; slot < core::kDeviceSlotCount; ++slot) {
        auto& state = config_.slots[slot];
        const bool has_address = !core::isZero(state.address);
        if (!state.present && !has_address) continue;
        // Only a radio that answers can say a device is gone: paired unless it is missing there.
        const bool paired = FindLocalRadioAddress(*context_.bluetooth) != config_.general.radio ||
                            context_.bluetooth->deviceInfo(state.address).has_value();
        if (state.present && has_address && paired) continue;

        const std::uint8_t position = state.position.load();
        if (position < core::kPositionCount && start_flag) {
            config_.position_slot[position] = -1;
            config_.position_channel[position] = -1;
            config_.slot_channel[slot] = -1;
        } else if (position < core::kPositionCount) {
            auto next = config_.position_slot;
            next[position] = -1;
            pipe_commands_->ChangeLayout(next);
        }
        core::log::info("engine", "slot {} is no longer paired; cleared", slot);
        // A client PC's name has an index below 10; anything else never got a hosts line here.
        std::string host_name;
        if (has_address && state.host_name_index < 10)
            host_name = core::FormatPeerHostName(state.address, state.host_name_index);
        Velmar::Host::SetServerSlotAddress(config_, strand(kFileStrand), slot, {});
        asio::post(strand(kNetworkStrand), [this, slot, host_name, start_flag] { ClearSlotJob(slot, host_name, start_flag); });
        cleared = true;
    }
    // The USB filter must stop taking a device whose slot went, once the slots' records are written.
    if (cleared && !start_flag && rfcomm_service_)
        asio::post(strand(kNetworkStrand), [this] {
            asio::post(strand(kFileStrand), [this] { rfcomm_service_->PostDeviceTableRefresh(); });
        });
}

void ServerEngine::ClearSlotJob(core::DeviceSlot slot, const std::string& host_name, bool start_flag) {
    config_.slot_data[slot] = core::PeerAddressBlock{};
    if (!host_name.empty() && peerDrives()) peerDrives()->RemoveHostsEntry(host_name);
    asio::post(strand(kFileStrand), [this, slot, start_flag] {
        Velmar::Host::WriteDeviceSlotData(config_.peer_file, slot, core::PeerAddressBlock{});
        if (!start_flag) {
            const std::uint8_t written_by_pairing = 0;
            pipe_server_->SendPipeFrame(core::PipeEvent::PIPE_EVT_SLOT_CHANGED, slot, &written_by_pairing, 1);
        }
    });
}

void ServerEngine::OnRadioPresenceChanged(bool present) {
    if (present) {
        rfcomm_server_->Enable();
        return;
    }
    pairing_port_->PostStop(PairingPort::kResultRadioGone);
    rfcomm_server_->PostStop(false);
}

void ServerEngine::OnOperationSwitched(bool on) {
    if (on) {
        monitor_->PostAddressJob();
        rfcomm_server_->Enable();
    } else {
        monitor_->PostAddressJob2(false);
        rfcomm_server_->PostStop(false);
    }
}

void ServerEngine::PostSlotRecordWrite(int slot, const core::PeerAddressBlock& record) {
    asio::post(strand(kFileStrand), [this, slot, record] {
        if (Velmar::Host::WriteDeviceSlotData(config_.peer_file, static_cast<core::DeviceSlot>(slot), record) != 0)
            core::log::warn("engine", "the network record of slot {} was not written", slot);
    });
}

void ServerEngine::StopBluetoothServer() { rfcomm_server_->PostStop(true); }

void ServerEngine::PostCertificateCheck(std::function<void(std::optional<std::filesystem::path>)> then) {
    asio::post(strand(kCertificateStrand), [this, then = std::move(then)]() mutable {
        // A new installation has neither its authority nor its own certificate before this.
        auto path = Velmar::Host::EnsureCertificates(*certificates_, true) ? channels_->CertificatePath() : std::nullopt;
        asio::post(strand(kNetworkStrand), [then = std::move(then), path = std::move(path)] { then(path); });
    });
}

void ServerEngine::RestartHttpsListener() {
    asio::post(strand(kNetworkStrand), [this] {
        if (!monitor_) return;
        // Also a listener that never started, for want of the certificate that has just come.
        monitor_->StopListening();
        monitor_->PostAddressJob();
    });
}

void ServerEngine::SendNetworkChanged() { sendPipeEvent(core::PipeEvent::PIPE_EVT_NETWORK_CHANGED, 0, {}); }

int RunServerEngine(Velmar::Host::RunContext& context) { return RunEngine<ServerEngine>(context); }

}  // namespace Velmar::Kvm
