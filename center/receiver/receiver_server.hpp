#pragma once

#include "center/receiver/connection_registry.hpp"
#include "center/receiver/manual_event.hpp"
#include "center/receiver/receiver_context.hpp"
#include "center/receiver/service_advertiser.hpp"

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ssl/context.hpp>
#include <asio/ssl/stream.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace Velmar::Http::Receiver {

// The listening side of the mirroring receiver: while running it owns an io_context with two
// threads, a TLS context from this PC's device certificate, one IPv4 and one IPv6 acceptor on one
// port, the registry of accepted connections, and the advertiser that announces the port once it
// listens. Owner operations (construction, BeginStart,
// retries, ReportState, Stop, destruction) run on the context's receiver strand; Stop blocks that
// thread until every connection is gone and both threads have returned.
class ReceiverServer {
public:
    enum class State : std::uint32_t { stopped = 0, starting = 1, running = 2, stopping = 3 };

    // One PEM file holds both the certificate and its private key.
    ReceiverServer(ReceiverContext& context, std::string certificate_path);
    // Only after Stop.
    ~ReceiverServer();
    ReceiverServer(const ReceiverServer&) = delete;
    ReceiverServer& operator=(const ReceiverServer&) = delete;

    // The owner's starting step: Start now, and every retry delay again until it runs; the
    // advertisement starts once it runs.
    void BeginStart();
    // The start sequence; true when the server runs.
    bool Start();
    void ScheduleRetry();
    void Stop();
    // The network changed: the advertisement is registered again (nothing before the server runs
    // or after it stopped).
    void RestartAdvertising();
    // PIPE_CMD_RECEIVER_STATE: 1 with the port and the adapter LUID while running, else 0.
    void ReportState();
    // The installation's key pair into the context, once; false when it cannot be had.
    bool MakeKeyPair();

    State state() const { return state_.load(); }
    // The bound port while running (the configured one, or the one taken for port 0).
    std::uint16_t port() const { return port_.load(); }
    // Start attempts since construction.
    std::uint32_t startAttempts() const { return attempts_.load(); }

private:
    using TlsStream = asio::ssl::stream<asio::ip::tcp::socket>;
    enum Family { kIpv4 = 0, kIpv6 = 1 };

    bool FirewallAllows() const;
    std::unique_ptr<asio::ssl::context> MakeTlsContext() const;
    bool OpenAcceptors();
    void CloseAcceptors();
    void WorkerThread();
    void AcceptNext(Family family);
    void OnAccept(Family family, const std::error_code& error);

    ReceiverContext& context_;
    std::string certificate_path_;
    std::unique_ptr<asio::ssl::context> tls_;
    std::array<ManualEvent, 2> accept_ended_;
    ManualEvent drained_;
    asio::io_context io_;
    asio::steady_timer retry_timer_;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
    std::vector<std::thread> threads_;
    std::array<asio::ip::tcp::acceptor, 2> acceptors_;
    asio::strand<asio::io_context::executor_type> strand_;
    std::array<std::unique_ptr<TlsStream>, 2> next_streams_;
    ConnectionRegistry registry_;
    std::atomic<std::uint16_t> port_{0};
    ServiceAdvertiser advertiser_;
    std::atomic<State> state_{State::stopped};
    std::atomic<std::uint32_t> attempts_{0};
    // A retry handler queued before the server went finds this expired and leaves.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace Velmar::Http::Receiver
