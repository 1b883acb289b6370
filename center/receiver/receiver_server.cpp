#include "center/receiver/receiver_server.hpp"

#include "center/receiver/connection.hpp"
#include "core/log.hpp"
#include "core/pipe_frame.hpp"

#include <asio/bind_executor.hpp>
#include <asio/ip/v6_only.hpp>
#include <asio/post.hpp>

#include <openssl/ssl.h>

#include <algorithm>

namespace Velmar::Http::Receiver {
namespace {

constexpr char kReceiverServerArea[] = "receiver";
// The listen backlog of both acceptors.
constexpr int kBacklog = 5;

}  // namespace

ReceiverServer::ReceiverServer(ReceiverContext& context, std::string certificate_path)
    : context_(context),
      certificate_path_(std::move(certificate_path)),
      retry_timer_(context.core_io),
      acceptors_{asio::ip::tcp::acceptor(io_), asio::ip::tcp::acceptor(io_)},
      strand_(io_.get_executor()),
      registry_(drained_),
      advertiser_(context, port_) {}

ReceiverServer::~ReceiverServer() = default;

void ReceiverServer::BeginStart() {
    if (state_ != State::stopped) return;
    state_ = State::starting;
    if (!Start()) ScheduleRetry();
}

void ReceiverServer::RestartAdvertising() {
    if (state_ == State::running) advertiser_.Restart();
}

void ReceiverServer::ScheduleRetry() {
    retry_timer_.expires_after(context_.settings.retry_delay);
    retry_timer_.async_wait(asio::bind_executor(
        context_.receiver_strand, [this, alive = std::weak_ptr<int>(alive_)](const std::error_code& error) {
            // A wait that completed before Stop cancelled it may still be queued when the owner
            // has destroyed the server.
            if (error || !alive.lock() || state_ != State::starting) return;
            if (!Start()) ScheduleRetry();
        }));
}

bool ReceiverServer::MakeKeyPair() {
    if (context_.key()) return true;
    auto key = loadInstallationKey(context_.key_seed_file);
    if (!key) {
        core::log::warn(kReceiverServerArea, "no key pair: {}", key.error().message());
        return false;
    }
    context_.setKey(*key);
    return true;
}

bool ReceiverServer::FirewallAllows() const {
    if (!context_.firewall) return false;
    const auto rules = context_.firewall->list();
    if (!rules) return false;
    const auto has = [&](const char* name) {
        return std::any_of(rules->begin(), rules->end(), [&](const platform::FirewallRule& rule) { return rule.name == name; });
    };
    return has(kMirroringRuleTcp) && has(kMirroringRuleUdp);
}

std::unique_ptr<asio::ssl::context> ReceiverServer::MakeTlsContext() const {
    auto tls = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
    SSL_CTX* native = tls->native_handle();
    SSL_CTX_set_options(native, SSL_OP_ALL | SSL_OP_NO_SSLv2 | SSL_OP_NO_SSLv3 | SSL_OP_NO_COMPRESSION);
    // Older protocol versions have known attacks; the devices speak TLS 1.2 or later.
    if (SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION) != 1) return nullptr;
    std::error_code error;
    tls->set_password_callback(
        [phrase = context_.settings.key_pass_phrase](std::size_t, asio::ssl::context::password_purpose) {
            return phrase;
        },
        error);
    if (!error) tls->use_certificate_chain_file(certificate_path_, error);
    if (!error) tls->use_private_key_file(certificate_path_, asio::ssl::context::pem, error);
    if (error || SSL_CTX_check_private_key(native) != 1) return nullptr;
    return tls;
}

bool ReceiverServer::OpenAcceptors() {
    std::uint16_t port = context_.settings.port;
    for (const Family family : {kIpv4, kIpv6}) {
        auto& acceptor = acceptors_[family];
        const auto protocol = family == kIpv4 ? asio::ip::tcp::v4() : asio::ip::tcp::v6();
        std::error_code error;
        context_.open_acceptor(acceptor, protocol, error);
        if (family == kIpv6 && error == asio::error::address_family_not_supported) {
            core::log::info(kReceiverServerArea, "no IPv6 on this host: listening on IPv4 alone");
            break;
        }
        if (!error && family == kIpv6) acceptor.set_option(asio::ip::v6_only(true), error);
        if (!error) acceptor.set_option(asio::socket_base::reuse_address(true), error);
        if (!error) acceptor.bind(asio::ip::tcp::endpoint(protocol, port), error);
        if (!error) acceptor.listen(kBacklog, error);
        // Port 0 takes a free port on IPv4; IPv6 then listens on the same one.
        if (!error && family == kIpv4) port = acceptor.local_endpoint(error).port();
        if (error) {
            core::log::debug(kReceiverServerArea, "listen on port {} failed: {}", port, error.message());
            CloseAcceptors();
            return false;
        }
    }
    port_ = port;
    return true;
}

void ReceiverServer::CloseAcceptors() {
    for (auto& acceptor : acceptors_) {
        std::error_code ignored;
        acceptor.close(ignored);
    }
}

bool ReceiverServer::Start() {
    ++attempts_;
    if (!MakeKeyPair()) return false;
    if (!FirewallAllows()) return false;
    auto tls = MakeTlsContext();
    if (!tls) return false;
    if (!OpenAcceptors()) return false;
    tls_ = std::move(tls);
    for (auto& ended : accept_ended_) ended.reset();
    drained_.reset();
    // An acceptor that never opened has no loop to end.
    for (const Family family : {kIpv4, kIpv6})
        if (!acceptors_[family].is_open()) accept_ended_[family].set();

    // The threads run until Stop has drained the connections: an idle connection holds no
    // operation, and its close must still find them running.
    work_.emplace(io_.get_executor());
    try {
        for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { WorkerThread(); });
    } catch (const std::system_error& failure) {
        core::log::warn(kReceiverServerArea, "receiver thread not started: {}", failure.what());
        work_.reset();
        for (auto& thread : threads_) thread.join();
        threads_.clear();
        CloseAcceptors();
        tls_.reset();
        io_.restart();
        return false;
    }
    asio::post(strand_, [this] {
        for (const Family family : {kIpv4, kIpv6})
            if (acceptors_[family].is_open()) AcceptNext(family);
    });
    state_ = State::running;
    core::log::info(kReceiverServerArea, "receiver listening on port {} (attempt {})", port_.load(), attempts_.load());
    // Announced only once it listens, on the port it took; the search finds the adapter whose
    // LUID the report carries.
    advertiser_.Start();
    ReportState();
    return true;
}

void ReceiverServer::WorkerThread() {
    for (;;) {
        try {
            io_.run();
            return;
        } catch (const std::exception& failure) {
            core::log::error(kReceiverServerArea, "receiver job failed: {}", failure.what());
        }
    }
}

void ReceiverServer::AcceptNext(Family family) {
    next_streams_[family] = std::make_unique<TlsStream>(io_, *tls_);
    acceptors_[family].async_accept(
        next_streams_[family]->next_layer(),
        asio::bind_executor(strand_, [this, family](const std::error_code& error) { OnAccept(family, error); }));
}

void ReceiverServer::OnAccept(Family family, const std::error_code& error) {
    if (!error) {
        Connection::Accept(context_, std::move(next_streams_[family]), io_, registry_);
    }
    next_streams_[family].reset();
    if (!acceptors_[family].is_open()) {
        accept_ended_[family].set();
        return;
    }
    AcceptNext(family);
}

void ReceiverServer::ReportState() {
    if (!context_.send_pipe_command) return;
    if (state_ == State::running && port_ != 0) {
        std::array<std::uint8_t, 10> payload{};
        core::storeLe16(payload.data(), port_);
        core::storeLe64(payload.data() + 2, context_.adapter_luid.load());
        context_.send_pipe_command(core::PipeCommand::PIPE_CMD_RECEIVER_STATE, 1, payload);
    } else {
        context_.send_pipe_command(core::PipeCommand::PIPE_CMD_RECEIVER_STATE, 0, {});
    }
}

void ReceiverServer::Stop() {
    advertiser_.Withdraw();
    if (state_ == State::running) {
        state_ = State::stopping;
        ReportState();
        asio::post(strand_, [this] { CloseAcceptors(); });
        for (auto& ended : accept_ended_) ended.wait();
        registry_.BeginDrain();
        drained_.wait();
        work_.reset();
        for (auto& thread : threads_) thread.join();
        threads_.clear();
        registry_.Reset();
        tls_.reset();
        io_.restart();
        port_ = 0;
        core::log::info(kReceiverServerArea, "receiver stopped");
    } else if (state_ == State::starting) {
        state_ = State::stopping;
        retry_timer_.cancel();
    }
    state_ = State::stopped;
}

}  // namespace Velmar::Http::Receiver
