#include "universe/host/pipe_channel.hpp"

#include "core/filter_driver_codes.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/hex.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/universe/host/recording_channel_engine.hpp"

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/write.hpp>
#include <gtest/gtest.h>

#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using tests::hex;
using Velmar::Host::PipeChannel;

constexpr const char* kName = "hp";

// The helper's end, written from the frame's definition: blocking writes, reads with a deadline.
class HelperClient {
public:
    static std::optional<HelperClient> connect(const platform::Root& root) {
        asio::io_context io;
        std::optional<HelperClient> client;
        tests::eventually([&] {
            auto stream = platform::connectPipe(io.get_executor(), root, *Velmar::Host::HelperPipeName(kName));
            if (stream) client.emplace(stream->release());
            return client.has_value();
        });
        return client;
    }
    explicit HelperClient(int fd) : fd_(fd) {}
    HelperClient(HelperClient&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    ~HelperClient() {
        if (fd_ >= 0) ::close(fd_);
    }
    void send(const core::Bytes& bytes) { ASSERT_EQ(::write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size())); }
    void hello() {
        core::Bytes value(8);
        core::storeLe64(value.data(), core::CHANNEL_HELLO_VALUE);
        send(core::encodePipeChannelFrame(core::CHANNEL_MSG_HELLO, 0, value));
    }
    void mediaKey(std::uint8_t code, bool pressed) {
        send(core::encodePipeChannelFrame(core::CHANNEL_MSG_INPUT, 2, core::serialize(core::ChannelMediaKey{code, pressed})));
    }
    // Bytes the server wrote within the time, up to `count`.
    core::Bytes receive(std::size_t count, int timeout_ms = 5000) {
        core::Bytes got;
        while (got.size() < count) {
            pollfd in{fd_, POLLIN, 0};
            if (::poll(&in, 1, timeout_ms) <= 0) break;
            std::uint8_t buffer[64];
            const ssize_t n = ::read(fd_, buffer, std::min(sizeof buffer, count - got.size()));
            if (n <= 0) break;
            got.insert(got.end(), buffer, buffer + n);
        }
        return got;
    }
    bool closedByPeer(int timeout_ms = 5000) {
        pollfd in{fd_, POLLIN, 0};
        std::uint8_t byte;
        return ::poll(&in, 1, timeout_ms) == 1 && ::read(fd_, &byte, 1) <= 0;
    }

private:
    int fd_ = -1;
};

class PipeChannelTest : public ::testing::Test {
protected:
    explicit PipeChannelTest(PipeChannel::Options options = {std::chrono::milliseconds(20)}) : root_(temp_.path()) {
        channel_ = PipeChannel::create(engine_, asio::strand<asio::any_io_executor>(io_.get_executor()), root_, kName,
                                       options);
        channel_->Start();
        for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
    }
    ~PipeChannelTest() override {
        channel_->Stop();
        tests::eventually([&] { return engine_.stopped.load(); });
        work_.reset();
        for (auto& thread : threads_) thread.join();
    }
    HelperClient connected() {
        auto client = HelperClient::connect(root_);
        EXPECT_TRUE(client);
        EXPECT_TRUE(tests::eventually([&] { return channel_->state() == PipeChannel::State::connected; }));
        return std::move(*client);
    }
    // The media keys the engine got, in order; a media key is what each test sends last as a marker.
    std::vector<core::ChannelInput> inputsEndingWith(std::uint8_t marker) {
        tests::eventually([&] {
            const auto seen = engine_.seen();
            return !seen.empty() && std::holds_alternative<core::ChannelMediaKey>(seen.back()) &&
                   std::get<core::ChannelMediaKey>(seen.back()).code == marker;
        });
        return engine_.seen();
    }

    tests::TempDir temp_;
    platform::Root root_;
    tests::RecordingChannelEngine engine_;
    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> work_{io_.get_executor()};
    std::shared_ptr<PipeChannel> channel_;
    std::vector<std::thread> threads_;
};

TEST_F(PipeChannelTest, ActsOnInputOnlyAfterTheHelloAndWithExactLengths) {
    auto client = connected();
    const auto key = hex("0000 4B00 0200 0000 00000000");
    client.send(core::encodePipeChannelFrame(core::CHANNEL_MSG_INPUT, 0, key));  // before the hello
    client.send(core::encodePipeChannelFrame(core::CHANNEL_MSG_HELLO, 0, hex("0000000000000000")));
    client.mediaKey(1, true);  // still no good hello
    client.hello();
    client.send(core::encodePipeChannelFrame(core::CHANNEL_MSG_INPUT, 0, key));
    // A short keyboard record after a full one: the kept buffer still holds the earlier bytes.
    client.send(core::encodePipeChannelFrame(core::CHANNEL_MSG_INPUT, 0, core::Bytes(key.begin(), key.begin() + 4)));
    client.send(core::encodePipeChannelFrame(core::CHANNEL_MSG_INPUT, 1, hex("0000 0000 0000 0000 00000000 05000000 00000000 FEFF3EFF")));
    client.send(core::encodePipeChannelFrame(core::CHANNEL_MSG_INPUT, 1, {}));  // a mouse record of nothing
    client.send(core::encodePipeChannelFrame(0x61, 0, key));                  // a code nobody knows
    client.send(core::encodePipeChannelFrame(core::CHANNEL_MSG_INPUT, 0, core::Bytes(1000, 0xEF)));  // too long
    client.mediaKey(115, true);

    const auto seen = inputsEndingWith(115);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(std::get<core::KEYBOARD_INPUT_DATA>(seen[0]).make_code, 0x4B);
    EXPECT_EQ(std::get<core::MOUSE_INPUT_DATA>(seen[1]).last_x, 5);
    EXPECT_EQ(std::get<core::MOUSE_INPUT_DATA>(seen[1]).extra_information, core::REINJECTED_MOUSE_TAG);
    EXPECT_EQ(std::get<core::ChannelMediaKey>(seen[2]), (core::ChannelMediaKey{115, true}));
    EXPECT_GT(engine_.reads.load(), 0);
}

TEST_F(PipeChannelTest, ASecondConnectionNeedsItsOwnHello) {
    {
        auto client = connected();
        client.hello();
        client.mediaKey(113, true);
        inputsEndingWith(113);
    }
    auto again = connected();
    again.mediaKey(114, true);  // dropped: this connection has not said hello
    again.hello();
    again.mediaKey(115, false);
    const auto seen = inputsEndingWith(115);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(std::get<core::ChannelMediaKey>(seen[0]).code, 113);
}

TEST_F(PipeChannelTest, SendsTheTargetOnlyToAConnectedHelper) {
    channel_->SendTarget(1);  // nobody to tell yet, and nobody is told later
    auto client = connected();
    channel_->SendTarget(2);
    channel_->SendTarget(255);
    EXPECT_EQ(client.receive(12), hex("EF CC 5F 02 0000 EF CC 5F FF 0000"));
}

TEST_F(PipeChannelTest, StopClosesAConnectedHelperAndReportsTheFinalRest) {
    auto client = connected();
    client.hello();
    channel_->Stop();
    EXPECT_TRUE(client.closedByPeer());
    ASSERT_TRUE(tests::eventually([&] { return engine_.stopped.load(); }));
    EXPECT_EQ(channel_->state(), PipeChannel::State::idle);
    // No reconnection follows the final stop.
    asio::io_context io;
    EXPECT_FALSE(platform::connectPipe(io.get_executor(), root_, *Velmar::Host::HelperPipeName(kName)));
}

TEST_F(PipeChannelTest, AClientOfAnotherUserIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    // Open the folder up, so that the check of the peer's credentials is what keeps it out.
    auto dir = platform::pipeDir(root_, *Velmar::Host::HelperPipeName(kName));
    ASSERT_TRUE(tests::eventually([&] { return std::filesystem::exists(*dir / "socket"); }));
    for (const auto& path : {root_.dir(), root_.runDir(), *dir, *dir / "socket"})
        std::filesystem::permissions(path, std::filesystem::perms::all);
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
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setuid(65534) != 0) ::_exit(3);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) ::_exit(2);
        pollfd in{fd, POLLIN, 0};
        std::uint8_t byte = 0;
        ::_exit(::poll(&in, 1, 5000) == 1 && ::read(fd, &byte, 1) <= 0 ? 0 : 1);
    }
    ::close(folder);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(engine_.seen().empty());
    auto client = connected();  // the console user's helper still gets in
    client.hello();
    client.mediaKey(113, true);
    EXPECT_EQ(inputsEndingWith(113).size(), 1u);
}

// A short hello time, so a helper that never says hello meets it soon.
class PipeChannelHelloTimeTest : public PipeChannelTest {
protected:
    PipeChannelHelloTimeTest() : PipeChannelTest({std::chrono::milliseconds(20), std::chrono::milliseconds(300)}) {}
};

TEST_F(PipeChannelHelloTimeTest, AClientWithoutAGoodHelloIsClosedAfterTheHelloTime) {
    const struct {
        const char* what;
        std::optional<core::Bytes> hello_value;
    } cases[] = {{"silent", std::nullopt}, {"wrong hello", hex("0000000000000000")}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto client = connected();
        if (c.hello_value) client.send(core::encodePipeChannelFrame(core::CHANNEL_MSG_HELLO, 0, *c.hello_value));
        EXPECT_TRUE(client.closedByPeer());
    }
    // The pipe is offered again, and a helper that says hello in time keeps its connection.
    auto client = connected();
    client.hello();
    EXPECT_FALSE(client.closedByPeer(600));
    client.mediaKey(113, true);
    EXPECT_EQ(inputsEndingWith(113).size(), 1u);
}

TEST(HelperPipeName, TakesNamesOfOneToFiftyCharacters) {
    EXPECT_EQ(*Velmar::Host::HelperPipeName("hp"), "\\\\.\\pipe\\hp");
    EXPECT_TRUE(Velmar::Host::HelperPipeName(std::string(50, 'a')));
    EXPECT_FALSE(Velmar::Host::HelperPipeName(std::string(51, 'a')));
    EXPECT_FALSE(Velmar::Host::HelperPipeName(""));
}

}  // namespace
