#include "universe/transport/http/conn_base.hpp"

#include "core/log.hpp"
#include "core/peer_host_name.hpp"
#include "platform/random.hpp"
#include "universe/transport/http/channel_engine.hpp"
#include "universe/transport/http/connection_registry.hpp"
#include "universe/transport/http/digest_nonce_registry.hpp"
#include "universe/transport/http/http_time.hpp"
#include "universe/transport/http/request_path.hpp"
#include "universe/transport/http/tls_socket_writer.hpp"

#include <asio/bind_allocator.hpp>
#include <asio/bind_executor.hpp>
#include <asio/defer.hpp>
#include <asio/post.hpp>
#include <asio/write.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include <sys/stat.h>

#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace Velmar::Http {
namespace {

constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

// What std::filesystem::status answers, without making a path of the text first: a path splits
// itself into its components, which costs a served read more than the look at the disk.
std::filesystem::file_status statusOf(const std::string& path) {
    using std::filesystem::file_type;
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return std::filesystem::file_status(errno == ENOENT || errno == ENOTDIR ? file_type::not_found
                                                                                 : file_type::none);
    const mode_t type = info.st_mode & S_IFMT;
    const file_type kind = type == S_IFREG   ? file_type::regular
                           : type == S_IFDIR ? file_type::directory
                           : type == S_IFLNK ? file_type::symlink
                           : type == S_IFBLK ? file_type::block
                           : type == S_IFCHR ? file_type::character
                           : type == S_IFIFO ? file_type::fifo
                           : type == S_IFSOCK ? file_type::socket
                                              : file_type::unknown;
    return std::filesystem::file_status(kind, static_cast<std::filesystem::perms>(info.st_mode & 07777));
}

// A completion that runs on the connection's strand and continues the connection's own chain of
// writes (the next piece of a reply, the next queued frame). Told so, asio queues it on the thread
// that finished the write instead of waking the other io thread for it, which costs a wake-up and
// an epoll call per piece.
template <typename Function>
class Continuation {
public:
    using executor_type = asio::strand<asio::any_io_executor>;
    using allocator_type = HandlerAllocator<void>;

    Continuation(executor_type strand, HandlerMemory& memory, Function function)
        : strand_(std::move(strand)), allocator_(memory), function_(std::move(function)) {}
    executor_type get_executor() const noexcept { return strand_; }
    allocator_type get_allocator() const noexcept { return allocator_; }
    void operator()(const std::error_code& error, std::size_t n) { function_(error, n); }
    friend bool asio_handler_is_continuation(Continuation*) { return true; }

private:
    executor_type strand_;
    allocator_type allocator_;
    Function function_;
};

// A handler of the connection's reads or of its writes: it runs on the connection's strand and
// its pending operation lives in the connection's memory for that chain.
template <typename Function>
auto onStrand(const asio::strand<asio::any_io_executor>& strand, HandlerMemory& memory, Function function) {
    return asio::bind_executor(strand, asio::bind_allocator(HandlerAllocator<void>(memory), std::move(function)));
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
          [this](const HttpRequest& request, std::int64_t length) { return ExpectsBody(request, length); }}),
      channels_(context_.engine->channels()),
      heartbeat_timer_(strand_),
      host_mapping_timer_(strand_) {}

ConnBase::~ConnBase() {
    CleanupRequest();
    context_.engine->digestNonces().release(this);
    context_.registry->Retire(this);
}

void ConnBase::Start() {
    if (server_mode_ && context_.slot >= 0 && context_.slot < 6)
    {
        const PeerIdentity identity = context_.engine->peerIdentity(context_.slot);
        peer_host_name_ = core::FormatPeerHostName(identity.address, identity.index);
    }
    asio::post(strand_, [self = shared_from_this()] {
        if (self->closed_) return;
        self->armTimer(self->read_timer_, self->context_.settings.handshake_timeout);
        self->stream_.async_handshake(onStrand(self->strand_, self->read_memory_,
                                               [self](const std::error_code& error) { self->onHandshake(error); }));
    });
}

void ConnBase::PostClose() {
    asio::post(strand_, [self = shared_from_this()] { self->Close(); });
}

void ConnBase::Close() {
    if (closed_) return;
    closed_ = true;
    if (channelKind() != 0) CloseChannel();
    // The waits hold the connection; they end now rather than at their deadlines.
    for (Deadline* deadline : {&read_timer_, &write_timer_}) {
        cancelTimer(*deadline);
        deadline->timer.cancel();
    }
    // The writer sends on the descriptor by its number, which the close frees for reuse.
    socket_writer_.reset();
    std::error_code ignored;
    stream_.lowest_layer().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    stream_.lowest_layer().close(ignored);
    context_.registry->Unregister(this);
}

void ConnBase::armTimer(Deadline& deadline, std::chrono::milliseconds timeout) {
    deadline.armed = true;
    deadline.due = std::chrono::steady_clock::now() + timeout;
    if (deadline.waiting && deadline.timer.expiry() <= deadline.due) return;
    waitFor(deadline);
}

void ConnBase::cancelTimer(Deadline& deadline) { deadline.armed = false; }

void ConnBase::waitFor(Deadline& deadline) {
    deadline.waiting = true;
    deadline.timer.expires_at(deadline.due);
    const std::uint64_t wait = ++deadline.wait;
    const auto expired = [self = shared_from_this(), &deadline, wait](const std::error_code& error) {
        if (wait != deadline.wait) return;
        deadline.waiting = false;
        if (error || !deadline.armed || self->closed_) return;
        if (deadline.due > std::chrono::steady_clock::now()) return self->waitFor(deadline);
        deadline.armed = false;
        self->Close();
    };
    deadline.timer.async_wait(asio::bind_allocator(HandlerAllocator<void>(deadline.memory), expired));
}

void ConnBase::onHandshake(const std::error_code& error) {
    cancelTimer(read_timer_);
    if (closed_) return;
    if (error) return Close();
    readHead(context_.settings.read_timeout);
}

// One deadline covers the whole head, so a peer cannot hold the connection by trickling bytes.
void ConnBase::readHead(std::chrono::milliseconds deadline) {
    armTimer(read_timer_, deadline);
    if (!pending_.empty()) return feedHead();
    readMoreHead();
}

void ConnBase::readMoreHead() {
    stream_.async_read_some(asio::buffer(read_chunk_),
                            onStrand(strand_, read_memory_, [self = shared_from_this()](const std::error_code& error,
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
    cancelTimer(read_timer_);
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
    // Credentials come before the body: a peer without them gets its 401 before a byte of the
    // body is read, and can make the server neither hold nor store one.
    if (!isUpgradeRequest() && RequiresAuthentication(request_->path) && !authenticated_) {
        authenticated_ = Authenticate();
        if (!authenticated_) return refuseUnauthenticated(taken);
    }
    if (taken.body == BodyAction::none) return Route();
    startBody(taken);
}

void ConnBase::refuseUnauthenticated(const RequestHead& head) {
    if (head.body != BodyAction::none) {
        refused_body_ = RefusedBody{head.chunked, head.contentLength};
        // After a 401 a peer that waits for 100 Continue may send its body or not, so nothing
        // frames what follows; a long body is not worth reading for nothing.
        if (head.expectContinue ||
            (!head.chunked && static_cast<std::uint64_t>(head.contentLength) > context_.settings.refused_body_limit))
            closeAfterResponse_ = true;
    }
    WriteResponseHead(401);
}

void ConnBase::dropRefusedBody() {
    const RequestBodyReader::Sink drop = [](core::ByteView) { return true; };
    body_reader_.emplace(refused_body_->chunked ? RequestBodyReader::chunked(drop)
                                                : RequestBodyReader::withLength(refused_body_->length, drop));
    refused_budget_ = context_.settings.refused_body_limit;
    feedBody();
}

// Closing while the peer still sends would answer its bytes with a reset, and a reset may wipe
// the reply it has not read yet (RFC 9112 section 9.6). So the sending side closes first and what
// comes in is dropped, unread by TLS, until the peer closes too or the linger time is over.
void ConnBase::lingerAndClose() {
    std::error_code ignored;
    stream_.lowest_layer().shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
    armTimer(read_timer_, context_.settings.linger_timeout);
    dropUntilPeerCloses();
}

void ConnBase::dropUntilPeerCloses() {
    stream_.next_layer().async_read_some(asio::buffer(read_chunk_),
                                         onStrand(strand_, read_memory_, [self = shared_from_this()](
                                                                         const std::error_code& error, std::size_t) {
                                             if (self->closed_) return;
                                             if (error) return self->Close();
                                             self->dropUntilPeerCloses();
                                         }));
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
    armTimer(write_timer_, context_.settings.write_timeout);
    asio::async_write(stream_, asio::buffer(out_[0]),
                      onStrand(strand_, write_memory_, [self = shared_from_this()](const std::error_code& error,
                                                                                    std::size_t) {
                          self->cancelTimer(self->write_timer_);
                          if (self->closed_) return;
                          if (error) return self->Close();
                          self->feedBody();
                      }));
}

void ConnBase::feedBody() {
    const ParseOutcome outcome = body_reader_->feed(pending_);
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(outcome.consumed));
    if (refused_body_) {
        // The peer has its 401; past the bound (chunk lines count too) it loses the connection.
        if (outcome.status == ParseStatus::bad) return Close();
        if (outcome.consumed > refused_budget_) return lingerAndClose();
        refused_budget_ -= outcome.consumed;
        if (outcome.status == ParseStatus::needMore) return readBody();
        refused_body_.reset();
        body_reader_.reset();
        return readHead(context_.settings.idle_timeout);
    }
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
    armTimer(read_timer_, context_.settings.read_timeout);
    stream_.async_read_some(asio::buffer(read_chunk_),
                            onStrand(strand_, read_memory_, [self = shared_from_this()](const std::error_code& error,
                                                                                        std::size_t n) {
                                self->cancelTimer(self->read_timer_);
                                if (self->closed_) return;
                                if (error) return self->Close();
                                self->pending_.insert(self->pending_.end(), self->read_chunk_.begin(),
                                                      self->read_chunk_.begin() + static_cast<std::ptrdiff_t>(n));
                                self->feedBody();
                            }));
}

void ConnBase::Route() {
    if (request_->bodyLoadFailed) return WriteResponseHead(500);
    // An upgrade needs no HTTP authentication: the peer tables and the device certificate admit it.
    if (isUpgradeRequest()) {
        const auto kind = ChannelKindOfPath(request_->path);
        if (!kind) return WriteResponseHead(404);
        if (!AdmitsChannel()) {
            core::log::warn("https", "channel refused to slot {}: no certificate of its device", context_.slot);
            closeAfterResponse_ = true;
            return WriteResponseHead(403);
        }
        return UpgradeChannel(*kind);
    }
    response_ = CreateResponse(*request_);
    if (response_deferred_) return;
    if (!response_) return WriteResponseHead(500);
    WriteResponse();
}

std::function<void(std::unique_ptr<HttpResponse>)> ConnBase::DeferResponse() {
    response_deferred_ = true;
    return [self = shared_from_this()](std::unique_ptr<HttpResponse> response) {
        // std::function needs a copyable job; the reply rides in a shared box.
        auto box = std::make_shared<std::unique_ptr<HttpResponse>>(std::move(response));
        asio::post(self->strand_, [self, box] {
            self->response_deferred_ = false;
            if (self->closed_) return;
            self->response_ = std::move(*box);
            if (!self->response_) return self->WriteResponseHead(404);
            self->WriteResponse();
        });
    };
}

bool ConnBase::isUpgradeRequest() const { return server_mode_ && channels_ && CheckUpgradeRequest(*request_); }

bool ConnBase::Authenticate() {
    const auto fields = ParseAuthorizationHeader(request_->FindHeader("authorization"));
    if (!fields) return false;
    DigestNonceRegistry& nonces = context_.engine->digestNonces();
    const DigestCredential& accepted =
        server_mode_ ? context_.settings.server_mode_credential : context_.settings.client_mode_credential;
    if (!CheckDigest(*fields, kDigestRealm, request_->sentMethod, request_->uri.text, accepted, digest_state_,
                     [&nonces](const std::string& nonce) { return nonces.isKnown(nonce); }))
        return false;
    // An answer passes once: the same count with the same nonce again is a captured header.
    return nonces.accept(fields->nonce, ReadNonceCount(fields->nonceCount));
}

void ConnBase::WriteResponseHead(int status) {
    std::string challenge;
    if (status == 401) {
        const auto nonce = context_.engine->digestNonces().issue(this);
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
    startWrite(0, AfterWrite::finish);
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
    if (plan.noBody) return startWrite(0, AfterWrite::finish);
    reply_body_.emplace(*response_, plan);
    // The first pieces leave with the head, so a small reply is one TLS record and one send. A
    // piece that cannot be read leaves out the rest, and the connection closes after what was read.
    bool last = false;
    if (!fillPieces(out_[0], last)) return startWrite(0, AfterWrite::close);
    if (last) return startWrite(0, AfterWrite::finish);
    // The next pieces are ready before the first write starts: it may end, and call for them, at once.
    out_[1].clear();
    next_ok_ = fillPieces(out_[1], next_last_);
    attachSocketWriter();
    startWrite(0, AfterWrite::next);
}

// Several pieces make one write: each write costs a round of its own (a completion, and on the
// stream's own path its buffers and a send), and a record holds two pieces.
bool ConnBase::fillPieces(ReplyBuffer& out, bool& last) { return reply_body_->next(out, last, kPiecesPerWrite); }

// Nothing else reads or writes the stream until the reply ends, so its records may take the
// short way. Without it (no writer could be made) the stream writes them as it does the rest.
void ConnBase::attachSocketWriter() {
    std::error_code error;
    // A full socket must not hold the thread: the records it cannot take wait for the reactor.
    stream_.lowest_layer().native_non_blocking(true, error);
    if (error) return;
    socket_writer_ = TlsSocketWriter::attach(stream_.native_handle(), stream_.lowest_layer().native_handle());
}

void ConnBase::startWrite(std::size_t index, AfterWrite after) {
    armTimer(write_timer_, context_.settings.write_timeout);
    if (socket_writer_) {
        direct_taken_ = 0;
        return writeDirect(index, after);
    }
    asio::async_write(stream_, asio::buffer(out_[index]),
                      Continuation(strand_, write_memory_, [self = shared_from_this(), index, after](
                                                               const std::error_code& error, std::size_t) {
                          self->onPieceWritten(error, index, after);
                      }));
}

// Sends what the socket takes now and the rest once it is writable again. Writes that go out
// whole are followed at once by the next ones, up to a burst, so the thread neither waits nor hands
// work around per write; after a burst the other connections of the thread get their turn.
void ConnBase::writeDirect(std::size_t index, AfterWrite after) {
    // The socket's descriptor may already belong to another connection.
    if (closed_) return onPieceWritten({}, index, after);
    for (std::size_t burst = 1;; ++burst) {
        const core::ByteView rest = core::ByteView(out_[index]).subspan(direct_taken_);
        switch (socket_writer_->write(rest, direct_taken_)) {
        case TlsSocketWriter::Status::done:
            break;
        case TlsSocketWriter::Status::failed:
            return onPieceWritten(std::make_error_code(std::errc::connection_aborted), index, after);
        case TlsSocketWriter::Status::blocked:
            return waitWritable(index, after);
        }
        cancelTimer(write_timer_);
        const auto next = nextWrite(index, after);
        if (!next) return;
        index = next->index;
        after = next->after;
        direct_taken_ = 0;
        armTimer(write_timer_, context_.settings.write_timeout);
        if (burst == kDirectBurst) {
            asio::defer(strand_, [self = shared_from_this(), index, after] { self->writeDirect(index, after); });
            return;
        }
    }
}

// Until the socket takes bytes again. The wait is registered before the socket is asked, so a
// moment of writability is either seen here or wakes the wait; when seen here, the wait ends at once.
void ConnBase::waitWritable(std::size_t index, AfterWrite after) {
    auto& socket = stream_.lowest_layer();
    socket.async_wait(asio::socket_base::wait_write,
                      onStrand(strand_, write_memory_,
                               [self = shared_from_this(), index, after](const std::error_code& error) {
                                   if (self->closed_ || (error && error != asio::error::operation_aborted))
                                       return self->onPieceWritten(error, index, after);
                                   self->writeDirect(index, after);
                               }));
    if (socket_writer_->writable()) {
        std::error_code ignored;
        socket.cancel(ignored);
    }
}

void ConnBase::onPieceWritten(const std::error_code& error, std::size_t index, AfterWrite after) {
    cancelTimer(write_timer_);
    if (closed_) return;
    if (error) return Close();
    if (const auto next = nextWrite(index, after)) startWrite(next->index, next->after);
}

std::optional<ConnBase::NextWrite> ConnBase::nextWrite(std::size_t index, AfterWrite after) {
    if (after == AfterWrite::finish) {
        FinishResponse();
        return std::nullopt;
    }
    // A body that cannot be read closes the connection: the peer sees a short body.
    if (after == AfterWrite::close) {
        Close();
        return std::nullopt;
    }
    const std::size_t next = index ^ 1;
    if (!next_ok_) {
        if (!out_[next].empty()) return NextWrite{next, AfterWrite::close};
        Close();
        return std::nullopt;
    }
    const bool next_last = next_last_;
    // The buffer just sent takes the pieces after the next ones, so one write is always ready.
    if (!next_last) {
        out_[index].clear();
        next_ok_ = fillPieces(out_[index], next_last_);
    }
    return NextWrite{next, next_last ? AfterWrite::finish : AfterWrite::next};
}

void ConnBase::FinishResponse() {
    CleanupRequest();
    // A large reply's buffers are not kept for the small replies a connection mostly sends.
    for (ReplyBuffer& buffer : out_)
        if (buffer.capacity() > kKeptWriteCapacity) ReplyBuffer().swap(buffer);
    if (closeAfterResponse_) return refused_body_ ? lingerAndClose() : Close();
    if (refused_body_) return dropRefusedBody();
    readHead(context_.settings.idle_timeout);
}

void ConnBase::CleanupRequest() {
    socket_writer_.reset();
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

std::string ConnBase::MapUrlToFile(const std::string& path, bool forWrite, std::filesystem::file_status* found) const {
    // Reading finds the stored name; only a writer may move names to the requested form.
    if (!forWrite) return MapStoredPath(StoredPathOf(path), found);
    std::error_code error;
    if (root_path_.empty() || !std::filesystem::is_directory(root_path_, error)) return {};
    std::string full = CanonicalizeRequestPath(root_path_.string(), path);
    return full.empty() ? full : applyUnicodeForm(root_path_.string(), std::move(full));
}

std::string ConnBase::MapStoredPath(std::string full, std::filesystem::file_status* found) const {
    if (full.empty()) return {};
    // Only a folder holds a file, so the root itself is looked at only when no file was found.
    std::error_code error;
    const auto rootIsFolder = [&] { return std::filesystem::is_directory(root_path_, error); };
    std::filesystem::file_status target = statusOf(full);
    if (!std::filesystem::is_regular_file(target) && !rootIsFolder()) return {};
    if (std::filesystem::is_directory(target)) {
        for (const std::string& name : GetDefaultDocuments()) {
            std::string candidate = full;
            if (!candidate.empty() && candidate.back() != '/') candidate += '/';
            candidate += name;
            target = statusOf(candidate);
            if (std::filesystem::exists(target) && !std::filesystem::is_directory(target)) {
                if (found) *found = target;
                return candidate;
            }
        }
        return {};
    }
    if (found) *found = target;
    return full;
}

std::string ConnBase::StoredPathOf(const std::string& path) const {
    if (root_path_.empty()) return {};
    const std::string& root = root_path_.native();
    std::string full = CanonicalizeRequestPath(root, path);
    return full.empty() ? full : findStoredForm(root, full);
}

bool ConnBase::AdmitsChannel() {
    if (context_.slot < 0 || context_.slot >= ConnectionRegistry::kSlotCount) return false;
    SSL* ssl = stream_.native_handle();
    X509* certificate = SSL_get1_peer_certificate(ssl);
    if (!certificate) return false;
    char name[64] = {};
    const int length = X509_NAME_get_text_by_NID(X509_get_subject_name(certificate), NID_commonName, name, sizeof name);
    X509_free(certificate);
    return SSL_get_verify_result(ssl) == X509_V_OK && length > 0 &&
           CertificateNamesDevice(std::string_view(name, static_cast<std::size_t>(length)),
                                  context_.engine->peerIdentity(context_.slot).address);
}

void ConnBase::UpgradeChannel(ChannelKind kind) {
    const bool control = kind == ChannelKind::control;
    CleanupRequest();
    out_ = {};
    for (core::Bytes& buffer : channel_buffers_) buffer.resize(control ? kControlReadSize : kDataReadSize);
    channel_kind_.store(static_cast<int>(kind), std::memory_order_release);
    const std::string reply = MakeUpgradeReply(kind);
    QueueFrame(core::Bytes(reply.begin(), reply.end()));
    context_.registry->CloseOlderChannels(this, context_.slot, static_cast<int>(kind));
    channels_->PostSlotStateChange(context_.slot, control, true);
    if (control) {
        control_parser_.emplace(core::ControlEnd::server,
                                [this](std::uint8_t type, std::uint32_t, core::ByteView payload) {
                                    DispatchControl(type, payload);
                                });
    } else {
        data_parser_.emplace([this](std::uint8_t type, core::Bytes&& payload) {
            // Other client PCs get whole frames only, byte for byte: a tail without its head
            // would be read as the start of a frame by a channel that came up in between.
            channels_->RelayDataToOtherSlots(context_.slot, core::encodeDataFrame(type, payload));
            DispatchData(type, std::move(payload));
        });
    }
    read_count_ = 0;
    new_content_ = true;
    StartChannelRead();
    context_.registry->missedHeartbeats(context_.slot).exchange(0);
    ArmHeartbeatTimer();
    // A client writes its first frame right behind the request, so it may have come with the head.
    core::Bytes early;
    early.swap(pending_);
    ParseChannelBytes(early);
}

void ConnBase::StartChannelRead() {
    const std::size_t index = read_count_ & 1;
    stream_.async_read_some(asio::buffer(channel_buffers_[index]),
                            onStrand(strand_, read_memory_, [self = shared_from_this(), index](
                                                                const std::error_code& error, std::size_t n) {
                                self->onChannelRead(error, n, index);
                            }));
}

void ConnBase::onChannelRead(const std::error_code& error, std::size_t n, std::size_t index) {
    ++read_count_;
    if (closed_) return;
    if (error) return Close();
    // The next read fills the other buffer while this one is parsed.
    StartChannelRead();
    ParseChannelBytes(core::ByteView(channel_buffers_[index]).first(n));
}

void ConnBase::ParseChannelBytes(core::ByteView bytes) {
    if (bytes.empty() || closed_) return;
    if (control_parser_) return control_parser_->feed(bytes);
    data_parser_->feed(bytes);
    if (closed_) return;
    // Clipboard data in flight counts as a sign of life.
    context_.registry->missedHeartbeats(context_.slot).exchange(0);
}

// A payload shorter than its message needs is ignored: its missing bytes would be stale ones.
void ConnBase::DispatchControl(std::uint8_t type, core::ByteView payload) {
    if (closed_) return;
    const int slot = context_.slot;
    DragReport report{};
    if (payload.size() >= report.size()) std::copy_n(payload.begin(), report.size(), report.begin());
    switch (type) {
    case core::CTRL_MSG_HEARTBEAT:
        context_.registry->missedHeartbeats(slot).exchange(0);
        break;
    case core::CTRL_MSG_CLIENT_HELLO:
        if (!payload.empty()) channels_->OnClientHello(shared_from_this(), payload[0]);
        break;
    case core::CTRL_MSG_RETURN_TO_SERVER:
        if (payload.size() >= 2) channels_->SwitchTargetScreen(core::loadLe16(payload.data()));
        break;
    case core::CTRL_MSG_MAP_HOST_REQUEST:
        if (payload.size() >= 2) channels_->MapPeerHost(shared_from_this(), core::loadLe16(payload.data()));
        break;
    case core::CTRL_MSG_LOCK_KEYS:
        if (!payload.empty()) channels_->PostLockKeySync(slot, payload[0]);
        break;
    case core::CTRL_MSG_DRAG_REPORT_TO_SERVER:
        if (payload.size() >= report.size()) channels_->PlaceCursorAndClip(report);
        break;
    case core::CTRL_MSG_RELEASE_BUTTONS:
        channels_->ReleaseHeldButtons();
        break;
    case core::CTRL_MSG_CLIPBOARD_CLAIM:
        ClaimClipboard(payload);
        break;
    case core::CTRL_MSG_DROP_FILES_TO_SERVER:
        DropFiles(payload);
        break;
    case core::CTRL_MSG_UNMAP_DRIVE:
        channels_->UnmountPeerDrive(slot);
        break;
    case core::CTRL_MSG_RESYNC_SESSIONS:
        context_.registry->ResetDataReceivers(slot);
        channels_->SendPeerState();
        break;
    case core::CTRL_MSG_DRAG_END_TO_SERVER:
        channels_->DispatchSwitchToTarget();
        break;
    case core::CTRL_MSG_DRAG_CANCEL_TO_SERVER:
        channels_->CancelDrag();
        break;
    default:
        break;
    }
}

void ConnBase::ClaimClipboard(core::ByteView payload) {
    if (payload.empty()) return;
    ClipboardOwnership& ownership = channels_->clipboardOwnership();
    const std::uint8_t claim = payload[0];
    int owner = context_.slot;
    if (claim == 0) {
        ownership.owner.compare_exchange_strong(owner, ClipboardOwnership::kNobody);
        return;
    }
    owner = ClipboardOwnership::kNobody;
    std::uint8_t granted = 0;
    if (ownership.owner.compare_exchange_strong(owner, context_.slot)) {
        ownership.kind.exchange(claim);
        channels_->ClearClipboardNotifyList();
        if (claim == 1) channels_->StoreClipboardTextAndNotify(payload.subspan(1), context_.slot);
        else channels_->ClearKeptClipboardText();
        granted = claim;
    }
    QueueFrame(core::encodeControlFrame(core::CTRL_MSG_CLIPBOARD_CLAIM_RESULT, core::Bytes{granted}));
}

void ConnBase::DropFiles(core::ByteView payload) {
    DragReport report{};
    if (payload.size() < report.size()) return;
    std::copy_n(payload.begin(), report.size(), report.begin());
    constexpr std::uint8_t kToDesktop = 0x04;
    constexpr std::uint8_t kWithFiles = 0x08;
    if (report[3] & kToDesktop) {
        if (channels_->SendPipeDragData(payload)) return;
    } else if (!(report[3] & kWithFiles) || channels_->ForwardPeerDroppedFiles(context_.slot, payload)) {
        report[1] = static_cast<std::uint8_t>(context_.slot);
        channels_->HandlePeerPointer(report);
        return;
    }
    // Refused: the client takes the echo with a cleared flag byte as a drag report.
    report[3] = 0;
    QueueFrame(core::encodeControlFrame(core::CTRL_MSG_DRAG_REPORT_TO_CLIENT, report));
}

void ConnBase::PostResetDataReceiver() {
    asio::post(strand_, [self = shared_from_this()] {
        if (!self->data_parser_) return;
        self->data_parser_->reset();
        self->new_content_ = true;
    });
}

void ConnBase::DispatchData(std::uint8_t type, core::Bytes&& payload) {
    if (closed_) return;
    switch (core::dataDelivery(type)) {
    case core::DataDelivery::fileList:
        channels_->ApplyPeerClipboardFiles(context_.slot, std::move(payload));
        break;
    case core::DataDelivery::engineWindow: {
        std::uint16_t code = type & 0x3F;
        if (new_content_) {
            code |= core::kNewContentCode;
            new_content_ = false;
        }
        channels_->DeliverClipboardData(context_.slot, code, std::move(payload));
        break;
    }
    case core::DataDelivery::nextContent:
        new_content_ = true;
        break;
    case core::DataDelivery::discard:
        break;
    }
}

void ConnBase::ArmHeartbeatTimer() {
    heartbeat_running_ = true;
    heartbeat_timer_.expires_after(context_.settings.heartbeat_interval);
    heartbeat_timer_.async_wait([self = shared_from_this()](const std::error_code& error) {
        self->OnHeartbeatTimer(error);
    });
}

void ConnBase::OnHeartbeatTimer(const std::error_code& error) {
    if (error || !heartbeat_running_ || closed_) {
        heartbeat_running_ = false;
        return;
    }
    heartbeat_running_ = false;
    // Both channels of a slot tick the one counter, so a silent client with both up goes twice as fast.
    if (context_.registry->missedHeartbeats(context_.slot).fetch_add(1) + 1 > context_.settings.heartbeat_missed_limit) {
        core::log::info("https", "slot {} missed its heartbeats, channel closed", context_.slot);
        return Close();
    }
    if (channelKind() == static_cast<int>(ChannelKind::control)) {
        const auto heartbeat = core::encodeServerHeartbeat(channels_->holdsConsoleToken());
        QueueFrame(core::Bytes(heartbeat.begin(), heartbeat.end()));
    }
    ArmHeartbeatTimer();
}

void ConnBase::CloseChannel() {
    const bool control = channelKind() == static_cast<int>(ChannelKind::control);
    channels_->PostSlotStateChange(context_.slot, control, false);
    channels_->UnmountPeerDrive(context_.slot);
    // A client that loses its data channel can no longer deliver the clipboard it claimed.
    int owner = context_.slot;
    if (!control && channels_->clipboardOwnership().owner.compare_exchange_strong(owner, ClipboardOwnership::kNobody))
        channels_->SendPeerState();
    heartbeat_running_ = false;
    heartbeat_timer_.cancel();
    host_mapping_pending_ = false;
    host_mapping_timer_.cancel();
}

std::optional<asio::ip::address> ConnBase::remoteAddress() const {
    std::error_code error;
    const auto endpoint = stream_.lowest_layer().remote_endpoint(error);
    if (error) return std::nullopt;
    return endpoint.address();
}

void ConnBase::ArmHostMapping(std::function<void()> mount) {
    if (closed_) return;
    host_mapping_pending_ = true;
    host_mapping_timer_.expires_after(context_.settings.host_mapping_delay);
    host_mapping_timer_.async_wait([self = shared_from_this(), mount = std::move(mount)](const std::error_code& error) {
        // A wait that completed just before a newer request re-armed the timer leaves it to that one.
        if (error || self->closed_ || !self->host_mapping_pending_ ||
            self->host_mapping_timer_.expiry() > std::chrono::steady_clock::now())
            return;
        self->host_mapping_pending_ = false;
        mount();
    });
}

void ConnBase::PostSendFrame(core::Bytes frame, bool notify) {
    asio::post(strand_, [self = shared_from_this(), frame = std::move(frame), notify]() mutable {
        self->QueueFrame(std::move(frame), notify);
    });
}

void ConnBase::QueueFrame(core::Bytes frame, bool notify) {
    if (closed_) return;
    send_queue_.push_back({std::move(frame), notify});
    if (send_queue_.size() == 1) SendFrame();
}

// Paced input waits for its notified frames; once they cannot leave it must hear so, or it stalls.
void ConnBase::FailNotifiedFrames() {
    const bool any = std::any_of(send_queue_.begin(), send_queue_.end(), [](const QueuedFrame& f) { return f.notify; });
    send_queue_.clear();
    if (any) channels_->SwitchManagerResync(false);
}

void ConnBase::SendFrame() {
    armTimer(write_timer_, context_.settings.channel_write_timeout);
    asio::async_write(stream_, asio::buffer(send_queue_.front().bytes),
                      Continuation(strand_, write_memory_,
                                   [self = shared_from_this()](const std::error_code& error, std::size_t) {
                                       self->cancelTimer(self->write_timer_);
                                       const bool notify = self->send_queue_.front().notify;
                                       self->send_queue_.pop_front();
                                       if (notify) self->channels_->SwitchManagerResync(!error);
                                       if (self->closed_) return self->FailNotifiedFrames();
                                       if (error) {
                                           self->FailNotifiedFrames();
                                           return self->Close();
                                       }
                                       if (!self->send_queue_.empty()) self->SendFrame();
                                   }));
}

}  // namespace Velmar::Http
