#pragma once

#include "core/result.hpp"
#include "platform/raw_input.hpp"
#include "platform/root.hpp"
#include "platform/sim/sim_control_server.hpp"

#include <memory>
#include <string>

namespace platform::sim {

// velmar-sim's "raw" commands on a raw-input facility: devices added and removed, their input
// delivered, the registrations listed. The facility must outlive the script; serving stops when
// the script goes.
class RawInputScript {
public:
    explicit RawInputScript(RawInput& raw_input) : raw_input_(raw_input) {}
    ~RawInputScript();
    RawInputScript(const RawInputScript&) = delete;
    RawInputScript& operator=(const RawInputScript&) = delete;

    // Serves the commands on run/sim/NAME.sock until destroyed.
    core::Result<void> serve(const Root& root, const std::string& name);
    // One velmar-sim command line; the reply starts with "ok" or "error:".
    std::string control(const std::string& line);

private:
    RawInput& raw_input_;
    std::unique_ptr<SimControlServer> server_;  // last: stops before the script goes
};

}  // namespace platform::sim
