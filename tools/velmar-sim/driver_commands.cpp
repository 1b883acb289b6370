// velmar-sim kbd|mouse|usb|hid: feed input into the simulated drivers of a running instance and
// show what the engine set, injected or wrote.
#include "tools/velmar-sim/sim_command.hpp"
#include "tools/velmar-sim/stand_in_link.hpp"

namespace velmar_sim {
namespace {

int runKeyboard(const Args& args, const platform::Root& root) { return forwardToStandIn("DrqVelmarKbFilter", args, root); }
int runMouse(const Args& args, const platform::Root& root) { return forwardToStandIn("DrqVelmarMouFilter", args, root); }
int runUsb(const Args& args, const platform::Root& root) { return forwardToStandIn("DrqVelmarUsbFilter", args, root); }

int runHid(const Args& args, const platform::Root& root) {
    if (args.size() < 2 || args[0].size() != 1 || args[0][0] < '0' || args[0][0] > '4') return 2;
    return forwardToStandIn("hidprofile" + args[0], Args(args.begin() + 1, args.end()), root);
}

const SimCommandRegistration keyboard({"kbd",
                                       "  kbd feed MAKECODE_HEX [up] [e0] [e1]   a key typed on the local keyboard\n"
                                       "  kbd injected|passed   records injected (with tags) / that reached the system\n"
                                       "  kbd moments fed|injected [N]   when records were typed / injected, in monotonic ns (after the first N)\n"
                                       "  kbd event hotkey|highlight-left|...|choose-bottom|cancel|window-ready|mm-keys|main-window\n"
                                       "  kbd reset | kbd indicators FLAGS (1 Scroll, 2 Num, 4 Caps) | kbd state",
                                       runKeyboard});
const SimCommandRegistration mouse({"mouse",
                                    "  mouse feed DX DY [BUTTONFLAGS [WHEEL]]   a report of the local mouse\n"
                                    "  mouse injected|passed | mouse moments fed|injected [N] | mouse reset | mouse state",
                                    runMouse});
const SimCommandRegistration usb({"usb", "  usb state   what the USB filter was told\n  usb log     its class and pairing settings in order", runUsb});
const SimCommandRegistration hid({"hid",
                                  "  hid MEMBER connect ADDR | disconnect | control HEX | interrupt HEX\n"
                                  "  hid MEMBER unreachable|reachable ADDR | written | reports | state\n"
                                  "  kbd|mouse|usb|hid MEMBER fail N   the next N requests to that driver fail",
                                  runHid});

}  // namespace
}  // namespace velmar_sim
