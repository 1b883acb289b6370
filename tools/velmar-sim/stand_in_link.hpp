#pragma once

#include "tools/velmar-sim/sim_command.hpp"

#include <string>

namespace velmar_sim {

// Sends the words as one command to a stand-in of the running instance (its control socket under
// run/sim), prints the answer and returns the exit code: 0 done, 1 refused or no instance, 2 usage.
int forwardToStandIn(const std::string& stand_in, const Args& words, const platform::Root& root);

}  // namespace velmar_sim
