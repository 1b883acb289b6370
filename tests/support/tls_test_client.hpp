#pragma once

#include "core/bytes.hpp"
#include "core/control_frame.hpp"

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read_until.hpp>
#include <asio/ssl/context.hpp>
#include <asio/ssl/stream.hpp>
#include <asio/write.hpp>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace tests {

// A client PC's end of one TLS connection to a loopback server, on its own io_context. Every wait
// is bounded: when one runs out the connection is closed, so nothing is left pending.
class TlsTestClient {
public:
    // The client's certificate chain and private key; both may be one PEM file.
    struct Identity {
        std::filesystem::path certificate_chain;
        std::filesystem::path private_key;
    };

    // Connects from `source` to 127.0.0.1:`port` and completes the handshake (a test failure when
    // it does not), offering `identity` when the server asks for a certificate.
    TlsTestClient(std::uint16_t port, const std::optional<Identity>& identity, const std::string& source = "127.0.0.1")
        : tls_(asio::ssl::context::tls_client) {
        if (identity) {
            tls_.use_certificate_chain_file(identity->certificate_chain.string());
            tls_.use_private_key_file(identity->private_key.string(), asio::ssl::context::pem);
        }
        stream_.emplace(io_, tls_);
        stream_->next_layer().open(asio::ip::tcp::v4());
        stream_->next_layer().bind(asio::ip::tcp::endpoint(asio::ip::make_address(source), 0));
        stream_->next_layer().connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
        std::error_code result = asio::error::timed_out;
        stream_->async_handshake(asio::ssl::stream_base::client, [&](const std::error_code& e) { result = e; });
        run();
        EXPECT_FALSE(result) << result.message();
    }

    bool write(core::ByteView bytes) {
        std::error_code result = asio::error::timed_out;
        asio::async_write(*stream_, asio::buffer(bytes.data(), bytes.size()),
                          [&](const std::error_code& e, std::size_t) { result = e; });
        run();
        return !result;
    }
    bool write(const std::string& text) {
        return write(core::ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    }

    // The reply head up to and with its blank line; empty when the connection closed first.
    std::string head() {
        std::error_code error = asio::error::timed_out;
        asio::async_read_until(*stream_, asio::dynamic_buffer(in_), "\r\n\r\n",
                               [&](const std::error_code& e, std::size_t) { error = e; });
        run();
        if (error) return {};
        const auto end = in_.find("\r\n\r\n") + 4;
        std::string text = in_.substr(0, end);
        in_.erase(0, end);
        return text;
    }

    // The next bytes of the connection, exactly so many; fewer when the connection ended first.
    core::Bytes readBytes(std::size_t count) {
        core::Bytes bytes(in_.begin(), in_.end());
        in_.clear();
        while (bytes.size() < count) {
            std::array<std::uint8_t, 256> buffer{};
            const auto n = readSome(buffer);
            if (!n) break;
            bytes.insert(bytes.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*n));
        }
        return bytes;
    }

    // Feeds whatever arrives to `parser` until `done` holds; false when the connection closed.
    template <class Done>
    bool readFrames(core::ControlFrameParser& parser, Done done) {
        if (!in_.empty()) {
            parser.feed(core::ByteView(reinterpret_cast<const std::uint8_t*>(in_.data()), in_.size()));
            in_.clear();
        }
        while (!done()) {
            std::array<std::uint8_t, 256> buffer{};
            const auto n = readSome(buffer);
            if (!n) return false;
            parser.feed(core::ByteView(buffer).first(*n));
        }
        return true;
    }

    void close() {
        std::error_code ignored;
        stream_->next_layer().close(ignored);
    }

private:
    static constexpr auto kLimit = std::chrono::seconds(10);

    std::optional<std::size_t> readSome(std::array<std::uint8_t, 256>& buffer) {
        std::error_code error = asio::error::timed_out;
        std::size_t n = 0;
        stream_->async_read_some(asio::buffer(buffer), [&](const std::error_code& e, std::size_t count) {
            error = e;
            n = count;
        });
        run();
        if (error) return std::nullopt;
        return n;
    }

    void run() {
        io_.restart();
        io_.run_for(kLimit);
        if (!io_.stopped()) {
            close();
            io_.restart();
            io_.run_for(std::chrono::seconds(1));
        }
    }

    asio::io_context io_;
    asio::ssl::context tls_;
    std::optional<asio::ssl::stream<asio::ip::tcp::socket>> stream_;
    std::string in_;
};

}  // namespace tests
