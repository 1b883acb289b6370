// VelmarUniverse: the engine program. A launcher starts it with the worker switches -x, -c, -p.
#include "core/log.hpp"
#include "platform/net.hpp"
#include "universe/engine/client_engine.hpp"
#include "universe/engine/server_engine.hpp"
#include "universe/host/worker.hpp"

int main(int argc, char** argv) {
    Velmar::Host::WorkerServices services{platform::Root::fromEnvironment(), {}, {}, {}, {}, {}, {}};
    services.run_server_engine = Velmar::Kvm::RunServerEngine;
    services.run_client_engine = Velmar::Kvm::RunClientEngine;
    services.run_user_session_helper = [](std::shared_ptr<platform::Event>, const std::string&) {
        core::log::error("helper", "the user-session helper is not part of this build");
        return -1;
    };
    services.remove_hid_emulation_service = [] {
        core::log::warn("host", "no Bluetooth HID emulation service to remove on this machine");
    };
    // No Bluetooth radio on this machine yet.
    services.find_local_radio = [] { return core::RadioAddress{}; };
    services.port_is_free = platform::isTcpPortFree;
    return Velmar::Host::VelmarUniverseMain(std::vector<std::string>(argv, argv + argc), services);
}
