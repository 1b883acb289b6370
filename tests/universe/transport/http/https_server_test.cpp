#include "universe/transport/http/server.hpp"

#include "core/address_sanitizer.hpp"
#include "platform/process.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/thread_priority.hpp"
#include "tests/universe/transport/http/fake_https_engine.hpp"
#include "universe/transport/http/md5.hpp"
#include "universe/transport/http/static_file_connection.hpp"

#include <asio/connect.hpp>
#include <asio/read.hpp>
#include <asio/read_until.hpp>
#include <asio/ssl/context.hpp>
#include <asio/ssl/stream.hpp>
#include <asio/write.hpp>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <regex>
#include <tuple>

namespace {

using namespace std::chrono_literals;
using Velmar::Http::Server;
using asio::ip::tcp;

constexpr auto kServerLimit = 10s;  // no test waits longer for a peer

std::string readFileText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// One device certificate (key encrypted under the shipped pass phrase) per test program.
const std::filesystem::path& devicePem() {
    static tests::TempDir dir;
    static const std::filesystem::path pem = [] {
        platform::ProcessOptions options;
        options.timeout = 30s;
        auto made = platform::runProcess({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                                          "ec_paramgen_curve:prime256v1", "-days", "30", "-subj", "/CN=velmar-test",
                                          "-keyout", (dir.path() / "key.pem").string(), "-out",
                                          (dir.path() / "cert.pem").string(), "-passout", "pass:Qm7bT2xw"},
                                         options);
        EXPECT_TRUE(made && made->exit_code == 0);
        const auto path = dir.path() / "device.pem";
        std::ofstream(path) << readFileText(dir.path() / "cert.pem") << readFileText(dir.path() / "key.pem");
        return path;
    }();
    return pem;
}

std::string md5Hex(const std::string& text) {
    return Velmar::Http::Md5Hex(core::ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// A client on its own io_context; every wait is bounded.
class TestClient {
public:
    enum class Connect { now, later };

    // With Connect::later every descriptor the client needs is taken, and connect() takes none.
    explicit TestClient(std::uint16_t port, const char* source = nullptr, Connect when = Connect::now)
        : tls_(asio::ssl::context::tls_client) {
        stream_.emplace(io_, tls_);
        auto& socket = stream_->next_layer();
        socket.open(tcp::v4());
        if (source) socket.bind(tcp::endpoint(asio::ip::make_address(source), 0));
        if (when == Connect::now) connect(port);
    }

    void connect(std::uint16_t port) { stream_->next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port)); }

    bool handshake() {
        std::error_code result = asio::error::timed_out;
        stream_->async_handshake(asio::ssl::stream_base::client, [&](const std::error_code& e) { result = e; });
        run();
        return !result;
    }

    // Sends a request and reads one reply (head and Content-Length body); empty when the
    // connection closed first.
    std::string request(const std::string& text) {
        if (!send(text)) return {};
        return reply();
    }

    bool send(const std::string& text) {
        std::error_code written = asio::error::timed_out;
        asio::async_write(*stream_, asio::buffer(text), [&](const std::error_code& e, std::size_t) { written = e; });
        run();
        return !written;
    }

    std::string reply() {
        std::error_code error = asio::error::timed_out;
        asio::async_read_until(*stream_, asio::dynamic_buffer(in_), "\r\n\r\n",
                               [&](const std::error_code& e, std::size_t) { error = e; });
        run();
        if (error) return {};
        const auto head_end = in_.find("\r\n\r\n") + 4;
        std::smatch match;
        const std::string head = in_.substr(0, head_end);
        std::size_t length = 0;
        if (std::regex_search(head, match, std::regex("Content-Length: (\\d+)\r\n"))) length = std::stoul(match[1]);
        if (in_.size() < head_end + length) {
            asio::async_read(*stream_, asio::dynamic_buffer(in_), asio::transfer_exactly(head_end + length - in_.size()),
                             [&](const std::error_code& e, std::size_t) { error = e; });
            run();
            if (error) return {};
        }
        std::string whole = in_.substr(0, head_end + length);
        in_.erase(0, head_end + length);
        return whole;
    }

    // True when the server closes the connection (at the TCP or the TLS level) without sending.
    bool closedWithoutBytes(bool tls) {
        std::array<char, 64> buffer{};
        std::error_code error = asio::error::timed_out;
        std::size_t n = 0;
        const auto done = [&](const std::error_code& e, std::size_t count) {
            error = e;
            n = count;
        };
        if (tls) stream_->async_read_some(asio::buffer(buffer), done);
        else stream_->next_layer().async_read_some(asio::buffer(buffer), done);
        run();
        return error && error != asio::error::timed_out && n == 0;
    }

private:
    void run() {
        io_.restart();
        io_.run_for(kServerLimit);
        if (!io_.stopped()) {
            std::error_code ignored;
            stream_->next_layer().close(ignored);
            io_.restart();
            io_.run_for(1s);
        }
    }

    asio::io_context io_;
    asio::ssl::context tls_;
    std::optional<asio::ssl::stream<tcp::socket>> stream_;
    std::string in_;
};

// The static-file connection, counting what reaches its body store.
class RecordingConnection : public Velmar::Http::StaticFileConnection {
public:
    struct Counts {
        std::atomic<int> uploads_opened{0};
        std::atomic<std::uint64_t> bytes_stored{0};
    };

    RecordingConnection(Velmar::Http::ConnectionContext context, TlsStream stream, Counts& counts)
        : StaticFileConnection(std::move(context), std::move(stream)), counts_(counts) {}

protected:
    bool OpenUploadTarget(Velmar::Http::HttpRequest& request, std::int64_t length, bool chunked) override {
        ++counts_.uploads_opened;
        return StaticFileConnection::OpenUploadTarget(request, length, chunked);
    }
    bool WriteBodyChunk(core::ByteView bytes) override {
        counts_.bytes_stored += bytes.size();
        return StaticFileConnection::WriteBodyChunk(bytes);
    }

private:
    Counts& counts_;
};

// Takes every free descriptor below a lowered soft limit while it lives, but for `left_free` of
// them, so the next one a thread of this process asks for beyond those fails with EMFILE.
class DescriptorsTaken {
public:
    explicit DescriptorsTaken(int left_free = 0) {
        ::getrlimit(RLIMIT_NOFILE, &saved_);
        int highest = 0;
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
            highest = std::max(highest, std::stoi(entry.path().filename().string()));
        rlimit lowered = saved_;
        lowered.rlim_cur = static_cast<rlim_t>(highest + 16);
        ::setrlimit(RLIMIT_NOFILE, &lowered);
        takeTheRest();
        for (; left_free > 0 && !taken_.empty(); --left_free) {
            ::close(taken_.back());
            taken_.pop_back();
        }
    }
    ~DescriptorsTaken() { release(); }

    void takeTheRest() {
        for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) taken_.push_back(fd);
    }

    void release() {
        for (const int fd : taken_) ::close(fd);
        taken_.clear();
        ::setrlimit(RLIMIT_NOFILE, &saved_);
    }

private:
    rlimit saved_{};
    std::vector<int> taken_;
};

class HttpsServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(share_.path() / "docs");
        std::ofstream(share_.path() / "t.txt") << "0123456789";
        std::ofstream(share_.path() / "docs" / "index.htm") << "index";
    }
    void TearDown() override {
        if (server_) server_->Stop();
    }

    void makeServer(core::OperatingMode mode = core::OperatingMode::MODE_SERVER,
                    Velmar::Http::DigestNonceRegistry::RandomSource random = {}) {
        engine_.emplace(share_.path(), mode, std::move(random));
        server_ = Server::create(*engine_, settings_, body_store_,
                                 [this](Velmar::Http::ConnectionContext context, Velmar::Http::ConnBase::TlsStream stream) {
                                     slots_.push_back(context.slot);
                                     return std::make_shared<RecordingConnection>(std::move(context), std::move(stream),
                                                                                  counts_);
                                 });
    }

    void admit(const char* peer, std::uint8_t slot) {
        auto table = server_->CopyIPv4PeerTable();
        table[asio::ip::make_address_v4("127.0.0.1").to_bytes()].push_back({asio::ip::make_address_v4(peer).to_bytes(), slot});
        server_->ReplaceIPv4PeerTable(std::move(table));
    }

    void listen() {
        makeServer();
        admit("127.0.0.1", 2);
        server_->Start(devicePem());
        ASSERT_EQ(server_->state(), Server::State::listening);
    }

    // The request with a correct Digest answer to the challenge in `challenge_reply`.
    static std::string authorized(const std::string& challenge_reply, const std::string& path,
                                  const Velmar::Http::DigestCredential& pair, const std::string& nc = "00000001") {
        std::smatch match;
        EXPECT_TRUE(std::regex_search(challenge_reply, match, std::regex("nonce=\"([^\"]+)\"")));
        const std::string nonce = match[1];
        const std::string ha1 = md5Hex(pair.user + ":defaultRealm@velmar:" + pair.password);
        const std::string response = md5Hex(ha1 + ":" + nonce + ":" + nc + ":abc:auth:" + md5Hex("GET:" + path));
        return "GET " + path + " HTTP/1.1\r\nHost: x\r\nAuthorization: Digest username=\"" + pair.user +
               "\", realm=\"defaultRealm@velmar\", nonce=\"" + nonce + "\", uri=\"" + path +
               "\", qop=auth, nc=" + nc + ", cnonce=\"abc\", response=\"" + response + "\"\r\n\r\n";
    }

    // Passes Digest authentication once on the client's connection, after which its requests are
    // served without credentials.
    bool logIn(TestClient& client) {
        if (!client.handshake()) return false;
        const std::string challenge = client.request("GET /t.txt HTTP/1.1\r\nHost: x\r\n\r\n");
        return client.request(authorized(challenge, "/t.txt", settings_.server_mode_credential)).substr(0, 15) ==
               "HTTP/1.1 200 OK";
    }

    tests::TempDir share_;
    Velmar::Http::HttpsSettings settings_ = [] {
        Velmar::Http::HttpsSettings settings;
        settings.listen_v4 = asio::ip::make_address("127.0.0.1");
        settings.listen_v6 = asio::ip::make_address("::1");
        settings.listen_retry = 10ms;
        return settings;
    }();
    Velmar::Http::BodyStoreSettings body_store_{1 << 20, share_.path() / "bodies"};
    std::optional<tests::FakeHttpsEngine> engine_;
    RecordingConnection::Counts counts_;
    std::shared_ptr<Server> server_;
    std::vector<int> slots_;  // touched on the accept strand only, read after Stop
};

TEST_F(HttpsServerTest, StartAndStopFollowTheState) {
    makeServer();
    EXPECT_EQ(server_->Stop(), Server::State::idle);
    server_->Start(share_.path() / "missing.pem");
    EXPECT_EQ(server_->state(), Server::State::starting);
    server_->Start(devicePem());  // no effect while starting
    EXPECT_EQ(server_->state(), Server::State::starting);
    EXPECT_EQ(server_->Stop(), Server::State::starting);
    EXPECT_EQ(server_->state(), Server::State::idle);

    server_->Start(devicePem());
    EXPECT_EQ(server_->state(), Server::State::listening);
    EXPECT_NE(server_->boundPort(), 0);
    EXPECT_EQ(server_->Stop(), Server::State::listening);
    EXPECT_EQ(engine_->lock_clears.load(), 2);  // a new listen and its stop each empty the lock table

    // A restart listens again and serves.
    admit("127.0.0.1", 0);
    server_->Start(devicePem());
    ASSERT_EQ(server_->state(), Server::State::listening);
    TestClient client(server_->boundPort());
    EXPECT_TRUE(client.handshake());
}

TEST_F(HttpsServerTest, IoThreadsRunTimeCriticalWhileInputIsAway) {
    using platform::os::ThreadPriority;
    if (!tests::mayRaiseThreadPriority()) GTEST_SKIP() << "this process may not raise a thread's priority";

    makeServer();
    server_->Start(devicePem());
    ASSERT_EQ(server_->state(), Server::State::listening);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (server_->ioThreadIds().size() < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    const auto ids = server_->ioThreadIds();
    ASSERT_EQ(ids.size(), 2u);
    for (const auto priority : {ThreadPriority::timeCritical, ThreadPriority::normal}) {
        server_->SetIoThreadPriority(priority);
        for (const auto id : ids) EXPECT_EQ(platform::os::threadPriority(id), priority);
    }
    server_->Stop();
    EXPECT_TRUE(server_->ioThreadIds().empty());
}

TEST_F(HttpsServerTest, ListenIsRetriedUntilTheCertificateAppears) {
    makeServer();
    const auto pem = share_.path() / "later.pem";
    server_->Start(pem);
    EXPECT_EQ(server_->state(), Server::State::starting);
    std::filesystem::copy_file(devicePem(), pem);
    EXPECT_TRUE(tests::eventually([&] { return server_->state() == Server::State::listening; }));
}

TEST_F(HttpsServerTest, WrongPassPhraseDoesNotListen) {
    settings_.key_pass_phrase = "wrong123";
    makeServer();
    server_->Start(devicePem());
    EXPECT_EQ(server_->state(), Server::State::starting);
}

TEST_F(HttpsServerTest, OnlyListedPeersAreAdmittedWithTheirSlot) {
    makeServer();
    admit("127.0.0.2", 4);
    admit("127.0.0.1", 1);
    admit("127.0.0.1", 5);  // a later entry for the same peer plays no part
    server_->Start(devicePem());
    const auto port = server_->boundPort();

    TestClient unknown(port, "127.0.0.3");
    EXPECT_TRUE(unknown.closedWithoutBytes(false));

    TestClient listed(port, "127.0.0.1");
    EXPECT_TRUE(listed.handshake());
    TestClient other(port, "127.0.0.2");
    EXPECT_TRUE(other.handshake());
    server_->Stop();
    EXPECT_EQ(slots_, (std::vector<int>{1, 4}));
}

TEST_F(HttpsServerTest, ClosingASlotClosesOnlyItsConnections) {
    makeServer();
    admit("127.0.0.1", 1);
    admit("127.0.0.2", 4);
    server_->Start(devicePem());
    TestClient kept(server_->boundPort(), "127.0.0.1");
    TestClient closed(server_->boundPort(), "127.0.0.2");
    ASSERT_TRUE(kept.handshake());
    ASSERT_TRUE(closed.handshake());
    server_->CloseSlotConnections(4);
    EXPECT_TRUE(closed.closedWithoutBytes(true));
    EXPECT_EQ(kept.request("GET /t.txt HTTP/1.1\r\nHost: x\r\n\r\n").substr(0, 12), "HTTP/1.1 401");
}

// Without randomness there is no challenge that could not be replayed.
TEST_F(HttpsServerTest, ChallengeWithoutRandomnessFailsTheRequest) {
    makeServer(core::OperatingMode::MODE_SERVER, [](std::span<std::uint8_t>) -> core::Result<void> {
        return core::makeError(std::errc::io_error, "getrandom");
    });
    admit("127.0.0.1", 0);
    server_->Start(devicePem());
    TestClient client(server_->boundPort());
    ASSERT_TRUE(client.handshake());
    const std::string reply = client.request("GET /t.txt HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(reply.substr(0, 34), "HTTP/1.1 500 Internal Server Error");
    EXPECT_EQ(reply.find("WWW-Authenticate"), std::string::npos);
    EXPECT_TRUE(client.closedWithoutBytes(true));
}

TEST_F(HttpsServerTest, ClearedTablesCloseConnectionsAndRefuseNewOnes) {
    listen();
    TestClient client(server_->boundPort());
    ASSERT_TRUE(client.handshake());
    server_->ClearPeerTables();
    EXPECT_TRUE(client.closedWithoutBytes(true));
    TestClient later(server_->boundPort());
    EXPECT_TRUE(later.closedWithoutBytes(false));
}

TEST_F(HttpsServerTest, HeadTooLongClosesWithoutReply) {
    listen();
    TestClient client(server_->boundPort());
    ASSERT_TRUE(client.handshake());
    EXPECT_EQ(client.request("GET /t.txt HTTP/1.1\r\nX: " + std::string(9000, 'a')), "");
}

// Authentication holds for the connection: a 401 leaves it open for the answer, and once the
// answer passed, requests without credentials are served.
TEST_F(HttpsServerTest, ConnectionAuthenticatesOnceWithThePairOfItsMode) {
    const Velmar::Http::DigestCredential server_pair{"PeerLinkUserBravo22x", "Hb5*kR8vNq2mXz7*tW4cYp9LdF"};
    const Velmar::Http::DigestCredential client_pair{"PeerLinkUserAlpha1", "Wq7#pZr2mV9xcB4nL6sJ3y"};
    for (const auto mode : {core::OperatingMode::MODE_SERVER, core::OperatingMode::MODE_CLIENT}) {
        SCOPED_TRACE(static_cast<int>(mode));
        makeServer(mode);
        admit("127.0.0.1", 6);
        server_->Start(devicePem());
        const bool server_mode = mode == core::OperatingMode::MODE_SERVER;
        TestClient client(server_->boundPort());
        ASSERT_TRUE(client.handshake());
        const std::string plain = "GET /t.txt HTTP/1.1\r\nHost: x\r\n\r\n";
        const std::string challenge = client.request(plain);
        EXPECT_EQ(challenge.substr(0, 25), "HTTP/1.1 401 Unauthorized");
        const std::string refused =
            client.request(authorized(challenge, "/t.txt", server_mode ? client_pair : server_pair));
        EXPECT_EQ(refused.substr(0, 25), "HTTP/1.1 401 Unauthorized");
        const std::string served = client.request(authorized(refused, "/t.txt", server_mode ? server_pair : client_pair));
        EXPECT_EQ(served.substr(0, 15), "HTTP/1.1 200 OK");
        EXPECT_EQ(served.substr(served.size() - 10), "0123456789");
        const std::string again = client.request("GET /docs/ HTTP/1.1\r\nHost: x\r\n\r\n");
        EXPECT_EQ(again.substr(again.size() - 5), "index");
        server_->Stop();
        server_.reset();
    }
}

// A body of many pieces goes out in writes of several pieces each: whole, and by ranges that
// cross the seams of pieces and of writes, every byte as in the file and no byte more, so the
// next reply on the connection still reads right.
TEST_F(HttpsServerTest, LongBodiesArriveByteForByte) {
    std::string bytes(5 * 32768 + 777, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 131 + i / 251) & 0xFF);
    std::ofstream(share_.path() / "long.bin", std::ios::binary) << bytes;
    listen();
    TestClient client(server_->boundPort());
    ASSERT_TRUE(logIn(client));
    const auto get = [&client](const std::string& range) {
        const std::string reply = client.request("GET /long.bin HTTP/1.1\r\nHost: x\r\n" + range + "\r\n");
        const auto end = reply.find("\r\n\r\n");
        return std::pair(reply.substr(0, 12), end == std::string::npos ? "" : reply.substr(end + 4));
    };

    EXPECT_EQ(get(""), std::pair(std::string("HTTP/1.1 200"), bytes));
    EXPECT_EQ(get("Range: bytes=8000-100000\r\n"), std::pair(std::string("HTTP/1.1 206"), bytes.substr(8000, 92001)));
    const auto [status, multipart] = get("Range: bytes=10-40000,65530-65545,131000-\r\n");
    EXPECT_EQ(status, "HTTP/1.1 206");
    const std::pair<std::size_t, std::size_t> parts[] = {{10, 39991}, {65530, 16}, {131000, std::string::npos}};
    std::size_t at = 0;
    for (const auto& [first, length] : parts) {
        SCOPED_TRACE(first);
        at = multipart.find("\r\n\r\n" + bytes.substr(first, length), at);
        EXPECT_NE(at, std::string::npos);
    }
    EXPECT_TRUE(multipart.ends_with("--\r\n"));
    const std::string after = client.request("GET /t.txt HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_TRUE(after.ends_with("\r\n\r\n0123456789")) << after;
}

// Requests sent together are answered one by one, in order, each reply whole: the requests after
// the first are already read while its reply is on its way, and none may be lost among those bytes.
TEST_F(HttpsServerTest, PipelinedRequestsAreAnsweredInOrder) {
    listen();
    TestClient client(server_->boundPort());
    ASSERT_TRUE(logIn(client));
    struct Case {
        std::string request;
        std::string status;
        std::string body;
    };
    const Case kinds[] = {
        {"GET /t.txt HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 200", "0123456789"},
        {"GET /missing HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 404", ""},
        {"GET /t.txt HTTP/1.1\r\nHost: x\r\nRange: bytes=3-5\r\n\r\n", "HTTP/1.1 206", "345"},
        {"GET /docs/ HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 200", "index"},
    };
    std::string burst;
    constexpr int kRequests = 400;  // more than one read of the server takes
    for (int i = 0; i < kRequests; ++i) burst += kinds[i % 4].request;
    ASSERT_TRUE(client.send(burst));
    for (int i = 0; i < kRequests; ++i) {
        SCOPED_TRACE(i);
        const Case& expected = kinds[i % 4];
        const std::string reply = client.reply();
        ASSERT_EQ(reply.substr(0, 12), expected.status);
        const auto end = reply.find("\r\n\r\n");
        ASSERT_NE(end, std::string::npos);
        EXPECT_EQ(reply.substr(end + 4), expected.body);
    }
    const std::string after = client.request("GET /t.txt HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_TRUE(after.ends_with("\r\n\r\n0123456789")) << after;
}

TEST_F(HttpsServerTest, BodiesOfBothFramingsReachTheConnection) {
    listen();
    TestClient client(server_->boundPort());
    ASSERT_TRUE(logIn(client));
    std::string echoed = client.request(
        "POST /e HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n3;x=y\r\nabc\r\n4\r\ndefg\r\n0\r\n\r\n");
    EXPECT_EQ(echoed.substr(echoed.size() - 7), "abcdefg");
    // The body waits for the interim reply.
    const std::string interim = client.request("POST /e HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\n"
                                               "Content-Length: 5\r\n\r\n");
    EXPECT_EQ(interim, "HTTP/1.1 100 Continue\r\n\r\n");
    echoed = client.request("hello");
    EXPECT_EQ(echoed.substr(echoed.size() - 5), "hello");
    const std::string bad = client.request("POST /e HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n");
    EXPECT_EQ(bad.substr(0, 24), "HTTP/1.1 400 Bad Request");
    EXPECT_TRUE(client.closedWithoutBytes(true));
}

// A peer without credentials gets its 401 before a byte of its body is read, and its body reaches
// no store: a short one is read and dropped so the connection carries the next request, a long
// one (or one held back for 100 Continue) closes the connection once the peer has its 401.
TEST_F(HttpsServerTest, BodyOfAnUnauthenticatedRequestIsNeverStored) {
    listen();
    std::string long_chunked;
    for (int i = 0; i < 40; ++i) long_chunked += "2000\r\n" + std::string(8192, 'c') + "\r\n";
    long_chunked += "0\r\n\r\n";
    const std::string post = "POST /e HTTP/1.1\r\nHost: x\r\n";
    struct Case {
        const char* name;
        std::string head;  // sent alone; the 401 is read before anything else goes
        std::string body;  // sent after the 401
        bool says_close;   // the 401 announces the close
        bool kept;         // the connection carries the next request
    };
    const Case cases[] = {
        {"short body after the head", post + "Content-Length: 1000\r\n\r\n", std::string(1000, 'b'), false, true},
        {"short body with the head", post + "Content-Length: 1000\r\n\r\n" + std::string(1000, 'b'), "", false,
         true},
        {"short chunked body", post + "Transfer-Encoding: chunked\r\n\r\n", "3;x=y\r\nabc\r\n0\r\n\r\n", false,
         true},
        {"chunked GET", "GET /t.txt HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n", "1\r\na\r\n0\r\n\r\n",
         false, true},
        {"long announced length", post + "Content-Length: 1048576\r\n\r\n", std::string(8192, 'b'), true, false},
        // As a client that sends its body whole before it reads: the 401 must not be lost to a reset.
        {"long body with the head", post + "Content-Length: 4194304\r\n\r\n" + std::string(4194304, 'b'), "", true,
         false},
        {"long chunked body", post + "Transfer-Encoding: chunked\r\n\r\n", long_chunked, false, false},
        {"body held back for 100 Continue", post + "Expect: 100-continue\r\nContent-Length: 5\r\n\r\n", "hello",
         true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestClient client(server_->boundPort());
        ASSERT_TRUE(client.handshake());
        const std::string challenge = client.request(c.head);
        EXPECT_EQ(challenge.substr(0, 25), "HTTP/1.1 401 Unauthorized");
        EXPECT_EQ(challenge.find("Connection: close") != std::string::npos, c.says_close);
        if (c.kept) {
            // Had the body been taken for a head, this would be a 400.
            const std::string next = client.request(c.body + "GET /t.txt HTTP/1.1\r\nHost: x\r\n\r\n");
            EXPECT_EQ(next.substr(0, 25), "HTTP/1.1 401 Unauthorized");
        } else {
            client.send(c.body);  // may fail: the server is closing
            EXPECT_TRUE(client.closedWithoutBytes(true));
        }
    }
    EXPECT_EQ(counts_.uploads_opened.load(), 0);
    EXPECT_EQ(counts_.bytes_stored.load(), 0u);
    EXPECT_FALSE(std::filesystem::exists(body_store_.tempFolder));
}

// A captured answer played back on a new connection is refused; a client that counts up is
// served on any connection with the nonce it was given once.
TEST_F(HttpsServerTest, AnswerIsAcceptedOnceAndCountingClientsAreServed) {
    listen();
    const auto& pair = settings_.server_mode_credential;
    TestClient first(server_->boundPort());
    ASSERT_TRUE(first.handshake());
    const std::string challenge = first.request("GET /t.txt HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(first.request(authorized(challenge, "/t.txt", pair)).substr(0, 15), "HTTP/1.1 200 OK");
    TestClient replay(server_->boundPort());
    ASSERT_TRUE(replay.handshake());
    EXPECT_EQ(replay.request(authorized(challenge, "/t.txt", pair)).substr(0, 25), "HTTP/1.1 401 Unauthorized");
    for (const char* nc : {"00000003", "00000002"}) {
        SCOPED_TRACE(nc);
        TestClient next(server_->boundPort());
        ASSERT_TRUE(next.handshake());
        EXPECT_EQ(next.request(authorized(challenge, "/t.txt", pair, nc)).substr(0, 15), "HTTP/1.1 200 OK");
    }
}

// Out of descriptors, an accept fails at once for as long as the peer waits in the backlog;
// the loop waits instead of retrying at once, and takes the peer once descriptors are free.
// Descriptors run out before the server starts, but for what its listeners need, so each io
// thread meets the shortage at its first accepted socket.
TEST_F(HttpsServerTest, AcceptWaitsWhileDescriptorsRunOut) {
#if defined(VELMAR_ADDRESS_SANITIZER)
    GTEST_SKIP() << "the sanitizers check a virtual call's object with a pipe of their own, which this test takes away";
#endif
    settings_.accept_pause = 300ms;
    makeServer();
    admit("127.0.0.1", 2);
    TestClient client(0, nullptr, TestClient::Connect::later);
    const auto& pem = devicePem();
    DescriptorsTaken taken(3);  // the certificate file, then the two listeners
    server_->Start(pem);
    ASSERT_EQ(server_->state(), Server::State::listening);
    taken.takeTheRest();
    const auto tried = server_->acceptsTried();
    client.connect(server_->boundPort());
    ASSERT_TRUE(tests::eventually([&] { return server_->acceptsTried() > tried; }));
    // A loop that retried at once would make thousands of attempts in this while.
    EXPECT_FALSE(tests::eventually([&] { return server_->acceptsTried() > tried + 5; }, 500ms));
    // Accepts are dealt to the io threads in turn: by the third, each thread has had its turn.
    const bool went_on = tests::eventually([&] { return server_->acceptsTried() >= tried + 3; });
    EXPECT_TRUE(went_on);
    taken.release();
    EXPECT_TRUE(client.handshake());
    EXPECT_EQ(client.request("GET /t.txt HTTP/1.1\r\nHost: x\r\n\r\n").substr(0, 25), "HTTP/1.1 401 Unauthorized");
    // Stop would wait for ever for an accept loop that ended; such a run leaves the server to
    // the end of the process.
    if (!went_on) std::ignore = new std::shared_ptr<Server>(std::move(server_));
}

TEST_F(HttpsServerTest, PathsMapToFilesBelowTheRootOnly) {
    std::filesystem::create_directories(share_.path() / "empty");
    std::ofstream(share_.path().parent_path() / (share_.path().filename().string() + "-outside.txt")) << "secret";
    listen();
    TestClient client(server_->boundPort());
    ASSERT_TRUE(logIn(client));
    struct Case {
        std::string target;
        std::string status_line;
    };
    const Case cases[] = {
        {"/docs/", "HTTP/1.1 200 OK"},  // its index.htm
        {"/empty/", "HTTP/1.1 404 Not Found"},
        {"/../" + share_.path().filename().string() + "-outside.txt", "HTTP/1.1 404 Not Found"},
        {"/%2e%2e/" + share_.path().filename().string() + "-outside.txt", "HTTP/1.1 404 Not Found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        const std::string reply = client.request("GET " + c.target + " HTTP/1.1\r\nHost: x\r\n\r\n");
        EXPECT_EQ(reply.substr(0, c.status_line.size()), c.status_line);
        EXPECT_EQ(reply.find("secret"), std::string::npos);
    }
}

TEST_F(HttpsServerTest, StopClosesLiveConnectionsAndForgetsNonces) {
    listen();
    TestClient client(server_->boundPort());
    ASSERT_TRUE(client.handshake());
    const auto nonce = engine_->nonces.issue();
    EXPECT_EQ(server_->registry().LiveCount(), 1u);
    EXPECT_EQ(server_->Stop(), Server::State::listening);
    EXPECT_EQ(server_->registry().LiveCount(), 0u);
    EXPECT_FALSE(engine_->nonces.isKnown(*nonce));
    EXPECT_TRUE(client.closedWithoutBytes(true));
}

}  // namespace
