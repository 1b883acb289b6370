#include "platform/pipe.hpp"

#include "tests/support/temp_dir.hpp"

#include <asio/io_context.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>
#include <gtest/gtest.h>

#include <unistd.h>

namespace {

using platform::PipeListener;
using platform::PipeStream;

constexpr const char* kPipe = "\\\\.\\pipe\\{D80D1A34-809A-420C-AA26-D3C494AC0649}\\1";

// One pipe server on a root of the given length: the listener of the pipe's one instance and the
// client it accepted.
class PipeTest : public ::testing::TestWithParam<std::size_t> {
protected:
    PipeTest() : root_(tests::longPathBelow(temp_.path(), GetParam())) {}

    void offer() {
        auto listener = PipeListener::create(io_.get_executor(), root_, kPipe, ::getuid());
        ASSERT_TRUE(listener) << listener.error().message();
        listener_ = std::move(*listener);
        listener_->asyncAccept([this](std::error_code ec, PipeStream stream) {
            ASSERT_FALSE(ec) << ec.message();
            accepted_.emplace(std::move(stream));
        });
    }
    core::Result<PipeStream> connect() { return platform::connectPipe(io_.get_executor(), root_, kPipe); }

    tests::TempDir temp_;
    platform::Root root_;
    asio::io_context io_;
    std::unique_ptr<PipeListener> listener_;
    std::optional<PipeStream> accepted_;
};

TEST_P(PipeTest, CarriesBytesBothWaysAndKnowsItsPeer) {
    offer();
    auto client = connect();
    ASSERT_TRUE(client) << client.error().message();
    io_.run();
    ASSERT_TRUE(accepted_);
    const std::uint8_t hello[] = {0xEF, 0xCC, 15};
    asio::write(*client, asio::buffer(hello));
    std::uint8_t got[3] = {};
    asio::read(*accepted_, asio::buffer(got));
    EXPECT_EQ(got[2], 15);
    asio::write(*accepted_, asio::buffer(got, 1));
    asio::read(*client, asio::buffer(got, 1));
    EXPECT_EQ(got[0], 0xEF);
    auto peer = platform::pipePeer(*accepted_);
    ASSERT_TRUE(peer);
    EXPECT_EQ(peer->pid, ::getpid());
    EXPECT_EQ(peer->uid, ::getuid());
}

TEST_P(PipeTest, ASecondClientIsBusyAtOnceUntilTheFirstLeaves) {
    offer();
    auto first = connect();
    ASSERT_TRUE(first);
    // The first client waits to be accepted (the server's loop has not run yet): the instance is
    // taken already, and a second client is neither queued nor dropped later.
    auto second = connect();
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().code, std::errc::device_or_resource_busy);
    io_.run();
    ASSERT_TRUE(accepted_);
    second = connect();
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().code, std::errc::device_or_resource_busy);
    // A second instance of the name cannot be made while the first exists.
    EXPECT_FALSE(PipeListener::create(io_.get_executor(), root_, kPipe, ::getuid()));

    // The first client leaves and the server lets the instance go: no pipe until it offers again.
    first->close();
    accepted_.reset();
    listener_.reset();
    second = connect();
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().code, std::errc::no_such_file_or_directory);
    offer();
    second = connect();
    ASSERT_TRUE(second) << second.error().message();
    io_.restart();
    io_.run();
    ASSERT_TRUE(accepted_);
    const std::uint8_t byte = 7;
    asio::write(*second, asio::buffer(&byte, 1));  // taken, not dropped
    std::uint8_t got = 0;
    asio::read(*accepted_, asio::buffer(&got, 1));
    EXPECT_EQ(got, 7);
}

// Roots of 200 and more characters pass what a socket address holds.
INSTANTIATE_TEST_SUITE_P(RootLengths, PipeTest, ::testing::Values(40u, 200u, 400u),
                         [](const auto& info) { return "Root" + std::to_string(info.param); });

}  // namespace
