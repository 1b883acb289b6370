#include "universe/transport/http/digest_nonce_registry.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

using Velmar::Http::DigestNonceRegistry;
using namespace std::chrono_literals;

class DigestNonceRegistryTest : public ::testing::Test {
protected:
    std::chrono::steady_clock::time_point now{};
    DigestNonceRegistry registry{300s, [this] { return now; }};
};

TEST_F(DigestNonceRegistryTest, NonceLivesFromItsIssueOrLastAcceptedAnswer) {
    const auto first = registry.issue();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->size(), 36u);
    now += 200s;
    const auto second = registry.issue();
    EXPECT_TRUE(registry.accept(*second, 1));
    now += 100s;  // 300 s after the first's issue
    EXPECT_FALSE(registry.isKnown(*first));
    EXPECT_TRUE(registry.isKnown(*second));
    EXPECT_TRUE(registry.accept(*second, 2));
    now += 299s;
    EXPECT_TRUE(registry.isKnown(*second));
    now += 1s;
    EXPECT_FALSE(registry.isKnown(*second));
    EXPECT_FALSE(registry.accept(*second, 3));  // an expired nonce cannot be brought back
    EXPECT_FALSE(registry.isKnown(*second));
}

// A captured answer played back carries a count the server has seen with its nonce.
TEST_F(DigestNonceRegistryTest, EachCountIsAcceptedOncePerNonce) {
    const auto nonce = *registry.issue();
    const auto other = *registry.issue();
    const std::int64_t window = DigestNonceRegistry::kCountWindow;
    struct Step {
        const char* what;
        std::string nonce;
        std::int64_t count;
        bool accepted;
    };
    const Step steps[] = {
        {"first answer", nonce, 1, true},
        {"the same again", nonce, 1, false},
        {"a later count", nonce, 3, true},
        {"an earlier count that was overtaken", nonce, 2, true},
        {"that one again", nonce, 2, false},
        {"the same count with another nonce", other, 1, true},
        {"far ahead", nonce, 3 + window, true},
        {"the oldest count still told apart", nonce, 4, true},
        {"too far behind to tell", nonce, 3, false},
        {"a nonce never issued", "00000000-0000-4000-8000-000000000000", 1, false},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        EXPECT_EQ(registry.accept(step.nonce, step.count), step.accepted);
    }
}

// Expired nonces leave as new ones come, and a flood of challenges holds at most the capacity:
// the oldest nonce makes room, except that one in use since it was issued goes to the back once.
TEST_F(DigestNonceRegistryTest, ExpiredAndOldestNoncesMakeRoom) {
    DigestNonceRegistry small(300s, [this] { return now; }, {}, 4);
    const auto used = *small.issue();
    now += 1s;
    std::vector<std::string> nonces;
    for (int i = 0; i < 3; ++i) nonces.push_back(*small.issue());
    EXPECT_TRUE(small.accept(used, 1));
    for (int i = 0; i < 3; ++i) nonces.push_back(*small.issue());
    EXPECT_TRUE(small.isKnown(used));
    for (std::size_t i = 0; i < nonces.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(small.isKnown(nonces[i]), i >= 3);
    }
    for (int i = 0; i < 20; ++i) {
        small.issue();
        EXPECT_EQ(small.size(), 4u);
    }
    EXPECT_FALSE(small.isKnown(used));

    now += 301s;
    const auto fresh = *small.issue();
    EXPECT_EQ(small.size(), 1u);
    EXPECT_TRUE(small.isKnown(fresh));
}

// A client may answer its challenge a while later: a flood of challenges on other connections
// takes first what closed connections and earlier challenges were given, never a live
// connection's outstanding nonce, which still ends with its life.
TEST_F(DigestNonceRegistryTest, AnOutstandingNonceOutlivesAFloodOnOtherConnections) {
    DigestNonceRegistry small(300s, [this] { return now; }, {}, 4);
    const int waiting = 0, closing = 0, flooding = 0;
    const auto outstanding = *small.issue(&waiting);
    const auto replaced = *small.issue(&closing);
    const auto of_closed = *small.issue(&closing);
    small.release(&closing);
    const auto unowned = *small.issue();
    std::string last;
    for (int i = 0; i < 20; ++i) last = *small.issue(&flooding);
    EXPECT_EQ(small.size(), 4u);
    const struct {
        const char* what;
        const std::string& nonce;
        bool known;
    } cases[] = {
        {"a live connection's outstanding nonce", outstanding, true},
        {"the flooding connection's last nonce", last, true},
        {"one its connection was given before its last", replaced, false},
        {"the nonce of a closed connection", of_closed, false},
        {"one issued to no connection", unowned, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(small.isKnown(c.nonce), c.known);
    }

    small.release(&waiting);
    for (int i = 0; i < 4; ++i) small.issue(&flooding);
    EXPECT_FALSE(small.isKnown(outstanding));  // its connection closed: it made room

    const auto late = *small.issue(&waiting);
    now += 300s;
    small.issue(&flooding);
    EXPECT_FALSE(small.isKnown(late));
    EXPECT_EQ(small.size(), 1u);
}

TEST_F(DigestNonceRegistryTest, ForeignAndClearedNoncesAreUnknown) {
    const auto nonce = *registry.issue();
    std::string upper = nonce;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    ASSERT_NE(upper, nonce);
    std::string unhyphenated = nonce;
    unhyphenated[8] = '0';
    const struct {
        const char* what;
        std::string text;
        bool known;
    } cases[] = {
        {"the nonce as issued", nonce, true},
        {"one never issued", "00000000-0000-4000-8000-000000000000", false},
        {"the nonce in upper case", upper, false},
        {"a digit in place of a hyphen", unhyphenated, false},
        {"the nonce cut short", nonce.substr(0, 35), false},
        {"the nonce with a byte more", nonce + "0", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(registry.isKnown(c.text), c.known);
        EXPECT_EQ(registry.accept(c.text, 1), c.known);
    }
    registry.clear();
    EXPECT_FALSE(registry.isKnown(nonce));
    EXPECT_EQ(registry.size(), 0u);
}

// Random nonces that fall on four places of the index only, in the version 4 form the registry
// gives them: long runs of nonces share a place, they cross the end of the index, and nonces leave
// from the middle of them.
DigestNonceRegistry::RandomSource crowdedNonces(std::mt19937& random) {
    return [&random](std::span<std::uint8_t> out) -> core::Result<void> {
        for (std::size_t i = 0; i < 8; ++i) out[i] = static_cast<std::uint8_t>(random());
        out[0] = static_cast<std::uint8_t>((out[0] & 0x3f) | 0x80);
        out[6] = static_cast<std::uint8_t>((out[6] & 0x0f) | 0x40);
        std::copy_n(out.begin(), 8, out.begin() + 8);
        out[12] ^= static_cast<std::uint8_t>(random() % 4);
        return {};
    };
}

// Nonces come, are used and expire in a random order: each is known exactly until 300 s after its
// issue or its last accepted answer, however the ones before and after it in the index came and went.
TEST_F(DigestNonceRegistryTest, EachOfManyNoncesIsKnownForItsLifeAlone) {
    std::mt19937 random(68);
    DigestNonceRegistry crowded(300s, [this] { return now; }, crowdedNonces(random));
    std::map<std::string, std::chrono::steady_clock::time_point> expiries;
    std::vector<std::string> issued;
    std::int64_t count = 0;
    for (int step = 0; step < 3000; ++step) {
        switch (random() % 3) {
            case 0: {
                const auto nonce = *crowded.issue();
                issued.push_back(nonce);
                expiries[nonce] = now + 300s;
                break;
            }
            case 1:
                if (!issued.empty()) {
                    const std::string& nonce = issued[random() % issued.size()];
                    const bool alive = now < expiries[nonce];
                    ASSERT_EQ(crowded.accept(nonce, ++count), alive) << "step " << step;
                    if (alive) expiries[nonce] = now + 300s;
                }
                break;
            default:
                now += std::chrono::seconds(random() % 20);
        }
    }
    std::size_t alive = 0;
    for (const auto& [nonce, expiry] : expiries) {
        SCOPED_TRACE(nonce);
        EXPECT_EQ(crowded.isKnown(nonce), now < expiry);
        alive += now < expiry;
    }
    EXPECT_GT(alive, 10u);
    EXPECT_LT(alive, expiries.size() / 2);
}

// A nonce drawn a second time is known once, with no count accepted yet.
TEST_F(DigestNonceRegistryTest, ANonceDrawnAgainStartsAfresh) {
    DigestNonceRegistry same(300s, [this] { return now; }, [](std::span<std::uint8_t> out) -> core::Result<void> {
        std::fill(out.begin(), out.end(), std::uint8_t{0x5a});
        return {};
    });
    const int first = 0, second = 0;
    const auto nonce = *same.issue(&first);
    EXPECT_TRUE(same.accept(nonce, 1));
    EXPECT_EQ(*same.issue(&second), nonce);
    EXPECT_EQ(same.size(), 1u);
    EXPECT_TRUE(same.accept(nonce, 1));
    // Its first owner's claim went with the first drawing: that owner's release leaves it known.
    same.release(&first);
    EXPECT_TRUE(same.isKnown(nonce));
}

TEST_F(DigestNonceRegistryTest, NoncesDiffer) {
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) seen.insert(*registry.issue());
    EXPECT_EQ(seen.size(), 100u);
}

TEST(DigestNonceRegistryRandomTest, NoNonceWithoutRandomness) {
    DigestNonceRegistry registry(300s, {}, [](std::span<std::uint8_t>) -> core::Result<void> {
        return core::makeError(std::errc::io_error, "getrandom");
    });
    EXPECT_FALSE(registry.issue());
}

}  // namespace
