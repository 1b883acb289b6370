#include "universe/transport/link/socket_client.hpp"

#include "core/control_frame.hpp"
#include "core/log.hpp"
#include "core/peer_host_name.hpp"

#include <asio/connect.hpp>
#include <asio/post.hpp>
#include <asio/read_until.hpp>
#include <asio/write.hpp>

#include <openssl/bn.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cctype>

namespace Velmar::Http {

struct SocketClient::Attempt {
    explicit Attempt(asio::io_context& context, std::shared_ptr<asio::ssl::context> tls_context)
        : tls(std::move(tls_context)), stream(context, *tls) {}

    std::shared_ptr<asio::ssl::context> tls;  // outlives the stream made with it
    asio::ssl::stream<asio::ip::tcp::socket> stream;
    std::string ca_serial;  // the server authority's serial, once its certificate verified
    // What pending operations of this connection read or write into lives as long as they do.
    std::string head;
    std::array<core::Bytes, 2> read_buffers;  // filled alternately, by the read count's parity
    std::uint32_t read_count = 0;
    std::deque<core::Bytes> write_queue;  // the front one is being written
};

namespace {

constexpr std::size_t kMaxHeadLength = 256;
constexpr std::string_view kHeadEnd = "\r\n\r\n";

std::string lowerCase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string_view trim(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

std::string commonName(X509* certificate) {
    char name[256] = {};
    const int length = X509_NAME_get_text_by_NID(X509_get_subject_name(certificate), NID_commonName, name, sizeof name);
    return length > 0 ? std::string(name, static_cast<std::size_t>(length)) : std::string();
}

std::string serialHex(X509* certificate) {
    BIGNUM* number = ASN1_INTEGER_to_BN(X509_get_serialNumber(certificate), nullptr);
    if (number == nullptr) return {};
    char* hex = BN_bn2hex(number);
    std::string text = hex != nullptr ? hex : "";
    OPENSSL_free(hex);
    BN_free(number);
    return text;
}

const char* kindName(ChannelKind kind) { return kind == ChannelKind::control ? "control" : "data"; }

void closeStream(asio::ssl::stream<asio::ip::tcp::socket>& stream) {
    std::error_code ignored;
    auto& socket = stream.lowest_layer();
    if (!socket.is_open()) return;
    socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
}

}  // namespace

void LinkStopSignal::raise() {
    notify([this] { raised_ = true; });
}

bool LinkStopSignal::raised() const {
    std::lock_guard lock(mutex_);
    return raised_;
}

void LinkStopSignal::notify(const std::function<void()>& change) {
    std::lock_guard lock(mutex_);
    change();
    changed_.notify_all();
}

bool LinkStopSignal::waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, limit, [&] { return raised_ || done(); });
    return done();
}

std::optional<std::map<std::string, std::string>> ParseUpgradeReply(std::string_view head) {
    if (head.size() < kHeadEnd.size() || !head.ends_with(kHeadEnd)) return std::nullopt;
    for (const char c : head.substr(0, head.size() - kHeadEnd.size())) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte != '\r' && byte != '\n' && (byte < 0x20 || byte > 0x7F)) return std::nullopt;
    }
    std::size_t line_end = head.find("\r\n");
    const std::string_view status = head.substr(0, line_end);
    if (!status.starts_with("HTTP/1.1 ")) return std::nullopt;
    const std::string_view code = trim(status.substr(9)).substr(0, 4);
    if (!(code == "101" || code.starts_with("101 "))) return std::nullopt;

    std::map<std::string, std::string> headers;
    std::size_t start = line_end + 2;
    for (;;) {
        line_end = head.find("\r\n", start);
        const std::string_view line = head.substr(start, line_end - start);
        if (line.empty()) return headers;
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0) return std::nullopt;
        std::string name = lowerCase(std::string(trim(line.substr(0, colon))));
        std::string value = lowerCase(std::string(trim(line.substr(colon + 1))));
        if (name.empty() || value.empty()) return std::nullopt;
        auto [entry, inserted] = headers.try_emplace(name, value);
        if (!inserted) entry->second = name == "content-length" ? value : entry->second + ", " + value;
        start = line_end + 2;
    }
}

bool AcceptsUpgradeReply(const std::map<std::string, std::string>& headers, ChannelKind kind) {
    const auto value = [&headers](const char* name) {
        const auto found = headers.find(name);
        return found == headers.end() ? std::string() : found->second;
    };
    const std::string connection = value("connection");
    return value("upgrade") == "velmarsocket" && connection.size() >= 7 &&
           connection.find("upgrade") != std::string::npos &&
           value("velmarsocket-protocol") == kindName(kind);
}

SocketClient::SocketClient(PeerLinkEngine& engine, asio::io_context& context, ChannelTarget target, ChannelKind kind,
                           const SocketClientSettings& settings, std::atomic<int>& missed_heartbeats,
                           bool sends_heartbeats)
    : engine_(engine),
      context_(context),
      target_(std::move(target)),
      kind_(kind),
      settings_(settings),
      missed_heartbeats_(missed_heartbeats),
      sends_heartbeats_(sends_heartbeats),
      ca_name_("com.dorvex.velmar." + core::addressHex(target_.peer, false)),
      server_name_(core::FormatPeerHostName(target_.peer, core::kServerHostIndex)),
      connect_timer_(context),
      alternate_timer_(context),
      head_timer_(context),
      heartbeat_timer_(context),
      retry_timer_(context) {}

SocketClient::~SocketClient() = default;

void SocketClient::PostConnect() {
    asio::post(context_, [self = shared_from_this()] { self->Connect(); });
}

void SocketClient::Stop() {
    asio::post(context_, [self = shared_from_this()] {
        if (!self->enabled_) return;
        self->enabled_ = false;
        self->OnStopped();
        self->Disconnect();
    });
}

bool SocketClient::SendSocketFrame(core::ByteView bytes) {
    if (bytes.empty()) return false;
    asio::post(context_, [self = shared_from_this(), frame = core::Bytes(bytes.begin(), bytes.end())]() mutable {
        self->queueFrame(std::move(frame));
    });
    return true;
}

void SocketClient::Connect() {
    if (!enabled_) return;
    ++generation_;
    state_ = State::connecting;
    failed_ = {false, false};
    tls_ = CreateTlsContext();
    connect_timer_.expires_after(settings_.connect_timeout);
    connect_timer_.async_wait([self = shared_from_this(), generation = generation_](const std::error_code& error) {
        if (error || generation != self->generation_) return;
        if (self->state_ == State::connecting || self->state_ == State::handshaking) {
            core::log::debug("link", "{} channel: no connection within the time", kindName(self->kind_));
            self->Disconnect();
        }
    });
    if (target_.alternate) {
        alternate_timer_.expires_after(settings_.alternate_delay);
        alternate_timer_.async_wait([self = shared_from_this(), generation = generation_](const std::error_code& error) {
            if (error || generation != self->generation_ || self->state_ != State::connecting) return;
            self->startAttempt(1);
        });
    }
    startAttempt(0);
}

std::shared_ptr<asio::ssl::context> SocketClient::CreateTlsContext() {
    auto tls = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
    std::error_code error;
    tls->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                         asio::ssl::context::no_sslv3 | asio::ssl::context::no_compression,
                     error);
    if (!error) tls->load_verify_file(settings_.ca_path.string(), error);
    if (!error) tls->set_verify_mode(asio::ssl::verify_peer, error);
    if (error) {
        core::log::debug("link", "no authority of the server to check it against: {}", error.message());
        return nullptr;
    }
    if (!settings_.certificate_path.empty()) {
        tls->set_password_callback(
            [phrase = settings_.key_pass_phrase](std::size_t, asio::ssl::context::password_purpose) { return phrase; });
        std::error_code own_error;
        tls->use_certificate_chain_file(settings_.certificate_path.string(), own_error);
        if (!own_error) tls->use_private_key_file(settings_.certificate_path.string(), asio::ssl::context::pem, own_error);
        // Without its own certificate the client still connects; the server then grants no channel.
        if (own_error) core::log::debug("link", "no device certificate to present: {}", own_error.message());
    }
    return tls;
}

void SocketClient::startAttempt(int which) {
    const auto index = static_cast<std::size_t>(which);
    if (!tls_) {
        failed_[index] = true;
        if (which == 0 && (!target_.alternate || failed_[1])) Disconnect();
        if (which == 1 && failed_[0]) Disconnect();
        return;
    }
    auto attempt = std::make_shared<Attempt>(context_, tls_);
    attempts_[index] = attempt;
    // The serial is taken only from a certificate that already verified against the stored
    // authority; the leaf must be the server's own certificate, not another device's of that CA.
    attempt->stream.set_verify_callback([this, raw = attempt.get()](bool preverified, asio::ssl::verify_context& ctx) {
        X509_STORE_CTX* store = ctx.native_handle();
        X509* certificate = X509_STORE_CTX_get_current_cert(store);
        if (!preverified || certificate == nullptr) return false;
        const std::string name = commonName(certificate);
        if (name == ca_name_) raw->ca_serial = serialHex(certificate);
        if (X509_STORE_CTX_get_error_depth(store) == 0 && name != server_name_) {
            core::log::warn("link", "the server presented a certificate not made out to it");
            return false;
        }
        return true;
    });
    const auto& endpoint = which == 0 ? target_.primary : *target_.alternate;
    attempt->stream.lowest_layer().async_connect(
        endpoint, [self = shared_from_this(), generation = generation_, which, attempt](const std::error_code& error) {
            self->onConnect(generation, which, error);
        });
}

void SocketClient::onConnect(std::uint64_t generation, int which, const std::error_code& error) {
    if (generation != generation_ || state_ != State::connecting) return;
    const auto index = static_cast<std::size_t>(which);
    if (error) {
        failed_[index] = true;
        const bool other_possible = which == 0 ? target_.alternate && !failed_[1] : !failed_[0];
        if (!other_possible) Disconnect();
        return;
    }
    alternate_timer_.cancel();
    current_ = attempts_[index];
    if (auto& other = attempts_[1 - index]) closeStream(other->stream);
    state_ = State::handshaking;
    std::error_code ignored;
    current_->stream.lowest_layer().set_option(asio::ip::tcp::no_delay(true), ignored);
    current_->stream.async_handshake(asio::ssl::stream_base::client,
                                     [self = shared_from_this(), generation, keep = current_](const std::error_code& e) {
                                         self->onHandshake(generation, e);
                                     });
}

void SocketClient::onHandshake(std::uint64_t generation, const std::error_code& error) {
    if (generation != generation_ || state_ != State::handshaking) return;
    if (error) {
        // A stored authority that no longer matches stays: only a verified chain may change
        // what this PC trusts, and the Bluetooth link brings the new one.
        core::log::info("link", "TLS handshake with the server failed: {}", error.message());
        Disconnect();
        return;
    }
    connect_timer_.cancel();
    if (!current_->ca_serial.empty())
        engine_.OnPeerCaVerified(core::addressHex(target_.peer, false), current_->ca_serial);
    std::error_code ignored;
    // A later close resets the connection instead of lingering on unsent frames.
    current_->stream.lowest_layer().set_option(asio::socket_base::linger(true, 0), ignored);
    const auto remote = remote_ = current_->stream.lowest_layer().remote_endpoint(ignored);
    state_ = State::started;
    started_flag_.store(true);
    remote_family_.store(remote.address().is_v4() ? 1 : 2);
    resetMissedHeartbeats();
    ArmHeartbeatTimer();
    const std::string request = MakeUpgradeRequest(kind_, remote.address().to_string());
    queueFrame(core::Bytes(request.begin(), request.end()));
    OnChannelStart();
    ReadResponseHead();
}

void SocketClient::ReadResponseHead() {
    head_timer_.expires_after(settings_.head_timeout);
    head_timer_.async_wait([self = shared_from_this(), generation = generation_](const std::error_code& error) {
        if (error || generation != self->generation_ || self->state_ != State::started) return;
        core::log::debug("link", "no upgrade reply within the time");
        self->Disconnect();
    });
    asio::async_read_until(current_->stream, asio::dynamic_buffer(current_->head, kMaxHeadLength), kHeadEnd,
                           [self = shared_from_this(), generation = generation_, keep = current_](
                               const std::error_code& error, std::size_t length) {
                               self->onHead(generation, error, length);
                           });
}

void SocketClient::onHead(std::uint64_t generation, const std::error_code& error, std::size_t head_length) {
    if (generation != generation_ || state_ != State::started) return;
    head_timer_.cancel();
    if (error) {
        Disconnect();
        return;
    }
    const std::string& head = current_->head;
    const auto headers = ParseUpgradeReply(std::string_view(head).substr(0, head_length));
    if (!headers || !AcceptsUpgradeReply(*headers, kind_)) {
        core::log::info("link", "the server refused the {} channel", kindName(kind_));
        Disconnect();
        return;
    }
    state_ = State::framed;
    const std::size_t size = kind_ == ChannelKind::control ? kControlReadSize : kDataReadSize;
    current_->read_buffers = {core::Bytes(size), core::Bytes(size)};
    const core::Bytes behind(head.begin() + static_cast<std::ptrdiff_t>(head_length), head.end());
    current_->head.clear();
    StartRead();
    if (!behind.empty()) ParseStream(behind);
}

void SocketClient::StartRead() {
    const std::uint32_t index = current_->read_count & 1;
    current_->stream.async_read_some(
        asio::buffer(current_->read_buffers[index]),
        [self = shared_from_this(), generation = generation_, keep = current_, index](const std::error_code& error,
                                                                                      std::size_t n) {
            if (generation != self->generation_ || self->state_ != State::framed) return;
            ++keep->read_count;
            if (error) {
                self->Disconnect();
                return;
            }
            // The next read fills the other buffer while this one is parsed.
            self->StartRead();
            self->ParseStream(core::ByteView(keep->read_buffers[index]).first(n));
        });
}

void SocketClient::queueFrame(core::Bytes frame) {
    if (!enabled_ || !current_ || (state_ != State::started && state_ != State::framed)) return;
    current_->write_queue.push_back(std::move(frame));
    if (current_->write_queue.size() == 1) WriteNext();
}

void SocketClient::WriteNext() {
    asio::async_write(current_->stream, asio::buffer(current_->write_queue.front()),
                      [self = shared_from_this(), generation = generation_, keep = current_](const std::error_code& error,
                                                                                              std::size_t) {
                          if (generation != self->generation_) return;
                          if (error) {
                              self->Disconnect();
                              return;
                          }
                          keep->write_queue.pop_front();
                          if (!keep->write_queue.empty()) self->WriteNext();
                      });
}

void SocketClient::ArmHeartbeatTimer() {
    heartbeat_timer_.expires_after(settings_.heartbeat_interval);
    heartbeat_timer_.async_wait([self = shared_from_this(), generation = generation_](const std::error_code& error) {
        if (error || generation != self->generation_) return;
        self->OnHeartbeatTimer();
    });
}

void SocketClient::OnHeartbeatTimer() {
    if (state_ != State::started && state_ != State::framed) return;
    if (missed_heartbeats_.fetch_add(1) + 1 > settings_.heartbeat_missed_limit) {
        core::log::info("link", "the server missed its heartbeats; closing the {} channel", kindName(kind_));
        Disconnect();
        return;
    }
    if (sends_heartbeats_) queueFrame(core::encodeControlFrame(core::CTRL_MSG_HEARTBEAT));
    ArmHeartbeatTimer();
}

void SocketClient::closeAttempts() {
    for (auto& attempt : attempts_)
        if (attempt) closeStream(attempt->stream);
    attempts_ = {};
    current_.reset();
}

void SocketClient::Disconnect() {
    if (state_ == State::stopped || state_ == State::idle) return;
    if (state_ == State::waiting) {
        if (enabled_) return;
        retry_timer_.cancel();
        state_ = State::stopped;
        return;
    }
    ++generation_;
    const bool was_started = state_ == State::started || state_ == State::framed;
    state_ = State::waiting;
    started_flag_.store(false);
    remote_family_.store(0);
    if (was_started) OnChannelDown();
    connect_timer_.cancel();
    alternate_timer_.cancel();
    head_timer_.cancel();
    heartbeat_timer_.cancel();
    closeAttempts();
    tls_.reset();
    if (!enabled_) {
        state_ = State::stopped;
        return;
    }
    retry_timer_.expires_after(settings_.reconnect_delay);
    retry_timer_.async_wait([self = shared_from_this(), generation = generation_](const std::error_code& error) {
        if (error || generation != self->generation_ || self->state_ != State::waiting) return;
        self->Connect();
    });
}

}  // namespace Velmar::Http
