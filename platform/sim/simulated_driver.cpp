#include "platform/sim/simulated_driver.hpp"

#include "platform/device.hpp"

#include <asio/error.hpp>
#include <asio/execution/outstanding_work.hpp>
#include <asio/post.hpp>
#include <asio/prefer.hpp>

#include <algorithm>
#include <future>
#include <utility>

namespace platform::sim {

// One open handle of a simulated driver.
class SimulatedDevice final : public Device {
public:
    SimulatedDevice(std::shared_ptr<SimulatedDriver> driver, asio::any_io_executor executor, std::uint64_t id)
        : driver_(std::move(driver)), executor_(std::move(executor)), id_(id) {}
    ~SimulatedDevice() override { close(); }

    core::Result<std::size_t> ioctl(std::uint32_t code, core::ByteView in, core::MutableByteView out) override {
        return runSync(SimulatedDriver::Kind::ioctl, code, in, out);
    }
    void asyncIoctl(std::uint32_t code, core::ByteView in, core::MutableByteView out, Handler handler) override {
        runAsync(SimulatedDriver::Kind::ioctl, code, in, out, std::move(handler));
    }
    core::Result<std::size_t> read(core::MutableByteView out) override {
        return runSync(SimulatedDriver::Kind::read, 0, {}, out);
    }
    void asyncRead(core::MutableByteView out, Handler handler) override {
        runAsync(SimulatedDriver::Kind::read, 0, {}, out, std::move(handler));
    }
    core::Result<std::size_t> write(core::ByteView in) override {
        return runSync(SimulatedDriver::Kind::write, 0, in, {});
    }
    void asyncWrite(core::ByteView in, Handler handler) override {
        runAsync(SimulatedDriver::Kind::write, 0, in, {}, std::move(handler));
    }
    void cancel() override {
        if (auto driver = current()) driver->cancelHandle(id_);
    }
    void close() override {
        std::shared_ptr<SimulatedDriver> driver;
        {
            std::lock_guard lock(mutex_);
            driver = std::move(driver_);
        }
        if (driver) driver->closeHandle(id_);
    }

private:
    std::shared_ptr<SimulatedDriver> current() {
        std::lock_guard lock(mutex_);
        return driver_;
    }

    SimulatedDriver::RequestPtr makeRequest(SimulatedDriver::Kind kind, std::uint32_t code, core::ByteView in,
                                            core::MutableByteView out) {
        auto request = std::make_shared<SimulatedDriver::Request>();
        request->kind = kind;
        request->code = code;
        request->input.assign(in.begin(), in.end());
        request->output = out;
        request->handle = id_;
        return request;
    }

    core::Result<std::size_t> runSync(SimulatedDriver::Kind kind, std::uint32_t code, core::ByteView in,
                                      core::MutableByteView out) {
        auto driver = current();
        if (!driver) return core::makeError(std::errc::bad_file_descriptor, "device request on a closed handle");
        auto request = makeRequest(kind, code, in, out);
        auto promise = std::make_shared<std::promise<SimulatedDriver::Outcome>>();
        auto result = promise->get_future();
        request->finish = [promise](SimulatedDriver::Outcome outcome) { promise->set_value(outcome); };
        driver->submit(request);
        const auto outcome = result.get();
        if (outcome.error) return core::Error{outcome.error, "device request to " + driver->name()};
        return outcome.bytes;
    }

    void runAsync(SimulatedDriver::Kind kind, std::uint32_t code, core::ByteView in, core::MutableByteView out,
                  Handler handler) {
        // A pending operation is work of its executor, as an overlapped operation bound to an
        // io_context is.
        auto executor = asio::prefer(executor_, asio::execution::outstanding_work.tracked);
        auto driver = current();
        if (!driver) {
            asio::post(executor, [handler = std::move(handler)] {
                handler(std::make_error_code(std::errc::bad_file_descriptor), 0);
            });
            return;
        }
        auto request = makeRequest(kind, code, in, out);
        request->finish = [executor, handler = std::move(handler)](SimulatedDriver::Outcome outcome) mutable {
            asio::post(executor, [handler = std::move(handler), outcome] { handler(outcome.error, outcome.bytes); });
        };
        driver->submit(request);
    }

    std::mutex mutex_;
    std::shared_ptr<SimulatedDriver> driver_;
    asio::any_io_executor executor_;
    std::uint64_t id_;
};

SimulatedDriver::SimulatedDriver(std::string name) : name_(std::move(name)) {}

SimulatedDriver::~SimulatedDriver() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    timers_changed_.notify_all();
    if (timer_thread_.joinable()) timer_thread_.join();
}

core::Result<std::shared_ptr<Device>> SimulatedDriver::open(asio::any_io_executor executor) {
    std::uint64_t id;
    {
        std::lock_guard lock(mutex_);
        id = next_handle_++;
        ++open_handles_;
    }
    return std::shared_ptr<Device>(std::make_shared<SimulatedDevice>(shared_from_this(), std::move(executor), id));
}

void SimulatedDriver::failNext(int count, std::error_code error) {
    std::lock_guard lock(mutex_);
    fail_count_ = count;
    fail_error_ = error;
}

int SimulatedDriver::openHandles() const {
    std::lock_guard lock(mutex_);
    return open_handles_;
}

std::string SimulatedDriver::control(const std::string& line) {
    const auto words = simCommandWords(line);
    if (words.size() == 2 && words[0] == "fail") {
        try {
            failNext(std::stoi(words[1]));
        } catch (const std::exception&) {
            return simReplyError("fail takes a count");
        }
        return simReplyOk();
    }
    return command(words);
}

void SimulatedDriver::handleClosed(std::uint64_t, bool) {}

SimulatedDriver::DriverLock::~DriverLock() {
    auto actions = std::move(driver_.deferred_);
    driver_.deferred_.clear();
    lock_.unlock();
    for (auto& action : actions) action();
}

void SimulatedDriver::submit(const RequestPtr& request) {
    DriverLock lock(*this);
    if (fail_count_ > 0) {
        --fail_count_;
        finish(*request, {fail_error_, 0});
        return;
    }
    if (auto outcome = dispatch(request)) {
        finish(*request, *outcome);
        return;
    }
    pending_.push_back(request);
}

void SimulatedDriver::complete(const RequestPtr& request, Outcome outcome) {
    if (auto done = takeCompletion(request)) done(outcome);
}

void SimulatedDriver::completeOnRelease(const RequestPtr& request, Outcome outcome) {
    if (auto done = takeCompletion(request)) defer([done = std::move(done), outcome] { done(outcome); });
}

std::function<void(SimulatedDriver::Outcome)> SimulatedDriver::takeCompletion(const RequestPtr& request) {
    if (request->done) return {};
    std::erase(pending_, request);
    return release(*request);
}

void SimulatedDriver::finish(Request& request, Outcome outcome) { release(request)(outcome); }

std::function<void(SimulatedDriver::Outcome)> SimulatedDriver::release(Request& request) {
    request.done = true;
    // The completion holds the executor's work; queues may keep the request a while longer.
    return std::exchange(request.finish, nullptr);
}

void SimulatedDriver::completeAt(const RequestPtr& request, std::chrono::steady_clock::time_point due,
                                 Outcome outcome) {
    timed_.push_back({due, request, outcome});
    if (!timer_thread_.joinable()) timer_thread_ = std::thread([this] { runTimers(); });
    timers_changed_.notify_all();
}

void SimulatedDriver::runTimers() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        std::erase_if(timed_, [](const Timed& timed) { return timed.request->done; });
        if (timed_.empty()) {
            timers_changed_.wait(lock);
            continue;
        }
        auto next = std::min_element(timed_.begin(), timed_.end(),
                                     [](const Timed& a, const Timed& b) { return a.due < b.due; });
        if (std::chrono::steady_clock::now() < next->due) {
            timers_changed_.wait_until(lock, next->due);
            continue;
        }
        Timed due = std::move(*next);
        timed_.erase(next);
        complete(due.request, due.outcome);
    }
}

SimulatedDriver::RequestPtr SimulatedDriver::takeLive(std::deque<RequestPtr>& queue) {
    while (!queue.empty()) {
        auto request = std::move(queue.front());
        queue.pop_front();
        if (!request->done) return request;
    }
    return nullptr;
}

void SimulatedDriver::keepPending(std::deque<RequestPtr>& queue, const RequestPtr& request) {
    std::erase_if(queue, [](const RequestPtr& kept) { return kept->done; });
    queue.push_back(request);
}

void SimulatedDriver::cancelHandle(std::uint64_t handle) {
    DriverLock lock(*this);
    std::vector<RequestPtr> cancelled;
    for (const auto& request : pending_)
        if (request->handle == handle) cancelled.push_back(request);
    for (const auto& request : cancelled) complete(request, {asio::error::operation_aborted, 0});
    timers_changed_.notify_all();
}

void SimulatedDriver::closeHandle(std::uint64_t handle) {
    cancelHandle(handle);
    DriverLock lock(*this);
    --open_handles_;
    handleClosed(handle, open_handles_ == 0);
}

}  // namespace platform::sim
