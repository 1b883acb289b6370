// velmar-sim desktop: the virtual desktop of a running instance: monitors, cursor, secure desktop
// and the input the engine injected.
#include "tools/velmar-sim/sim_command.hpp"
#include "tools/velmar-sim/stand_in_link.hpp"

namespace velmar_sim {
namespace {

int run(const Args& args, const platform::Root& root) { return forwardToStandIn("desktop", args, root); }

const SimCommandRegistration registration(
    {"desktop",
     "  desktop secure on|off   the secure (Winlogon) desktop takes or gives back the input\n"
     "  desktop digitizer on|off   a pen or touch screen is present or not\n"
     "  desktop input-desktop | cursor [X Y] | clip | toggles | monitors | injected\n"
     "  desktop layout WxH+X+Y[*][@DPI]...   scripted monitors, * marks the primary",
     run});

}  // namespace
}  // namespace velmar_sim
