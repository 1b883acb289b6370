#include "center/receiver/connection.hpp"
#include "center/receiver/http_response.hpp"
#include "center/receiver/receiver_session.hpp"
#include "platform/process.hpp"
#include "tests/center/receiver/receiver_fixture.hpp"
#include "tests/support/child_process.hpp"

#include <asio/read.hpp>
#include <asio/write.hpp>

namespace {

using namespace Velmar::Http::Receiver;
namespace fs = std::filesystem;

const std::string kServerLine = "Server: AirTunes/220.68\r\n";
const std::string kKeepAlive = "OPTIONS * RTSP/1.0\r\nCSeq: 99\r\n\r\n";
const std::string kKeptAliveReply = "RTSP/1.0 200 OK\r\nCSeq: 99\r\n" + kServerLine + "Content-Length: 0\r\n\r\n";

// A sender's end of one connection. Every wait is bounded (10 s); one that runs out fails the test.
class SenderClient {
public:
    explicit SenderClient(std::uint16_t port) { socket_.connect({asio::ip::make_address("127.0.0.1"), port}); }

    void send(std::string_view bytes) { asio::write(socket_, asio::buffer(bytes)); }
    // One byte at a time, `gap` apart; stops when a write fails.
    void trickle(std::string_view bytes, std::chrono::milliseconds gap) {
        std::error_code error;
        for (std::size_t i = 0; i < bytes.size() && !error; ++i) {
            std::this_thread::sleep_for(gap);
            asio::write(socket_, asio::buffer(bytes.substr(i, 1)), error);
        }
    }
    void close() { socket_.close(); }

    // Exactly `count` bytes; fewer when the connection ended first.
    std::string read(std::size_t count) {
        std::string bytes(count, '\0');
        std::size_t got = 0;
        wait([&](auto handler) { asio::async_read(socket_, asio::buffer(bytes), handler); }, got);
        bytes.resize(got);
        return bytes;
    }

    // Everything until the server ends the connection.
    std::string untilClosed() {
        std::string bytes;
        std::size_t got = 0;
        const auto error = wait([&](auto handler) { asio::async_read(socket_, asio::dynamic_buffer(bytes), handler); }, got);
        EXPECT_TRUE(error == asio::error::eof || error == asio::error::connection_reset) << error.message();
        return bytes;
    }

private:
    // Starts the operation with a handler and runs it to its end.
    template <class Start>
    std::error_code wait(Start start, std::size_t& bytes) {
        std::error_code result = asio::error::timed_out;
        start([&](const std::error_code& error, std::size_t n) {
            result = error;
            bytes = n;
        });
        io_.restart();
        io_.run_for(std::chrono::seconds(10));
        if (!io_.stopped()) {
            socket_.close();
            io_.run();
            ADD_FAILURE() << "no answer within 10 s";
        }
        return result;
    }

    asio::io_context io_;
    asio::ip::tcp::socket socket_{io_};
};

// What the dispatcher saw of one request.
struct Seen {
    std::string method;
    std::string target;
    std::string body;
    bool body_in_file = false;
};

// A running receiver whose peers are all senders; its dispatcher records each request and answers
// with the reply the test gives, or 200.
class ConnectionExchangeTest : public tests::ReceiverFixture {
protected:
    ConnectionExchangeTest() {
        context_.body_folder = body_folder_;
        context_.dispatch = [this](Connection&, HttpRequest& request) -> std::unique_ptr<HttpResponse> {
            std::lock_guard lock(mutex_);
            seen_.push_back({request.method, request.uri.text, std::string(request.body.begin(), request.body.end()),
                             request.body_in_file});
            if (reply_) return reply_();
            return std::make_unique<FeedbackResponse>();
        };
    }
    ~ConnectionExchangeTest() override { endThreads(); }

    std::uint16_t port() {
        if (port_ == 0) {
            addMirroringRules(true, true);
            startServer();
            port_ = waitRunning();
        }
        return port_;
    }
    std::vector<Seen> seen() {
        std::lock_guard lock(mutex_);
        return seen_;
    }
    bool bodyFolderEmpty() { return !fs::exists(body_folder_) || fs::is_empty(body_folder_); }

    fs::path body_folder_ = temp_.path() / "Users" / "u" / "AppData" / "Local" / "Temp";
    std::function<std::unique_ptr<HttpResponse>()> reply_;
    std::vector<Seen> seen_;
    std::uint16_t port_ = 0;
};

TEST_F(ConnectionExchangeTest, AnswersRawRequestsWithExactReplies) {
    const std::string ok = "RTSP/1.0 200 OK\r\n";
    const std::string bad = "RTSP/1.0 400 Bad Request\r\n";
    const std::string closing = kServerLine + "Content-Length: 0\r\nConnection: close\r\n\r\n";
    struct Case {
        const char* name;
        std::string request;
        std::string reply;
        bool kept_open;
    };
    const Case cases[] = {
        {"OPTIONS *", "OPTIONS * RTSP/1.0\r\nCSeq: 1\r\n\r\n", ok + "CSeq: 1\r\n" + kServerLine + "Content-Length: 0\r\n\r\n",
         true},
        {"protocol HTTP/1.1", "OPTIONS * HTTP/1.1\r\nCSeq: 2\r\n\r\n",
         "RTSP/1.0 505 HTTP Version Not Supported\r\nCSeq: 2\r\n" + kServerLine + "Content-Length: 0\r\n\r\n", true},
        {"unknown method", "DESCRIBE rtsp://h/1 RTSP/1.0\r\nCSeq: 3\r\n\r\n", "RTSP/1.0 405 Method Not Allowed\r\n" + closing,
         false},
        {"PAUSE", "PAUSE rtsp://h/1 RTSP/1.0\r\nCSeq: 3\r\n\r\n", "RTSP/1.0 405 Method Not Allowed\r\n" + closing, false},
        {"lower-case method", "options * RTSP/1.0\r\nCSeq: 4\r\n\r\n",
         ok + "CSeq: 4\r\n" + kServerLine + "Content-Length: 0\r\n\r\n", true},
        {"tab", "OPTIONS * RTSP/1.0\r\nCSeq: 5\r\nX-A:\tb\r\n\r\n", bad + closing, false},
        {"byte above 0x7F", "OPTIONS * RTSP/1.0\r\nCSeq: 5\r\nX-A: \xC3\xA9\r\n\r\n", bad + closing, false},
        {"head of 17 bytes", "GET * RTSP/1.\r\n\r\n", bad + closing, false},
        {"head over 2048 bytes", "OPTIONS * RTSP/1.0\r\nX-A: " + std::string(2100, 'a') + "\r\n\r\n", "", false},
        {"target the grammar rejects", "OPTIONS /a\"b RTSP/1.0\r\nCSeq: 5\r\n\r\n", bad + closing, false},
        {"two equal content lengths", "SET_PARAMETER rtsp://h/1 RTSP/1.0\r\nCSeq: 6\r\nContent-Length: 3\r\nContent-Length: 03\r\n\r\nabc",
         ok + "CSeq: 6\r\n" + kServerLine + "Content-Length: 0\r\n\r\n", true},
        // Whoever takes the 3 reads "lo" as the start of the next request, whoever takes the 5
        // reads it as body: two readers would see different requests.
        {"two different content lengths",
         "SET_PARAMETER rtsp://h/1 RTSP/1.0\r\nCSeq: 6\r\nContent-Length: 5\r\nContent-Length: 3\r\n\r\nhelloOPTIONS * RTSP/1.0\r\n\r\n",
         bad + closing, false},
        {"signed length", "SET_PARAMETER rtsp://h/1 RTSP/1.0\r\nCSeq: 7\r\nContent-Length: +5\r\n\r\n",
         bad + "CSeq: 7\r\n" + closing, false},
        {"hexadecimal length", "SET_PARAMETER rtsp://h/1 RTSP/1.0\r\nCSeq: 7\r\nContent-Length: 0x10\r\n\r\n",
         bad + "CSeq: 7\r\n" + closing, false},
        {"OPTIONS with a body", "OPTIONS * RTSP/1.0\r\nCSeq: 8\r\nContent-Length: 3\r\n\r\n", bad + "CSeq: 8\r\n" + closing,
         false},
        {"SETUP without body", "SETUP rtsp://h/1 RTSP/1.0\r\nCSeq: 9\r\n\r\n",
         ok + "CSeq: 9\r\n" + kServerLine + "Content-Length: 0\r\n\r\n", true},
        {"error reply without CSeq", "OPTIONS * HTTP/1.1\r\n\r\n",
         "RTSP/1.0 505 HTTP Version Not Supported\r\n" + kServerLine + "Content-Length: 0\r\n\r\n", true},
        {"normal reply without CSeq", "OPTIONS * RTSP/1.0\r\n\r\n", ok + "CSeq: \r\n" + kServerLine + "Content-Length: 0\r\n\r\n",
         true},
        {"two requests in one write", "OPTIONS * RTSP/1.0\r\nCSeq: 10\r\n\r\nOPTIONS * RTSP/1.0\r\nCSeq: 11\r\n\r\n",
         ok + "CSeq: 10\r\n" + kServerLine + "Content-Length: 0\r\n\r\n" + ok + "CSeq: 11\r\n" + kServerLine +
             "Content-Length: 0\r\n\r\n",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SenderClient client(port());
        client.send(c.request);
        if (!c.kept_open) {
            EXPECT_EQ(client.untilClosed(), c.reply);
            continue;
        }
        EXPECT_EQ(client.read(c.reply.size()), c.reply);
        client.send(kKeepAlive);
        EXPECT_EQ(client.read(kKeptAliveReply.size()), kKeptAliveReply);
    }
    // Only what passed the reader was dispatched, two equal lengths taken as one.
    const auto requests = seen();
    std::vector<std::string> methods;
    for (const auto& request : requests) methods.push_back(request.method);
    EXPECT_EQ(methods, (std::vector<std::string>{"OPTIONS", "OPTIONS", "OPTIONS", "OPTIONS", "OPTIONS", "SET_PARAMETER",
                                                 "OPTIONS", "SETUP", "OPTIONS", "OPTIONS", "OPTIONS", "OPTIONS",
                                                 "OPTIONS", "OPTIONS", "OPTIONS"}));
    ASSERT_GE(requests.size(), 6u);
    EXPECT_EQ(requests[5].body, "abc");
}

TEST_F(ConnectionExchangeTest, WritesTheDispatchersRepliesWithTheirBodiesAndHeaders) {
    core::Bytes body(5000);
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
    std::vector<std::function<std::unique_ptr<HttpResponse>()>> replies = {
        [&] {
            auto reply = std::make_unique<BodyResponse>(200, body);
            reply->headers = {{"Content-Type", "application/octet-stream"}, {"Content-Length", "1"}, {"Audio-Latency", "0"}};
            return reply;
        },
        [] { return std::make_unique<ErrorResponse>(404); },
        [] { return std::make_unique<ErrorResponse>(500); },
    };
    std::size_t next = 0;
    reply_ = [&] { return replies[next++](); };
    SenderClient client(port());

    client.send("GET /info RTSP/1.0\r\nCSeq: 3\r\n\r\n");
    const std::string head = "RTSP/1.0 200 OK\r\nCSeq: 3\r\n" + kServerLine +
                             "Audio-Latency: 0\r\nContent-Length: 5000\r\nContent-Type: application/octet-stream\r\n\r\n";
    EXPECT_EQ(client.read(head.size()), head);
    EXPECT_EQ(client.read(body.size()), std::string(body.begin(), body.end()));

    client.send("GET /x RTSP/1.0\r\nCSeq: 4\r\n\r\n");
    const std::string not_found = "RTSP/1.0 404 Not Found\r\nCSeq: 4\r\n" + kServerLine + "Content-Length: 0\r\n\r\n";
    EXPECT_EQ(client.read(not_found.size()), not_found);

    client.send("GET /y RTSP/1.0\r\nCSeq: 5\r\n\r\n");
    EXPECT_EQ(client.untilClosed(),
              "RTSP/1.0 500 Internal Server Error\r\nCSeq: 5\r\n" + kServerLine + "Content-Length: 0\r\n\r\n");
}

TEST_F(ConnectionExchangeTest, DispatcherWithoutReplyIsAnswered500AndCloses) {
    reply_ = [] { return nullptr; };
    SenderClient client(port());
    client.send("GET /info RTSP/1.0\r\nCSeq: 6\r\n\r\n");
    EXPECT_EQ(client.untilClosed(), "RTSP/1.0 500 Internal Server Error\r\nCSeq: 6\r\n" + kServerLine +
                                        "Content-Length: 0\r\nConnection: close\r\n\r\n");
}

TEST_F(ConnectionExchangeTest, SmallBodiesStayInMemoryLargerAndChunkedOnesPassThroughAFile) {
    const std::string in_memory(10240, 'm');
    const std::string in_file(10241, 'f');
    struct Case {
        const char* name;
        std::string request;
        std::string body;
        bool in_file;
    };
    const Case cases[] = {
        {"10,240 bytes", "SET_PARAMETER / RTSP/1.0\r\nContent-Length: 10240\r\n\r\n" + in_memory, in_memory, false},
        {"10,241 bytes", "SET_PARAMETER / RTSP/1.0\r\nContent-Length: 10241\r\n\r\n" + in_file, in_file, true},
        {"one chunk with an extension", "SETUP / RTSP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n5;name=value\r\nhello\r\n0\r\n\r\n",
         "hello", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SenderClient client(port());
        // In pieces, so the reader waits for its blocks.
        for (std::size_t at = 0; at < c.request.size(); at += 3000) client.send(std::string_view(c.request).substr(at, 3000));
        const std::string reply = "RTSP/1.0 200 OK\r\nCSeq: \r\n" + kServerLine + "Content-Length: 0\r\n\r\n";
        EXPECT_EQ(client.read(reply.size()), reply);
        const auto requests = seen();
        ASSERT_FALSE(requests.empty());
        EXPECT_TRUE(requests.back().body == c.body);
        EXPECT_EQ(requests.back().body_in_file, c.in_file);
        EXPECT_TRUE(bodyFolderEmpty());
    }
    EXPECT_EQ(fs::status(body_folder_).permissions(), fs::perms::owner_all);
}

TEST_F(ConnectionExchangeTest, BadChunksAndBodiesAboveTheLimitAreRefusedAndLeaveNoFile) {
    context_.settings.max_body_length = 15000;
    const std::string head = "SETUP / RTSP/1.0\r\nCSeq: 2\r\nTransfer-Encoding: chunked\r\n\r\n";
    const std::string refused = "CSeq: 2\r\n" + kServerLine + "Content-Length: 0\r\nConnection: close\r\n\r\n";
    struct Case {
        const char* name;
        std::string request;
        std::string reply;
    };
    const Case cases[] = {
        {"space before the CR of a size line", head + "5 \r\nhello\r\n0\r\n\r\n", "RTSP/1.0 400 Bad Request\r\n" + refused},
        {"trailer field", head + "5\r\nhello\r\n0\r\nX-Trailer: 1\r\n\r\n", "RTSP/1.0 400 Bad Request\r\n" + refused},
        {"chunks past the limit", head + "2710\r\n" + std::string(10000, 'c') + "\r\n2710\r\n",
         "RTSP/1.0 500 Internal Server Error\r\n" + refused},
        {"length above the limit", "SET_PARAMETER / RTSP/1.0\r\nCSeq: 2\r\nContent-Length: 15001\r\n\r\n",
         "RTSP/1.0 500 Internal Server Error\r\n" + refused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SenderClient client(port());
        client.send(c.request);
        EXPECT_EQ(client.untilClosed(), c.reply);
        EXPECT_TRUE(bodyFolderEmpty());
    }
    EXPECT_TRUE(seen().empty());
}

TEST_F(ConnectionExchangeTest, IdleConnectionWaitsPastTheDeadlineForItsNextRequest) {
    context_.settings.io_deadline = std::chrono::milliseconds(50);
    SenderClient client(port());
    client.send(kKeepAlive);
    EXPECT_EQ(client.read(kKeptAliveReply.size()), kKeptAliveReply);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    client.send(kKeepAlive);
    EXPECT_EQ(client.read(kKeptAliveReply.size()), kKeptAliveReply);
}

TEST_F(ConnectionExchangeTest, HeadMustBeWholeWithinTheDeadlineOfItsFirstByte) {
    context_.settings.io_deadline = std::chrono::milliseconds(2000);
    struct Case {
        const char* name;
        std::size_t padding;  // of a header line whose bytes come 50 ms apart, each well within the deadline
        bool answered;
    };
    // 0.4 s and 4.35 s after the head's first byte.
    for (const Case& c : {Case{"whole within the deadline", 1, true}, Case{"whole only after it", 80, false}}) {
        SCOPED_TRACE(c.name);
        SenderClient client(port());
        client.send("OPTIONS * RTSP/1.0\r\nCSeq: 99\r\n");
        client.trickle("X: " + std::string(c.padding, 'a') + "\r\n\r\n", std::chrono::milliseconds(50));
        EXPECT_EQ(client.read(kKeptAliveReply.size()), c.answered ? kKeptAliveReply : "");
    }
}

TEST_F(ConnectionExchangeTest, RequestThatStopsArrivingIsClosedAtTheDeadline) {
    context_.settings.io_deadline = std::chrono::milliseconds(100);
    SenderClient client(port());
    client.send("SET_PARAMETER / RTSP/1.0\r\nContent-Length: 10\r\n\r\nabc");
    EXPECT_EQ(client.untilClosed(), "");
    EXPECT_TRUE(bodyFolderEmpty());
}

// curl's RTSP client asks OPTIONS * with CSeq 1 and checks the CSeq of the answer.
TEST_F(ConnectionExchangeTest, CurlsOptionsRequestIsAnswered) {
    platform::ProcessOptions options;
    options.timeout = std::chrono::seconds(20);
    const auto run = platform::runProcess(
        {"curl", "-v", "--max-time", "10", "rtsp://127.0.0.1:" + std::to_string(port()) + "/"}, options);
    ASSERT_TRUE(run);
    EXPECT_EQ(run->exit_code, 0) << run->errors;
    EXPECT_NE(run->errors.find("< RTSP/1.0 200 OK"), std::string::npos) << run->errors;
    EXPECT_NE(run->errors.find("< CSeq: 1"), std::string::npos) << run->errors;
    const auto requests = seen();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "OPTIONS");
    EXPECT_EQ(requests[0].target, "*");
}

TEST_F(ConnectionExchangeTest, SendersSessionGoesWithItsConnection) {
    context_.dispatch = nullptr;  // the receiver's own routing
    SenderClient client(port());
    client.send("POST /pair-setup RTSP/1.0\r\nCSeq: 1\r\nContent-Length: 32\r\n\r\n" + std::string(32, 'x'));
    const std::string head = "RTSP/1.0 200 OK\r\nCSeq: 1\r\n" + kServerLine +
                             "Content-Length: 32\r\nContent-Type: application/octet-stream\r\n\r\n";
    EXPECT_EQ(client.read(head.size()), head);
    const auto key = client.read(32);
    const auto installation = context_.key();
    ASSERT_TRUE(installation);
    EXPECT_EQ(key, std::string(installation->public_key.begin(), installation->public_key.end()));
    const auto session = context_.sessions.find("127.0.0.1");
    ASSERT_TRUE(session);
    EXPECT_EQ(session->stage, 1u);

    client.send("TEARDOWN rtsp://127.0.0.1/1 RTSP/1.0\r\nCSeq: 2\r\n\r\n");
    EXPECT_EQ(client.read(14), "RTSP/1.0 404 N");
    client.close();
    EXPECT_TRUE(tests::eventually([&] { return !context_.sessions.find("127.0.0.1"); }, std::chrono::seconds(10)));
    // Only this test's reference is left.
    EXPECT_EQ(session.use_count(), 1);
}

// The close box of a sender's window asks its session to close the connection the session came on.
TEST_F(ConnectionExchangeTest, SendersSessionClosesItsConnectionWhenAsked) {
    context_.dispatch = nullptr;  // the receiver's own routing
    SenderClient client(port());
    client.send("POST /pair-setup RTSP/1.0\r\nCSeq: 1\r\nContent-Length: 32\r\n\r\n" + std::string(32, 'x'));
    EXPECT_EQ(client.read(14), "RTSP/1.0 200 O");
    std::shared_ptr<ReceiverSession> session;
    ASSERT_TRUE(tests::eventually([&] { return (session = context_.sessions.find("127.0.0.1")) != nullptr; }));
    ASSERT_TRUE(session->close_connection) << "the sender's session cannot close its connection";
    session->close_connection();
    EXPECT_NE(client.untilClosed(), "");  // the rest of the reply, then the end
    EXPECT_TRUE(tests::eventually([&] { return !context_.sessions.find("127.0.0.1"); }, std::chrono::seconds(10)));
}

}  // namespace
