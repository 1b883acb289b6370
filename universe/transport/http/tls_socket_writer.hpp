#pragma once

#include "core/bytes.hpp"

#include <cstddef>
#include <memory>

using SSL = struct ssl_st;
using BIO = struct bio_st;

namespace Velmar::Http {

// While it lives, a TLS connection's records are written as the caller asks, with no completion per
// write, and OpenSSL keeps one record buffer for all of them instead of making and freeing one per
// record as the stream's writes do; for a large reply body those rounds are most of what is left
// besides the encryption. Only one writer may use the connection meanwhile (no asio write on the
// stream), and the stream must have no write of its own in flight or pending output when it is
// attached; the records it writes are the ones the stream would have written, in the same order.
// Destroying it gives the stream its path back. Not thread-safe: it belongs to the connection's strand.
class TlsSocketWriter {
public:
    static std::unique_ptr<TlsSocketWriter> attach(SSL* ssl, int socket);
    ~TlsSocketWriter();
    TlsSocketWriter(const TlsSocketWriter&) = delete;
    TlsSocketWriter& operator=(const TlsSocketWriter&) = delete;

    enum class Status { done, blocked, failed };
    // Encrypts and sends `bytes` until all are sent (done), the socket is full (blocked: call
    // again with the bytes not yet taken once it is writable) or the connection fails. `taken`
    // grows by the bytes encrypted; what of them the socket did not take waits inside the writer
    // and leaves first on the next call.
    Status write(core::ByteView bytes, std::size_t& taken);
    // Whether the socket takes bytes now. A wait for writability registered after the socket
    // became writable would wait for a moment that has passed; this tells it.
    bool writable() const;

private:
    TlsSocketWriter(SSL* ssl, BIO* stream_path, int socket);
    static int sendRecord(BIO* bio, const char* data, std::size_t length, std::size_t* written);
    Status sendBacklog();

    SSL* ssl_;
    BIO* stream_path_;  // the stream's own write BIO, held until it is given back
    int socket_;
    core::Bytes backlog_;  // the part of a record the socket did not take
};

}  // namespace Velmar::Http
