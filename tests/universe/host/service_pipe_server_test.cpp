#include "universe/host/service_pipe_server.hpp"

#include "core/data_frame.hpp"

#include "tests/support/child_process.hpp"
#include "tests/support/pipe_test_client.hpp"
#include "tests/support/temp_dir.hpp"

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using core::ParsedPipeFrame;
using Velmar::Host::ServicePipeServer;
using tests::PipeTestClient;

// Records what the server asks of its engine.
class RecordingEngine : public Velmar::Host::ServicePipeEngine {
public:
    core::OperatingMode mode() const override { return core::OperatingMode::MODE_SERVER; }
    core::RadioAddress radioAddress() const override { return {0x11, 0x22, 0x33, 0x44, 0x55, 0x66}; }
    std::string htmlEventName() const override { return "html-event"; }
    std::string richTextEventName() const override { return "rich-event"; }
    bool hasConsoleUserToken() const override {
        std::lock_guard lock(mutex);
        return token.has_value();
    }
    void setConsoleUserToken(std::optional<platform::sessions::Token> t) override {
        std::lock_guard lock(mutex);
        token = t;
    }
    void onHello() override { ++hellos; }
    void dispatchPipeCommand(const ParsedPipeFrame& frame) override {
        std::lock_guard lock(mutex);
        commands.push_back(frame.code);
    }
    void cancelRichTextExchange() override {}
    void onPipeConnectionClosed(bool rich_text, bool file_list) override {
        ++closes;
        rich_text_abandoned += rich_text;
        file_list_abandoned += file_list;
    }
    void onPipeIdle(bool stop_requested) override { stopped = stopped || stop_requested; }

    std::vector<std::uint8_t> commandsSeen() {
        std::lock_guard lock(mutex);
        return commands;
    }
    std::optional<platform::sessions::Token> tokenSeen() {
        std::lock_guard lock(mutex);
        return token;
    }

    mutable std::mutex mutex;
    std::optional<platform::sessions::Token> token;
    std::vector<std::uint8_t> commands;
    std::atomic<int> hellos{0}, closes{0}, rich_text_abandoned{0}, file_list_abandoned{0};
    std::atomic<bool> stopped{false};
};

class ServicePipeServerTest : public ::testing::Test {
protected:
    explicit ServicePipeServerTest(ServicePipeServer::Options options = {std::chrono::milliseconds(50)})
        : root_(temp_.path()) {
        server_ = ServicePipeServer::create(engine_, asio::strand<asio::any_io_executor>(io_.get_executor()), root_,
                                            options);
        server_->StartServicePipe();
        thread_ = std::thread([this] { io_.run(); });
    }
    ~ServicePipeServerTest() override {
        server_->StopServicePipe();
        tests::eventually([&] { return engine_.stopped.load(); });
        work_.reset();
        thread_.join();
    }

    PipeTestClient connect() {
        auto client = PipeTestClient::connect(root_, ServicePipeServer::pipeName(1));
        EXPECT_TRUE(client);
        return std::move(*client);
    }
    void sayHello(PipeTestClient& client) {
        client.sendHello(core::PIPE_ID_VALUE);
        auto answer = client.receive();
        ASSERT_TRUE(answer);
        ASSERT_EQ(answer->code, core::PipeEvent::PIPE_EVT_HELLO);
    }

    tests::TempDir temp_;
    platform::Root root_;
    RecordingEngine engine_;
    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> work_{io_.get_executor()};
    std::shared_ptr<ServicePipeServer> server_;
    std::thread thread_;
};

TEST_F(ServicePipeServerTest, HelloIsAnsweredWithTheStatusBlock) {
    EXPECT_FALSE(server_->SendPipeFrame(25, 0, nullptr, 0));  // nobody connected yet
    auto client = connect();
    client.sendHello(core::PIPE_ID_VALUE);
    auto answer = client.receive();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->code, 15);
    EXPECT_EQ(answer->parameter, 0);
    ASSERT_EQ(answer->payload.size(), 88u);
    auto block = core::parseServiceStatusBlock(answer->payload);
    EXPECT_EQ(block->mode, 1);
    EXPECT_EQ(block->radio, engine_.radioAddress());
    EXPECT_EQ(block->html_event_name, "html-event");
    EXPECT_EQ(block->rich_text_event_name, "rich-event");
    EXPECT_TRUE(tests::eventually([&] { return engine_.hellos == 1; }));

    const std::uint8_t state = 0x05;
    EXPECT_TRUE(server_->SendPipeFrame(25, 2, &state, 1));
    auto event = client.receive();
    ASSERT_TRUE(event);
    EXPECT_EQ(event->code, 25);
    EXPECT_EQ(event->parameter, 2);
    EXPECT_EQ(event->payload, (core::Bytes{0x05}));
}

TEST_F(ServicePipeServerTest, NothingIsActedOnBeforeAGoodHello) {
    auto client = connect();
    client.send(core::PipeCommand::PIPE_CMD_SESSION_ID, 0, {1, 0, 0, 0});
    client.send(core::PipeCommand::PIPE_CMD_GENERAL_SETTINGS, 0, {1, 1, 0, 0, 0, 0});
    client.sendHello(0x1234);                                     // wrong value: no answer
    client.send(core::PipeCommand::PIPE_CMD_HELLO, 0, {});        // empty hello: not even looked at
    client.send(core::PipeCommand::PIPE_CMD_DRAG_END, 0, {});
    EXPECT_FALSE(client.receive(std::chrono::milliseconds(300)));
    EXPECT_TRUE(engine_.commandsSeen().empty());
    EXPECT_FALSE(engine_.tokenSeen());

    // A hello longer than 8 bytes counts by its first 8; after it commands flow.
    core::Bytes long_hello(36, 0);
    for (int i = 0; i < 8; ++i) long_hello[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(core::PIPE_ID_VALUE >> (8 * i));
    client.send(core::PipeCommand::PIPE_CMD_HELLO, 0, long_hello);
    ASSERT_TRUE(client.receive());
    client.send(core::PipeCommand::PIPE_CMD_DRAG_END, 0, {});
    EXPECT_TRUE(tests::eventually([&] { return engine_.commandsSeen() == std::vector<std::uint8_t>{67}; }));
}

TEST_F(ServicePipeServerTest, SessionIdGivesTheConsoleUsersTokenOnlyForTheClientsOwnSession) {
    auto client = connect();
    sayHello(client);
    client.send(core::PipeCommand::PIPE_CMD_SESSION_ID, 0, {2, 0, 0, 0});  // not the console session
    client.send(core::PipeCommand::PIPE_CMD_DRAG_END, 0, {});
    ASSERT_TRUE(tests::eventually([&] { return engine_.commandsSeen().size() == 1; }));
    EXPECT_FALSE(engine_.tokenSeen());
    client.send(core::PipeCommand::PIPE_CMD_SESSION_ID, 0, {1, 0, 0, 0});
    ASSERT_TRUE(tests::eventually([&] { return engine_.tokenSeen().has_value(); }));
    EXPECT_EQ(engine_.tokenSeen()->uid, ::getuid());
}

TEST_F(ServicePipeServerTest, ClientKilledMidFrameIsReplacedAfterTheRetry) {
    {
        auto client = connect();
        sayHello(client);
        client.send(core::PipeCommand::PIPE_CMD_SESSION_ID, 0, {1, 0, 0, 0});
        ASSERT_TRUE(tests::eventually([&] { return engine_.tokenSeen().has_value(); }));
        client.sendRaw({0xEF, 0xCC, 31, 0, 6});  // cut off inside the length
    }
    EXPECT_TRUE(tests::eventually([&] { return engine_.closes == 1; }));
    EXPECT_FALSE(engine_.tokenSeen());  // the token goes with the connection
    auto again = connect();
    sayHello(again);  // a fresh parser: the half frame is gone
}

TEST_F(ServicePipeServerTest, OneClientAtATime) {
    std::optional<PipeTestClient> first = connect();
    sayHello(*first);
    EXPECT_FALSE(PipeTestClient::connect(root_, ServicePipeServer::pipeName(1), std::chrono::milliseconds(200)));
    // The pipe is busy, as a Windows pipe of one instance is: the client may wait and try again.
    asio::io_context io;
    auto second = platform::connectPipe(io.get_executor(), root_, ServicePipeServer::pipeName(1));
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().code, std::errc::device_or_resource_busy);
    first.reset();
    auto later = connect();  // once the pipe is offered again
    sayHello(later);
}

TEST_F(ServicePipeServerTest, VersionMismatchWaitsForTheNextHelloAndComesOnce) {
    server_->ReportVersionMismatch();
    auto client = connect();
    sayHello(client);
    auto mismatch = client.receive();
    ASSERT_TRUE(mismatch);
    EXPECT_EQ(mismatch->code, core::PipeEvent::PIPE_EVT_VERSION_MISMATCH);
    client.sendHello(core::PIPE_ID_VALUE);
    ASSERT_TRUE(client.receive());
    EXPECT_FALSE(client.receive(std::chrono::milliseconds(200)));
}

TEST_F(ServicePipeServerTest, OversizedHeapFrameClosesTheConnection) {
    auto client = connect();
    sayHello(client);
    client.sendRaw({0xEF, 0xCC, core::PipeCommand::PIPE_CMD_DROP_FILES, 0, 0xFF, 0xFF, 0xFF});
    EXPECT_TRUE(client.closedByPeer(std::chrono::seconds(5)));
}

// The desktop program sends the HTML of a large document, up to what a frame's length holds.
TEST_F(ServicePipeServerTest, ClipboardDataOfTwelveMebibytesIsTaken) {
    auto client = connect();
    sayHello(client);
    client.send(core::PipeCommand::PIPE_CMD_CLIPBOARD_DATA, core::DATA_MSG_HTML, core::Bytes(12u << 20, 'h'));
    EXPECT_TRUE(tests::eventually([&] { return !engine_.commandsSeen().empty(); }));
    EXPECT_EQ(engine_.commandsSeen(), std::vector<std::uint8_t>{core::PipeCommand::PIPE_CMD_CLIPBOARD_DATA});
    EXPECT_FALSE(client.closedByPeer(std::chrono::milliseconds(100)));
}

// The end of the rich exchange and the file list are the answers the engine waited for; a pipe
// lost after them abandons nothing.
TEST_F(ServicePipeServerTest, AnsweredRequestsAreNotAbandonedWhenTheClientGoes) {
    {
        auto client = connect();
        sayHello(client);
        server_->setRichTextOutstanding();
        server_->setFileListRequested();
        client.send(core::PipeCommand::PIPE_CMD_CLIPBOARD_DATA, core::DATA_MSG_NEXT_FLAG);
        client.send(core::PipeCommand::PIPE_CMD_CLIPBOARD_DATA, core::DATA_MSG_FILE_LIST, core::Bytes{'x'});
        EXPECT_TRUE(tests::eventually([&] { return engine_.commandsSeen().size() == 2; }));
    }
    EXPECT_TRUE(tests::eventually([&] { return engine_.closes == 1; }));
    EXPECT_EQ(engine_.rich_text_abandoned, 0);
    EXPECT_EQ(engine_.file_list_abandoned, 0);
}

TEST_F(ServicePipeServerTest, RichTextOutstandingIsCancelledWhenTheClientGoes) {
    {
        auto client = connect();
        sayHello(client);
        server_->setRichTextOutstanding();
    }
    EXPECT_TRUE(tests::eventually([&] { return engine_.closes == 1; }));
    EXPECT_EQ(engine_.rich_text_abandoned, 1);
}

// Small limits, so a client that misbehaves meets them soon.
class ServicePipeServerLimitsTest : public ServicePipeServerTest {
protected:
    static constexpr std::size_t kQueueLimit = 16 * 1024;
    ServicePipeServerLimitsTest()
        : ServicePipeServerTest({std::chrono::milliseconds(50), std::chrono::milliseconds(300), kQueueLimit}) {}
};

TEST_F(ServicePipeServerLimitsTest, AClientWithoutAGoodHelloIsClosedAfterTheHelloTime) {
    const struct {
        const char* what;
        std::optional<std::uint64_t> hello;
    } cases[] = {{"silent", std::nullopt}, {"wrong hello", 0x1234}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const int closes = engine_.closes;
        auto client = connect();
        if (c.hello) client.sendHello(*c.hello);
        EXPECT_TRUE(client.closedByPeer(std::chrono::seconds(5)));
        EXPECT_TRUE(tests::eventually([&] { return engine_.closes == closes + 1; }));
    }
    // The pipe is offered again, and a client that says hello in time keeps its connection.
    auto client = connect();
    sayHello(client);
    EXPECT_FALSE(client.closedByPeer(std::chrono::milliseconds(600)));
}

TEST_F(ServicePipeServerLimitsTest, AClientThatNeverReadsIsClosedAtTheQueueBound) {
    auto client = connect();
    sayHello(client);
    // More than the socket's buffers and the bound hold together, many times over.
    const std::vector<std::uint8_t> payload(1024, 0x5A);
    int sent = 0;
    while (sent < 20000 && server_->SendPipeFrame(core::PipeEvent::PIPE_EVT_DRAG_REPORT, 0, payload.data(), payload.size()))
        ++sent;
    EXPECT_LT(sent, 20000);
    EXPECT_TRUE(tests::eventually([&] { return engine_.closes == 1; }));
    // As after a client lost: the pipe is offered again.
    auto again = connect();
    sayHello(again);
}

TEST_F(ServicePipeServerTest, AClientOfAnotherUserIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    // Open the folder up, so that the check of the peer's credentials is what keeps it out.
    auto dir = platform::pipeDir(root_, ServicePipeServer::pipeName(1));
    ASSERT_TRUE(tests::eventually([&] { return std::filesystem::exists(*dir / "socket"); }));
    std::filesystem::permissions(root_.runDir(), std::filesystem::perms::all);
    std::filesystem::permissions(root_.dir(), std::filesystem::perms::all);
    std::filesystem::permissions(*dir, std::filesystem::perms::all);
    std::filesystem::permissions(*dir / "socket", std::filesystem::perms::all);
    // The process has io threads, so the child may only make async-signal-safe calls (a lock another
    // thread held at the fork stays taken there, the sanitizers' allocator lock among them):
    // everything it needs is made before the fork.
    const int folder = ::open(dir->c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = "/proc/self/fd/" + std::to_string(folder) + "/socket";
    ASSERT_LT(path.size(), sizeof address.sun_path);
    path.copy(address.sun_path, path.size());
    core::Bytes hello{0xEF, 0xCC, 15, 0, 8, 0, 0};
    for (int i = 0; i < 8; ++i) hello.push_back(static_cast<std::uint8_t>(core::PIPE_ID_VALUE >> (8 * i)));
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setuid(65534) != 0) ::_exit(3);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) ::_exit(2);
        if (::send(fd, hello.data(), hello.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(hello.size())) ::_exit(0);
        pollfd readable{fd, POLLIN, 0};
        std::uint8_t byte = 0;
        ::_exit(::poll(&readable, 1, 500) == 1 && ::recv(fd, &byte, 1, 0) == 1 ? 1 : 0);
    }
    ::close(folder);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    auto client = connect();  // the console user still gets in
    sayHello(client);
}

}  // namespace

// A client that the kernel accepted just as the stop began must not keep the stop from ending.
// The window is narrow, so the test races a connect with the stop many times on two io threads.
TEST(ServicePipeServerStopTest, AClientAcceptedWhileTheStopIsUnderWayIsDropped) {
    tests::TempDir temp;
    const platform::Root root(temp.path());
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(round);
        RecordingEngine engine;
        asio::io_context io;
        auto server = ServicePipeServer::create(engine, asio::strand<asio::any_io_executor>(io.get_executor()), root,
                                                {std::chrono::milliseconds(50)});
        server->StartServicePipe();
        // The threads must not leave before the stop has run its course: an io_context that finds
        // itself without work for a moment returns from run(), and the stop posted after it would
        // never run.
        auto busy = asio::make_work_guard(io);
        std::vector<std::thread> threads;
        for (int i = 0; i < 2; ++i) threads.emplace_back([&io] { io.run(); });
        const auto socket = *platform::pipeDir(root, ServicePipeServer::pipeName(1)) / "socket";
        ASSERT_TRUE(tests::eventually([&] { return std::filesystem::exists(socket); }));
        std::optional<PipeTestClient> client;
        std::thread connecting(
            [&] { client = PipeTestClient::connect(root, ServicePipeServer::pipeName(1), std::chrono::milliseconds(0)); });
        server->StopServicePipe();
        connecting.join();
        const bool stopped = tests::eventually([&] { return engine.stopped.load(); });
        client.reset();
        busy.reset();
        if (!stopped) io.stop();  // a hung close would keep the threads forever
        for (auto& thread : threads) thread.join();
        ASSERT_TRUE(stopped);
    }
}
