#include "universe/engine/run_functions.hpp"

#include "core/log.hpp"

#include <chrono>

namespace Velmar::Kvm {
namespace {

using Velmar::Host::HostHandle;
using Velmar::Host::WaiterIndex;

// Until the engines' sub-objects exist, a run holds the run-function contract and nothing more:
// it keeps both contexts busy, ends on the exit, stop or restart event, and leaves both contexts
// restartable with every thread joined.
int runUntilStopped(Velmar::Host::RunContext& context, const char* mode_name) {
    auto& word = *context.restart_word;
    auto& table = *context.table;
    core::log::info("engine", "{} engine running (its input and transport parts are not built yet)", mode_name);

    context.engine_timer->expires_at(std::chrono::steady_clock::time_point::max());
    context.engine_timer->async_wait([](std::error_code) {});
    const std::size_t first_thread = context.threads->size();
    for (int i = 0; i < 2; ++i)
        context.threads->emplace_back([&b = *context.context_b] { RunContextAgainAfterException(b, "context B"); });

    bool stopping = false;
    auto stop = [&] {
        if (stopping) return;
        stopping = true;
        context.waiter(WaiterIndex::Exit).cancel();
        context.waiter(WaiterIndex::Stop).cancel();
        context.waiter(WaiterIndex::Restart).cancel();
        context.engine_timer->cancel();
        // The last sub-object to stop sets this; with none, the stop is complete at once.
        table[HostHandle::EngineFinishedEvent]->set();
    };
    context.waiter(WaiterIndex::Exit).asyncWait([&](std::error_code ec) {
        if (ec) return;
        word.exchange(0);
        stop();
    });
    context.waiter(WaiterIndex::Stop).asyncWait([&](std::error_code ec) {
        if (!ec) stop();
    });
    context.waiter(WaiterIndex::Restart).asyncWait([&](std::error_code ec) {
        if (!ec) stop();
    });
    context.waiter(WaiterIndex::EngineFinished).asyncWait([](std::error_code) {});

    RunContextAgainAfterException(*context.context_a, "context A");
    for (std::size_t i = first_thread; i < context.threads->size(); ++i) (*context.threads)[i].join();
    context.threads->erase(context.threads->begin() + static_cast<std::ptrdiff_t>(first_thread), context.threads->end());
    return word.load();
}

}  // namespace

void RunContextAgainAfterException(asio::io_context& context, const char* name) {
    for (;;) {
        try {
            context.run();
            return;
        } catch (const std::exception& e) {
            core::log::error("engine", "a job of {} failed: {}", name, e.what());
        }
    }
}

int RunServerEngine(Velmar::Host::RunContext& context) { return runUntilStopped(context, "server"); }

int RunClientEngine(Velmar::Host::RunContext& context) { return runUntilStopped(context, "client"); }

}  // namespace Velmar::Kvm
