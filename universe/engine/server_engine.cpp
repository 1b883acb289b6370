#include "universe/engine/server_engine.hpp"

#include "core/log.hpp"

#include <asio/dispatch.hpp>
#include <asio/post.hpp>

namespace Velmar::Kvm {

ServerEngine::ServerEngine(Velmar::Host::RunContext& context) : Engine(context, core::OperatingMode::MODE_SERVER) {}

int ServerEngine::Start() {
    if (context_.config_files->ReadServerConfig(config_) != 0) return -1;
    createPipeServer();
    asio::dispatch(contextA(), [this] { FirstJob(); });
    return 0;
}

void ServerEngine::FirstJob() {
    if (restartForChangedRadio(config_.general.radio)) return;
    radio_present_ = !core::isZero(context_.find_local_radio ? context_.find_local_radio() : core::RadioAddress{});
    pipe_server_->StartServicePipe();
}

void ServerEngine::StartWaits() {
    startEndOfRunWaits([this](bool quit) { StopWaits(quit); });
}

void ServerEngine::StopWaits(bool quit) { stopWaitsCommon(quit); }

void ServerEngine::Stop() {
    pipe_server_.reset();
    config_.main_file.close();
    config_.peer_file.close();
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
    if (driver_files_missing_)
        pipe_server_->SendPipeFrame(core::PipeEvent::PIPE_EVT_INSTALL_PROBLEM, 1, nullptr, 0);
    else if (settings_repaired_)
        pipe_server_->SendPipeFrame(core::PipeEvent::PIPE_EVT_INSTALL_PROBLEM, 0, nullptr, 0);
    for (core::DeviceSlot slot = 0; slot < core::kDeviceSlotCount; ++slot)
        if (config_.slots[slot].present) SendDeviceState(slot);
    pipe_server_->SendPipeFrame(core::PipeEvent::PIPE_EVT_TARGET_CHANGED, active_position_, nullptr, 0);
}

void ServerEngine::OnHidChannelState(core::DeviceSlot slot, bool up) {
    if (slot >= core::kDeviceSlotCount) return;
    const auto bit = static_cast<std::uint8_t>(1u << slot);
    hid_linked_slots_ = up ? static_cast<std::uint8_t>(hid_linked_slots_ | bit)
                           : static_cast<std::uint8_t>(hid_linked_slots_ & ~bit);
    hid_linked_positions_ = positionsOf(hid_linked_slots_);
    UpdateEdgeMask();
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
        control_linked_positions_ = positionsOf(control_linked_slots_);
    }
    UpdateEdgeMask();
    UpdateDragEdgeMask();
    SendDeviceState(slot);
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

int RunServerEngine(Velmar::Host::RunContext& context) { return RunEngine<ServerEngine>(context); }

}  // namespace Velmar::Kvm
