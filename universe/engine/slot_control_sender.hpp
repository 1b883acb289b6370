#pragma once

#include "universe/engine/router_services.hpp"

#include <atomic>

namespace Velmar::Http {
class ConnectionRegistry;
}

namespace Velmar::Kvm {

// Control frames of the server to a client PC, through the live control channel of the slot in
// the HTTPS server's connection table. The table is attached once the server exists; until then,
// and for slots outside 0-5, nothing is sent. Any thread may call.
class SlotControlSender final : public ControlSender {
public:
    void attach(Velmar::Http::ConnectionRegistry* registry) { registry_.store(registry); }
    bool SendControlToSlot(int slot, core::ByteView frame) override;

private:
    std::atomic<Velmar::Http::ConnectionRegistry*> registry_{nullptr};
};

}  // namespace Velmar::Kvm
