#include "universe/engine/slot_control_sender.hpp"

#include "universe/transport/connection_registry.hpp"

namespace Velmar::Kvm {

bool SlotControlSender::SendControlToSlot(int slot, core::ByteView frame) {
    auto* registry = registry_.load();
    if (registry == nullptr || slot < 0 || slot >= Velmar::Http::ConnectionRegistry::kSlotCount || frame.empty())
        return false;
    constexpr int kControlChannel = 1;
    return registry->SendToSlot(slot, kControlChannel, core::Bytes(frame.begin(), frame.end()), false);
}

}  // namespace Velmar::Kvm
