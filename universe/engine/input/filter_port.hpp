#pragma once

#include "platform/device.hpp"
#include "universe/engine/input/input_router_port.hpp"

#include <asio/any_io_executor.hpp>
#include <asio/steady_timer.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace Velmar::Kvm {

// States of the keyboard and mouse filter ports; the router touches a port only in PORT_OPEN.
enum PortState : int { PORT_CLOSED = 0, PORT_OPENING = 1, PORT_OPEN = 2, PORT_CLOSING = 3 };

// The life of a filter driver port, shared by the keyboard and the mouse port: open, retry every
// retry delay while the driver cannot be opened, restart (close, then open again) after a driver
// failure, and a close that ends only in the completion of the last outstanding operation, so no
// handler ever runs on a freed port. Everything runs on one executor (io context A, run by one
// thread), which serves as the port's strand; Start, Stop and Restart may be called from any
// thread. Every pending handler holds the port.
class FilterPort : public std::enable_shared_from_this<FilterPort> {
public:
    virtual ~FilterPort() = default;
    FilterPort(const FilterPort&) = delete;
    FilterPort& operator=(const FilterPort&) = delete;

    void Start();
    // A final stop stays: no later Start opens the port again. When both ports of the router have
    // finished a final stop, the second runs the router's OnFilterPortsClosed.
    void Stop(bool final);
    // Closes, then opens again by itself.
    void Restart();

    int state() const { return state_; }
    std::uint32_t pendingWork() const { return pending_; }

protected:
    // The area names the port in the log.
    FilterPort(std::string_view area, InputRouterPort& router, asio::any_io_executor executor, int& switch_state,
               int& stop_counter, std::chrono::milliseconds retry_delay);

    // In PORT_OPENING; false leaves the handle for Close.
    virtual bool Open() = 0;
    // Cancels what is outstanding and closes the handle; the port's own steps before Finish.
    virtual void Close() = 0;
    // Finish's own part of a port, before its stop or restart goes on.
    virtual void onFinished() {}

    void startJob();
    void stopJob(bool final);
    void restartJob();
    void Finish();
    // The first step of every completion that carries a bit: clears it; outside PORT_OPEN the last
    // one finishes the close. True when the completion should go on.
    bool completeWork(std::uint32_t bit);
    void finishWhenIdle();
    void armRetry();
    // Opens the driver's device on the executor; null when it is missing.
    std::shared_ptr<platform::Device> openDevice(const std::string& path) const;

    template <class Derived>
    std::shared_ptr<Derived> self() {
        return std::static_pointer_cast<Derived>(shared_from_this());
    }

    std::string_view area_;
    InputRouterPort& router_;
    asio::any_io_executor executor_;
    int& switch_state_;
    int& stop_counter_;
    std::chrono::milliseconds retry_delay_;
    std::shared_ptr<platform::Device> device_;
    // The open retry; the keyboard port also times its overlay with it (never both at once).
    asio::steady_timer timer_;
    int state_ = PORT_CLOSED;
    std::uint32_t pending_ = 0;
    bool final_stop_ = false;
    bool restart_ = false;
    bool stop_counted_ = false;
};

}  // namespace Velmar::Kvm
