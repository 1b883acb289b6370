// velmar-sim firewall: the rule list an instance keeps in place of the Windows Firewall.
#include "platform/firewall.hpp"
#include "tools/velmar-sim/sim_command.hpp"

#include <cstdio>

namespace velmar_sim {
namespace {

int run(const Args& args, const platform::Root& root) {
    if (args.size() != 1 || args[0] != "list") return 2;
    auto rules = platform::Firewall(root).list();
    if (!rules) {
        std::fprintf(stderr, "velmar-sim: %s\n", rules.error().message().c_str());
        return 1;
    }
    for (const auto& rule : *rules) std::printf("%s\n", platform::Firewall::describe(rule).c_str());
    return 0;
}

const SimCommandRegistration registration({"firewall", "  firewall list   the rules the instance added", run});

}  // namespace
}  // namespace velmar_sim
