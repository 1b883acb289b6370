#pragma once

#include "platform/os.hpp"
#include "universe/transport/http/conn_base.hpp"
#include "universe/transport/http/connection_registry.hpp"
#include "universe/transport/http/https_engine.hpp"
#include "universe/transport/http/https_settings.hpp"
#include "universe/transport/http/peer_table.hpp"
#include "universe/transport/http/request_body_store.hpp"

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ssl/context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace Velmar::Http {

// The engine's TLS-only HTTP/1.1 server: listeners on one port for IPv4 and IPv6, admitting a
// TCP connection only from a peer listed for the local address it arrived on, each admitted
// connection carrying that peer's device slot. Two io threads, each running an io_context of its
// own: a connection lives on one of them with its strand, timers and TLS stream, so its
// completions never pass between the threads; accepts run on one strand, and deal the connections
// to the two in turn. Start, Stop and the peer-table operations are
// called from engine threads, never from a server thread (Stop waits for those threads). While
// listening, pending accepts keep the server alive: its owner stops it before letting it go.
class Server : public std::enable_shared_from_this<Server> {
public:
    using ConnectionFactory = std::function<std::shared_ptr<ConnBase>(ConnectionContext, ConnBase::TlsStream)>;
    enum class State { idle = 0, starting = 1, listening = 2, stopping = 3 };

    static std::shared_ptr<Server> create(HttpsEngine& engine, HttpsSettings settings, BodyStoreSettings bodyStore,
                                          ConnectionFactory factory);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Written by the network tracking before Start; 0 lets the system choose (tests), and the
    // IPv6 listener then takes the port the IPv4 listener got.
    void setPort(std::uint16_t port);
    // The port listened on, once listening.
    std::uint16_t boundPort() const;

    // Idle only: listens, or keeps trying every listen_retry until it does or is stopped.
    void Start(std::filesystem::path certificatePath);
    // Back to idle; when listening, returns only after every connection is destroyed. Answers
    // the state it found.
    State Stop();
    State state() const;

    IPv4PeerTable CopyIPv4PeerTable() const;
    IPv6PeerTable CopyIPv6PeerTable() const;
    // Replaces a table in one step, so an accept sees the old or the new one, never a mix.
    void ReplaceIPv4PeerTable(IPv4PeerTable table);
    void ReplaceIPv6PeerTable(IPv6PeerTable table);
    // Empties both tables and closes every connection.
    void ClearPeerTables();
    void CloseSlotConnections(int slot);

    // While input is with a client PC, the io threads that carry its input run time-critical.
    void SetIoThreadPriority(platform::os::ThreadPriority priority);
    std::vector<platform::os::ThreadId> ioThreadIds();

    ConnectionRegistry& registry() { return *registry_; }
    // Accepts completed so far, with a connection or an error; how a watcher sees the loop run.
    std::uint64_t acceptsTried() const { return accepts_tried_.load(std::memory_order_relaxed); }

private:
    Server(HttpsEngine& engine, HttpsSettings settings, BodyStoreSettings bodyStore, ConnectionFactory factory);

    bool Listen();
    void ArmListenRetry();
    void closeListeners();
    void startAccept(bool v6);
    void onAccept(bool v6, const std::error_code& error, asio::ip::tcp::socket socket);
    void acceptNext(bool v6);
    void admit(bool v6, asio::ip::tcp::socket& socket);
    void ThreadMain(asio::io_context& context);
    void runIoContext(asio::io_context& context);
    // Lets both io threads run out of work, joins them and makes the contexts runnable again.
    void endIoThreads();

    HttpsEngine& engine_;
    const HttpsSettings settings_;
    const BodyStoreSettings body_store_;
    const ConnectionFactory factory_;

    mutable std::mutex op_mutex_;  // Start, Stop and the retry, one at a time
    State state_ = State::idle;
    std::filesystem::path certificate_path_;
    std::uint16_t port_ = 0;
    std::uint16_t bound_port_ = 0;

    asio::strand<asio::any_io_executor> retry_strand_;
    asio::steady_timer retry_timer_;

    // One per io thread. The first also runs the accepts and the server's own timers.
    std::array<asio::io_context, 2> io_contexts_{asio::io_context{1}, asio::io_context{1}};
    std::size_t next_context_ = 0;  // on the accept strand: where the next accepted connection goes
    asio::strand<asio::io_context::executor_type> accept_strand_;
    asio::steady_timer pause_v4_;  // accepting waits for free descriptors
    asio::steady_timer pause_v6_;
    std::array<bool, 2> paused_{};  // per family, on the accept strand: the last accept ran out
    std::atomic<std::uint64_t> accepts_tried_{0};
    std::array<std::optional<asio::executor_work_guard<asio::io_context::executor_type>>, 2> work_;
    std::vector<std::thread> threads_;
    std::mutex thread_ids_mutex_;
    std::vector<platform::os::ThreadId> thread_ids_;  // of the running io threads
    asio::ip::tcp::acceptor acceptor_v4_;
    asio::ip::tcp::acceptor acceptor_v6_;
    std::shared_ptr<asio::ssl::context> tls_;

    std::mutex loops_mutex_;
    std::condition_variable loops_signal_;
    int loops_ended_ = 0;

    mutable std::mutex table_v4_mutex_;
    mutable std::mutex table_v6_mutex_;
    IPv4PeerTable table_v4_;
    IPv6PeerTable table_v6_;

    std::shared_ptr<ConnectionRegistry> registry_;
};

}  // namespace Velmar::Http
