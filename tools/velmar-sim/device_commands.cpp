// velmar-sim devices: the present devices of an instance's simulated device manager.
#include "platform/device_manager.hpp"
#include "tools/velmar-sim/sim_command.hpp"

#include <cstdio>

namespace velmar_sim {
namespace {

int run(const Args& args, const platform::Root& root) {
    platform::DeviceManager devices(root);
    if (!args.empty() && args[0] == "list" && args.size() <= 2) {
        for (const auto& node : devices.present(args.size() == 2 ? args[1] : std::string())) {
            std::printf("%s | %s %s %s%s\n", node.instance_id.c_str(), node.class_name.c_str(), node.class_guid.c_str(),
                        node.enabled ? "enabled" : "disabled", node.needs_restart ? " needs-restart" : "");
        }
        return 0;
    }
    // add ID CLASS_NAME CLASS_GUID [--hwid ID]... [--compat ID]... [--needs-restart]
    if (args.size() >= 4 && args[0] == "add") {
        platform::DeviceNode node;
        node.instance_id = args[1];
        node.class_name = args[2];
        node.class_guid = args[3];
        for (std::size_t i = 4; i < args.size(); ++i) {
            if (args[i] == "--needs-restart") node.needs_restart = true;
            else if (args[i] == "--hwid" && i + 1 < args.size()) node.hardware_ids.push_back(args[++i]);
            else if (args[i] == "--compat" && i + 1 < args.size()) node.compatible_ids.push_back(args[++i]);
            else return 2;
        }
        auto done = devices.add(node);
        if (!done) {
            std::fprintf(stderr, "velmar-sim: %s\n", done.error().message().c_str());
            return 1;
        }
        return 0;
    }
    return 2;
}

const SimCommandRegistration registration({"devices",
                                           "  devices list [CLASS_GUID]\n"
                                           "  devices add ID CLASS_NAME CLASS_GUID [--hwid ID]... [--compat ID]... [--needs-restart]",
                                           run});

}  // namespace
}  // namespace velmar_sim
