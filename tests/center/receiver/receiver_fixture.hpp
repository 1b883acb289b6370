#pragma once

#include "center/receiver/receiver_context.hpp"
#include "center/receiver/receiver_server.hpp"
#include "core/bytes.hpp"
#include "platform/firewall.hpp"
#include "platform/root.hpp"
#include "tests/support/openssl.hpp"
#include "tests/support/temp_dir.hpp"

#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace tests {

// One PIPE_CMD_* the receiver sent.
struct SentCommand {
    std::uint8_t code = 0;
    std::uint8_t parameter = 0;
    core::Bytes payload;
};

// Waits, bounded, for a condition that other threads make true under the mutex.
class Watch {
public:
    template <class Predicate>
    bool waitFor(std::unique_lock<std::mutex>& lock, Predicate done) {
        return changed_.wait_for(lock, std::chrono::seconds(20), done);
    }
    void notify() { changed_.notify_all(); }

private:
    std::condition_variable changed_;
};

// The receiver on the real threads: the core engine's io context with two threads and the
// receiver strand, a context on a temporary root with a device certificate, port 0 and short
// delays, and the pipe commands recorded.
class ReceiverFixture : public testing::Test {
protected:
    static void SetUpTestSuite() {
        certificate_dir_ = new TempDir;
        const auto dir = certificate_dir_->path();
        openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-subj",
                 "/CN=velmar0011223344550a", "-days", "2", "-keyout", (dir / "key.pem").string(), "-out",
                 (dir / "cert.pem").string()});
        std::ofstream out(dir / "device.pem");
        out << std::ifstream(dir / "cert.pem").rdbuf() << std::ifstream(dir / "key.pem").rdbuf();
    }
    static void TearDownTestSuite() {
        delete certificate_dir_;
        certificate_dir_ = nullptr;
    }
    static std::string certificatePath() { return (certificate_dir_->path() / "device.pem").string(); }

    ReceiverFixture() : root_(temp_.path()), firewall_(std::make_shared<platform::Firewall>(root_)) {
        context_.settings.port = 0;
        context_.settings.retry_delay = std::chrono::milliseconds(20);
        context_.firewall = firewall_;
        context_.key_seed_file = temp_.path() / "receiver.key";
        context_.adapter_luid = 0x0047'0000'0300'0000u;
        context_.send_pipe_command = [this](std::uint8_t code, std::uint8_t parameter, core::ByteView payload) {
            std::lock_guard lock(mutex_);
            commands_.push_back({code, parameter, core::Bytes(payload.begin(), payload.end())});
            watch_.notify();
        };
        for (auto& thread : core_threads_) thread = std::thread([this] { core_io_.run(); });
    }

    ~ReceiverFixture() override { endThreads(); }

    // Stops the server and ends the core threads; a fixture whose stand-ins the receiver calls
    // ends them before those go.
    void endThreads() {
        if (!core_work_) return;
        onStrand([this] {
            if (context_.server) context_.server->Stop();
            context_.server.reset();
        });
        core_work_.reset();
        for (auto& thread : core_threads_) thread.join();
    }

    // Runs the job on the receiver strand and waits for it, as the core engine's tasks run.
    void onStrand(std::function<void()> job) {
        std::promise<void> done;
        asio::post(strand_, [&] {
            job();
            done.set_value();
        });
        done.get_future().wait();
    }

    void addMirroringRules(bool tcp, bool udp) {
        if (tcp) {
            ASSERT_TRUE(firewall_->add(rule(Velmar::Http::Receiver::kMirroringRuleTcp)));
        }
        if (udp) {
            ASSERT_TRUE(firewall_->add(rule(Velmar::Http::Receiver::kMirroringRuleUdp)));
        }
    }

    // Creates the server and takes the owner's starting step.
    void startServer() {
        onStrand([this] {
            context_.server = std::make_unique<Velmar::Http::Receiver::ReceiverServer>(context_, certificatePath());
            context_.server->BeginStart();
        });
    }
    void stopServer() {
        onStrand([this] {
            context_.server->Stop();
            context_.server.reset();
        });
    }

    // Waits until the server runs; its port then.
    std::uint16_t waitRunning() {
        std::unique_lock lock(mutex_);
        EXPECT_TRUE(watch_.waitFor(lock, [this] { return !commands_.empty() && commands_.back().parameter == 1; }));
        lock.unlock();
        std::uint16_t port = 0;
        onStrand([&] { port = context_.server->port(); });
        return port;
    }

    std::vector<SentCommand> commands() {
        std::lock_guard lock(mutex_);
        return commands_;
    }

    static platform::FirewallRule rule(const std::string& name) {
        platform::FirewallRule rule;
        rule.name = name;
        return rule;
    }

    TempDir temp_;
    platform::Root root_;
    std::shared_ptr<platform::Firewall> firewall_;
    asio::io_context core_io_;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> core_work_{core_io_.get_executor()};
    asio::strand<asio::any_io_executor> strand_{core_io_.get_executor()};
    Velmar::Http::Receiver::ReceiverContext context_{core_io_, strand_};
    std::array<std::thread, 2> core_threads_;

    std::mutex mutex_;
    Watch watch_;
    std::vector<SentCommand> commands_;

private:
    static inline TempDir* certificate_dir_ = nullptr;
};

}  // namespace tests
