#include "tools/velmar-sim/sim_command.hpp"

#include <cstdio>
#include <string>

namespace velmar_sim {
namespace {

std::vector<SimCommand>& registry() {
    static std::vector<SimCommand> all;
    return all;
}

int usage() {
    std::fputs("usage: velmar-sim [--root DIR] COMMAND ...\n(the root defaults to VELMAR_ROOT)\n", stderr);
    for (const auto& command : registry()) std::fprintf(stderr, "%s\n", command.usage.c_str());
    return 2;
}

}  // namespace

SimCommandRegistration::SimCommandRegistration(SimCommand command) { registry().push_back(std::move(command)); }

const std::vector<SimCommand>& commands() { return registry(); }

}  // namespace velmar_sim

int main(int argc, char** argv) {
    using namespace velmar_sim;
    Args args(argv + 1, argv + argc);
    platform::Root root = platform::Root::fromEnvironment();
    if (args.size() >= 2 && args[0] == "--root") {
        root = platform::Root(args[1]);
        args.erase(args.begin(), args.begin() + 2);
    }
    if (args.empty() || args[0] == "--help") return usage();
    for (const auto& command : commands()) {
        if (command.name == args[0]) return command.run(Args(args.begin() + 1, args.end()), root);
    }
    return usage();
}
