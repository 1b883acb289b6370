#include "universe/transport/http/socket_tls_stream.hpp"

#include "tests/support/openssl.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <asio/bind_allocator.hpp>
#include <asio/bind_executor.hpp>
#include <asio/io_context.hpp>
#include <asio/read.hpp>
#include <asio/ssl/error.hpp>
#include <asio/strand.hpp>
#include <asio/write.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include <openssl/ssl.h>

namespace socket_tls_stream_test {
namespace {

using Velmar::Http::SocketTlsStream;

std::string patterned(std::size_t size) {
    std::string text(size, '\0');
    for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>((i * 131 + i / 251) & 0xFF);
    return text;
}

// A TLS client on a blocking socket, as a peer program is: OpenSSL's own reads and writes, every
// wait bounded by the socket's time-outs so a stream that never answers fails the test instead of
// holding it.
class BlockingClient {
public:
    explicit BlockingClient(std::uint16_t port) : context_(SSL_CTX_new(TLS_client_method())) {
        socket_ = ::socket(AF_INET, SOCK_STREAM, 0);
        const timeval limit{10, 0};
        ::setsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        ::setsockopt(socket_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        // A small window: a large reply fills the server's socket many times over.
        const int small = 16384;
        ::setsockopt(socket_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        ssl_ = SSL_new(context_);
        SSL_set_fd(ssl_, socket_);
    }
    ~BlockingClient() {
        SSL_free(ssl_);
        SSL_CTX_free(context_);
        if (socket_ >= 0) ::close(socket_);
    }
    BlockingClient(const BlockingClient&) = delete;
    BlockingClient& operator=(const BlockingClient&) = delete;

    bool connected() const { return connected_; }
    bool handshake() { return SSL_connect(ssl_) == 1; }
    bool write(const std::string& text) {
        std::size_t sent = 0;
        while (sent < text.size()) {
            std::size_t n = 0;
            if (SSL_write_ex(ssl_, text.data() + sent, text.size() - sent, &n) != 1) return false;
            sent += n;
        }
        return true;
    }
    // Exactly `size` bytes; fewer when the connection ended first.
    std::string read(std::size_t size) {
        std::string got(size, '\0');
        std::size_t have = 0;
        while (have < size) {
            std::size_t n = 0;
            if (SSL_read_ex(ssl_, got.data() + have, size - have, &n) != 1) break;
            have += n;
        }
        got.resize(have);
        return got;
    }
    // Whether what comes next is the server's close_notify.
    bool readsCloseNotify() {
        char byte = 0;
        const int result = SSL_read(ssl_, &byte, 1);
        return result <= 0 && SSL_get_error(ssl_, result) == SSL_ERROR_ZERO_RETURN;
    }
    void sendCloseNotify() { SSL_shutdown(ssl_); }
    // The records that carry `text`, made but not sent.
    std::string recordsOf(const std::string& text) {
        BIO* socket_path = SSL_get_wbio(ssl_);
        BIO_up_ref(socket_path);
        BIO* memory = BIO_new(BIO_s_mem());
        SSL_set0_wbio(ssl_, memory);
        SSL_write(ssl_, text.data(), static_cast<int>(text.size()));
        char* bytes = nullptr;
        const long length = BIO_get_mem_data(memory, &bytes);
        std::string records(bytes, static_cast<std::size_t>(length));
        SSL_set0_wbio(ssl_, socket_path);
        return records;
    }
    void sendRaw(const std::string& bytes) { (void)::send(socket_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
    // Ends the TCP stream without a TLS close_notify.
    void endStream() { ::shutdown(socket_, SHUT_WR); }
    void closeSocket() {
        ::close(socket_);
        socket_ = -1;
    }

private:
    SSL_CTX* context_;
    SSL* ssl_ = nullptr;
    int socket_ = -1;
    bool connected_ = false;
};

// Counts the operations allocated through it.
struct CountingAllocation {
    std::atomic<int> count{0};
};
template <typename T>
struct CountingAllocator {
    using value_type = T;
    explicit CountingAllocator(CountingAllocation& allocation) : allocation(&allocation) {}
    template <typename U>
    CountingAllocator(const CountingAllocator<U>& other) : allocation(other.allocation) {}
    T* allocate(std::size_t n) {
        ++allocation->count;
        return std::allocator<T>().allocate(n);
    }
    void deallocate(T* pointer, std::size_t n) { std::allocator<T>().deallocate(pointer, n); }
    template <typename U>
    bool operator==(const CountingAllocator<U>& other) const {
        return allocation == other.allocation;
    }
    CountingAllocation* allocation;
};

// Holds the handlers given to it until the test runs them, so a test can act between the moment
// the socket is ready and the moment the operation goes on.
class HeldJobs {
public:
    class Executor {
    public:
        explicit Executor(HeldJobs& jobs) : jobs_(&jobs) {}
        template <typename Function>
        void execute(Function function) const {
            jobs_->jobs_.push_back(std::make_unique<Job<Function>>(std::move(function)));
        }
        // It never runs a job inside execute, as a post asks.
        Executor require(asio::execution::blocking_t::never_t) const { return *this; }
        bool operator==(const Executor& other) const noexcept { return jobs_ == other.jobs_; }
        bool operator!=(const Executor& other) const noexcept { return jobs_ != other.jobs_; }

    private:
        HeldJobs* jobs_;
    };

    std::size_t size() const { return jobs_.size(); }
    void runAll() {
        while (!jobs_.empty()) {
            auto job = std::move(jobs_.front());
            jobs_.pop_front();
            job->run();
        }
    }

private:
    struct AnyJob {
        virtual ~AnyJob() = default;
        virtual void run() = 0;
    };
    template <typename Function>
    struct Job : AnyJob {
        explicit Job(Function f) : function(std::move(f)) {}
        void run() override { function(); }
        Function function;
    };
    std::deque<std::unique_ptr<AnyJob>> jobs_;
};

class SocketTlsStreamTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto key = (dir_.path() / "key.pem").string();
        const auto certificate = (dir_.path() / "cert.pem").string();
        tests::openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-days", "1",
                        "-nodes", "-subj", "/CN=velmar-test", "-keyout", key, "-out", certificate});
        tls_.use_certificate_chain_file(certificate);
        tls_.use_private_key_file(key, asio::ssl::context::pem);
        acceptor_.open(asio::ip::tcp::v4());
        acceptor_.bind(asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0));
        acceptor_.listen();
    }

    std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

    // The server's end of the connection the client made.
    std::unique_ptr<SocketTlsStream> accept() {
        asio::ip::tcp::socket socket(io_);
        acceptor_.accept(socket);
        // A small send buffer: large writes wait for the socket many times.
        socket.set_option(asio::socket_base::send_buffer_size(16384));
        return std::make_unique<SocketTlsStream>(std::move(socket), tls_);
    }

    // Runs the server's handlers until `done` holds, at most ten seconds.
    void runUntil(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        io_.restart();
        while (!done() && std::chrono::steady_clock::now() < deadline) io_.run_one_for(std::chrono::milliseconds(100));
        EXPECT_TRUE(done()) << "the stream did not complete in time";
    }

    // The handshake, with the client's half on a thread of its own.
    std::unique_ptr<SocketTlsStream> connect(BlockingClient& client) {
        EXPECT_TRUE(client.connected());
        auto stream = accept();
        auto client_done = std::async(std::launch::async, [&] { return client.handshake(); });
        std::optional<std::error_code> handshake;
        stream->async_handshake([&](const std::error_code& error) { handshake = error; });
        runUntil([&] { return handshake.has_value(); });
        EXPECT_TRUE(client_done.get());
        EXPECT_EQ(handshake, std::error_code()) << (handshake ? handshake->message() : "");
        return stream;
    }

    tests::TempDir dir_;
    asio::io_context io_;
    asio::ssl::context tls_{asio::ssl::context::tls_server};
    asio::ip::tcp::acceptor acceptor_{io_};
};

TEST_F(SocketTlsStreamTest, HandshakeSucceedsOnlyWithATlsPeer) {
    struct Case {
        const char* name;
        std::function<void(BlockingClient&)> peer;
        bool succeeds;
    };
    const Case cases[] = {
        {"a TLS client", [](BlockingClient& client) { client.handshake(); }, true},
        {"plain HTTP", [](BlockingClient& client) { client.sendRaw("GET / HTTP/1.1\r\nHost: x\r\n\r\n"); }, false},
        {"a peer that leaves at once", [](BlockingClient& client) { client.endStream(); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BlockingClient client(port());
        auto stream = accept();
        auto peer = std::async(std::launch::async, [&] { c.peer(client); });
        std::optional<std::error_code> handshake;
        stream->async_handshake([&](const std::error_code& error) { handshake = error; });
        runUntil([&] { return handshake.has_value(); });
        EXPECT_EQ(handshake && !*handshake, c.succeeds) << (handshake ? handshake->message() : "");
        stream->lowest_layer().close();
        peer.get();
    }
}

// The server reads exactly what the client wrote and writes it back: sizes around one record and
// far above it, so records are split across reads and writes wait for a full socket.
TEST_F(SocketTlsStreamTest, EchoesSizesAroundARecordAndFarAbove) {
    for (const std::size_t size : {std::size_t{1}, std::size_t{16383}, std::size_t{16384}, std::size_t{16385},
                                   std::size_t{3 * 16384 + 5}, std::size_t{(4 << 20) + 3}}) {
        SCOPED_TRACE(size);
        BlockingClient client(port());
        auto stream = connect(client);
        const std::string sent = patterned(size);
        auto echoed = std::async(std::launch::async, [&] {
            EXPECT_TRUE(client.write(sent));
            return client.read(size);
        });
        std::string got(size, '\0');
        std::optional<std::error_code> read, written;
        std::size_t written_bytes = 0;
        asio::async_read(*stream, asio::buffer(got), [&](const std::error_code& error, std::size_t) {
            read = error;
            if (error) return;
            asio::async_write(*stream, asio::buffer(got), [&](const std::error_code& e, std::size_t n) {
                written = e;
                written_bytes = n;
            });
        });
        runUntil([&] { return written.has_value() || (read && *read); });
        EXPECT_EQ(read, std::error_code());
        EXPECT_EQ(written, std::error_code());
        EXPECT_EQ(written_bytes, size);
        EXPECT_TRUE(got == sent);
        EXPECT_TRUE(echoed.get() == sent);
    }
}

// How the peer ends the connection decides how the read ends; bytes of whole records before the end
// still arrive.
TEST_F(SocketTlsStreamTest, ReadEndsAsThePeerEndsTheConnection) {
    struct Case {
        const char* name;
        std::function<void(BlockingClient&)> end;
        std::error_code expected;
    };
    const Case cases[] = {
        {"close_notify", [](BlockingClient& client) { client.sendCloseNotify(); }, asio::error::eof},
        {"stream ended between records", [](BlockingClient& client) { client.endStream(); },
         asio::ssl::error::stream_truncated},
        {"stream ended in a record",
         [](BlockingClient& client) {
             const std::string records = client.recordsOf(patterned(16384));
             client.sendRaw(records.substr(0, records.size() / 2));
             client.endStream();
         },
         asio::ssl::error::stream_truncated},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BlockingClient client(port());
        auto stream = connect(client);
        auto peer = std::async(std::launch::async, [&] {
            client.write("whole");
            c.end(client);
        });
        std::string got;
        std::array<char, 4096> chunk{};
        std::optional<std::error_code> ended;
        std::function<void()> readMore = [&] {
            stream->async_read_some(asio::buffer(chunk), [&](const std::error_code& error, std::size_t n) {
                got.append(chunk.data(), n);
                if (error) ended = error;
                else readMore();
            });
        };
        readMore();
        runUntil([&] { return ended.has_value(); });
        peer.get();
        EXPECT_EQ(got, "whole");
        EXPECT_EQ(ended, c.expected) << (ended ? ended->message() : "");
    }
}

// A pending read ends with operation_aborted when the socket is cancelled or closed; after a cancel
// the connection goes on.
TEST_F(SocketTlsStreamTest, CancelledReadEndsAborted) {
    for (const bool close : {false, true}) {
        SCOPED_TRACE(close ? "closed" : "cancelled");
        BlockingClient client(port());
        auto stream = connect(client);
        std::array<char, 64> chunk{};
        std::optional<std::error_code> first;
        stream->async_read_some(asio::buffer(chunk), [&](const std::error_code& error, std::size_t) { first = error; });
        io_.restart();
        io_.poll();
        ASSERT_FALSE(first.has_value());
        if (close) stream->lowest_layer().close();
        else stream->lowest_layer().cancel();
        runUntil([&] { return first.has_value(); });
        EXPECT_EQ(first, asio::error::operation_aborted);
        if (close) continue;

        auto peer = std::async(std::launch::async, [&] { return client.write("after"); });
        std::optional<std::error_code> second;
        std::size_t n = 0;
        stream->async_read_some(asio::buffer(chunk), [&](const std::error_code& error, std::size_t count) {
            second = error;
            n = count;
        });
        runUntil([&] { return second.has_value(); });
        EXPECT_TRUE(peer.get());
        EXPECT_EQ(second, std::error_code());
        EXPECT_EQ(std::string(chunk.data(), n), "after");
    }
}

TEST_F(SocketTlsStreamTest, ShutdownEndsWithThePeersCloseNotify) {
    struct Case {
        const char* name;
        bool peer_answers;
    };
    for (const Case& c : {Case{"answered", true}, Case{"peer leaves without an answer", false}}) {
        SCOPED_TRACE(c.name);
        BlockingClient client(port());
        auto stream = connect(client);
        auto peer = std::async(std::launch::async, [&] {
            const bool notified = client.readsCloseNotify();
            if (c.peer_answers) client.sendCloseNotify();
            else client.endStream();
            return notified;
        });
        std::optional<std::error_code> shutdown;
        stream->async_shutdown([&](const std::error_code& error) { shutdown = error; });
        runUntil([&] { return shutdown.has_value(); });
        EXPECT_TRUE(peer.get());
        ASSERT_TRUE(shutdown.has_value());
        EXPECT_EQ(!*shutdown, c.peer_answers) << shutdown->message();
    }
}

// A peer gone away fails the write instead of raising SIGPIPE, which would end the program.
TEST_F(SocketTlsStreamTest, WriteToAPeerThatLeftFails) {
    // Without session tickets the client has nothing unread when it closes, so its close is an
    // orderly one and the server's sends meet a closed pipe rather than a reset.
    SSL_CTX_set_num_tickets(tls_.native_handle(), 0);
    BlockingClient client(port());
    auto stream = connect(client);
    client.closeSocket();
    const std::string payload = patterned(1 << 20);
    int writes = 0;
    std::optional<std::error_code> failed;
    std::function<void()> writeMore = [&] {
        asio::async_write(*stream, asio::buffer(payload), [&](const std::error_code& error, std::size_t) {
            ++writes;
            if (error) failed = error;
            else writeMore();
        });
    };
    writeMore();
    runUntil([&] { return failed.has_value(); });
    EXPECT_TRUE(failed && *failed) << writes;
}

// A read waits while a write goes on, as a channel's do; each completes on its handler's executor
// from an operation its handler's allocator made.
TEST_F(SocketTlsStreamTest, ReadAndWriteShareTheConnectionOnTheirHandlersTerms) {
    BlockingClient client(port());
    auto stream = connect(client);
    auto strand = asio::make_strand(io_);
    CountingAllocation read_allocation, write_allocation;
    std::array<char, 64> chunk{};
    std::optional<std::error_code> read;
    std::size_t read_bytes = 0;
    bool read_on_strand = false;
    stream->async_read_some(
        asio::buffer(chunk),
        asio::bind_executor(strand, asio::bind_allocator(CountingAllocator<void>(read_allocation),
                                                         [&](const std::error_code& error, std::size_t n) {
                                                             read = error;
                                                             read_bytes = n;
                                                             read_on_strand = strand.running_in_this_thread();
                                                         })));
    const std::string payload = patterned(1 << 20);
    auto peer = std::async(std::launch::async, [&] {
        const std::string got = client.read(payload.size());
        client.write("reply");
        return got;
    });
    std::optional<std::error_code> written;
    bool written_on_strand = false;
    asio::async_write(*stream, asio::buffer(payload),
                      asio::bind_executor(strand, asio::bind_allocator(CountingAllocator<void>(write_allocation),
                                                                       [&](const std::error_code& error, std::size_t) {
                                                                           written = error;
                                                                           written_on_strand =
                                                                               strand.running_in_this_thread();
                                                                       })));
    runUntil([&] { return read.has_value() && written.has_value(); });
    EXPECT_TRUE(peer.get() == payload);
    EXPECT_EQ(written, std::error_code());
    EXPECT_EQ(read, std::error_code());
    EXPECT_EQ(std::string(chunk.data(), read_bytes), "reply");
    EXPECT_TRUE(read_on_strand);
    EXPECT_TRUE(written_on_strand);
    EXPECT_GT(read_allocation.count, 0);
    EXPECT_GT(write_allocation.count, 0);
}

// A socket closed after it became readable but before the read went on: the read ends aborted and
// OpenSSL never touches the descriptor's number, which may be another connection's by then.
TEST_F(SocketTlsStreamTest, ReadWhoseSocketClosedWhileItsWakeUpWaitedEndsAborted) {
    BlockingClient client(port());
    auto stream = connect(client);
    HeldJobs held;
    std::array<char, 64> chunk{};
    std::optional<std::error_code> read;
    stream->async_read_some(asio::buffer(chunk), asio::bind_executor(HeldJobs::Executor(held),
                                                                    [&](const std::error_code& error, std::size_t) {
                                                                        read = error;
                                                                    }));
    ASSERT_TRUE(client.write("ready"));
    runUntil([&] { return held.size() > 0; });
    stream->lowest_layer().close();
    held.runAll();
    io_.restart();
    io_.poll();
    held.runAll();
    EXPECT_EQ(read, asio::error::operation_aborted);
}

}  // namespace
}  // namespace socket_tls_stream_test
