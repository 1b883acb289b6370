#include "platform/user_file.hpp"

#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/fsuid.h>
#include <unistd.h>

#include <fstream>
#include <thread>

namespace {

namespace fs = std::filesystem;

constexpr platform::sessions::Token kRoot{0, 0};
constexpr platform::sessions::Token kNobody{65534, 65534};
// No account of its own: its groups are its gid alone.
constexpr platform::sessions::Token kStranger{65533, 65533};

class OpenFileAsUserTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "opening as another user needs root";
        fs::permissions(dir_.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
        make(everyone_, fs::perms::owner_read | fs::perms::others_read);
        make(service_only_, fs::perms::owner_read);
        make(nobody_only_, fs::perms::owner_read);
        ASSERT_EQ(::chown(nobody_only_.c_str(), kNobody.uid, kNobody.gid), 0);
    }

    static void make(const fs::path& path, fs::perms perms) {
        std::ofstream(path) << path.filename().string();
        fs::permissions(path, perms);
    }

    // What an open as `user` reads; "refused" when it fails.
    static std::string readAs(const platform::sessions::Token& user, const fs::path& path) {
        const auto fd = platform::openFileAsUser(user, path);
        if (!fd) return "refused";
        char buffer[64] = {};
        const ssize_t n = ::read(*fd, buffer, sizeof buffer);
        ::close(*fd);
        return n < 0 ? "unreadable" : std::string(buffer, static_cast<std::size_t>(n));
    }

    tests::TempDir dir_;
    fs::path everyone_ = dir_.path() / "everyone.txt";
    fs::path service_only_ = dir_.path() / "service.txt";
    fs::path nobody_only_ = dir_.path() / "nobody.txt";
};

// One thread opens for several users in turn, as an io thread does when the console user
// changes: each open has its own user's rights, never those of the user before it, nor the
// program's, and the thread itself keeps the program's identity throughout.
TEST_F(OpenFileAsUserTest, OpensWithEachUsersRightsAndLeavesTheThreadAsItWas) {
    const struct {
        const char* what;
        platform::sessions::Token user;
        const fs::path& path;
        std::string read;
    } cases[] = {
        {"nobody, a file for everyone", kNobody, everyone_, "everyone.txt"},
        {"nobody, the service's file", kNobody, service_only_, "refused"},
        {"nobody, its own file", kNobody, nobody_only_, "nobody.txt"},
        {"another user after nobody, nobody's file", kStranger, nobody_only_, "refused"},
        {"another user, a file for everyone", kStranger, everyone_, "everyone.txt"},
        {"the service's own account, its file", kRoot, service_only_, "service.txt"},
        {"nobody after the service's account, the service's file", kNobody, service_only_, "refused"},
        {"nobody, a missing file", kNobody, dir_.path() / "missing.txt", "refused"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(readAs(c.user, c.path), c.read);
        EXPECT_EQ(::setfsuid(static_cast<uid_t>(-1)), 0);
        EXPECT_EQ(::setfsgid(static_cast<gid_t>(-1)), 0);
        const int fd = ::open(service_only_.c_str(), O_RDONLY | O_CLOEXEC);
        EXPECT_GE(fd, 0);
        if (fd >= 0) ::close(fd);
    }
}

// Each thread keeps what it handed the kernel for itself: a thread's first open as a user is
// not the last one of another thread.
TEST_F(OpenFileAsUserTest, ThreadsOpenForTheirOwnUsers) {
    EXPECT_EQ(readAs(kNobody, service_only_), "refused");
    std::string other;
    std::thread([&] { other = readAs(kRoot, service_only_); }).join();
    EXPECT_EQ(other, "service.txt");
    EXPECT_EQ(readAs(kNobody, service_only_), "refused");
    std::thread([&] { other = readAs(kNobody, service_only_); }).join();
    EXPECT_EQ(other, "refused");
}

}  // namespace
