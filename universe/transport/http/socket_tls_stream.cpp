#include "universe/transport/http/socket_tls_stream.hpp"

#include "universe/transport/http/socket_send.hpp"

#include <asio/ssl/error.hpp>

#include <cerrno>
#include <cstdint>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

namespace Velmar::Http {
namespace {

int socketOf(BIO* bio) { return static_cast<int>(reinterpret_cast<std::intptr_t>(BIO_get_data(bio))); }

// OpenSSL's own socket BIO writes with write(), which raises SIGPIPE at a peer that has gone.
int sendSome(BIO* bio, const char* data, std::size_t length, std::size_t* written) {
    BIO_clear_retry_flags(bio);
    const ssize_t n = sendNoSignal(socketOf(bio), data, length);
    if (n >= 0) {
        *written = static_cast<std::size_t>(n);
        return 1;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK) BIO_set_retry_write(bio);
    return 0;
}

BIO* newSendBio(int socket) {
    static BIO_METHOD* const method = makeWriteOnlyBioMethod("velmar socket sender", sendSome);
    BIO* bio = method ? BIO_new(method) : nullptr;
    if (bio) BIO_set_data(bio, reinterpret_cast<void*>(static_cast<std::intptr_t>(socket)));
    return bio;
}

[[noreturn]] void throwTlsFailure(const char* what) {
    throw std::system_error(static_cast<int>(ERR_get_error()), asio::error::get_ssl_category(), what);
}

}  // namespace

SocketTlsStream::SocketTlsStream(asio::ip::tcp::socket socket, asio::ssl::context& context)
    : socket_(std::move(socket)), ssl_(SSL_new(context.native_handle())) {
    if (!ssl_) throwTlsFailure("tls connection state");
    std::error_code error;
    // OpenSSL meets a socket with no data as a read to retry later, never as a wait of the thread.
    socket_.native_non_blocking(true, error);
    if (error) {
        SSL_free(ssl_);
        throw std::system_error(error, "tls socket");
    }
    const int descriptor = socket_.native_handle();
    BIO* receiver = BIO_new_socket(descriptor, BIO_NOCLOSE);
    BIO* sender = newSendBio(descriptor);
    if (!receiver || !sender) {
        BIO_free(receiver);
        BIO_free(sender);
        SSL_free(ssl_);
        throwTlsFailure("tls socket");
    }
    SSL_set_bio(ssl_, receiver, sender);
    // A write goes out a record at a time and may be retried from a moved buffer; the record buffers
    // are given back whenever no record is under way.
    SSL_set_mode(ssl_, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER | SSL_MODE_RELEASE_BUFFERS);
    // A read takes what the socket holds, up to the record buffer, in one call instead of a record's
    // header and body in two.
    SSL_set_read_ahead(ssl_, 1);
    SSL_set_accept_state(ssl_);
}

SocketTlsStream::SocketTlsStream(SocketTlsStream&& other) noexcept
    : socket_(std::move(other.socket_)), ssl_(other.ssl_) {
    other.ssl_ = nullptr;
}

SocketTlsStream::~SocketTlsStream() { SSL_free(ssl_); }

SocketTlsStream::Outcome SocketTlsStream::attempt(Step step, std::byte* data, std::size_t size) {
    Outcome outcome;
    for (;;) {
        ERR_clear_error();
        // A failed call that sets no errno must not be read as the one before it.
        errno = 0;
        int result = 0;
        std::size_t moved = 0;
        switch (step) {
        case Step::handshake:
            result = SSL_do_handshake(ssl_);
            break;
        case Step::read:
            if (size == 0) return outcome;
            result = SSL_read_ex(ssl_, data, size, &moved);
            break;
        case Step::write:
            if (size == outcome.bytes) return outcome;
            result = SSL_write_ex(ssl_, data + outcome.bytes, size - outcome.bytes, &moved);
            break;
        case Step::shutdown:
            // The first call sends close_notify; the next reads the peer's.
            result = SSL_shutdown(ssl_);
            if (result == 0) result = SSL_shutdown(ssl_);
            break;
        }
        const int system_error = errno;
        if (result == 1) {
            outcome.bytes += moved;
            // Each write call sends one record; the next one follows while the socket takes them.
            if (step == Step::write) continue;
            return outcome;
        }
        const Outcome failed = classify(result, system_error);
        outcome.wait = failed.wait;
        outcome.error = failed.error;
        return outcome;
    }
}

SocketTlsStream::Outcome SocketTlsStream::classify(int result, int system_error) {
    Outcome outcome;
    switch (SSL_get_error(ssl_, result)) {
    case SSL_ERROR_WANT_READ:
        outcome.wait = asio::socket_base::wait_read;
        break;
    case SSL_ERROR_WANT_WRITE:
        outcome.wait = asio::socket_base::wait_write;
        break;
    case SSL_ERROR_ZERO_RETURN:
        outcome.error = asio::error::eof;
        break;
    case SSL_ERROR_SYSCALL:
        if (const unsigned long queued = ERR_get_error())
            outcome.error = std::error_code(static_cast<int>(queued), asio::error::get_ssl_category());
        else if (system_error != 0)
            outcome.error = std::error_code(system_error, std::system_category());
        else
            outcome.error = asio::ssl::error::stream_truncated;
        break;
    case SSL_ERROR_SSL: {
        const unsigned long queued = ERR_get_error();
        outcome.error = ERR_GET_REASON(queued) == SSL_R_UNEXPECTED_EOF_WHILE_READING
                            ? std::error_code(asio::ssl::error::stream_truncated)
                            : std::error_code(static_cast<int>(queued), asio::error::get_ssl_category());
        break;
    }
    default:
        outcome.error = asio::ssl::error::unexpected_result;
        break;
    }
    return outcome;
}

}  // namespace Velmar::Http
