#include "universe/engine/client_engine.hpp"

#include "core/control_frame.hpp"
#include "core/log.hpp"
#include "core/peer_host_name.hpp"
#include "platform/ui/window_system.hpp"
#include "universe/engine/hid/bluetooth_radio.hpp"
#include "universe/engine/input/filter_injector.hpp"
#include "universe/engine/korean_layout.hpp"
#include "universe/host/certificates/certificate_authority.hpp"
#include "universe/host/certificates/peer_certificates.hpp"

#include <asio/dispatch.hpp>
#include <asio/post.hpp>

#include <algorithm>

namespace Velmar::Kvm {

ClientEngine::ClientEngine(Velmar::Host::RunContext& context, ClientInput::Options input_options)
    : Engine(context, core::OperatingMode::MODE_CLIENT), input_options_(std::move(input_options)) {
    if (!input_options_.executor) input_options_.executor = contextA();
    if (context.drag_wait) input_options_.drag = input_options_.incoming_drag = *context.drag_wait;
}

ClientEngine::~ClientEngine() = default;

template <class Job>
void ClientEngine::postJob(Job job) {
    asio::post(contextA(), [alive = std::weak_ptr<int>(alive_), job = std::move(job)]() mutable {
        if (alive.lock()) job();
    });
}

int ClientEngine::Start() {
    if (context_.config_files->ReadClientConfig(config_) != 0) return -1;
    radio_present_ = !core::isZero(context_.find_local_radio ? context_.find_local_radio() : core::RadioAddress{});
    known_servers_ = std::make_unique<KnownServers>(config_, static_cast<KnownServerLinks&>(*this), strand(kNetworkStrand), strand(kFileStrand));
    createPipeServer();
    input_ = ClientInput::create(*this, input_options_);
    // The server's authority and this PC's certificate under the index of the server's record,
    // for whichever server the link goes to: the first may come with a pairing during the run.
    Velmar::Http::PeerLinkSettings settings;
    settings.name_certificates = [cert = context_.config_files->certificateDir(), radio = config_.general.radio](
                                     const core::RadioAddress& server, std::uint32_t index,
                                     Velmar::Http::SocketClientSettings& channel) {
        channel.ca_path = cert / (core::addressHex(server, false) + ".crt");
        channel.certificate_path = cert / (core::addressHex(radio, false) + fmt::format("{:02x}", index) + ".pem");
    };
    peer_link_ = std::make_unique<Velmar::Http::PeerLink>(*this, strand(kNetworkStrand), std::move(settings));
    transport_ = std::make_unique<ClientTransport>(*this);
    transport_->Start();
    // A client PC mounts its server's share with the pair a server PC accepts.
    auto& drives = StartPeerDrives(transport_->settings().server_mode_credential, {});
    if (!drives_) drives_ = &drives;
    monitor_ = std::make_unique<Velmar::Http::ClientNetworkMonitor>(
        *this, strand(kNetworkStrand), transport_->sharedServer(), *peer_link_, context_.net_info, context_.firewall);
    korean_layout_ = CheckKoreanKeyboardLayout(platform::Registry(context_.root->registryDir()));
    bluetooth_ = std::make_unique<ClientBluetooth>(*this);
    if (!StartClipboardListener()) return -1;
    asio::dispatch(contextA(), [this] { FirstJob(); });
    return 0;
}

std::optional<std::uint16_t> ClientEngine::ShareMappingPort() const {
    if (!config_.operation_enabled.load() || stopping() || !consoleUserToken()) return std::nullopt;
    return config_.general.port;
}

bool ClientEngine::SetServerHostsEntry(const std::string& host_name, const std::string& address) {
    return peerDrives() && peerDrives()->SetHostsEntry(host_name, address);
}

void ClientEngine::RequestServerDriveMount(std::uint16_t port, const core::RadioAddress& server) {
    if (peerDrives()) peerDrives()->RequestPeerDriveMount(port, server, core::kServerHostIndex, 0);
}

void ClientEngine::UnmountServerDrive() {
    if (peerDrives()) peerDrives()->UnmountPeerDrive(0);
}

void ClientEngine::FirstJob() {
    if (restartForChangedRadio(config_.general.radio)) return;
    pipe_server_->StartServicePipe();
    // The server's options travel in its record: the clipboard policy the input follows, and
    // which of the server's addresses the link tries first.
    known_servers_->Reconcile(ReadPairings());
    bluetooth_->client().SelectServer(config_.current_server);
    if (radio_present_) bluetooth_->client().EnableBluetoothIncoming();
    monitor_->PostSetFlag(Velmar::Http::ClientNetworkMonitor::kConnectAll);
}

std::optional<PairedDevices> ClientEngine::ReadPairings() const {
    if (context_.bluetooth == nullptr || context_.services == nullptr || !radio_present_ ||
        !IsBluetoothServiceRunning(*context_.services))
        return std::nullopt;
    return EnumeratePairedServers(*context_.bluetooth, config_.general.radio);
}

void ClientEngine::PostSelectServer(const core::RadioAddress& server) {
    postJob([this, server] { known_servers_->Select(server); });
}

void ClientEngine::StopServerLinks() { monitor_->PostSetMode(Velmar::Http::ClientNetworkMonitor::kStopBoth, false); }

void ClientEngine::SelectServerLinks(const core::RadioAddress& server, bool connect) {
    monitor_->PostSelectByAddress(server);
    if (connect) monitor_->PostSetFlag(Velmar::Http::ClientNetworkMonitor::kConnectAll);
}

void ClientEngine::RestartBluetoothClient() {
    auto& client = bluetooth_->client();
    client.ClearVersionWarning();
    client.SelectServer(config_.current_server);
}

void ClientEngine::EnableBluetoothIncoming() {
    RestartBluetoothClient();
    if (radio_present_) bluetooth_->client().EnableBluetoothIncoming();
}

void ClientEngine::RemoveServerCertificates(const core::RadioAddress& server, std::size_t index) {
    Velmar::Host::RemovePeerCertificateFiles(*transport_, server, static_cast<Velmar::Host::DeviceCertificateIndex>(index),
                                             false);
}

void ClientEngine::RemoveHostsEntry(const std::string& host_name) {
    if (peerDrives()) peerDrives()->RemoveHostsEntry(host_name);
}

void ClientEngine::ReportServerList(const core::RadioAddress& current, const std::vector<core::RadioAddress>& list) {
    const auto payload = ServerListPayload(current, list);
    sendPipe(core::PipeEvent::PIPE_EVT_SERVER_LIST, 0, payload.data(), payload.size());
}

void ClientEngine::StartWaits() {
    startEndOfRunWaits([this](bool quit) { stopWaitsCommon(quit); });
}

void ClientEngine::Stop() {
    closeEngineWindow();
    joinEngineWindowThread();
    // The link's last reports find the engine gone and are dropped. The io threads have ended:
    // nothing else runs on the network strand now.
    alive_.reset();
    if (monitor_) monitor_->StopTransportThreads(Velmar::Http::ClientNetworkMonitor::kStopBoth);
    input_.reset();
    pipe_server_.reset();
    bluetooth_.reset();
    config_.main_file.close();
    config_.peer_file.close();
}

void ClientEngine::sendPipe(std::uint8_t code, std::uint8_t parameter, const std::uint8_t* data, std::size_t length) {
    if (pipe_server_) pipe_server_->SendPipeFrame(code, parameter, data, length);
}

bool ClientEngine::sendPipeEvent(std::uint8_t code, std::uint8_t parameter, core::ByteView payload) {
    return pipe_server_ && pipe_server_->SendPipeFrame(code, parameter, payload.data(), payload.size());
}

void ClientEngine::PostLinkStateChange(std::uint8_t bit, bool up, std::uint8_t extra) {
    postJob([this, bit, up, extra] { OnLinkState(bit, up, extra); });
}

void ClientEngine::OnLinkState(std::uint8_t bit, bool up, std::uint8_t extra) {
    if (!up) {
        if (bit == Velmar::Http::kControlLinkBit && input_) input_->EndIncomingDrag();
        // No answer comes to a claim on a lost channel: the window lets the clipboard go.
        if (bit == Velmar::Http::kControlLinkBit && claim_pending_.exchange(false)) {
            if (const auto hwnd = engineWindow())
                platform::ui::system().postMessage(hwnd, Velmar::Clipboard::ClipboardSync::kClaimEnded, 0, 0);
        }
        const std::uint8_t focus = focus_.load();
        // Losing the link that carried the input ends the focus; the other link keeps it.
        if ((bit == Velmar::Http::kSessionLinkBit && focus == kBluetoothFocus) ||
            (bit == Velmar::Http::kControlLinkBit && focus == kNetworkFocus)) {
            if (input_) input_->StopEdgePoll();
            EndFocus();
        } else if (focus == kNoFocus &&
                   (link_flags_.load() & (Velmar::Http::kSessionLinkBit | Velmar::Http::kControlLinkBit)) == bit) {
            // The last link to the server is gone: nothing will take a parked cursor back. One
            // that is not parked stays where the user has it.
            if (input_) input_->ReleaseParkedCursor();
        }
    }
    if (up) link_flags_.fetch_or(bit);
    else link_flags_.fetch_and(static_cast<std::uint8_t>(~bit));
    if (bit == Velmar::Http::kControlLinkBit) control_channel_byte_ = extra;
    const std::uint8_t flags = link_flags_.load();
    sendPipe(core::PipeEvent::PIPE_EVT_DEVICE_STATE, kServerLinkSlot, &flags, 1);
}

void ClientEngine::EndFocus() {
    position_.exchange(kNoPosition);
    focus_.exchange(kNoFocus);
    sendPipe(core::PipeEvent::PIPE_EVT_TARGET_CHANGED, kNoPosition, nullptr, 0);
}

void ClientEngine::onHello() {
    postJob([this] { ReportClientState(); });
}

void ClientEngine::ReportClientState() {
    ReportServerList(1);
    const std::uint8_t flags = link_flags_.load();
    sendPipe(core::PipeEvent::PIPE_EVT_DEVICE_STATE, kServerLinkSlot, &flags, 1);
    sendPipe(core::PipeEvent::PIPE_EVT_TARGET_CHANGED, position_.load(), nullptr, 0);
}

void ClientEngine::ReportServerList(std::uint8_t parameter) {
    const auto payload = ServerListPayload(config_.current_server, config_.known_servers);
    sendPipe(core::PipeEvent::PIPE_EVT_SERVER_LIST, parameter, payload.data(), payload.size());
}

bool ClientEngine::SendChannelBytes(core::ByteView bytes) {
    if ((link_flags_.load() & Velmar::Http::kControlLinkBit) == 0 || !peer_link_) return false;
    const auto control = peer_link_->controlClient();
    return control && control->started() && control->SendSocketFrame(bytes);
}

bool ClientEngine::SendClipboardClaimToServer(std::uint8_t claim, core::ByteView payload) {
    if ((link_flags_.load() & Velmar::Http::kControlLinkBit) == 0 || !peer_link_) return false;
    const auto control = peer_link_->controlClient();
    return control && control->started() && control->SendClipboardClaim(claim, payload);
}

void ClientEngine::PostPeerLinkState(std::uint8_t bit, bool up, std::uint8_t extra) {
    PostLinkStateChange(bit, up, extra);
}

std::shared_ptr<Velmar::Http::InputInjector> ClientEngine::CreateInputInjector(
    asio::any_io_executor executor, std::shared_ptr<platform::Event> indicator_event) {
    return FilterInjector::create(server_mouse_mark_, {std::move(executor), std::move(indicator_event)});
}

void ClientEngine::PostFocusIn(std::uint8_t flags, std::uint16_t coordinate, std::function<void()> placed) {
    postJob([this, flags, coordinate, placed = std::move(placed)] {
        const auto position = static_cast<std::uint8_t>(flags & 0x03);
        position_.exchange(position);
        edge_return_allowed_.exchange((flags & 0x04) != 0);
        input_->OnFocusIn(ClientInput::kNetwork, true, coordinate, position, (flags & 0x08) != 0, true);
        placed();
    });
}

void ClientEngine::PostFocusOut(bool drag) {
    postJob([this, drag] { LeaveFocus(drag); });
}

void ClientEngine::LeaveFocus(bool drag) {
    const bool cursor_in_use = focus_.load() != kNoFocus;
    EndFocus();
    input_->OnFocusOut(cursor_in_use, drag);
}

void ClientEngine::PostSwitchAck() {
    // The server has taken the input back.
    postJob([this] { EndFocusOf(kNetworkFocus); });
}

void ClientEngine::EndFocusOf(std::uint8_t focus) {
    if (focus_.load() != focus) return;
    if (input_) input_->CompleteReturnSwitch();
    EndFocus();
}

void ClientEngine::PostReleaseInput() {
    // The injector released the buttons; the cursor stays parked where input left.
    postJob([this] { input_->OnReleaseInput(); });
}

void ClientEngine::PostFileDrop(core::Bytes&& payload) {
    postJob([this, payload = std::move(payload)] {
        const auto report = core::parseDragReport(payload);
        if (!report) return;
        if (report->flags & core::DragReport::kFileRecord) {
            // The desktop program takes the record as it is.
            if (sendPipeEvent(core::PipeEvent::PIPE_EVT_DRAG_DATA, 0, payload)) return;
        } else if ((report->flags & core::DragReport::kTranslatePaths) == 0 ||
                   ForwardPeerDroppedFiles(payload, core::FormatPeerHostName(config_.general.radio, currentServerIndex()))) {
            input_->OnIncomingDrag(*report);
            return;
        }
        // Refused with the report's flags cleared: the server ends its drag.
        core::DragReport refused = *report;
        refused.flags = 0;
        input_->SendDragReportToServer(refused);
    });
}

void ClientEngine::PostInputJob(std::function<void(ClientInput&)> job) {
    postJob([this, job = std::move(job)] { job(*input_); });
}

void ClientEngine::PostPeerDragReport(core::Bytes&& payload) {
    postJob([this, payload = std::move(payload)] {
        if (const auto report = core::parseDragReport(payload)) input_->HandlePeerDragReport(*report);
    });
}

void ClientEngine::PostPositionReport(core::Bytes&& payload) {
    postJob([this, payload = std::move(payload)] {
        const auto report = core::parseDragReport(payload);
        // Only while input is here over the control channel and the server lets drags cross.
        if (!report || focus_.load() == kNoFocus || !(link_flags_.load() & Velmar::Http::kControlLinkBit) ||
            (server_flags_.load() & 0x03) != 0)
            return;
        input_->StartPeerDrag(*report);
    });
}

void ClientEngine::PostDragEnd() {
    postJob([this] { input_->EndIncomingDrag(); });
}

void ClientEngine::DeliverClipboardData(std::uint16_t code, core::Bytes&& payload) {
    clipboard_.deliver(engineWindow(), code, std::move(payload));
}

void ClientEngine::ApplyPeerClipboardFiles(std::uint32_t index, core::Bytes&& payload) {
    ApplySharePathList(payload, core::FormatPeerHostName(config_.general.radio, static_cast<std::uint8_t>(index)));
}

void ClientEngine::OnPeerCaVerified(const std::string& peer_id, const std::string&) {
    core::log::debug("engine", "the authority of server {} verified", peer_id);
}

void ClientEngine::PostPortChange(std::uint16_t port) { monitor_->PostPortChange(port); }

void ClientEngine::OnPairingKeysChanged() {
    // A radio that cannot be read says nothing about what was unpaired.
    if (const auto paired = ReadPairings()) known_servers_->OnPairingChanged(*paired);
}

void ClientEngine::OnRadioPresenceChanged(bool present) {
    if (present) bluetooth_->client().EnableBluetoothIncoming();
    else bluetooth_->client().PostDisable(false);
}

void ClientEngine::OnOperationSwitched(bool on) {
    if (on) {
        monitor_->PostSetFlag(Velmar::Http::ClientNetworkMonitor::kConnectAll);
        if (radio_present_) bluetooth_->client().EnableBluetoothIncoming();
    } else {
        monitor_->PostSetMode(Velmar::Http::ClientNetworkMonitor::kStopBoth, false);
        bluetooth_->client().CloseAndReconnect();
        clearKeptText();
    }
}

void ClientEngine::OnInterfaceChange(const platform::NetChange& change) { monitor_->PostInterfaceChange(change); }

void ClientEngine::onPipeIdle(bool stop_requested) {
    if (!stop_requested) return;
    // The monitor's final stop ends with the Bluetooth client's, whose end ends the run.
    monitor_->PostSetMode(Velmar::Http::ClientNetworkMonitor::kStopBoth, true);
}

void ClientEngine::PostServerRecordWrite(std::size_t index, const core::KnownServerRecord& record) {
    asio::post(strand(kFileStrand), [this, index, record] {
        if (Velmar::Host::WriteKnownServerRecord(config_.peer_file, index, record) != 0)
            core::log::warn("engine", "the record of known server {} was not written", index);
    });
}

Velmar::Http::ClientMonitorEngine::CertificateCheck ClientEngine::CheckCertificates(const core::RadioAddress& server,
                                                                                     std::size_t index) {
    auto& certificates = *transport_;
    const auto device = static_cast<Velmar::Host::DeviceCertificateIndex>(index);
    CertificateCheck check;
    check.serial_ok = Velmar::Host::VerifyPeerCertificateSerial(certificates, server);
    const bool device_file = check.serial_ok && Velmar::Host::CheckDeviceCertificateFile(certificates, device);
    if (device_file && !Velmar::Host::PeerCertificateExists(certificates, server, device)) {
        // Issued by an authority the server no longer has: the Bluetooth side fetches a new one.
        Velmar::Host::RemovePeerCertificateFiles(certificates, server, device, true);
        return check;
    }
    if (!device_file) return check;
    if (auto path = Velmar::Host::GetDeviceCertificatePath(certificates, device)) check.device_certificate = *path;
    return check;
}

void ClientEngine::SendDeviceRecord(std::size_t index) { bluetooth_->exchange().SendDeviceRecord(index); }

ClientSessionJobs* ClientEngine::sessionExchange() { return bluetooth_ ? &bluetooth_->exchange() : nullptr; }

void ClientEngine::StopBluetoothClient() { bluetooth_->client().PostDisable(true); }

bool ClientEngine::SendRfcommFrame(core::ByteView bytes) { return bluetooth_->client().SendRfcommFrame(bytes); }

void ClientEngine::keepText(core::ByteView text) { bluetooth_->keepText(text); }

void ClientEngine::clearKeptText() { bluetooth_->clearKeptText(); }

void ClientEngine::SendUnmapDrive() { SendChannelBytes(core::encodeControlFrame(core::CTRL_MSG_UNMAP_DRIVE)); }

void ClientEngine::SendMapHostRequest() {
    if ((link_flags_.load() & Velmar::Http::kControlLinkBit) == 0 || !peer_link_) return;
    const auto control = peer_link_->controlClient();
    if (control && control->started()) (void)control->SendMapHostRequest(config_.general.port);
}

void ClientEngine::SendNetworkChanged() { sendPipe(core::PipeEvent::PIPE_EVT_NETWORK_CHANGED, 0, nullptr, 0); }

int RunClientEngine(Velmar::Host::RunContext& context) { return RunEngine<ClientEngine>(context); }

}  // namespace Velmar::Kvm
