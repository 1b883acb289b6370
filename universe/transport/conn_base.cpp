#include "universe/transport/conn_base.hpp"

#include "core/log.hpp"
#include "platform/random.hpp"
#include "universe/transport/connection_registry.hpp"
#include "universe/transport/digest_nonce_registry.hpp"
#include "universe/transport/http_time.hpp"
#include "universe/transport/request_path.hpp"

#include <asio/bind_executor.hpp>
#include <asio/post.hpp>
#include <asio/write.hpp>

#include <cstdio>

namespace Velmar::Http {
namespace {

constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

std::string hostNameOf(const PeerIdentity& identity) {
    char text[21];
    const auto& a = identity.address;  // stored least significant byte first
    std::snprintf(text, sizeof text, "velmar%02x%02x%02x%02x%02x%02x%02x", a[5], a[4], a[3], a[2], a[1], a[0],
                  identity.index);
    return text;
}

}  // namespace

ConnBase::ConnBase(ConnectionContext context, TlsStream stream)
    : context_(std::move(context)),
      stream_(std::move(stream)),
      strand_(asio::make_strand(stream_.get_executor())),
      read_timer_(strand_),
      write_timer_(strand_),
      server_mode_(context_.engine->mode() == core::OperatingMode::MODE_SERVER),
      root_path_(context_.engine->shareRoot()),
      parser_(RequestParser::Rules{
          [this](const HttpRequest& request) { return IsKnownMethod(request); },
          [this](const HttpRequest& request, std::int64_t length) { return ExpectsBody(request, length); }}) {}

ConnBase::~ConnBase() {
    CleanupRequest();
    context_.registry->Retire(this);
}

void ConnBase::Start() {
    if (server_mode_ && context_.slot >= 0 && context_.slot < 6)
        peer_host_name_ = hostNameOf(context_.engine->peerIdentity(context_.slot));
    asio::post(strand_, [self = shared_from_this()] {
        if (self->closed_) return;
        self->armTimer(self->read_timer_, self->read_timer_armed_, self->context_.settings.handshake_timeout);
        self->stream_.async_handshake(asio::ssl::stream_base::server,
                                      asio::bind_executor(self->strand_, [self](const std::error_code& error) {
                                          self->onHandshake(error);
                                      }));
    });
}

void ConnBase::PostClose() {
    asio::post(strand_, [self = shared_from_this()] { self->Close(); });
}

void ConnBase::Close() {
    if (closed_) return;
    closed_ = true;
    cancelTimer(read_timer_, read_timer_armed_);
    cancelTimer(write_timer_, write_timer_armed_);
    std::error_code ignored;
    stream_.lowest_layer().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    stream_.lowest_layer().close(ignored);
    context_.registry->Unregister(this);
}

void ConnBase::armTimer(asio::steady_timer& timer, bool& armed, std::chrono::milliseconds timeout) {
    armed = true;
    timer.expires_after(timeout);
    timer.async_wait([self = shared_from_this(), &timer, &armed](const std::error_code& error) {
        // A wait that completed just before its cancel still finds `armed` cleared.
        if (error || !armed || timer.expiry() > std::chrono::steady_clock::now()) return;
        armed = false;
        self->Close();
    });
}

void ConnBase::cancelTimer(asio::steady_timer& timer, bool& armed) {
    armed = false;
    timer.cancel();
}

void ConnBase::onHandshake(const std::error_code& error) {
    cancelTimer(read_timer_, read_timer_armed_);
    if (closed_) return;
    if (error) return Close();
    readHead(context_.settings.read_timeout);
}

// One deadline covers the whole head, so a peer cannot hold the connection by trickling bytes.
void ConnBase::readHead(std::chrono::milliseconds deadline) {
    armTimer(read_timer_, read_timer_armed_, deadline);
    if (!pending_.empty()) return feedHead();
    readMoreHead();
}

void ConnBase::readMoreHead() {
    stream_.async_read_some(asio::buffer(read_chunk_),
                            asio::bind_executor(strand_, [self = shared_from_this()](const std::error_code& error,
                                                                                     std::size_t n) {
                                if (self->closed_) return;
                                if (error) return self->Close();
                                self->pending_.insert(self->pending_.end(), self->read_chunk_.begin(),
                                                      self->read_chunk_.begin() + static_cast<std::ptrdiff_t>(n));
                                self->feedHead();
                            }));
}

void ConnBase::feedHead() {
    const ParseOutcome outcome = parser_.parse(pending_);
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(outcome.consumed));
    if (outcome.status == ParseStatus::needMore) return readMoreHead();
    cancelTimer(read_timer_, read_timer_armed_);
    if (outcome.status == ParseStatus::bad) {
        const RejectStatus reject = parser_.rejectStatus();
        parser_.reset();
        if (reject == RejectStatus::noReply) return Close();
        return WriteResponseHead(static_cast<int>(reject));
    }
    RequestHead& head = parser_.head();
    request_ = std::move(head.request);
    closeAfterResponse_ = head.closeAfterResponse;
    const RequestHead taken{nullptr, head.contentLength, head.chunked, head.body, head.closeAfterResponse,
                            head.expectContinue};
    parser_.reset();
    if (taken.body == BodyAction::none) return Route();
    startBody(taken);
}

void ConnBase::startBody(const RequestHead& head) {
    if (head.body == BodyAction::read) {
        if (!OpenUploadTarget(*request_, head.contentLength, head.chunked)) return WriteResponseHead(500);
    }
    auto sink = head.body == BodyAction::read ? RequestBodyReader::Sink([this](core::ByteView piece) {
        return WriteBodyChunk(piece);
    })
                                              : RequestBodyReader::Sink([](core::ByteView) { return true; });
    body_reader_.emplace(head.chunked ? RequestBodyReader::chunked(std::move(sink))
                                      : RequestBodyReader::withLength(head.contentLength, std::move(sink)));
    if (!head.expectContinue) return feedBody();
    // The interim reply goes out before any body read, so two writes never overlap.
    out_[0].assign(kContinue.begin(), kContinue.end());
    armTimer(write_timer_, write_timer_armed_, context_.settings.write_timeout);
    asio::async_write(stream_, asio::buffer(out_[0]),
                      asio::bind_executor(strand_, [self = shared_from_this()](const std::error_code& error,
                                                                               std::size_t) {
                          self->cancelTimer(self->write_timer_, self->write_timer_armed_);
                          if (self->closed_) return;
                          if (error) return self->Close();
                          self->feedBody();
                      }));
}

void ConnBase::feedBody() {
    const ParseOutcome outcome = body_reader_->feed(pending_);
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(outcome.consumed));
    if (outcome.status == ParseStatus::needMore) return readBody();
    if (outcome.status == ParseStatus::bad) {
        const RejectStatus reject = body_reader_->rejectStatus();
        body_reader_.reset();
        body_store_.reset();
        if (reject == RejectStatus::noReply) return Close();
        return WriteResponseHead(static_cast<int>(reject));
    }
    body_reader_.reset();
    body_store_.reset();
    FinishBody(*request_);
    Route();
}

void ConnBase::readBody() {
    armTimer(read_timer_, read_timer_armed_, context_.settings.read_timeout);
    stream_.async_read_some(asio::buffer(read_chunk_),
                            asio::bind_executor(strand_, [self = shared_from_this()](const std::error_code& error,
                                                                                     std::size_t n) {
                                self->cancelTimer(self->read_timer_, self->read_timer_armed_);
                                if (self->closed_) return;
                                if (error) return self->Close();
                                self->pending_.insert(self->pending_.end(), self->read_chunk_.begin(),
                                                      self->read_chunk_.begin() + static_cast<std::ptrdiff_t>(n));
                                self->feedBody();
                            }));
}

void ConnBase::Route() {
    if (request_->bodyLoadFailed) return WriteResponseHead(500);
    if (RequiresAuthentication(request_->path) && !authenticated_) {
        authenticated_ = Authenticate();
        if (!authenticated_) return WriteResponseHead(401);
    }
    response_ = CreateResponse(*request_);
    if (!response_) return WriteResponseHead(500);
    WriteResponse();
}

bool ConnBase::Authenticate() {
    const auto fields = ParseAuthorizationHeader(request_->FindHeader("authorization"));
    if (!fields) return false;
    DigestNonceRegistry& nonces = context_.engine->digestNonces();
    const DigestCredential& accepted =
        server_mode_ ? context_.settings.server_mode_credential : context_.settings.client_mode_credential;
    if (!CheckDigest(*fields, request_->method, request_->uri.text, accepted, digest_state_,
                     [&nonces](const std::string& nonce) { return nonces.isKnown(nonce); }))
        return false;
    nonces.refresh(fields->nonce);
    return true;
}

void ConnBase::WriteResponseHead(int status) {
    std::string challenge;
    if (status == 401) {
        const auto nonce = context_.engine->digestNonces().issue();
        if (nonce) {
            challenge = MakeDigestChallenge(kDigestRealm, *nonce);
        } else {
            core::log::error("https", "no random nonce for a challenge");
            status = 500;
        }
    }
    if (StatusClosesConnection(status)) closeAfterResponse_ = true;
    const std::string text = MakeBareReply(status, closeAfterResponse_, challenge, FormatHttpDate());
    out_[0].assign(text.begin(), text.end());
    startWrite(0, true);
}

void ConnBase::WriteResponse() {
    const auto planned =
        PlanReply(*response_, request_->method, request_->FindHeader("range"), closeAfterResponse_, FormatHttpDate(),
                  []() -> std::optional<std::string> {
                      auto uuid = platform::newUuid();
                      if (!uuid) return std::nullopt;
                      return platform::uuidText(*uuid);
                  });
    if (const int* status = std::get_if<int>(&planned)) {
        response_.reset();
        return WriteResponseHead(*status);
    }
    const ReplyPlan& plan = std::get<ReplyPlan>(planned);
    if (StatusClosesConnection(plan.status)) closeAfterResponse_ = true;
    out_[0].assign(plan.head.begin(), plan.head.end());
    if (plan.noBody) return startWrite(0, true);
    reply_body_.emplace(*response_, plan);
    startWrite(0, false);
    next_ok_ = reply_body_->next(out_[1], next_last_);
}

void ConnBase::startWrite(std::size_t index, bool last) {
    armTimer(write_timer_, write_timer_armed_, context_.settings.write_timeout);
    asio::async_write(stream_, asio::buffer(out_[index]),
                      asio::bind_executor(strand_, [self = shared_from_this(), index, last](
                                                       const std::error_code& error, std::size_t) {
                          self->onPieceWritten(error, index, last);
                      }));
}

void ConnBase::onPieceWritten(const std::error_code& error, std::size_t index, bool last) {
    cancelTimer(write_timer_, write_timer_armed_);
    if (closed_) return;
    if (error) return Close();
    if (last) return FinishResponse();
    // A body that cannot be read closes the connection: the peer sees a short body.
    if (!next_ok_) return Close();
    const std::size_t next = index ^ 1;
    const bool next_last = next_last_;
    startWrite(next, next_last);
    // The piece after it is read while this one is on the network.
    if (!next_last) next_ok_ = reply_body_->next(out_[index], next_last_);
}

void ConnBase::FinishResponse() {
    CleanupRequest();
    if (closeAfterResponse_) return Close();
    readHead(context_.settings.idle_timeout);
}

void ConnBase::CleanupRequest() {
    reply_body_.reset();
    response_.reset();
    body_reader_.reset();
    body_store_.reset();
    request_.reset();
}

bool ConnBase::RequiresAuthentication(const std::string&) const { return true; }

bool ConnBase::OpenUploadTarget(HttpRequest& request, std::int64_t contentLength, bool chunked) {
    auto store = RequestBodyStore::open(request, contentLength, chunked, context_.bodyStore);
    if (!store) {
        core::log::warn("https", "request body not stored: {}", store.error().message());
        return false;
    }
    body_store_.emplace(std::move(*store));
    return true;
}

bool ConnBase::WriteBodyChunk(core::ByteView bytes) { return body_store_ && body_store_->write(bytes); }

void ConnBase::FinishBody(HttpRequest& request) { request.LoadBodyFile(); }

std::vector<std::string> ConnBase::GetDefaultDocuments() const { return {"index.html", "index.htm"}; }

std::string ConnBase::MapUrlToFile(const std::string& path, bool forWrite) const {
    std::error_code error;
    if (root_path_.empty() || !std::filesystem::is_directory(root_path_, error)) return {};
    std::string full = CanonicalizeRequestPath(root_path_.string(), path);
    if (full.empty()) return {};
    full = applyUnicodeForm(root_path_.string(), std::move(full));
    if (!forWrite && std::filesystem::is_directory(full, error)) {
        for (const std::string& name : GetDefaultDocuments()) {
            std::string candidate = full;
            if (!candidate.empty() && candidate.back() != '/') candidate += '/';
            candidate += name;
            if (std::filesystem::exists(candidate, error) && !std::filesystem::is_directory(candidate, error))
                return candidate;
        }
        return {};
    }
    return full;
}

}  // namespace Velmar::Http
