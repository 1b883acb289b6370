#include "universe/transport/http/server.hpp"

#include "core/log.hpp"
#include "universe/transport/http/digest_nonce_registry.hpp"

#include <asio/bind_executor.hpp>
#include <asio/ip/v6_only.hpp>
#include <asio/post.hpp>

#include <openssl/ssl.h>

namespace Velmar::Http {

std::shared_ptr<Server> Server::create(HttpsEngine& engine, HttpsSettings settings, BodyStoreSettings bodyStore,
                                       ConnectionFactory factory) {
    return std::shared_ptr<Server>(new Server(engine, std::move(settings), std::move(bodyStore), std::move(factory)));
}

Server::Server(HttpsEngine& engine, HttpsSettings settings, BodyStoreSettings bodyStore, ConnectionFactory factory)
    : engine_(engine),
      settings_(std::move(settings)),
      body_store_(std::move(bodyStore)),
      factory_(std::move(factory)),
      retry_strand_(asio::make_strand(engine.executor())),
      retry_timer_(retry_strand_),
      accept_strand_(asio::make_strand(io_contexts_[0])),
      pause_v4_(accept_strand_),
      pause_v6_(accept_strand_),
      acceptor_v4_(io_contexts_[0]),
      acceptor_v6_(io_contexts_[0]),
      // Connections exist only while the server listens, and Stop waits for the last one to go.
      registry_(std::make_shared<ConnectionRegistry>(engine.mode() == core::OperatingMode::MODE_SERVER)) {
    // An io_context makes its reactor, with a descriptor of its own, for its first socket. Were
    // that an accepted peer's, it would be made just when descriptors may have run out, and its
    // failure would end the accept loop; a socket that is never opened makes it here.
    for (asio::io_context& context : io_contexts_) (void)asio::ip::tcp::socket(context);
}

Server::~Server() = default;

void Server::setPort(std::uint16_t port) {
    std::lock_guard lock(op_mutex_);
    port_ = port;
}

std::uint16_t Server::boundPort() const {
    std::lock_guard lock(op_mutex_);
    return bound_port_;
}

Server::State Server::state() const {
    std::lock_guard lock(op_mutex_);
    return state_;
}

void Server::Start(std::filesystem::path certificatePath) {
    std::lock_guard lock(op_mutex_);
    if (state_ != State::idle) return;
    state_ = State::starting;
    certificate_path_ = std::move(certificatePath);
    if (!Listen()) ArmListenRetry();
}

void Server::ArmListenRetry() {
    asio::post(retry_strand_, [self = shared_from_this()] {
        self->retry_timer_.expires_after(self->settings_.listen_retry);
        self->retry_timer_.async_wait([self](const std::error_code& error) {
            if (error) return;
            std::lock_guard lock(self->op_mutex_);
            if (self->state_ != State::starting) return;
            if (!self->Listen()) self->ArmListenRetry();
        });
    });
}

bool Server::Listen() {
    auto tls = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_server);
    SSL_CTX* native = tls->native_handle();
    SSL_CTX_set_options(native, SSL_OP_ALL | SSL_OP_NO_SSLv3);
    // Older protocol versions have known attacks; every peer speaks TLS 1.2 or later.
    if (SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION) != 1) return false;
    std::error_code error;
    tls->set_password_callback(
        [phrase = settings_.key_pass_phrase](std::size_t, asio::ssl::context::password_purpose) { return phrase; },
        error);
    if (!error) tls->use_certificate_chain_file(certificate_path_.string(), error);
    if (!error) tls->use_private_key_file(certificate_path_.string(), asio::ssl::context::pem, error);
    if (error || SSL_CTX_check_private_key(native) != 1) {
        core::log::warn("https", "certificate not loadable: {}", error ? error.message() : "key does not match");
        return false;
    }
    if (!settings_.client_ca_path.empty()) {
        // Asked, not required: WebDAV clients present no certificate; only channels need one.
        std::error_code ca_error;
        tls->load_verify_file(settings_.client_ca_path.string(), ca_error);
        if (!ca_error) tls->set_verify_mode(asio::ssl::verify_peer, ca_error);
        static constexpr unsigned char kSessionContext[] = "velmar-https";
        if (!ca_error && SSL_CTX_set_session_id_context(native, kSessionContext, sizeof kSessionContext - 1) != 1)
            ca_error = asio::error::invalid_argument;
        if (ca_error) {
            core::log::warn("https", "client certificate authority not loadable, no channel is granted: {}",
                            ca_error.message());
            tls->set_verify_mode(asio::ssl::verify_none, ca_error);
        }
    }

    const auto open_listener = [&error](asio::ip::tcp::acceptor& acceptor, const asio::ip::address& address,
                                        std::uint16_t port, bool v6) {
        const asio::ip::tcp::endpoint endpoint(address, port);
        acceptor.open(endpoint.protocol(), error);
        if (!error && v6) acceptor.set_option(asio::ip::v6_only(true), error);
        if (!error) acceptor.set_option(asio::socket_base::reuse_address(true), error);
        if (!error) acceptor.bind(endpoint, error);
        if (!error) acceptor.listen(10, error);
        if (error) {
            core::log::warn("https", "listen on {} port {} failed: {}", address.to_string(), port, error.message());
            return false;
        }
        return true;
    };
    if (!open_listener(acceptor_v4_, settings_.listen_v4, port_, false)) {
        closeListeners();
        return false;
    }
    const std::uint16_t port = acceptor_v4_.local_endpoint(error).port();
    if (error || !open_listener(acceptor_v6_, settings_.listen_v6, port, true)) {
        closeListeners();
        return false;
    }

    {
        std::lock_guard lock(loops_mutex_);
        loops_ended_ = 0;
    }
    engine_.clearLocks();
    tls_ = std::move(tls);
    for (std::size_t i = 0; i < io_contexts_.size(); ++i) work_[i].emplace(io_contexts_[i].get_executor());
    try {
        for (asio::io_context& context : io_contexts_) threads_.emplace_back([this, &context] { ThreadMain(context); });
    } catch (const std::system_error& failure) {
        core::log::warn("https", "server thread not started: {}", failure.what());
        endIoThreads();
        closeListeners();
        tls_.reset();
        return false;
    }
    asio::post(accept_strand_, [self = shared_from_this()] {
        self->startAccept(false);
        self->startAccept(true);
    });
    bound_port_ = port;
    state_ = State::listening;
    core::log::info("https", "listening on port {}", port);
    return true;
}

void Server::closeListeners() {
    std::error_code ignored;
    acceptor_v4_.close(ignored);
    acceptor_v6_.close(ignored);
    pause_v4_.cancel();
    pause_v6_.cancel();
}

void Server::ThreadMain(asio::io_context& context) {
    const auto id = platform::os::currentThreadId();
    {
        std::lock_guard lock(thread_ids_mutex_);
        thread_ids_.push_back(id);
    }
    runIoContext(context);
    std::lock_guard lock(thread_ids_mutex_);
    std::erase(thread_ids_, id);
}

void Server::SetIoThreadPriority(platform::os::ThreadPriority priority) {
    std::lock_guard lock(thread_ids_mutex_);
    for (const auto id : thread_ids_) platform::os::setThreadPriority(id, priority);
}

std::vector<platform::os::ThreadId> Server::ioThreadIds() {
    std::lock_guard lock(thread_ids_mutex_);
    return thread_ids_;
}

void Server::endIoThreads() {
    for (auto& work : work_) work.reset();
    for (auto& thread : threads_) thread.join();
    threads_.clear();
    for (asio::io_context& context : io_contexts_) context.restart();
}

void Server::runIoContext(asio::io_context& context) {
    while (true) {
        try {
            context.run();
            return;
        } catch (const std::exception& failure) {
            core::log::error("https", "handler failed, server thread goes on: {}", failure.what());
        }
    }
}

void Server::startAccept(bool v6) {
    asio::ip::tcp::acceptor& acceptor = v6 ? acceptor_v6_ : acceptor_v4_;
    // Dealt in turn: with connections of like weight, the two threads carry like loads.
    asio::io_context& context = io_contexts_[next_context_];
    next_context_ = (next_context_ + 1) % io_contexts_.size();
    acceptor.async_accept(context, asio::bind_executor(accept_strand_, [self = shared_from_this(), v6](
                                                                               const std::error_code& error,
                                                                               asio::ip::tcp::socket socket) {
                              self->onAccept(v6, error, std::move(socket));
                          }));
}

void Server::onAccept(bool v6, const std::error_code& error, asio::ip::tcp::socket socket) {
    accepts_tried_.fetch_add(1, std::memory_order_relaxed);
    bool& paused = paused_[v6 ? 1 : 0];
    if (!error && socket.is_open()) {
        paused = false;
        admit(v6, socket);
    }
    const bool out_of_resources = error == asio::error::no_descriptors ||
                                  error == std::errc::too_many_files_open_in_system ||
                                  error == asio::error::no_buffer_space || error == asio::error::no_memory;
    if (out_of_resources && (v6 ? acceptor_v6_ : acceptor_v4_).is_open()) {
        // The peer stays in the backlog and would fail the next accept at once: the loop would
        // spin without end. Closing connections free what it needs.
        if (!paused) core::log::warn("https", "accepting paused: {}", error.message());
        paused = true;
        asio::steady_timer& pause = v6 ? pause_v6_ : pause_v4_;
        pause.expires_after(settings_.accept_pause);
        pause.async_wait([self = shared_from_this(), v6](const std::error_code&) { self->acceptNext(v6); });
        return;
    }
    acceptNext(v6);
}

void Server::acceptNext(bool v6) {
    asio::ip::tcp::acceptor& acceptor = v6 ? acceptor_v6_ : acceptor_v4_;
    if (!acceptor.is_open()) {
        std::lock_guard lock(loops_mutex_);
        ++loops_ended_;
        loops_signal_.notify_all();
        return;
    }
    // A failed accept never ends listening; only a closed acceptor does.
    startAccept(v6);
}

void Server::admit(bool v6, asio::ip::tcp::socket& socket) {
    std::error_code error;
    const auto local = socket.local_endpoint(error).address();
    const auto remote = error ? asio::ip::address() : socket.remote_endpoint(error).address();
    std::optional<int> slot;
    std::unique_lock<std::mutex> table_lock;
    if (!error && v6 && local.is_v6() && remote.is_v6()) {
        table_lock = std::unique_lock(table_v6_mutex_);
        // The scope id plays no part: a link-local peer is the same peer on any scope.
        slot = FindPeerSlot(table_v6_, local.to_v6().to_bytes(), remote.to_v6().to_bytes());
    } else if (!error && !v6 && local.is_v4() && remote.is_v4()) {
        table_lock = std::unique_lock(table_v4_mutex_);
        slot = FindPeerSlot(table_v4_, local.to_v4().to_bytes(), remote.to_v4().to_bytes());
    }
    if (!slot) {
        // Refused before any TLS work: an unknown peer costs one accept and one close.
        socket.shutdown(asio::ip::tcp::socket::shutdown_both, error);
        socket.close(error);
        return;
    }
    socket.set_option(asio::ip::tcp::no_delay(true), error);
    ConnectionContext context{&engine_, settings_, body_store_, registry_, *slot};
    try {
        auto connection = factory_(std::move(context), ConnBase::TlsStream(std::move(socket), *tls_));
        registry_->Register(connection);
    } catch (const std::exception& failure) {
        core::log::warn("https", "connection not made: {}", failure.what());
    }
}

Server::State Server::Stop() {
    std::lock_guard lock(op_mutex_);
    const State previous = state_;
    if (state_ == State::starting) {
        state_ = State::stopping;
        asio::post(retry_strand_, [self = shared_from_this()] { self->retry_timer_.cancel(); });
    }
    if (state_ != State::listening) {
        state_ = State::idle;
        return previous;
    }
    state_ = State::stopping;
    asio::post(accept_strand_, [self = shared_from_this()] { self->closeListeners(); });
    {
        std::unique_lock loops(loops_mutex_);
        loops_signal_.wait(loops, [this] { return loops_ended_ == 2; });
    }
    registry_->SetServerClosing(true);
    registry_->WaitDrained();
    engine_.digestNonces().clear();
    endIoThreads();
    registry_->Reset();
    engine_.clearLocks();
    tls_.reset();
    bound_port_ = 0;
    state_ = State::idle;
    core::log::info("https", "stopped");
    return previous;
}

IPv4PeerTable Server::CopyIPv4PeerTable() const {
    std::lock_guard lock(table_v4_mutex_);
    return table_v4_;
}

IPv6PeerTable Server::CopyIPv6PeerTable() const {
    std::lock_guard lock(table_v6_mutex_);
    return table_v6_;
}

void Server::ReplaceIPv4PeerTable(IPv4PeerTable table) {
    std::lock_guard lock(table_v4_mutex_);
    table_v4_.swap(table);
}

void Server::ReplaceIPv6PeerTable(IPv6PeerTable table) {
    std::lock_guard lock(table_v6_mutex_);
    table_v6_.swap(table);
}

void Server::ClearPeerTables() {
    ReplaceIPv4PeerTable({});
    ReplaceIPv6PeerTable({});
    registry_->SetServerClosing(false);
}

void Server::CloseSlotConnections(int slot) { registry_->CloseSlotConnections(slot); }

}  // namespace Velmar::Http
