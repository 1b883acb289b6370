#include "platform/local_socket.hpp"

#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

namespace {

using platform::connectLocalSocket;
using platform::listenLocalSocket;
using platform::WhenQueueFull;

class LocalSocketTest : public ::testing::Test {
protected:
    // A fresh folder of the given path length, holding nothing yet.
    std::filesystem::path folderOfLength(std::size_t length) {
        auto dir = tests::longPathBelow(temp_.path(), length);
        std::filesystem::create_directories(dir);
        return dir;
    }

    tests::TempDir temp_;
};

TEST_F(LocalSocketTest, ListensAndConnectsWhateverTheFolderLength) {
    // 107 bytes is all of a path an address holds (unix(7)); the longer ones are roots below deep
    // home folders.
    for (const std::size_t length : {40u, 100u, 107u, 200u, 1000u}) {
        SCOPED_TRACE(length);
        const auto path = folderOfLength(length) / "socket";
        auto listening = listenLocalSocket(path, 1);
        ASSERT_TRUE(listening) << listening.error().message();
        EXPECT_TRUE(std::filesystem::is_socket(path));
        for (const auto when_full : {WhenQueueFull::fail, WhenQueueFull::wait}) {
            auto connected = connectLocalSocket(path, when_full);
            ASSERT_TRUE(connected) << connected.error().message();
            const int accepted = ::accept(*listening, nullptr, nullptr);
            ASSERT_GE(accepted, 0);
            char byte = 'v';
            EXPECT_EQ(::send(*connected, &byte, 1, MSG_NOSIGNAL), 1);
            byte = 0;
            EXPECT_EQ(::recv(accepted, &byte, 1, 0), 1);  // a blocking socket, whichever way it connected
            EXPECT_EQ(byte, 'v');
            ::close(accepted);
            ::close(*connected);
        }
        ::close(*listening);
    }
}

TEST_F(LocalSocketTest, FailsCleanlyWithoutAListener) {
    const auto dir = folderOfLength(300);
    const struct {
        const char* what;
        std::filesystem::path path;
        std::errc expected;
    } cases[] = {
        {"no such socket", dir / "socket", std::errc::no_such_file_or_directory},
        {"no such folder", dir / "missing" / "socket", std::errc::no_such_file_or_directory},
        {"a name longer than an address", dir / std::string(120, 'n'), std::errc::filename_too_long},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto connected = connectLocalSocket(c.path, WhenQueueFull::wait);
        ASSERT_FALSE(connected);
        EXPECT_EQ(connected.error().code, c.expected);
    }
    auto listening = listenLocalSocket(dir / std::string(120, 'n'), 1);
    ASSERT_FALSE(listening);
    EXPECT_EQ(listening.error().code, std::errc::filename_too_long);
}

TEST_F(LocalSocketTest, AFullQueueFailsTheConnectAtOnceWhenAsked) {
    const auto path = folderOfLength(200) / "socket";
    auto listening = listenLocalSocket(path, 0);  // room for one waiting client
    ASSERT_TRUE(listening);
    auto first = connectLocalSocket(path, WhenQueueFull::fail);
    ASSERT_TRUE(first);
    auto second = connectLocalSocket(path, WhenQueueFull::fail);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().code, std::errc::resource_unavailable_try_again);
    ::close(*first);
    ::close(*listening);
}

}  // namespace
