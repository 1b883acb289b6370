// velmar-sim raw: the raw-input devices of a running instance and their input, as the engine
// window receives them.
#include "tools/velmar-sim/sim_command.hpp"
#include "tools/velmar-sim/stand_in_link.hpp"

namespace velmar_sim {
namespace {

int run(const Args& args, const platform::Root& root) {
    // The user-session helper's windows take raw input in a process of their own.
    if (!args.empty() && args[0] == "helper")
        return forwardToStandIn("helper-rawinput", Args(args.begin() + 1, args.end()), root);
    return forwardToStandIn("rawinput", args, root);
}

const SimCommandRegistration registration(
    {"raw",
     "  raw add mouse|keyboard|hid PAGE USAGE [DESCRIPTOR_HEX]   a device arrives; prints its handle\n"
     "  raw remove HANDLE | raw list | raw registrations\n"
     "  raw mouse HANDLE DX DY [BUTTONFLAGS [DATA [FLAGS [EXTRA]]]]   input of a raw mouse\n"
     "  raw key HANDLE MAKECODE VKEY [up] [e0] [e1] [extra TAG]   input of a raw keyboard\n"
     "  raw hid HANDLE REPORT_HEX...   reports of a HID device\n"
     "  raw helper ...   any of these for the user-session helper's windows",
     run});

}  // namespace
}  // namespace velmar_sim
