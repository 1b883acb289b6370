#include "universe/engine/run_functions.hpp"

#include "core/log.hpp"
#include "universe/host/service_pipe_server.hpp"

#include <asio/post.hpp>

#include <chrono>
#include <mutex>
#include <type_traits>

namespace Velmar::Kvm {
namespace {

using Velmar::Host::HostHandle;
using Velmar::Host::WaiterIndex;

// The engine as far as it is built: its settings from the configuration files and the service
// pipe. The input, transport and sharing sub-objects join it as they are built.
class PipeOnlyEngine final : public Velmar::Host::ServicePipeEngine {
public:
    PipeOnlyEngine(core::OperatingMode mode, const Velmar::Host::RunContext& context, Velmar::Host::EngineConfig& config)
        : mode_(mode), context_(context), config_(config) {}

    core::OperatingMode mode() const override { return mode_; }
    core::RadioAddress radioAddress() const override { return config_.general.radio; }
    std::string htmlEventName() const override { return context_.html_event_name; }
    std::string richTextEventName() const override { return context_.rich_text_event_name; }

    bool hasConsoleUserToken() const override {
        std::lock_guard lock(token_mutex_);
        return token_.has_value();
    }
    void setConsoleUserToken(std::optional<platform::sessions::Token> token) override {
        std::lock_guard lock(token_mutex_);
        token_ = token;
    }

    void onHello() override {}
    void dispatchPipeCommand(const Velmar::Host::ParsedPipeFrame& frame) override {
        core::log::debug("engine", "pipe command {} has no effect in this build", frame.code);
    }
    void cancelRichTextExchange() override {}
    void onPipeConnectionClosed(bool, bool) override {}

    void onPipeIdle(bool stop_requested) override {
        if (!stop_requested) return;
        // The pipe was the last sub-object: the stop is complete.
        asio::post(*context_.context_a, [&context = context_] {
            asio::post(*context.context_b, [&context] { context.engine_timer->cancel(); });
            (*context.table)[HostHandle::EngineFinishedEvent]->set();
        });
    }

private:
    core::OperatingMode mode_;
    const Velmar::Host::RunContext& context_;
    Velmar::Host::EngineConfig& config_;
    mutable std::mutex token_mutex_;
    std::optional<platform::sessions::Token> token_;
};

template <class Config>
int runPipeOnlyEngine(Velmar::Host::RunContext& context, core::OperatingMode mode) {
    auto& word = *context.restart_word;
    Config config;
    int read = -1;
    if constexpr (std::is_same_v<Config, Velmar::Host::ServerConfig>)
        read = context.config_files->ReadServerConfig(config);
    else
        read = context.config_files->ReadClientConfig(config);
    if (read != 0) {
        core::log::error("engine", "cannot read the configuration files");
        return -1;
    }
    core::log::info("engine", "{} engine running (only its service pipe is built so far)",
                    mode == core::OperatingMode::MODE_SERVER ? "server" : "client");

    PipeOnlyEngine engine(mode, context, config);
    context.engine_timer->expires_at(std::chrono::steady_clock::time_point::max());
    context.engine_timer->async_wait([](std::error_code) {});
    const std::size_t first_thread = context.threads->size();
    for (int i = 0; i < 2; ++i)
        context.threads->emplace_back([&b = *context.context_b] { RunContextAgainAfterException(b, "context B"); });

    auto pipe = Velmar::Host::ServicePipeServer::create(
        engine, asio::strand<asio::any_io_executor>(context.context_b->get_executor()), *context.root, {});
    pipe->StartServicePipe();

    bool stopping = false;
    auto stop = [&] {
        if (stopping) return;
        stopping = true;
        context.waiter(WaiterIndex::Exit).cancel();
        context.waiter(WaiterIndex::Stop).cancel();
        context.waiter(WaiterIndex::Restart).cancel();
        pipe->StopServicePipe();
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
    // Keeps context A running until the last sub-object has stopped.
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

int RunServerEngine(Velmar::Host::RunContext& context) {
    return runPipeOnlyEngine<Velmar::Host::ServerConfig>(context, core::OperatingMode::MODE_SERVER);
}

int RunClientEngine(Velmar::Host::RunContext& context) {
    return runPipeOnlyEngine<Velmar::Host::ClientConfig>(context, core::OperatingMode::MODE_CLIENT);
}

}  // namespace Velmar::Kvm
