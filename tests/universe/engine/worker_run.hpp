#pragma once

#include "platform/desktop.hpp"
#include "platform/event.hpp"
#include "platform/root.hpp"
#include "universe/host/config_files.hpp"
#include "universe/host/host_handle_table.hpp"
#include "universe/host/worker.hpp"

#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>

#include <thread>
#include <vector>

namespace tests {

// What the worker hands a run function, for driving an engine in a test: the two io contexts, the
// six waiters, the engine timer, the handle table with its events and the run context over them.
// The root, the config files and the desktop stay the test's own; they must outlive this object.
struct WorkerRun {
    WorkerRun(const platform::Root& root, const Velmar::Host::ConfigFiles& files, core::RadioAddress radio,
              platform::Desktop& desktop) {
        using Velmar::Host::HostHandle;
        using platform::Event;
        table[HostHandle::ExitEvent] = exit_waiter.event();
        table[HostHandle::StopEvent] = stop_waiter.event();
        table[HostHandle::RestartEvent] = restart_waiter.event();
        table[HostHandle::EngineFinishedEvent] = finished_waiter.event();
        table[HostHandle::WindowReadyEvent] = Event::create(Event::Reset::manual, false);
        table[HostHandle::ControlEvent] = Event::create(Event::Reset::manual, false);
        table[HostHandle::ControlTwinEvent] = Event::create(Event::Reset::manual, false);
        context.restart_word = &word;
        context.table = &table;
        context.context_a = &io_a;
        context.context_b = &io_b;
        context.waiters = {&exit_waiter, &stop_waiter, &restart_waiter, &finished_waiter, &keys_waiter, &bth_waiter};
        context.engine_timer = &timer;
        context.threads = &threads;
        context.root = &root;
        context.config_files = &files;
        context.find_local_radio = [radio] { return radio; };
        context.desktop = &desktop;
    }

    static platform::EventWaiter waiterOn(asio::io_context& io) {
        return platform::EventWaiter(io.get_executor(),
                                     platform::Event::create(platform::Event::Reset::manual, false));
    }

    asio::io_context io_a, io_b;
    platform::EventWaiter exit_waiter = waiterOn(io_a), stop_waiter = waiterOn(io_a), restart_waiter = waiterOn(io_a),
                          finished_waiter = waiterOn(io_a), keys_waiter = waiterOn(io_a), bth_waiter = waiterOn(io_a);
    asio::steady_timer timer{io_b};
    Velmar::Host::HostHandleTable table;
    Velmar::Host::RestartWord word{-1};
    std::vector<std::thread> threads;
    Velmar::Host::RunContext context;
};

}  // namespace tests
