#include "platform/impersonation.hpp"

#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/fsuid.h>
#include <unistd.h>

#include <fstream>
#include <future>

namespace {

constexpr platform::sessions::Token kNobody{65534, 65534};

class ImpersonationTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "impersonating another user needs root";
        std::filesystem::permissions(dir_.path(), std::filesystem::perms::owner_all | std::filesystem::perms::group_exec |
                                                      std::filesystem::perms::others_exec);
        std::ofstream(open_) << "x";
        std::ofstream(closed_) << "x";
        std::filesystem::permissions(open_, std::filesystem::perms::owner_all | std::filesystem::perms::others_read);
        std::filesystem::permissions(closed_, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    }

    static bool opens(const std::filesystem::path& path) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) ::close(fd);
        return fd >= 0;
    }

    tests::TempDir dir_;
    std::filesystem::path open_ = dir_.path() / "open.txt";
    std::filesystem::path closed_ = dir_.path() / "closed.txt";
};

TEST_F(ImpersonationTest, OpensWithTheUsersRightsUntilItEnds) {
    // A thread that already runs keeps the program's identity (new threads inherit the creator's).
    std::promise<void> go;
    auto other_opens = std::async(std::launch::async, [&, started = go.get_future()]() mutable {
        started.wait();
        return opens(closed_);
    });
    {
        auto scope = platform::Impersonation::begin(kNobody);
        if (!scope) {
            go.set_value();
            FAIL() << scope.error().message();
        }
        EXPECT_TRUE(opens(open_));
        EXPECT_FALSE(opens(closed_));
        go.set_value();
        EXPECT_TRUE(other_opens.get());
    }
    EXPECT_TRUE(opens(closed_));
    EXPECT_EQ(::setfsuid(static_cast<uid_t>(-1)), 0);
}

TEST_F(ImpersonationTest, ChecksTheUsersAccessAndReverts) {
    EXPECT_TRUE(platform::userHasAccess(kNobody, open_, platform::UserAccess::read));
    EXPECT_FALSE(platform::userHasAccess(kNobody, open_, platform::UserAccess::write));
    EXPECT_FALSE(platform::userHasAccess(kNobody, closed_, platform::UserAccess::read));
    EXPECT_FALSE(platform::userHasAccess(kNobody, dir_.path() / "missing", platform::UserAccess::read));
    EXPECT_TRUE(platform::userHasAccess({0, 0}, closed_, platform::UserAccess::write));
    EXPECT_TRUE(opens(closed_));
}

}  // namespace
