#pragma once

#include "core/bytes.hpp"
#include "core/result.hpp"
#include "platform/device.hpp"
#include "platform/sim/sim_control_server.hpp"

#include <asio/any_io_executor.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace platform::sim {

// The kernel side of a simulated driver: it receives each request of its open handles, completes
// it at once or keeps it pending and completes it later (when input arrives, a host connects, a
// due time passes). The base keeps the Windows I/O rules for every driver: pending requests of a
// handle complete with operation_aborted on cancel or close, a completion runs on the handle's
// executor, and a scripted failure fails the next requests before the driver sees them.
// Every public method may be called from any thread.
class SimulatedDriver : public DeviceDriver, public std::enable_shared_from_this<SimulatedDriver> {
public:
    enum class Kind { ioctl, read, write };

    struct Outcome {
        std::error_code error;
        std::size_t bytes = 0;
    };
    // What a driver answers a request whose buffers or values it cannot take.
    static Outcome invalidParameter() { return {std::make_error_code(std::errc::invalid_argument), 0}; }

    struct Request {
        Kind kind = Kind::ioctl;
        std::uint32_t code = 0;
        core::Bytes input;              // a copy, as the I/O manager's system buffer
        core::MutableByteView output;   // the caller's buffer, valid while pending
        std::uint64_t handle = 0;
        bool done = false;
        std::function<void(Outcome)> finish;  // posts to the executor or wakes the blocked caller
    };
    using RequestPtr = std::shared_ptr<Request>;

    explicit SimulatedDriver(std::string name);
    ~SimulatedDriver() override;
    SimulatedDriver(const SimulatedDriver&) = delete;
    SimulatedDriver& operator=(const SimulatedDriver&) = delete;

    const std::string& name() const { return name_; }

    // CreateFileW on the driver's device.
    core::Result<std::shared_ptr<Device>> open(asio::any_io_executor executor) override;

    // The next `count` requests, of any handle, fail with `error`.
    void failNext(int count, std::error_code error = std::make_error_code(std::errc::io_error));
    int openHandles() const;

    // One text command of velmar-sim; the reply starts with "ok" or "error:". "fail N" is common to
    // every driver, the rest is the driver's own.
    std::string control(const std::string& line);

protected:
    // Called with mutex_ held. Returns the outcome to complete the request at once, or nothing
    // after keeping the request to complete it later with complete().
    virtual std::optional<Outcome> dispatch(const RequestPtr& request) = 0;
    // IRP_MJ_CLEANUP: the last reference of a handle is gone (its pending requests are already
    // cancelled). Called with mutex_ held.
    virtual void handleClosed(std::uint64_t handle, bool last_handle);
    // The driver's own velmar-sim commands (words after the driver name). Called without the lock.
    virtual std::string command(const std::vector<std::string>& words) = 0;

    // Completes a kept request (nothing when it already completed or was cancelled). mutex_ held.
    void complete(const RequestPtr& request, Outcome outcome);
    // As complete(), with mutex_ held through a DriverLock, but the completion reaches the handle's
    // executor only once the lock is released: the thread woken by it asks for its next request at
    // once and would otherwise sleep again on the lock of the thread that woke it.
    void completeOnRelease(const RequestPtr& request, Outcome outcome);
    // Completes a kept request once the time has come, unless it is cancelled first. mutex_ held.
    void completeAt(const RequestPtr& request, std::chrono::steady_clock::time_point due, Outcome outcome);
    // The oldest request of a queue that is still pending, taken out of the queue; null when none.
    static RequestPtr takeLive(std::deque<RequestPtr>& queue);
    // Keeps a request in a queue, dropping the ones that completed or were cancelled meanwhile.
    static void keepPending(std::deque<RequestPtr>& queue, const RequestPtr& request);

    // Holds mutex_ and, when it goes, runs the actions deferred meanwhile with the lock released:
    // calls out of the driver (into the desktop, say) never happen under its lock.
    class DriverLock {
    public:
        explicit DriverLock(SimulatedDriver& driver) : driver_(driver), lock_(driver.mutex_) {}
        ~DriverLock();
        DriverLock(const DriverLock&) = delete;
        DriverLock& operator=(const DriverLock&) = delete;

    private:
        SimulatedDriver& driver_;
        std::unique_lock<std::mutex> lock_;
    };
    // With mutex_ held (through a DriverLock): runs the action once the lock is released.
    void defer(std::function<void()> action) { deferred_.push_back(std::move(action)); }

    mutable std::mutex mutex_;

private:
    friend class SimulatedDevice;
    void submit(const RequestPtr& request);
    void cancelHandle(std::uint64_t handle);
    void closeHandle(std::uint64_t handle);
    void runTimers();
    static void finish(Request& request, Outcome outcome);
    // Marks the request done and hands over its completion.
    static std::function<void(Outcome)> release(Request& request);
    // Marks a kept request done and takes it out of pending_; its completion, or nothing when it
    // already completed or was cancelled.
    std::function<void(Outcome)> takeCompletion(const RequestPtr& request);

    std::string name_;
    std::vector<std::function<void()>> deferred_;
    std::vector<RequestPtr> pending_;
    int fail_count_ = 0;
    std::error_code fail_error_;
    int open_handles_ = 0;
    std::uint64_t next_handle_ = 1;

    struct Timed {
        std::chrono::steady_clock::time_point due;
        RequestPtr request;
        Outcome outcome;
    };
    std::vector<Timed> timed_;
    std::condition_variable timers_changed_;
    bool stopping_ = false;
    std::thread timer_thread_;
};

}  // namespace platform::sim
