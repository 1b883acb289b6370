#pragma once

#include "universe/host/worker.hpp"

#include <asio/io_context.hpp>

namespace Velmar::Kvm {

// The two run functions of the worker loop, one per operating mode.
int RunServerEngine(Velmar::Host::RunContext& context);
int RunClientEngine(Velmar::Host::RunContext& context);

// Runs the context until it has no more work; a handler that throws is logged and the loop goes
// on, so one bad job does not take an engine thread down.
void RunContextAgainAfterException(asio::io_context& context, const char* name);

}  // namespace Velmar::Kvm
