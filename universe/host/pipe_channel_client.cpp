#include "universe/host/pipe_channel_client.hpp"

#include "core/filter_driver_codes.hpp"
#include "core/log.hpp"
#include "platform/os.hpp"
#include "universe/host/pipe_channel.hpp"

namespace Velmar::Host {
namespace {

constexpr const char* kPipeChannelClientArea = "helper";
constexpr std::uint8_t kInputHere = 255;

}  // namespace

std::shared_ptr<PipeChannelClient> PipeChannelClient::create(asio::any_io_executor executor, platform::Root root,
                                                             std::string helper_pipe_name,
                                                             std::shared_ptr<platform::Device> mouse_filter,
                                                             std::function<void()> on_stopped, Options options) {
    return std::shared_ptr<PipeChannelClient>(new PipeChannelClient(std::move(executor), std::move(root),
                                                                    std::move(helper_pipe_name), std::move(mouse_filter),
                                                                    std::move(on_stopped), options));
}

PipeChannelClient::PipeChannelClient(asio::any_io_executor executor, platform::Root root, std::string helper_pipe_name,
                                     std::shared_ptr<platform::Device> mouse_filter, std::function<void()> on_stopped,
                                     Options options)
    : PipeChannelEnd(std::move(executor), options.retry_delay),
      root_(std::move(root)),
      helper_pipe_name_(std::move(helper_pipe_name)),
      mouse_filter_(std::move(mouse_filter)),
      on_stopped_(std::move(on_stopped)) {}

PipeChannelClient::~PipeChannelClient() {
    if (mouse_filter_) mouse_filter_->close();
}

bool PipeChannelClient::Open() {
    const auto name = HelperPipeName(helper_pipe_name_);
    if (!name) {
        core::log::warn(kPipeChannelClientArea, "cannot open the helper pipe: {}", name.error().message());
        return false;
    }
    auto stream = platform::connectPipe(executor_, root_, *name);
    if (!stream) {
        core::log::debug(kPipeChannelClientArea, "the helper pipe is not there: {}", stream.error().message());
        return false;
    }
    core::log::info(kPipeChannelClientArea, "connected to the worker's helper pipe");
    Connected(std::move(*stream));
    core::Bytes hello(core::kChannelHelloSize);
    core::storeLe64(hello.data(), core::CHANNEL_HELLO_VALUE);
    Send(core::CHANNEL_MSG_HELLO, 0, hello);
    return true;
}

void PipeChannelClient::OnRecord(const core::PipeChannelRecord& record) {
    if (record.code != core::CHANNEL_MSG_TARGET) return;
    const bool away = record.parameter != kInputHere;
    input_away_ = away;
    // The io thread carries the records that go to the client device.
    using platform::os::ThreadPriority;
    platform::os::setCurrentThreadPriority(away ? ThreadPriority::timeCritical : ThreadPriority::normal);
}

void PipeChannelClient::OnWriteActivity() {
    // Sent without waiting; the driver's answer does not matter.
    if (mouse_filter_)
        mouse_filter_->asyncIoctl(core::IOCTL_MOUFILTER_NOTIFY_ACTIVITY, {}, {}, [](std::error_code, std::size_t) {});
}

void PipeChannelClient::OnDisconnected() { core::log::info(kPipeChannelClientArea, "the helper pipe closed"); }

void PipeChannelClient::OnRest(bool stopping) {
    if (!stopping) return;
    // The driver keeps activity notices pending; they are work of the io context, which must run
    // dry for the helper to end.
    if (mouse_filter_) mouse_filter_->close();
    if (auto done = std::exchange(on_stopped_, nullptr)) done();
}

}  // namespace Velmar::Host
