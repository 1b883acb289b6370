#include "universe/share/webdav/lock_table.hpp"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using Velmar::Http::LockTable;

// A table on a clock the test moves, granting at most an hour.
class LockTableTest : public ::testing::Test {
protected:
    LockTable::Clock::time_point now_{};
    LockTable table_{LockTable::Settings{3600s, [this] { return now_; }}};
};

TEST_F(LockTableTest, GrantsTheAskedTimeoutUpToTheLongest) {
    const struct {
        const char* header;
        long seconds;
    } cases[] = {
        {"Second-2", 2},          {"second-600", 600},         {"Second-3600", 3600}, {"Second-86400", 3600},
        {"Infinite", 3600},       {"", 3600},                  {"Second-", 3600},     {"Second-12x", 3600},
        {"Second--5", 3600},      {"Second-0", 3600},          {"Second-99999999999999999999", 3600},
        {"Second-30, Infinite", 30}, {"Infinite, Second-30", 3600},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.header);
        EXPECT_EQ(table_.grantedTimeout(c.header).count(), c.seconds);
    }
}

TEST_F(LockTableTest, CoversThePathAndWhatLiesBelowItOnly) {
    table_.add("t1", "/h/root/a", 60s);
    const struct {
        const char* path;
        bool covered;
    } cases[] = {{"/h/root/a", true}, {"/h/root/a/b.txt", true}, {"/h/root/ab.txt", false}, {"/h/root", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(table_.admits(c.path, {}), !c.covered);
        EXPECT_TRUE(table_.admits(c.path, {"other", "t1"}));
    }
    EXPECT_TRUE(table_.conflicts("/h/root"));  // a lock below it
    EXPECT_FALSE(table_.conflicts("/h/root/ab.txt"));
    EXPECT_TRUE(table_.locksBelow("/h/root", {}));
    EXPECT_FALSE(table_.locksBelow("/h/root", {"t1"}));
    EXPECT_FALSE(table_.locksBelow("/h/root/a", {}));  // on it, not below
}

TEST_F(LockTableTest, EveryCoveringLockMustBePresented) {
    table_.add("outer", "/h/a", 60s);
    table_.add("inner", "/h/a/b", 60s);
    EXPECT_FALSE(table_.admits("/h/a/b/c", {"inner"}));
    EXPECT_FALSE(table_.admits("/h/a/b/c", {"outer"}));
    EXPECT_TRUE(table_.admits("/h/a/b/c", {"outer", "inner"}));
}

TEST_F(LockTableTest, LocksLapseAndRefreshesRenewThem) {
    table_.add("t", "/h/a", 2s);
    now_ += 1s;
    EXPECT_TRUE(table_.refresh("t", "/h/a", 2s));
    now_ += 1500ms;
    EXPECT_FALSE(table_.admits("/h/a", {}));  // renewed: still held
    now_ += 1s;
    EXPECT_TRUE(table_.admits("/h/a", {}));  // gone
    EXPECT_FALSE(table_.refresh("t", "/h/a", 2s));
}

TEST_F(LockTableTest, RemovesOnlyALockThatCoversThePath) {
    table_.add("t", "/h/a", 60s);
    EXPECT_FALSE(table_.remove("t", "/h/other"));
    EXPECT_FALSE(table_.remove("unknown", "/h/a"));
    EXPECT_FALSE(table_.admits("/h/a", {}));
    EXPECT_TRUE(table_.remove("t", "/h/a/inside"));
    EXPECT_TRUE(table_.admits("/h/a", {}));

    table_.add("t2", "/h/a/b", 60s);
    table_.add("t3", "/h/ab", 60s);
    table_.removeBelow("/h/a");
    EXPECT_TRUE(table_.admits("/h/a/b", {}));
    EXPECT_FALSE(table_.admits("/h/ab", {}));
    table_.clear();
    EXPECT_TRUE(table_.admits("/h/ab", {}));
}

TEST(PresentedLockTokens, ReadsTheListsOfAnIfHeader) {
    using List = std::vector<std::string>;
    const struct {
        const char* header;
        List tokens;
    } cases[] = {
        {"(<urn:uuid:a>)", {"urn:uuid:a"}},
        {"(<urn:uuid:a>) (<urn:uuid:b>)", {"urn:uuid:a", "urn:uuid:b"}},
        {"<https://h/root/x> (<urn:uuid:a> [\"etag\"])", {"urn:uuid:a"}},  // tagged; the tag is no token
        {"(Not <urn:uuid:a> <urn:uuid:b>)", {"urn:uuid:b"}},
        {"(<urn:uuid:a>) (Not <DAV:no-lock>)", {"urn:uuid:a"}},
        {"([\"etag\"])", {}},
        {"", {}},
        {"(<urn:uuid:a", {}},  // unterminated
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.header);
        EXPECT_EQ(Velmar::Http::presentedLockTokens(c.header), c.tokens);
    }
}

}  // namespace
