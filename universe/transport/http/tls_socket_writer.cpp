#include "universe/transport/http/tls_socket_writer.hpp"

#include "universe/transport/http/socket_send.hpp"

#include <cerrno>
#include <cstdint>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>

namespace Velmar::Http {
namespace {

// Sends until all of `data` is sent or the socket is full; `sent` tells how much went out. False
// when the connection failed.
bool sendWhatFits(int socket, const std::uint8_t* data, std::size_t length, std::size_t& sent) {
    while (sent < length) {
        const ssize_t n = sendNoSignal(socket, data + sent, length - sent);
        if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

// A full socket does not fail the record: its rest waits in the backlog, so OpenSSL never has a
// write to retry and the record stays whole.
int TlsSocketWriter::sendRecord(BIO* bio, const char* data, std::size_t length, std::size_t* written) {
    auto* writer = static_cast<TlsSocketWriter*>(BIO_get_data(bio));
    BIO_clear_retry_flags(bio);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(data);
    std::size_t sent = 0;
    if (writer->backlog_.empty() && !sendWhatFits(writer->socket_, bytes, length, sent)) return 0;
    writer->backlog_.insert(writer->backlog_.end(), bytes + sent, bytes + length);
    *written = length;
    return 1;
}

TlsSocketWriter::Status TlsSocketWriter::sendBacklog() {
    std::size_t sent = 0;
    const bool alive = sendWhatFits(socket_, backlog_.data(), backlog_.size(), sent);
    backlog_.erase(backlog_.begin(), backlog_.begin() + static_cast<std::ptrdiff_t>(sent));
    if (!alive) return Status::failed;
    return backlog_.empty() ? Status::done : Status::blocked;
}

bool TlsSocketWriter::writable() const {
    pollfd socket{socket_, POLLOUT, 0};
    return ::poll(&socket, 1, 0) == 1 && (socket.revents & POLLOUT) != 0;
}

std::unique_ptr<TlsSocketWriter> TlsSocketWriter::attach(SSL* ssl, int socket) {
    static BIO_METHOD* const method = makeWriteOnlyBioMethod("velmar socket writer", sendRecord);
    if (!method || !ssl || socket < 0) return nullptr;
    BIO* direct = BIO_new(method);
    if (!direct) return nullptr;
    BIO* stream_path = SSL_get_wbio(ssl);
    if (!stream_path || !BIO_up_ref(stream_path)) {
        BIO_free(direct);
        return nullptr;
    }
    auto writer = std::unique_ptr<TlsSocketWriter>(new TlsSocketWriter(ssl, stream_path, socket));
    BIO_set_data(direct, writer.get());
    // The reference taken above keeps the stream's BIO alive while OpenSSL lets go of it here.
    SSL_set0_wbio(ssl, direct);
    // A large body writes record after record: the record buffer stays instead of being freed and
    // made again for each write.
    SSL_clear_mode(ssl, SSL_MODE_RELEASE_BUFFERS);
    return writer;
}

TlsSocketWriter::TlsSocketWriter(SSL* ssl, BIO* stream_path, int socket)
    : ssl_(ssl), stream_path_(stream_path), socket_(socket) {}

TlsSocketWriter::~TlsSocketWriter() {
    SSL_set0_wbio(ssl_, stream_path_);
    SSL_set_mode(ssl_, SSL_MODE_RELEASE_BUFFERS);
    // An idle connection holds no record buffer, as before the body.
    SSL_free_buffers(ssl_);
}

TlsSocketWriter::Status TlsSocketWriter::write(core::ByteView bytes, std::size_t& taken) {
    if (const Status backlog = sendBacklog(); backlog != Status::done) return backlog;
    while (!bytes.empty()) {
        ERR_clear_error();
        std::size_t written = 0;
        // The stream's partial-write mode ends each call after one record.
        if (SSL_write_ex(ssl_, bytes.data(), bytes.size(), &written) != 1) return Status::failed;
        taken += written;
        bytes = bytes.subspan(written);
        if (!backlog_.empty()) return Status::blocked;
    }
    return Status::done;
}

}  // namespace Velmar::Http
