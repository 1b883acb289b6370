#include "universe/engine/client_bluetooth.hpp"

#include "core/data_frame.hpp"
#include "core/log.hpp"
#include "universe/engine/client_engine.hpp"

#include <algorithm>

namespace Velmar::Kvm {
namespace {

// The kind byte of a client PC's hello.
constexpr std::uint8_t kClientPcKind = 0xC0;
constexpr std::uint8_t kPositionBits = 0x03, kEdgeReturnFlag = 0x10;

}  // namespace

ClientBluetooth::ClientBluetooth(ClientEngine& engine)
    : engine_(engine),
      exchange_({.client = engine.contextA(),
                 .network = engine.strand(Engine::kNetworkStrand),
                 .certificates = engine.strand(Engine::kCertificateStrand),
                 .monitor = &engine.monitor(),
                 .engine = &engine,
                 .certificate_engine = &engine.transport(),
                 .send = [this](core::ByteView bytes) { return client_->SendRfcommFrame(bytes); }}) {
    auto& context = engine.context();
    const auto [width, height] = primaryScreenSize(*context.desktop);
    client_ = Velmar::Rfcomm::Client::create(
        *this, {.executor = engine.contextA(),
                .lookup_executor = context.context_b->get_executor(),
                .root = *context.root,
                .bluetooth = context.bluetooth,
                .local_radio = engine.config_.general.radio,
                .hello = {kClientPcKind, context.os_version.major, context.os_version.minor, engine.korean_layout_,
                          width, height},
                .service_class = kServerRfcommServiceClass,
                .hid_service_class = kServerHidServiceClass,
                .exchange = &exchange_});
}

ClientBluetooth::~ClientBluetooth() = default;

std::pair<std::uint16_t, std::uint16_t> ClientBluetooth::primaryScreenSize(const platform::Desktop& desktop) {
    const auto monitors = desktop.monitors();
    const auto primary = std::find_if(monitors.begin(), monitors.end(), [](const auto& m) { return m.primary; });
    if (primary == monitors.end()) return {0, 0};
    return {static_cast<std::uint16_t>(primary->rect.width()), static_cast<std::uint16_t>(primary->rect.height())};
}

void ClientBluetooth::keepText(core::ByteView text) {
    std::lock_guard lock(kept_mutex_);
    kept_text_.assign(text.begin(), text.end());
}

void ClientBluetooth::clearKeptText() {
    std::lock_guard lock(kept_mutex_);
    kept_text_.clear();
}

bool ClientBluetooth::mayConnect() const {
    return engine_.config_.operation_enabled.load() && engine_.radio_present_.load() && engine_.context().bluetooth;
}

void ClientBluetooth::sessionLinkChanged(bool up) {
    engine_.PostLinkStateChange(Velmar::Http::kSessionLinkBit, up, Velmar::Http::kNoChannelByte);
}

void ClientBluetooth::reportVersionMismatch() {
    if (engine_.pipe_server_) engine_.pipe_server_->ReportVersionMismatch();
}

bool ClientBluetooth::inputHere() const { return engine_.focus() != ClientEngine::kNoFocus; }

void ClientBluetooth::applyFocusFlags(std::uint8_t flags) {
    engine_.position_.exchange(flags & kPositionBits);
    engine_.edge_return_allowed_.exchange((flags & kEdgeReturnFlag) != 0);
}

void ClientBluetooth::takeInput(std::optional<std::uint16_t> coordinate, bool drag_held, bool watch_edge) {
    engine_.input_->OnFocusIn(ClientInput::kBluetooth, coordinate.has_value(), coordinate.value_or(0),
                              engine_.position_.load(), drag_held, watch_edge);
}

void ClientBluetooth::releaseClip() {
    engine_.input_->OnFocusIn(ClientInput::kBluetooth, false, ClientInput::kOnlyUnclip, engine_.position_.load(), false,
                              false);
}

void ClientBluetooth::leaveInput(bool drag) { engine_.LeaveFocus(drag); }

bool ClientBluetooth::sendKeptClipboardText(const std::function<bool(core::ByteView)>& send) {
    std::lock_guard lock(kept_mutex_);
    if (kept_text_.empty()) return true;
    if (!send(kept_text_)) return false;
    kept_text_.clear();
    return true;
}

void ClientBluetooth::applyServerClipboardText(core::ByteView text) {
    engine_.DeliverClipboardData(static_cast<std::uint16_t>(core::kNewContentCode | core::DATA_MSG_TEXT),
                                 core::Bytes(text.begin(), text.end()));
    clearKeptText();
}

void ClientBluetooth::returnRefused() {
    engine_.setFocus(ClientEngine::kBluetoothFocus);
    if (!engine_.input_->edgePollRunning()) engine_.input_->StartEdgePoll();
}

void ClientBluetooth::switchAcknowledged() { engine_.EndFocusOf(ClientEngine::kBluetoothFocus); }

void ClientBluetooth::clientFinished() {
    core::log::info("engine", "the Bluetooth client has stopped; the run ends");
    engine_.input_->StopEdgePoll();
    engine_.closeEngineWindow();
    engine_.setEngineFinished();
}

}  // namespace Velmar::Kvm
