#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/buffer.hpp>
#include <asio/compose.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/ssl/context.hpp>

#include <cstddef>
#include <optional>
#include <system_error>

using SSL = struct ssl_st;

namespace Velmar::Http {

// The server's end of a TLS connection, with OpenSSL reading and writing the non-blocking socket
// itself: asio only tells when the socket is ready. OpenSSL holds a record buffer only while a record
// is being read or written and gives it back after, so an idle connection holds none; a stream that
// passed its records through buffers of its own would hold those for the connection's whole life.
//
// It offers what asio's TLS stream offers the connections, with the same rules: one read-type (the
// handshake, reads, the shutdown) and one write at a time; each operation completes through its
// handler's executor and is allocated through its handler's allocator; cancel or close the socket and
// a pending operation completes with operation_aborted. A read ends with eof after the peer's
// close_notify and with stream_truncated when the connection ends without one. A write completes once
// all its bytes are encrypted and handed to the socket. Operations use the stream, which must outlive
// them; all of them on one strand.
class SocketTlsStream {
public:
    using executor_type = asio::any_io_executor;
    using next_layer_type = asio::ip::tcp::socket;
    using lowest_layer_type = asio::ip::tcp::socket;

    // Throws std::system_error when OpenSSL cannot make the connection's state.
    SocketTlsStream(asio::ip::tcp::socket socket, asio::ssl::context& context);
    SocketTlsStream(SocketTlsStream&& other) noexcept;
    SocketTlsStream& operator=(SocketTlsStream&&) = delete;
    ~SocketTlsStream();

    executor_type get_executor() noexcept { return socket_.get_executor(); }
    asio::ip::tcp::socket& next_layer() noexcept { return socket_; }
    asio::ip::tcp::socket& lowest_layer() noexcept { return socket_; }
    const asio::ip::tcp::socket& lowest_layer() const noexcept { return socket_; }
    SSL* native_handle() noexcept { return ssl_; }

    // The server's side of the handshake; completes with (error).
    template <typename Token>
    auto async_handshake(Token&& token) {
        return asio::async_compose<Token, void(std::error_code)>(Operation<false>(*this, Step::handshake, nullptr, 0),
                                                                 token, socket_);
    }
    // Completes with (error, bytes) once some bytes of the first non-empty buffer are read.
    template <typename MutableBuffers, typename Token>
    auto async_read_some(const MutableBuffers& buffers, Token&& token) {
        const auto buffer = firstOf<asio::mutable_buffer>(buffers);
        return asio::async_compose<Token, void(std::error_code, std::size_t)>(
            Operation<true>(*this, Step::read, static_cast<std::byte*>(buffer.data()), buffer.size()), token, socket_);
    }
    // Completes with (error, bytes) once the first non-empty buffer is written whole or the
    // connection failed.
    template <typename ConstBuffers, typename Token>
    auto async_write_some(const ConstBuffers& buffers, Token&& token) {
        const auto buffer = firstOf<asio::const_buffer>(buffers);
        // The bytes are only read; one pointer type serves both directions.
        auto* data = const_cast<std::byte*>(static_cast<const std::byte*>(buffer.data()));
        return asio::async_compose<Token, void(std::error_code, std::size_t)>(
            Operation<true>(*this, Step::write, data, buffer.size()), token, socket_);
    }
    // Sends close_notify and completes with (error) once the peer's has come.
    template <typename Token>
    auto async_shutdown(Token&& token) {
        return asio::async_compose<Token, void(std::error_code)>(Operation<false>(*this, Step::shutdown, nullptr, 0),
                                                                 token, socket_);
    }

private:
    enum class Step { handshake, read, write, shutdown };
    // What one attempt came to: the bytes it moved, and either a wait for the socket or the end.
    struct Outcome {
        std::size_t bytes = 0;
        std::optional<asio::socket_base::wait_type> wait;
        std::error_code error;
    };
    Outcome attempt(Step step, std::byte* data, std::size_t size);
    Outcome classify(int result, int system_error);

    template <typename Buffer, typename Buffers>
    static Buffer firstOf(const Buffers& buffers) {
        for (auto it = asio::buffer_sequence_begin(buffers); it != asio::buffer_sequence_end(buffers); ++it)
            if (const Buffer buffer(*it); buffer.size() > 0) return buffer;
        return Buffer();
    }

    // One operation: attempts until it ends, waiting for the socket in between. An end met by the
    // first attempt is posted, since the initiating function must not call the handler.
    template <bool WithBytes>
    class Operation {
    public:
        Operation(SocketTlsStream& stream, Step step, std::byte* data, std::size_t size)
            : stream_(&stream), step_(step), data_(data), size_(size) {}

        template <typename Self>
        void operator()(Self& self, std::error_code waited = {}) {
            switch (phase_) {
            case Phase::ending:
                return end(self);
            case Phase::waiting:
                if (waited) {
                    error_ = waited;
                    return end(self);
                }
                // Closed while the wake-up was queued: the descriptor's number may be another
                // connection's by now.
                if (!stream_->socket_.is_open()) {
                    error_ = asio::error::operation_aborted;
                    return end(self);
                }
                break;
            case Phase::starting:
                if (!stream_->socket_.is_open()) {
                    error_ = asio::error::bad_descriptor;
                    phase_ = Phase::ending;
                    return asio::post(std::move(self));
                }
                break;
            }
            const Outcome outcome = stream_->attempt(step_, data_ + done_, size_ - done_);
            done_ += outcome.bytes;
            if (outcome.wait) {
                phase_ = Phase::waiting;
                return stream_->socket_.async_wait(*outcome.wait, std::move(self));
            }
            error_ = outcome.error;
            if (phase_ == Phase::starting) {
                phase_ = Phase::ending;
                return asio::post(std::move(self));
            }
            end(self);
        }

    private:
        enum class Phase { starting, waiting, ending };

        template <typename Self>
        void end(Self& self) {
            if constexpr (WithBytes) self.complete(error_, done_);
            else self.complete(error_);
        }

        SocketTlsStream* stream_;
        Step step_;
        std::byte* data_;
        std::size_t size_;
        std::size_t done_ = 0;
        Phase phase_ = Phase::starting;
        std::error_code error_;
    };

    asio::ip::tcp::socket socket_;
    SSL* ssl_;
};

}  // namespace Velmar::Http
