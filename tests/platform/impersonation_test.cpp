#include "platform/impersonation.hpp"

#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/fsuid.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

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

// A scope begun inside another puts back what the outer one set, not the program's identity,
// also when the inner one found the thread already as its user and switched nothing.
TEST_F(ImpersonationTest, InnerScopeRevertsToTheOuterOne) {
    for (const platform::sessions::Token inner : {kNobody, platform::sessions::Token{0, 0}}) {
        SCOPED_TRACE(inner.uid);
        {
            auto outer = platform::Impersonation::begin(kNobody);
            ASSERT_TRUE(outer) << outer.error().message();
            {
                auto nested = platform::Impersonation::begin(inner);
                ASSERT_TRUE(nested) << nested.error().message();
                EXPECT_EQ(opens(closed_), inner.uid == 0);
            }
            EXPECT_TRUE(opens(open_));
            EXPECT_FALSE(opens(closed_));
            EXPECT_EQ(static_cast<uid_t>(::setfsuid(static_cast<uid_t>(-1))), kNobody.uid);
        }
        EXPECT_TRUE(opens(closed_));
        EXPECT_EQ(::setfsuid(static_cast<uid_t>(-1)), 0);
    }
}

// Runs what it is asked on one thread of its own, which lives as long as it does.
class OneThread {
public:
    OneThread() : thread_([this] { serve(); }) {}
    ~OneThread() {
        ask({});
        thread_.join();
    }

    // Nothing asked ends the thread.
    template <typename Task>
    auto ask(Task task) {
        decltype(task()) answer{};
        ask(std::function<void()>([&] { answer = task(); }));
        return answer;
    }

    void ask(std::function<void()> task) {
        std::unique_lock lock(mutex_);
        task_ = std::move(task);
        asked_ = true;
        changed_.notify_all();
        changed_.wait(lock, [this] { return !asked_; });
    }

private:
    void serve() {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [this] { return asked_; });
            const bool last = !task_;
            if (task_) task_();
            asked_ = false;
            changed_.notify_all();
            if (last) return;
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::function<void()> task_;
    bool asked_ = false;
    std::thread thread_;
};

// Groups are looked up once while the account files stay as they were, and again once the kernel
// has reported any change an account tool makes: a file rewritten, replaced, touched or removed.
// Each thread keeps its own last answer, and the report reaches every thread's.
TEST(AccountGroupsTest, LooksUpAgainOnlyAfterAnAccountFileChanged) {
    tests::TempDir dir;
    const auto passwd = dir.path() / "passwd";
    const auto group = dir.path() / "group";
    std::ofstream(passwd) << "user:x:1000:1000\n";
    std::ofstream(group) << "staff:x:50:\n";
    int lookups = 0;
    platform::AccountGroups groups({passwd, group}, [&lookups](const platform::sessions::Token& user) {
        ++lookups;
        return std::vector<gid_t>{user.gid, static_cast<gid_t>(lookups)};
    });
    const platform::sessions::Token user{1000, 1000};
    EXPECT_EQ(groups.of(user), (std::vector<gid_t>{1000, 1}));
    EXPECT_EQ(groups.of(user), (std::vector<gid_t>{1000, 1}));
    OneThread other;

    namespace fs = std::filesystem;
    const struct {
        const char* what;
        std::function<void()> change;
    } changes[] = {
        {"member added", [&] { std::ofstream(group, std::ios::app) << "wheel:x:10:user\n"; }},
        {"replaced by rename", [&] {
             std::ofstream(dir.path() / "passwd+") << "user:x:1000:1000\n";
             fs::rename(dir.path() / "passwd+", passwd);
         }},
        {"rewritten at the same size",
         [&] { fs::last_write_time(group, fs::last_write_time(group) - std::chrono::seconds(5)); }},
        {"removed", [&] { fs::remove(group); }},
    };
    // The report comes from the watching thread moments after the change.
    const auto answerAfterReport = [&](const platform::sessions::Token& asked, const std::vector<gid_t>& before) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        std::vector<gid_t> answer = groups.of(asked);
        while (answer == before && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            answer = groups.of(asked);
        }
        return answer;
    };
    int expected = 1;
    for (const auto& c : changes) {
        SCOPED_TRACE(c.what);
        const std::vector<gid_t> before = groups.of(user);
        c.change();
        ++expected;
        EXPECT_EQ(answerAfterReport(user, before), (std::vector<gid_t>{1000, static_cast<gid_t>(expected)}));
        EXPECT_EQ(groups.of(user), (std::vector<gid_t>{1000, static_cast<gid_t>(expected)}));
        // The other thread's answer, kept from before the change, gives way too.
        EXPECT_EQ(other.ask([&] { return groups.of(user); }), (std::vector<gid_t>{1000, static_cast<gid_t>(expected)}));
        EXPECT_EQ(lookups, expected);
    }
    EXPECT_EQ(groups.of({1001, 1001}), (std::vector<gid_t>{1001, static_cast<gid_t>(expected + 1)}));
}

}  // namespace
