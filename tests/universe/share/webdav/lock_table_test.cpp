#include "universe/share/webdav/lock_table.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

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
    table_.add("t1", "/h/root/a", 0, 60s);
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
    table_.add("outer", "/h/a", 0, 60s);
    table_.add("inner", "/h/a/b", 0, 60s);
    EXPECT_FALSE(table_.admits("/h/a/b/c", {"inner"}));
    EXPECT_FALSE(table_.admits("/h/a/b/c", {"outer"}));
    EXPECT_TRUE(table_.admits("/h/a/b/c", {"outer", "inner"}));
}

TEST_F(LockTableTest, LocksLapseAndRefreshesRenewThem) {
    table_.add("t", "/h/a", 0, 2s);
    now_ += 1s;
    EXPECT_TRUE(table_.refresh("t", "/h/a", 2s));
    now_ += 1500ms;
    EXPECT_FALSE(table_.admits("/h/a", {}));  // renewed: still held
    now_ += 1s;
    EXPECT_TRUE(table_.admits("/h/a", {}));  // gone
    EXPECT_FALSE(table_.refresh("t", "/h/a", 2s));
}

TEST_F(LockTableTest, RemovesOnlyALockThatCoversThePath) {
    table_.add("t", "/h/a", 0, 60s);
    EXPECT_FALSE(table_.remove("t", "/h/other"));
    EXPECT_FALSE(table_.remove("unknown", "/h/a"));
    EXPECT_FALSE(table_.admits("/h/a", {}));
    EXPECT_TRUE(table_.remove("t", "/h/a/inside"));
    EXPECT_TRUE(table_.admits("/h/a", {}));

    table_.add("t2", "/h/a/b", 0, 60s);
    table_.add("t3", "/h/ab", 0, 60s);
    table_.removeBelow("/h/a");
    EXPECT_TRUE(table_.admits("/h/a/b", {}));
    EXPECT_FALSE(table_.admits("/h/ab", {}));
    table_.clear();
    EXPECT_TRUE(table_.admits("/h/ab", {}));
}

TEST_F(LockTableTest, EachPeerAndTheTableHoldOnlySoManyLocks) {
    LockTable table{LockTable::Settings{3600s, [this] { return now_; }, 2, 3}};
    const struct {
        const char* what;
        const char* token;
        int peer;
        bool added;
    } steps[] = {
        {"peer 1, first", "a", 1, true},       {"peer 1, second", "b", 1, true},
        {"peer 1 past its share", "c", 1, false}, {"peer 2 fills the table", "d", 2, true},
        {"peer 3 past the total", "e", 3, false},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        EXPECT_EQ(table.add(step.token, std::string("/h/") + step.token, step.peer, 60s), step.added);
        EXPECT_EQ(table.admits(std::string("/h/") + step.token, {}), !step.added);
    }
    EXPECT_EQ(table.size(), 3u);
    ASSERT_TRUE(table.remove("a", "/h/a"));
    EXPECT_TRUE(table.add("c", "/h/c", 1, 60s));   // a lock given back makes room for its peer
    EXPECT_FALSE(table.add("e", "/h/e", 3, 60s));  // and the table is full again
    now_ += 61s;                                    // lapsed locks make room too
    EXPECT_TRUE(table.add("e", "/h/e", 3, 60s));
    EXPECT_EQ(table.size(), 1u);
}

// Many locks on a small tree of names that share prefixes ("a", "ab", "a.b" sort around "a/"),
// with adds, refreshes, removals and time passing, answer every question as a table that
// looks at each lock does.
TEST_F(LockTableTest, AnswersAsAScanOfEveryLockWouldWithManyPaths) {
    const std::vector<std::string> names = {"a", "ab", "a.b", "b", "a-"};
    std::vector<std::string> paths;
    for (const auto& x : names) {
        paths.push_back("/h/" + x);
        for (const auto& y : names) {
            paths.push_back("/h/" + x + "/" + y);
            for (const auto& z : names) paths.push_back("/h/" + x + "/" + y + "/" + z);
        }
    }
    struct Held {
        std::string path;
        LockTable::Clock::time_point expiry;
    };
    std::map<std::string, Held> model;
    std::minstd_rand random(69);
    const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
    for (int round = 0; round < 4000; ++round) {
        SCOPED_TRACE(round);
        std::erase_if(model, [&](const auto& held) { return held.second.expiry <= now_; });
        const std::string& path = paths[pick(paths.size())];
        const std::string token = "t" + std::to_string(pick(300));
        const auto timeout = std::chrono::seconds(1 + pick(120));
        switch (pick(6)) {
        case 0:
        case 1:
            ASSERT_TRUE(table_.add(token, path, static_cast<int>(pick(7)), timeout));
            model[token] = {path, now_ + timeout};
            break;
        case 2: {
            const auto found = model.find(token);
            const bool covers = found != model.end() && Velmar::Http::lockCovers(found->second.path, path);
            ASSERT_EQ(table_.refresh(token, path, timeout), covers);
            if (covers) found->second.expiry = now_ + timeout;
            break;
        }
        case 3: {
            const auto found = model.find(token);
            const bool covers = found != model.end() && Velmar::Http::lockCovers(found->second.path, path);
            ASSERT_EQ(table_.remove(token, path), covers);
            if (covers) model.erase(found);
            break;
        }
        case 4:
            if (pick(8) == 0) {
                table_.removeBelow(path);
                std::erase_if(model, [&](const auto& held) { return Velmar::Http::lockCovers(path, held.second.path); });
            }
            break;
        default:
            now_ += std::chrono::seconds(pick(4));
        }
        std::erase_if(model, [&](const auto& held) { return held.second.expiry <= now_; });
        std::vector<std::string> presented;
        for (const auto& [held_token, held] : model)
            if (pick(2) == 0) presented.push_back(held_token);
        bool admits = true, below = false, conflicts = false;
        for (const auto& [held_token, held] : model) {
            const bool shown = std::find(presented.begin(), presented.end(), held_token) != presented.end();
            const bool covering = Velmar::Http::lockCovers(held.path, path);
            const bool under = held.path != path && Velmar::Http::lockCovers(path, held.path);
            admits = admits && (!covering || shown);
            below = below || (under && !shown);
            conflicts = conflicts || covering || under;
        }
        ASSERT_EQ(table_.admits(path, presented), admits);
        ASSERT_EQ(table_.locksBelow(path, presented), below);
        ASSERT_EQ(table_.conflicts(path), conflicts);
    }
    EXPECT_EQ(table_.size(), model.size());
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
