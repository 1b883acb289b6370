#include "universe/transport/http/tls_socket_writer.hpp"

#include "tests/support/openssl.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <memory>
#include <string>
#include <thread>

#include <openssl/err.h>
#include <openssl/ssl.h>

namespace {

using Velmar::Http::TlsSocketWriter;

struct SslFree {
    void operator()(SSL* ssl) const { SSL_free(ssl); }
    void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
};
using Ssl = std::unique_ptr<SSL, SslFree>;
using SslContext = std::unique_ptr<SSL_CTX, SslFree>;

// A TLS 1.3 server and client over a socket pair, both ends blocking until the server's writes
// start. The server's sends are kept small, so a megabyte fills the socket long before the client
// reads a byte.
class TlsSocketWriterTest : public ::testing::Test {
protected:
    void SetUp() override {
        tests::openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-days", "1",
                        "-nodes", "-subj", "/CN=velmar-test", "-keyout", (dir_.path() / "key.pem").string(), "-out",
                        (dir_.path() / "cert.pem").string()});
        server_context_.reset(SSL_CTX_new(TLS_server_method()));
        client_context_.reset(SSL_CTX_new(TLS_client_method()));
        ASSERT_TRUE(server_context_ && client_context_);
        ASSERT_EQ(SSL_CTX_use_certificate_file(server_context_.get(), (dir_.path() / "cert.pem").c_str(), SSL_FILETYPE_PEM), 1);
        ASSERT_EQ(SSL_CTX_use_PrivateKey_file(server_context_.get(), (dir_.path() / "key.pem").c_str(), SSL_FILETYPE_PEM), 1);
        int sockets[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sockets), 0);
        server_socket_ = sockets[0];
        client_socket_ = sockets[1];
        const int small = 16384;
        ::setsockopt(server_socket_, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
        server_.reset(SSL_new(server_context_.get()));
        client_.reset(SSL_new(client_context_.get()));
        SSL_set_fd(server_.get(), server_socket_);
        SSL_set_fd(client_.get(), client_socket_);
        // The server's own path writes a record at a time, as the stream it stands for does.
        SSL_set_mode(server_.get(), SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
        auto connected = std::async(std::launch::async, [this] { return SSL_connect(client_.get()); });
        ASSERT_EQ(SSL_accept(server_.get()), 1);
        ASSERT_EQ(connected.get(), 1);
    }

    void TearDown() override {
        server_.reset();
        client_.reset();
        if (server_socket_ >= 0) ::close(server_socket_);
        if (client_socket_ >= 0) ::close(client_socket_);
    }

    void setServerBlocking(bool blocking) {
        const int flags = ::fcntl(server_socket_, F_GETFL);
        ::fcntl(server_socket_, F_SETFL, blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK);
    }

    // What the client decrypts until `size` bytes have come or the stream ends.
    std::string readOnClient(std::size_t size) {
        std::string got;
        char buffer[16384];
        while (got.size() < size) {
            const int n = SSL_read(client_.get(), buffer, static_cast<int>(std::min(sizeof buffer, size - got.size())));
            if (n <= 0) break;
            got.append(buffer, static_cast<std::size_t>(n));
        }
        return got;
    }

    // Waits as the connection's reactor does, until the socket is writable.
    bool waitWritable() {
        pollfd writable{server_socket_, POLLOUT, 0};
        return ::poll(&writable, 1, 10000) == 1;
    }

    tests::TempDir dir_;
    SslContext server_context_, client_context_;
    Ssl server_, client_;
    int server_socket_ = -1, client_socket_ = -1;
};

TEST_F(TlsSocketWriterTest, RecordsOfAFullSocketLeaveWholeAndInOrder) {
    std::string payload(1 << 20, '\0');
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>((i * 131 + i / 251) & 0xFF);
    const std::string trailer = "and then the stream's own path";
    // The client reads only once the server has found the socket full.
    std::promise<void> full;
    auto read = std::async(std::launch::async, [&, full_seen = full.get_future()]() mutable {
        full_seen.wait();
        return readOnClient(payload.size() + trailer.size());
    });

    setServerBlocking(false);
    auto writer = TlsSocketWriter::attach(server_.get(), server_socket_);
    ASSERT_TRUE(writer);
    const core::ByteView bytes(reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size());
    std::size_t taken = 0;
    int blocked = 0;
    for (;;) {
        const auto status = writer->write(bytes.subspan(taken), taken);
        ASSERT_NE(status, TlsSocketWriter::Status::failed);
        if (status == TlsSocketWriter::Status::done) break;
        if (++blocked == 1) {
            EXPECT_FALSE(writer->writable());
            full.set_value();
        }
        ASSERT_TRUE(waitWritable());
    }
    EXPECT_EQ(taken, payload.size());
    EXPECT_GT(blocked, 0);
    writer.reset();
    setServerBlocking(true);
    ASSERT_EQ(SSL_write(server_.get(), trailer.data(), static_cast<int>(trailer.size())), static_cast<int>(trailer.size()));

    const std::string got = read.get();
    ASSERT_EQ(got.size(), payload.size() + trailer.size());
    EXPECT_TRUE(got.compare(0, payload.size(), payload) == 0);
    EXPECT_EQ(got.substr(payload.size()), trailer);
}

// A peer that went away fails the write instead of raising SIGPIPE, which would end the program.
TEST_F(TlsSocketWriterTest, PeerGoneFailsTheWrite) {
    ::close(client_socket_);
    client_socket_ = -1;
    setServerBlocking(false);
    auto writer = TlsSocketWriter::attach(server_.get(), server_socket_);
    ASSERT_TRUE(writer);
    const std::string payload(100000, 'x');
    std::size_t taken = 0;
    EXPECT_EQ(writer->write(core::ByteView(reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()), taken),
              TlsSocketWriter::Status::failed);
    ERR_clear_error();
}

}  // namespace
